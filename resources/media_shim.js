// The media engine (GStreamer) reads only http, https and blob addresses, so
// a video or audio element cannot play a kvs:// file itself. This script
// gives such elements the address of the same file on this process's
// loopback media server (MEDIA_BASE, put into the text per web view), which
// streams it with byte ranges under the virtual host's own file rules. It
// catches the src attribute from the parser (before the element starts
// loading), the src property, setAttribute, <source> children and
// new Audio(url); the src property still reads back the kvs:// address.
// The streamed file is another origin, so the element is made a CORS
// request ("anonymous", unless the page chose a mode itself): a video drawn
// into a canvas or a WebGL texture keeps the canvas readable, as a
// same-origin file would. When the server could not start (MEDIA_BASE is
// null) the file is fetched whole through the virtual host and handed over
// as a blob: address instead.
//
// __KVS_MEDIA_BASE__ is replaced per web view by the quoted base address or
// by null. Runs at the start of every document, frames included.
// (Leading comment lines like these are not embedded into the program.)
(function(){
  var SCHEME = 'kvs:';
  var MEDIA_BASE = __KVS_MEDIA_BASE__;
  if (!window.HTMLMediaElement || !window.URL || !window.fetch) return;
  var srcDesc = Object.getOwnPropertyDescriptor(HTMLMediaElement.prototype, 'src');
  var setAttr = Element.prototype.setAttribute;
  var blobs = new Map();
  function abs(u) { try { return new URL(u, document.baseURI).href; } catch (e) { return null; } }
  function ours(u) { var a = abs(u); return !!a && a.slice(0, SCHEME.length) === SCHEME; }
  function toBlob(u) {
    var a = abs(u);
    if (!blobs.has(a)) blobs.set(a, fetch(a).then(function(r) {
      if (!r.ok) throw new Error('status ' + r.status);
      return r.blob();
    }).then(function(b) { return URL.createObjectURL(b); }));
    return blobs.get(a);
  }
  function isMedia(el) { return el instanceof HTMLMediaElement; }
  function isSource(el) { return el instanceof HTMLSourceElement; }
  // The element whose fetch mode a media address decides.
  function owner(el) { return isSource(el) ? el.parentElement : el; }
  function corsFor(el) {
    var m = owner(el);
    if (!m || !isMedia(m) || m.hasAttribute('crossorigin')) return;
    setAttr.call(m, 'crossorigin', 'anonymous');
    m.__kvsCors = true;
  }
  // The page gives an address of its own: the CORS mode added for ours goes.
  function released(el) {
    el.__kvsWanted = undefined;
    var m = owner(el);
    if (m && m.__kvsCors && !m.__kvsWanted) { m.__kvsCors = false; m.removeAttribute('crossorigin'); }
  }
  // Gives `el` the streaming address of `u` (or, without a media server, its
  // blob address once fetched, unless the page has chosen another address
  // meanwhile).
  function assign(el, u) {
    el.__kvsWanted = u;
    if (MEDIA_BASE) {
      var a = abs(u);
      corsFor(el);
      setAttr.call(el, 'src', MEDIA_BASE + a.slice(SCHEME.length + 2));
      if (isSource(el) && el.parentElement && isMedia(el.parentElement)) el.parentElement.load();
      return;
    }
    toBlob(u).then(function(b) {
      if (el.__kvsWanted !== u) return;
      setAttr.call(el, 'src', b);
      if (isSource(el) && el.parentElement && isMedia(el.parentElement)) el.parentElement.load();
    }, function() {
      if (el.__kvsWanted !== u) return;
      setAttr.call(el, 'src', 'about:invalid');  // the element reports its own error
    });
  }
  function take(el) {
    if (!(isMedia(el) || isSource(el))) return;
    var u = el.getAttribute('src');
    if (!u || !ours(u)) return;
    el.removeAttribute('src');  // before the element's load task runs
    assign(el, u);
  }
  Object.defineProperty(HTMLMediaElement.prototype, 'src', {
    configurable: true, enumerable: srcDesc.enumerable,
    get: function() { return this.__kvsWanted ? abs(this.__kvsWanted) : srcDesc.get.call(this); },
    set: function(v) {
      if (ours(String(v))) { assign(this, String(v)); return; }
      released(this);
      srcDesc.set.call(this, v);
    }
  });
  Element.prototype.setAttribute = function(name, value) {
    if ((isMedia(this) || isSource(this)) && String(name).toLowerCase() === 'src' && ours(String(value))) {
      assign(this, String(value));
      return;
    }
    if ((isMedia(this) || isSource(this)) && String(name).toLowerCase() === 'src') released(this);
    return setAttr.call(this, name, value);
  };
  var OwnAudio = window.Audio;
  if (OwnAudio) {
    var KvsAudio = function Audio(src) {
      var a = new OwnAudio();
      if (arguments.length > 0 && src !== undefined) a.src = src;
      return a;
    };
    KvsAudio.prototype = OwnAudio.prototype;
    window.Audio = KvsAudio;
  }
  function scan(node) {
    if (node.nodeType !== 1) return;
    take(node);
    if (node.querySelectorAll) node.querySelectorAll('video[src],audio[src],source[src]').forEach(take);
  }
  new MutationObserver(function(records) {
    records.forEach(function(r) {
      if (r.type === 'attributes') take(r.target);
      else r.addedNodes.forEach(scan);
    });
  }).observe(document, { childList: true, subtree: true, attributes: true, attributeFilter: ['src'] });
})();

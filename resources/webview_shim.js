// window.chrome.webview for pages written for the embedded browser: post
// strings to the host, receive the host's strings as "message" events.
// Runs at the start of every top-level document of every web view. A post
// becomes a "kvs-webview-post" event on the document, which the program's
// own script (webview_bridge.js, in a world the page cannot reach) hands on.
// (Leading comment lines like these are not embedded into the program.)
(function(){
  if (!window.chrome) window.chrome = {};
  if (window.chrome.webview) return;
  var doc = document, Custom = window.CustomEvent, dispatch = EventTarget.prototype.dispatchEvent;
  var t = new EventTarget();
  var wv = {
    postMessage: function(m) { dispatch.call(doc, new Custom('kvs-webview-post', { detail: m })); },
    addEventListener: function(a, b, c) { t.addEventListener(a, b, c); },
    removeEventListener: function(a, b, c) { t.removeEventListener(a, b, c); }
  };
  Object.defineProperty(wv, '__kvsDeliver', { value: function(s) {
    t.dispatchEvent(new MessageEvent('message', { data: s }));
  }, enumerable: false });
  window.chrome.webview = wv;
})();

// The program's half of window.chrome.webview. It runs in a script world of
// its own, at the start of every top-level document, and is the only script
// that can reach the program's message handler: the page's scripts and every
// frame inside the page have no way to it. It hands on what the page posts
// through window.chrome.webview (a "kvs-webview-post" event on the document)
// together with the document's own scheme and host, which the program checks
// against the virtual hosts it expects. A page that posts in a loop is held
// back here, in its own process: each second at most MAX_POSTS posts and
// MAX_CHARS characters go on, and the count of the rest follows once that
// second is over. Only strings are carried; anything else arrives as null.
// (Leading comment lines like these are not embedded into the program.)
(function(){
  var h = window.webkit && window.webkit.messageHandlers && window.webkit.messageHandlers.kvsWebview;
  if (!h) return;
  var MAX_POSTS = 1000, MAX_CHARS = 4194304;
  var start = 0, posts = 0, chars = 0, dropped = 0, reporting = false;
  function origin() { return location.protocol + '//' + location.host; }
  function report() {
    reporting = false;
    var n = dropped;
    dropped = 0;
    if (n) try { h.postMessage({ origin: origin(), dropped: n }); } catch (_) {}
  }
  document.addEventListener('kvs-webview-post', function(e) {
    var d = e.detail;
    if (typeof d !== 'string') d = null;
    var now = Date.now();
    if (now - start >= 1000) { start = now; posts = 0; chars = 0; }
    chars += d ? d.length : 0;
    if (++posts > MAX_POSTS || chars > MAX_CHARS) {
      ++dropped;
      if (!reporting) { reporting = true; setTimeout(report, 1000); }
      return;
    }
    try { h.postMessage({ origin: origin(), message: d }); } catch (_) {}
  }, true);
})();

// The program's half of window.chrome.webview. It runs in a script world of
// its own, at the start of every top-level document, and is the only script
// that can reach the program's message handler: the page's scripts and every
// frame inside the page have no way to it. It hands on what the page posts
// through window.chrome.webview (a "kvs-webview-post" event on the document)
// together with the document's own scheme and host, which the program checks
// against the virtual hosts it expects.
// (Leading comment lines like these are not embedded into the program.)
(function(){
  var h = window.webkit && window.webkit.messageHandlers && window.webkit.messageHandlers.kvsWebview;
  if (!h) return;
  document.addEventListener('kvs-webview-post', function(e) {
    try { h.postMessage({ origin: location.protocol + '//' + location.host, message: e.detail }); } catch (_) {}
  }, true);
})();

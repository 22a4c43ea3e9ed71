// window.chrome.webview for pages written for the embedded browser: post
// strings to the host, receive the host's strings as "message" events.
// Runs at the start of every top-level document of every web view.
// (Leading comment lines like these are not embedded into the program.)
(function(){
  var h = window.webkit && window.webkit.messageHandlers && window.webkit.messageHandlers.kvsWebview;
  if (!h) return;
  if (!window.chrome) window.chrome = {};
  if (window.chrome.webview) return;
  var t = new EventTarget();
  var wv = {
    postMessage: function(m) { h.postMessage(m); },
    addEventListener: function(a, b, c) { t.addEventListener(a, b, c); },
    removeEventListener: function(a, b, c) { t.removeEventListener(a, b, c); }
  };
  Object.defineProperty(wv, '__kvsDeliver', { value: function(s) {
    t.dispatchEvent(new MessageEvent('message', { data: s }));
  }, enumerable: false });
  window.chrome.webview = wv;
})();

// The wallpaper player's document-start script: reports page errors, rejected
// promises, console errors and the document's size back to the player, and
// keeps the page free of scroll bars.
(function(){
  var w = window.chrome && window.chrome.webview;
  if (!w || typeof w.postMessage !== 'function') return;
  function post(tag, msg) { try { w.postMessage(tag + '|' + msg); } catch (_) {} }
  function text(x) { try { return String(x); } catch (_) { return '?'; } }
  window.addEventListener('error', function(e) {
    post('ERR', text(e && e.message) + ' @ ' + ((e && e.filename) || '?') + ':' + ((e && e.lineno) || 0));
  });
  window.addEventListener('unhandledrejection', function(e) {
    var r = e ? e.reason : undefined;
    post('REJ', (r && r.message) ? text(r.message) : text(r));
  });
  var ownError = console.error;
  console.error = function() {
    var parts = [];
    for (var i = 0; i < arguments.length; i++) parts.push(text(arguments[i]));
    post('CON', parts.join(' '));
    return ownError.apply(console, arguments);
  };
  document.addEventListener('DOMContentLoaded', function() {
    post('DCL', 'sz=' + window.innerWidth + 'x' + window.innerHeight + ' dpr=' + window.devicePixelRatio);
  });
  var css = 'html,body{overflow:hidden!important;margin:0!important;padding:0!important;}::-webkit-scrollbar{display:none!important;width:0!important;height:0!important}';
  function ensure() {
    try {
      if (!document.head || document.getElementById('__kvs_ns')) return;
      var s = document.createElement('style');
      s.id = '__kvs_ns';
      s.textContent = css;
      document.head.appendChild(s);
    } catch (_) {}
  }
  ensure();
  try { new MutationObserver(ensure).observe(document, { childList: true, subtree: true }); } catch (_) {}
})();

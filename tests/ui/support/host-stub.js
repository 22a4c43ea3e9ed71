'use strict';
// The stand-in for the program, injected before the page's own scripts: a
// window.chrome.webview that records every postMessage and lets the test
// play notices as "message" events whose data is the JSON text.
(function () {
  const target = new EventTarget();
  const sent = [];
  const raw = [];
  window.chrome = window.chrome || {};
  window.chrome.webview = {
    postMessage(message) {
      raw.push(message);
      if (typeof message !== 'string') { sent.push({ notString: true }); return; }
      try { sent.push(JSON.parse(message)); } catch (e) { sent.push({ unparsable: message }); }
    },
    addEventListener(type, fn, opts) { target.addEventListener(type, fn, opts); },
    removeEventListener(type, fn, opts) { target.removeEventListener(type, fn, opts); },
  };
  window.__host = {
    sent,
    raw,
    clear() { sent.length = 0; raw.length = 0; },
    notify(text) {
      const ev = new Event('message');
      Object.defineProperty(ev, 'data', { value: text });
      target.dispatchEvent(ev);
    },
  };
})();

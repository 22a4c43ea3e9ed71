'use strict';
// The page's only channel to the program.
//
// Requests leave as JSON text through window.chrome.webview.postMessage (the
// program ignores anything that is not a string). The program does not parse
// them as JSON: it finds each key by a plain text search and takes the first
// occurrence, so "action" goes first and the fields follow in the order the
// caller gives, before any nested object. Notices arrive as "message" events
// whose data is the program's JSON text, with "type" as the first key.
(function () {
  const handlers = new Map();

  function channel() {
    return (window.chrome && window.chrome.webview) || null;
  }

  // Posts {"action":action, ...fields}. Returns false when the page runs
  // without the program (opened in a plain browser).
  function send(action, fields) {
    const wv = channel();
    if (!wv || typeof wv.postMessage !== 'function') return false;
    const request = { action: action };
    if (fields) {
      for (const key of Object.keys(fields)) {
        if (fields[key] !== undefined) request[key] = fields[key];
      }
    }
    try {
      wv.postMessage(JSON.stringify(request));
      return true;
    } catch (e) {
      console.error('postMessage failed', e);
      return false;
    }
  }

  // Registers `fn` for notices of `type`; several handlers may share a type.
  function on(type, fn) {
    if (!handlers.has(type)) handlers.set(type, []);
    handlers.get(type).push(fn);
  }

  // One notice from the program. Anything that is not a JSON object with a
  // string "type" is dropped; a failing handler does not stop the others.
  function receive(data) {
    if (typeof data !== 'string') return;
    let notice;
    try {
      notice = JSON.parse(data);
    } catch (e) {
      console.warn('unreadable notice', e);
      return;
    }
    if (!notice || typeof notice !== 'object' || typeof notice.type !== 'string') return;
    const list = handlers.get(notice.type);
    if (!list) return;
    for (const fn of list) {
      try {
        fn(notice);
      } catch (e) {
        console.error('notice handler failed:', notice.type, e);
      }
    }
  }

  // Listens for notices and announces the page. Called once, after every
  // view has registered its handlers, so the themes notice that answers
  // "ready" finds the gallery in place.
  function start() {
    const wv = channel();
    if (!wv || typeof wv.addEventListener !== 'function') return false;
    wv.addEventListener('message', function (event) { receive(event.data); });
    return send('ready');
  }

  window.Bridge = { send: send, on: on, receive: receive, start: start };
})();

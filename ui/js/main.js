'use strict';
// Start-up: the views register their notice handlers, then the page tells
// the program it is ready, which answers with the themes and the applied mark.
(function () {
  function showView(name) {
    for (const tab of document.querySelectorAll('.tab')) {
      const on = tab.dataset.view === name;
      tab.classList.toggle('active', on);
      tab.setAttribute('aria-selected', on ? 'true' : 'false');
    }
    for (const view of document.querySelectorAll('.view')) view.classList.toggle('active', view.dataset.view === name);
    scrollBack();
  }

  // What a released interface view hands to the next one (the program
  // releases the view of a window hidden for a while): the open tab and how
  // far each view's lists were scrolled. A view that is not open reads as
  // not scrolled, so positions are noted as the user scrolls.
  const scrolled = {};
  document.addEventListener('scroll', function (e) {
    const el = e.target;
    if (el && el.id && el.closest && el.closest('.view')) scrolled[el.id] = el.scrollTop;
  }, true);

  function captureState() {
    const active = document.querySelector('.tab.active');
    return { view: active ? active.dataset.view : 'gallery', scroll: Object.assign({}, scrolled) };
  }

  // Positions of the page this one replaces, put back once their list is
  // shown and filled (a hidden view cannot scroll).
  let pendingScroll = {};
  function scrollBack() {
    for (const id of Object.keys(pendingScroll)) {
      const el = document.getElementById(id);
      if (!el) continue;
      el.scrollTop = pendingScroll[id];
      if (el.scrollTop > 0 || pendingScroll[id] === 0) {
        scrolled[id] = el.scrollTop;
        delete pendingScroll[id];
      }
    }
  }

  // The state the program kept, if this page replaces a released one.
  function restoreState() {
    let saved = null;
    try {
      saved = typeof window.__kvsViewState === 'string' ? JSON.parse(window.__kvsViewState) : null;
    } catch (e) {
      saved = null;
    }
    if (!saved || typeof saved !== 'object') return;
    for (const id of Object.keys(saved.scroll || {})) {
      if (typeof saved.scroll[id] === 'number' && saved.scroll[id] > 0) pendingScroll[id] = saved.scroll[id];
    }
    if (typeof saved.view === 'string' && document.querySelector('.tab[data-view="' + CSS.escape(saved.view) + '"]'))
      showView(saved.view);
    Bridge.on('themes', scrollBack);
  }

  function init() {
    Dom.decorate(document);
    for (const tab of document.querySelectorAll('.tab')) {
      tab.addEventListener('click', function () {
        if (tab.classList.contains('active')) return;
        showView(tab.dataset.view);
        Bridge.send('track', { type: 'ui_view', data: { view: tab.dataset.view } });
      });
    }
    document.getElementById('btn-stop').addEventListener('click', function () {
      Bridge.send('stop');
      Modal.toast('已停止动态壁纸');
    });
    // The same exit as the tray menu's 退出: every wallpaper stops and the
    // program ends. On desktops without a tray this is the only way out.
    document.getElementById('btn-exit').addEventListener('click', function() { Bridge.send('exit'); });
    // Closing the window while no tray icon exists: said once by the program.
    Bridge.on('close-without-tray', function() {
        Modal.toast(
            '关闭窗口后壁纸仍会继续运行。再次关闭将隐藏窗口,重新启动本程序即可找回;要结束程序请点击右上角的“退出”。',
            'hint');
    });
    // The program's status line: each text stays until the next replaces it.
    Bridge.on('status', function(n) {
        const line = document.getElementById('status-text');
        line.textContent = typeof n.text === 'string' ? n.text : '';
        line.title = line.textContent;
    });
    // Ctrl+F (or /) jumps to the search box of the gallery.
    document.addEventListener('keydown', function (e) {
      if (Modal.isOpen()) return;
      const typing = /^(INPUT|TEXTAREA|SELECT)$/.test((document.activeElement || {}).tagName || '');
      if ((e.key === 'f' && (e.ctrlKey || e.metaKey)) || (e.key === '/' && !typing)) {
        e.preventDefault();
        showView('gallery');
        document.getElementById('search').focus();
      }
    });
    document.addEventListener('contextmenu', function (e) {
      // The web view's own menu (reload, inspect) means nothing to the user,
      // except in text fields where copy and paste live.
      if (!e.target.closest('input, textarea')) e.preventDefault();
    });

    Gallery.init();
    About.init();
    Settings.init();
    Properties.init();
    Content.init();
    restoreState();
    Bridge.start();
  }

  if (document.readyState === 'loading') document.addEventListener('DOMContentLoaded', init);
  else init();

  window.Ui = { showView: showView, captureState: captureState };
})();

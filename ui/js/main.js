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
    Bridge.start();
  }

  if (document.readyState === 'loading') document.addEventListener('DOMContentLoaded', init);
  else init();

  window.Ui = { showView: showView };
})();

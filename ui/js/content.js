'use strict';
// The store panel (theme archives: "store-download", then "store-dl-progress"
// and "store-dl-done") and the generated-design panel ("design-apply", then
// "design-apply-progress" and "design-apply-done" / "design-apply-failed";
// "design-vault-delete" removes a cached item).
//
// The import of local files ("import-open" opens the desktop's chooser;
// dropped files are taken by the program itself): "import-started" names
// the file, an archive then reports like a store download and ends with
// "import-done", a picture or video reports like a design.
//
// Progress notices may arrive while another view is up: the panels keep
// their state and the outcome is also shown as a toast.
(function () {
  const { h, icon, clear, str } = window.Dom;
  const VAULT_KEY = 'screen.designVault';
  const VAULT_MAX = 50;


  // An http or https address as typed, without white space or control
  // characters (the program reads request strings literally, so a line break
  // would not arrive as one).
  function isHttpAddress(text) {
    if (/[\s\u0000-\u001f\u007f]/.test(text)) return false;
    try {
      const u = new URL(text);
      return (u.protocol === 'http:' || u.protocol === 'https:') && !!u.hostname;
    } catch (e) {
      return false;
    }
  }

  // The code names a folder of the theme library and a download file, so it
  // must be one plain file name; a leading dot would name a hidden folder
  // (the design cache ".designs").
  function isPlainName(code) {
    return code !== '' && code[0] !== '.' && !/[\\/:*?"<>|]/.test(code) && !/[\u0000-\u001f\u007f]/.test(code);
  }

  // Free text for a request on one line: the program takes a backslash
  // sequence such as \n as the bare letter, so line breaks and tabs become
  // spaces and other control characters are dropped.
  function oneLine(text) {
    return String(text || '').replace(/[\r\n\t]+/g, ' ').replace(/[\u0000-\u001f\u007f]/g, '').trim();
  }

  function showError(el, text) {
    el.textContent = text || '';
    el.hidden = !text;
  }

  // A progress block: stage text, percentage and bar, an outcome line, and
  // a cancel button while a download of `kind` runs ("download-cancel").
  function job(prefix, kind) {
    const root = document.getElementById(prefix + '-job');
    const stage = document.getElementById(prefix + '-stage');
    const pct = document.getElementById(prefix + '-pct');
    const bar = document.getElementById(prefix + '-bar');
    const progress = document.getElementById(prefix + '-progress');
    const outcome = document.getElementById(prefix + '-outcome');
    const cancel = document.getElementById(prefix + '-cancel');
    cancel.addEventListener('click', function () {
      Bridge.send('download-cancel', { kind: kind });
      cancel.disabled = true;
    });
    function set(percent, text) {
      const p = Math.max(0, Math.min(100, Math.round(Number.isFinite(percent) ? percent : 0)));
      if (!root.classList.contains('job-running')) cancel.disabled = false;
      // A local import copies, it downloads nothing.
      cancel.hidden = importing !== null;
      root.hidden = false;
      root.classList.remove('job-ok', 'job-failed');
      root.classList.add('job-running');
      if (text !== undefined) stage.textContent = text;
      pct.textContent = p + '%';
      bar.style.width = p + '%';
      progress.setAttribute('aria-valuenow', String(p));
      outcome.hidden = true;
    }
    function finish(ok, text) {
      root.hidden = false;
      root.classList.remove('job-running', 'job-ok', 'job-failed');
      root.classList.add(ok ? 'job-ok' : 'job-failed');
      cancel.hidden = true;
      if (ok) {
        pct.textContent = '100%';
        bar.style.width = '100%';
        progress.setAttribute('aria-valuenow', '100');
      } else {
        // The last stage ("准备下载… 1%") is over: only the outcome stays.
        stage.textContent = '';
        pct.textContent = '';
        bar.style.width = '0%';
        progress.setAttribute('aria-valuenow', '0');
      }
      outcome.textContent = text;
      outcome.hidden = false;
    }
    return { set: set, finish: finish };
  }

  // The progress blocks of the two panels, shared with the import.
  let storeJob = null;
  let designJob = null;
  // The kind of the local file whose import runs, or null.
  let importing = null;

  // ---- Store ----------------------------------------------------------------

  function initStore() {
    const form = document.getElementById('store-form');
    const url = document.getElementById('store-url');
    const code = document.getElementById('store-code');
    const name = document.getElementById('store-name');
    const error = document.getElementById('store-error');
    const progress = storeJob = job('store', 'store');

    form.addEventListener('submit', function (e) {
      e.preventDefault();
      const u = url.value.trim();
      const c = code.value.trim();
      const n = oneLine(name.value);
      if (!isHttpAddress(u)) {
        showError(error, '请输入以 http:// 或 https:// 开头的主题包地址。');
        url.focus();
        return;
      }
      if (!isPlainName(c)) {
        showError(error, '请填写主题编号:它将作为文件夹名称,不能以 . 开头,也不能包含 \\ / : * ? " < > | 等字符。');
        code.focus();
        return;
      }
      showError(error, '');
      const fields = { url: u, code: c };
      if (n) fields.name = n;
      Bridge.send('store-download', fields);
      progress.set(0, '已提交下载请求,等待开始…');
    });
    for (const input of [url, code, name]) input.addEventListener('input', function () { showError(error, ''); });

    Bridge.on('store-dl-progress', function (n) {
      progress.set(n.pct, str(n.stage) || '下载中…');
    });
    Bridge.on('store-dl-done', function (n) {
      importing = null;
      if (n.ok === true) {
        progress.finish(true, '安装完成:主题已加入主题库。');
        Modal.toast('商店:主题已加入主题库', 'ok');
      } else {
        const text = str(n.error) || '下载失败';
        progress.finish(false, '安装失败:' + text);
        Modal.toast('商店:' + text, 'error');
      }
    });
  }

  // ---- Generated designs --------------------------------------------------------

  function loadVault() {
    try {
      const list = JSON.parse(window.localStorage.getItem(VAULT_KEY) || '[]');
      return Array.isArray(list) ? list.filter(function (e) { return e && typeof e.url === 'string'; }) : [];
    } catch (e) {
      return [];
    }
  }

  let vault = [];

  function storeVault() {
    try { window.localStorage.setItem(VAULT_KEY, JSON.stringify(vault)); } catch (e) { /* storage off: memory only */ }
  }

  function initDesign() {
    const form = document.getElementById('design-form');
    const url = document.getElementById('design-url');
    const prompt = document.getElementById('design-prompt');
    const error = document.getElementById('design-error');
    const list = document.getElementById('vault-list');
    const empty = document.getElementById('vault-empty');
    const vaultForm = document.getElementById('vault-form');
    const vaultUrl = document.getElementById('vault-url');
    const progress = designJob = job('design', 'design');
    vault = loadVault();

    function mediaType() {
      const checked = form.querySelector('input[name="design-type"]:checked');
      return checked ? checked.value : 'video';
    }
    function setMediaType(t) {
      for (const r of form.querySelectorAll('input[name="design-type"]')) r.checked = r.value === (t === 'image' ? 'image' : 'video');
    }

    function apply(u, p, t) {
      const fields = { videoUrl: u };
      if (p) fields.prompt = p;
      fields.type = t;
      Bridge.send('design-apply', fields);
      progress.set(0, '已提交,等待开始…');
      remember(u, p, t);
    }

    function remember(u, p, t) {
      vault = vault.filter(function (e) { return e.url !== u; });
      vault.unshift({ url: u, prompt: p, type: t, time: Date.now() });
      if (vault.length > VAULT_MAX) vault.length = VAULT_MAX;
      storeVault();
      renderVault();
    }

    function forget(u) {
      Bridge.send('design-vault-delete', { videoUrl: u });
      vault = vault.filter(function (e) { return e.url !== u; });
      storeVault();
      renderVault();
      Modal.toast('已删除缓存', 'ok');
    }

    function confirmForget(u) {
      Modal.confirm({
        title: '删除缓存',
        message: '确定删除这项设计的缓存文件吗?',
        detail: u,
        okText: '删除',
        danger: true,
      }).then(function (yes) { if (yes) forget(u); });
    }

    function renderVault() {
      clear(list);
      for (const e of vault) {
        const when = new Date(Number(e.time) || 0);
        const label = str(e.prompt).trim() || str(e.url);
        list.appendChild(h('li', { className: 'vault-item', dataset: { url: e.url } },
          h('span', { className: 'vault-kind', attrs: { title: e.type === 'image' ? '图片' : '视频' } }, icon(e.type === 'image' ? 'image' : 'play')),
          h('div', { className: 'vault-text' },
            h('div', { className: 'vault-title', text: label, attrs: { title: label } }),
            h('div', { className: 'vault-meta', text: (e.type === 'image' ? '图片' : '视频') + ' · ' + when.toLocaleString('zh-CN', { hour12: false })
              + (label === e.url ? '' : ' · ' + e.url) })),
          h('button', { className: 'btn btn-small btn-ghost', text: '再次使用', attrs: { type: 'button', 'data-role': 'vault-use' },
            on: { click: function () { apply(e.url, str(e.prompt), e.type === 'image' ? 'image' : 'video'); } } }),
          h('button', { className: 'btn btn-small btn-danger-ghost', text: '删除缓存', attrs: { type: 'button', 'data-role': 'vault-delete' },
            on: { click: function () { confirmForget(e.url); } } })));
      }
      empty.hidden = vault.length > 0;
    }

    form.addEventListener('submit', function (e) {
      e.preventDefault();
      const u = url.value.trim();
      if (!isHttpAddress(u)) {
        showError(error, '请输入以 http:// 或 https:// 开头的图片或视频地址。');
        url.focus();
        return;
      }
      showError(error, '');
      apply(u, oneLine(prompt.value), mediaType());
    });
    url.addEventListener('input', function () {
      showError(error, '');
      // A picture address suggests the picture type; the user can still switch.
      if (/\.(jpe?g|png|webp|bmp|gif)(\?|#|$)/i.test(url.value.trim())) setMediaType('image');
      else if (Dom.isVideoAddress(url.value.trim())) setMediaType('video');
    });
    document.getElementById('design-open').addEventListener('click', function () {
      const u = url.value.trim();
      if (!isHttpAddress(u)) {
        showError(error, '请输入以 http:// 或 https:// 开头的图片或视频地址。');
        return;
      }
      Bridge.send('open-url', { url: u });
    });
    vaultForm.addEventListener('submit', function (e) {
      e.preventDefault();
      const u = vaultUrl.value.trim();
      if (!u) { vaultUrl.focus(); return; }
      confirmForget(u);
      vaultUrl.value = '';
    });

    Bridge.on('design-apply-progress', function (n) {
      progress.set(n.progress, str(n.stage) || '处理中…');
    });
    Bridge.on('design-apply-done', function () {
      progress.finish(true, '完成:新主题已加入主题库并设为桌面壁纸。');
      Modal.toast(importing ? '导入完成:新主题已设为桌面壁纸' : 'AI 设计已设为桌面壁纸', 'ok');
      importing = null;
    });
    Bridge.on('design-apply-failed', function (n) {
      const text = str(n.error) || 'AI 设计应用失败';
      progress.finish(false, text);
      Modal.toast(text, 'error');
      importing = null;
    });
    renderVault();
  }

  // ---- Import from the local disk ---------------------------------------------

  function initImport() {
    const overlay = document.getElementById('drop-overlay');
    document.getElementById('btn-import').addEventListener('click', function () {
      Bridge.send('import-open');
    });

    // The overlay shows while files are dragged over the window. The drop
    // itself is taken by the program before the page sees it; in a plain
    // browser the page only keeps the file from being opened.
    let depth = 0;
    function carriesFiles(e) {
      return !!(e.dataTransfer && Array.prototype.indexOf.call(e.dataTransfer.types || [], 'Files') >= 0);
    }
    function hide() { depth = 0; overlay.hidden = true; }
    document.addEventListener('dragenter', function (e) {
      if (!carriesFiles(e)) return;
      depth += 1;
      overlay.hidden = false;
    });
    document.addEventListener('dragover', function (e) {
      if (!carriesFiles(e)) return;
      e.preventDefault();
      e.dataTransfer.dropEffect = 'copy';
    });
    document.addEventListener('dragleave', function (e) {
      if (!carriesFiles(e)) return;
      depth -= 1;
      if (depth <= 0) hide();
    });
    document.addEventListener('drop', function (e) {
      if (!carriesFiles(e)) return;
      e.preventDefault();
      hide();
    });
    window.addEventListener('blur', hide);

    Bridge.on('import-started', function (n) {
      hide();
      importing = str(n.kind);
      const name = str(n.name);
      if (importing === 'archive') {
        storeJob.set(0, '正在导入主题包:' + name);
        Modal.toast('正在导入主题包:' + name);
      } else {
        designJob.set(0, '正在导入' + (importing === 'picture' ? '图片' : '视频') + ':' + name);
        Modal.toast('正在把' + (importing === 'picture' ? '图片' : '视频') + '做成主题:' + name);
      }
    });
    Bridge.on('import-done', function (n) {
      const archive = importing === 'archive';
      importing = null;
      if (n.ok !== true) {
        const text = str(n.error) || '导入失败';
        if (archive) storeJob.finish(false, '导入失败:' + text);
        Modal.toast(text, 'error');
        return;
      }
      storeJob.finish(true, '导入完成:主题已加入主题库。');
      Modal.toast('导入完成:主题已加入主题库', 'ok');
      // The themes notice came first, so the new tile is there to be marked.
      for (const old of document.querySelectorAll('.tile.tile-new')) old.classList.remove('tile-new');
      const tile = Number.isInteger(n.idx) && n.idx >= 0 ? document.querySelector('.tile[data-idx="' + n.idx + '"]') : null;
      if (tile) {
        Ui.showView('gallery');
        tile.classList.add('tile-new');
        tile.scrollIntoView({ block: 'nearest' });
      }
    });
  }

  window.Content = {
    init: function () { initStore(); initDesign(); initImport(); },
    isHttpAddress: isHttpAddress,
    isPlainName: isPlainName,
  };
})();

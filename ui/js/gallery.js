'use strict';
// The gallery: one tile per theme from the "themes" notice, category chips
// from the items' "cat", the search box, the applied-theme mark from
// "selected", and the per-tile commands.
//
// Tiles are built once per themes notice; searching and choosing a category
// only toggle their hidden flag, and a preview video exists only while the
// pointer rests on its tile, so hundreds of themes stay light.
(function () {
  const { h, icon, clear } = window.Dom;
  const ALL = '全部';
  const HOVER_DELAY_MS = 180;

  const state = {
    loaded: false,
    items: [],           // normalised theme items in notice order
    byIdx: new Map(),    // idx -> item
    tiles: new Map(),    // idx -> tile element
    selected: -1,
    category: ALL,
    query: '',
  };

  let grid, chips, count, search, emptyBox, emptyTitle, emptyHint, menu;
  let menuFor = null;
  let menuScrollTop = 0;

  function str(v) { return typeof v === 'string' ? v : (v === undefined || v === null ? '' : String(v)); }

  function normalise(raw) {
    if (!raw || typeof raw !== 'object' || !Number.isInteger(raw.idx)) return null;
    return {
        idx: raw.idx,
        title: str(raw.title),
        author: str(raw.author),
        cat: str(raw.cat) || ALL,
        // A video is no picture for an image element: the tile then shows a
        // still of the preview, and the video plays only on hover.
        thumb: Dom.isVideoAddress(str(raw.thumb)) ? '' : str(raw.thumb),
        video: str(raw.video),
        hasProps: raw.hasProps === true,
    };
  }

  function displayTitle(item) { return item.title.trim() || '未命名主题'; }

  // A stable colour pair per theme for tiles without a picture.
  function placeholderHue(text) {
    let n = 0;
    for (let i = 0; i < text.length; i++) n = (n * 31 + text.charCodeAt(i)) >>> 0;
    return n % 360;
  }

  function placeholder(item) {
    const title = displayTitle(item);
    const hue = placeholderHue(title);
    const el = h('div', { className: 'tile-placeholder', text: Array.from(title)[0] || '?' });
    el.style.setProperty('--ph-a', 'hsl(' + hue + ' 55% 32%)');
    el.style.setProperty('--ph-b', 'hsl(' + ((hue + 50) % 360) + ' 60% 18%)');
    return el;
  }

  // ---- Tiles -------------------------------------------------------------

  function buildTile(item) {
    const title = displayTitle(item);
    const media = h('div', {
      className: 'tile-media',
      attrs: { role: 'button', tabindex: '0', 'aria-label': '应用 ' + title },
    });
    if (item.thumb) {
      const img = h('img', { className: 'tile-thumb', attrs: { alt: '', loading: 'lazy', decoding: 'async', draggable: 'false' } });
      img.addEventListener('error', function () {
        if (!img.parentNode) return;
        img.replaceWith(placeholder(item));
        if (item.video && posterWatcher && media.isConnected) posterWatcher.observe(media);
      }, { once: true });
      img.src = item.thumb;
      media.appendChild(img);
    } else {
      media.appendChild(placeholder(item));
      // Without a picture, a still of the preview video stands in once the
      // tile comes into view (watched after the tile is in the document).
      if (item.video) media.classList.add('wants-poster');
    }
    media.appendChild(h('span', { className: 'badge badge-applied' }, icon('check'), '使用中'));
    if (item.video) media.appendChild(h('span', { className: 'badge badge-video', attrs: { title: '动态预览' } }, icon('play')));
    media.appendChild(h('div', { className: 'tile-hover' },
      h('span', { className: 'tile-apply' }, icon('play'), '应用')));

    const more = h('button', {
      className: 'icon-btn tile-more',
      attrs: { type: 'button', title: '更多操作', 'aria-label': '更多操作', 'aria-haspopup': 'menu' },
    }, icon('more'));

    // The sliders button opens the properties editor, as 自定义 in the menu does.
    const customise = item.hasProps ? h('button', {
      className: 'icon-btn tile-flag',
      attrs: { type: 'button', title: '自定义参数', 'aria-label': '自定义参数' },
    }, icon('sliders')) : null;
    if (customise) {
      customise.addEventListener('click', function (e) {
        e.stopPropagation();
        hideMenu();
        menuCommand(item, 'customize');
      });
    }

    const info = h('div', { className: 'tile-info' },
      h('div', { className: 'tile-text' },
        h('div', { className: 'tile-title', text: title, attrs: { title: title } }),
        h('div', { className: 'tile-author', text: item.author.trim() || '未知作者' })),
      customise,
      more);

    const tile = h('article', { className: 'tile', attrs: { role: 'listitem' }, dataset: { idx: item.idx } }, media, info);

    media.addEventListener('click', function () { applyTheme(item); });
    media.addEventListener('keydown', function (e) {
      if (e.key === 'Enter' || e.key === ' ') { e.preventDefault(); applyTheme(item); }
    });
    more.addEventListener('click', function (e) {
      e.stopPropagation();
      const r = more.getBoundingClientRect();
      if (menuFor === item.idx && !menu.hidden) hideMenu();
      else showMenu(item, r.right, r.bottom + 4, true);
    });
    tile.addEventListener('contextmenu', function (e) {
      e.preventDefault();
      showMenu(item, e.clientX, e.clientY, false);
    });
    if (item.video) {
      media.addEventListener('pointerenter', function () { startPreview(media, item); });
      media.addEventListener('pointerleave', function () { stopPreview(media); });
    }
    return tile;
  }

  // Watches picture-less tiles with a video against the gallery's scroll
  // area (made in init).
  let posterWatcher = null;
  function makePosterWatcher(root) {
    if (typeof IntersectionObserver !== 'function') return null;
    return new IntersectionObserver(function (entries) {
      for (const entry of entries) {
        if (!entry.isIntersecting) continue;
        posterWatcher.unobserve(entry.target);
        showPoster(entry.target);
      }
    }, { root: root, rootMargin: '200px 0px' });
  }

  // Each still costs the whole video file in the web view's memory, so only
  // the first few picture-less tiles that come into view get one.
  const POSTER_LIMIT = 24;
  let postersShown = 0;

  function showPoster(media) {
    const tile = media.closest('.tile');
    const item = tile && state.byIdx.get(Number(tile.dataset.idx));
    if (!item || !item.video || media.querySelector('.tile-poster')) return;
    if (postersShown >= POSTER_LIMIT) return;
    postersShown++;
    const still = h('video', { className: 'tile-poster', attrs: { muted: true, playsinline: true, preload: 'metadata' } });
    still.muted = true;
    still.addEventListener('loadeddata', function () { still.classList.add('ready'); }, { once: true });
    still.addEventListener('error', function () { still.remove(); }, { once: true });
    still.src = item.video + '#t=0.5';
    media.insertBefore(still, media.firstChild.nextSibling);
  }

  function startPreview(media, item) {
    stopPreview(media);
    media._previewTimer = setTimeout(function () {
      const video = h('video', { className: 'tile-video', attrs: { muted: true, loop: true, autoplay: true, playsinline: true, preload: 'auto' } });
      video.muted = true;
      video.addEventListener('playing', function () { media.classList.add('previewing'); });
      // The web view may hand the element its data later under another
      // address, which cancels an early play(): ask again once it can play.
      video.addEventListener('canplay', function () { play(video); });
      video.src = item.video;
      media.insertBefore(video, media.querySelector('.badge-applied'));
      play(video);
    }, HOVER_DELAY_MS);
  }

  function play(video) {
    const p = video.play();
    if (p && typeof p.catch === 'function') p.catch(function () { /* no codec, no file, or replaced: keep the picture */ });
  }

  function stopPreview(media) {
    clearTimeout(media._previewTimer);
    media._previewTimer = null;
    media.classList.remove('previewing');
    const video = media.querySelector('video.tile-video');
    if (video) {
      video.pause();
      video.removeAttribute('src');
      video.load();
      video.remove();
    }
  }

  // The first tiles that fill the window are built at once, so the gallery
  // paints as soon with 2,000 themes as with a handful; the rest follow in
  // chunks, between which the page paints and answers input.
  const FIRST_TILES = 60;
  const MORE_TILES = 250;
  let renderRun = 0;

  function appendTiles(from, to) {
    const words = state.query.trim().toLocaleLowerCase().split(/\s+/).filter(Boolean);
    const frag = document.createDocumentFragment();
    const added = [];
    for (const item of state.items.slice(from, to)) {
      const tile = buildTile(item);
      tile.hidden = !matches(item, words);
      if (item.idx === state.selected) {
        tile.classList.add('applied');
        tile.setAttribute('aria-current', 'true');
      }
      state.tiles.set(item.idx, tile);
      frag.appendChild(tile);
      added.push(tile);
    }
    grid.appendChild(frag);
    for (const tile of added) {
      const media = tile.querySelector('.tile-media.wants-poster');
      if (!media) continue;
      if (posterWatcher) posterWatcher.observe(media);
      else showPoster(media);
    }
  }

  function render(rawItems) {
    const run = ++renderRun;
    state.loaded = true;
    state.items = [];
    state.byIdx.clear();
    state.tiles.clear();
    for (const raw of Array.isArray(rawItems) ? rawItems : []) {
      const item = normalise(raw);
      if (!item || state.byIdx.has(item.idx)) continue;
      state.items.push(item);
      state.byIdx.set(item.idx, item);
    }
    hideMenu();
    if (posterWatcher) posterWatcher.disconnect();
    postersShown = 0;
    for (const media of grid.querySelectorAll('.tile-media')) stopPreview(media);
    clear(grid);
    appendTiles(0, FIRST_TILES);
    buildChips();
    markSelected(state.selected);
    applyFilter();
    let next = FIRST_TILES;
    function more() {
      if (run !== renderRun || next >= state.items.length) return;
      appendTiles(next, next + MORE_TILES);
      next += MORE_TILES;
      setTimeout(more, 0);
    }
    if (next < state.items.length) setTimeout(more, 0);
  }

  // ---- Categories and search ----------------------------------------------

  function categories() {
    const counts = new Map();
    for (const item of state.items) {
      if (item.cat === ALL) continue;
      counts.set(item.cat, (counts.get(item.cat) || 0) + 1);
    }
    return counts;
  }

  function buildChips() {
    const counts = categories();
    if (state.category !== ALL && !counts.has(state.category)) state.category = ALL;
    clear(chips);
    const entries = [[ALL, state.items.length]].concat(Array.from(counts.entries()));
    for (const [name, n] of entries) {
      const chip = h('button', {
        className: 'chip' + (name === state.category ? ' active' : ''),
        attrs: { type: 'button', 'aria-pressed': name === state.category ? 'true' : 'false' },
        dataset: { cat: name },
        on: { click: function () { setCategory(name); } },
      }, h('span', { className: 'chip-name', text: name }), h('span', { className: 'chip-count', text: n }));
      chips.appendChild(chip);
    }
  }

  function setCategory(name) {
    state.category = name;
    for (const chip of chips.children) {
      const on = chip.dataset.cat === name;
      chip.classList.toggle('active', on);
      chip.setAttribute('aria-pressed', on ? 'true' : 'false');
    }
    applyFilter();
  }

  function setQuery(q) {
    state.query = str(q);
    if (search.value !== state.query) search.value = state.query;
    applyFilter();
  }

  function matches(item, words) {
    if (state.category !== ALL && item.cat !== state.category) return false;
    if (words.length === 0) return true;
    const hay = (item.title + '\n' + item.author).toLocaleLowerCase();
    return words.every(function (w) { return hay.includes(w); });
  }

  function applyFilter() {
    const words = state.query.trim().toLocaleLowerCase().split(/\s+/).filter(Boolean);
    let shown = 0;
    for (const item of state.items) {
      const tile = state.tiles.get(item.idx);
      const visible = matches(item, words);
      // Tiles of a large library still being built take the filter then.
      if (tile && tile.hidden === visible) tile.hidden = !visible;
      if (visible) shown++;
    }
    const total = state.items.length;
    count.textContent = !state.loaded ? '' : (shown === total ? '共 ' + total + ' 个主题' : '显示 ' + shown + ' / ' + total);
    const empty = !state.loaded || shown === 0;
    emptyBox.hidden = !empty;
    if (!state.loaded) {
      emptyTitle.textContent = '正在加载主题…';
      emptyHint.textContent = '';
    } else if (total === 0) {
      emptyTitle.textContent = '主题库还是空的';
      emptyHint.textContent = '可以在“商店”安装主题包,或用“AI 设计”生成一张壁纸。';
    } else if (shown === 0) {
      emptyTitle.textContent = '没有符合条件的主题';
      emptyHint.textContent = '换个关键词,或选择“全部”分类。';
    }
  }

  // ---- Applied mark ---------------------------------------------------------

  function markSelected(idx) {
    state.selected = Number.isInteger(idx) ? idx : -1;
    for (const [i, tile] of state.tiles) {
      const on = i === state.selected;
      tile.classList.toggle('applied', on);
      if (on) tile.setAttribute('aria-current', 'true');
      else tile.removeAttribute('aria-current');
    }
    const item = state.byIdx.get(state.selected);
    const now = document.getElementById('now-playing');
    now.hidden = !item;
    document.getElementById('now-title').textContent = item ? displayTitle(item) : '';
    // The pill may cut the title; the whole of it shows on hover.
    now.title = item ? '当前壁纸:' + displayTitle(item) : '';
  }

  // ---- Commands ---------------------------------------------------------------

  function applyTheme(item) {
    hideMenu();
    Bridge.send('apply', { idx: item.idx });
    toastApplying(item);
  }

  function toastApplying(item) {
    Modal.toast('正在应用「' + displayTitle(item) + '」…');
  }

  function menuCommand(item, cmd) {
    Bridge.send('menu', { idx: item.idx, cmd: cmd });
  }

  function removeTheme(item) {
    Modal.confirm({
      title: '删除主题',
      message: '确定要删除主题「' + displayTitle(item) + '」吗?',
      detail: '主题文件夹将移入回收站,需要时可以从回收站恢复。',
      okText: '删除',
      danger: true,
    }).then(function (yes) {
      if (yes) menuCommand(item, 'remove');
    });
  }

  function menuEntries(item) {
    return [
      { cmd: 'apply', text: '应用', icon: 'play', run: function () { menuCommand(item, 'apply'); toastApplying(item); } },
      item.hasProps ? { cmd: 'customize', text: '自定义', icon: 'sliders', run: function () { menuCommand(item, 'customize'); } } : null,
      { cmd: 'about', text: '关于', icon: 'info', run: function () { menuCommand(item, 'about'); } },
      { cmd: 'openLocation', text: '打开位置', icon: 'folder', run: function () { menuCommand(item, 'openLocation'); } },
      { cmd: 'copyPath', text: '复制路径', icon: 'copy', run: function () { menuCommand(item, 'copyPath'); Modal.toast('已复制 HTML 路径到剪贴板'); } },
      'separator',
      { cmd: 'remove', text: '删除', icon: 'trash', danger: true, run: function () { removeTheme(item); } },
    ].filter(Boolean);
  }

  function showMenu(item, x, y, alignRight) {
    clear(menu);
    menu.appendChild(h('div', { className: 'menu-title', text: displayTitle(item) }));
    for (const entry of menuEntries(item)) {
      if (entry === 'separator') { menu.appendChild(h('div', { className: 'menu-sep', attrs: { role: 'separator' } })); continue; }
      menu.appendChild(h('button', {
        className: 'menu-item' + (entry.danger ? ' danger' : ''),
        attrs: { type: 'button', role: 'menuitem' },
        dataset: { cmd: entry.cmd },
        on: { click: function (e) { e.stopPropagation(); hideMenu(); entry.run(); } },
      }, icon(entry.icon), h('span', { text: entry.text })));
    }
    menuFor = item.idx;
    menuScrollTop = document.getElementById('gallery-scroll').scrollTop;
    menu.hidden = false;
    const mw = menu.offsetWidth, mh = menu.offsetHeight;
    let left = alignRight ? x - mw : x;
    let top = y;
    left = Math.max(8, Math.min(left, window.innerWidth - mw - 8));
    if (top + mh > window.innerHeight - 8) top = Math.max(8, y - mh - (alignRight ? 40 : 0));
    menu.style.left = left + 'px';
    menu.style.top = top + 'px';
    const first = menu.querySelector('.menu-item');
    if (first) first.focus({ preventScroll: true });
  }

  function hideMenu() {
    if (!menu || menu.hidden) return;
    menu.hidden = true;
    menuFor = null;
  }

  function init() {
    grid = document.getElementById('grid');
    chips = document.getElementById('chips');
    count = document.getElementById('gallery-count');
    search = document.getElementById('search');
    emptyBox = document.getElementById('gallery-empty');
    emptyTitle = document.getElementById('gallery-empty-title');
    emptyHint = document.getElementById('gallery-empty-hint');
    menu = document.getElementById('tile-menu');

    search.addEventListener('input', function () { state.query = search.value; applyFilter(); });
    document.addEventListener('mousedown', function (e) { if (!menu.contains(e.target)) hideMenu(); });
    document.addEventListener('keydown', function (e) { if (e.key === 'Escape') hideMenu(); });
    menu.addEventListener('keydown', function (e) {
      const items = Array.from(menu.querySelectorAll('.menu-item'));
      const at = items.indexOf(document.activeElement);
      if (e.key === 'ArrowDown' || e.key === 'ArrowUp') {
        e.preventDefault();
        const next = e.key === 'ArrowDown' ? (at + 1) % items.length : (at - 1 + items.length) % items.length;
        items[next].focus({ preventScroll: true });
      } else if (e.key === 'Tab') {
        hideMenu();
      }
    });
    // The menu belongs to a tile: it goes away when the user scrolls the
    // gallery, not when the browser nudges the position while laying out
    // tiles that come into view.
    const scroller = document.getElementById('gallery-scroll');
    posterWatcher = makePosterWatcher(scroller);
    scroller.addEventListener('wheel', hideMenu, { passive: true });
    scroller.addEventListener('scroll', function () {
      if (Math.abs(scroller.scrollTop - menuScrollTop) > 24) hideMenu();
    }, { passive: true });
    window.addEventListener('resize', hideMenu);
    window.addEventListener('blur', hideMenu);

    Bridge.on('themes', function (n) { render(n.items); });
    Bridge.on('selected', function (n) { markSelected(n.idx); });
    Bridge.on('filter', function (n) { setQuery(n.q); });
    applyFilter();
  }

  window.Gallery = {
    init: init,
    item: function (idx) { return state.byIdx.get(idx) || null; },
    // The theme the program reports on the desktop ("selected"), -1 for none.
    selected: function () { return state.selected; },
    displayTitle: displayTitle,
    placeholder: placeholder,
  };
})();

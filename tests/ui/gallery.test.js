'use strict';
// The gallery: tiles from a themes notice, categories, search, the applied
// mark and the hover preview.
const assert = require('assert/strict');

async function tileTexts(page) {
  return page.$$eval('.tile:not([hidden])', (tiles) => tiles.map((t) => ({
    idx: Number(t.dataset.idx),
    title: t.querySelector('.tile-title').textContent,
    author: t.querySelector('.tile-author').textContent,
  })));
}

async function visibleIdx(page) {
  return (await tileTexts(page)).map((t) => t.idx);
}

test('the page announces itself and builds the gallery from a themes notice', async ({ page, host, items, open, shot }) => {
  await open();
  // Exactly one request, the bare ready, in the form the program reads.
  assert.deepEqual(await host.raw(), ['{"action":"ready"}']);
  assert.equal(await page.textContent('#gallery-empty-title'), '正在加载主题…');

  await host.notify({ type: 'themes', items });
  await page.waitForSelector('.tile');
  const tiles = await tileTexts(page);
  assert.deepEqual(tiles.map((t) => t.title), items.map((i) => i.title));
  assert.deepEqual(tiles.map((t) => t.idx), items.map((i) => i.idx));
  const mine = tiles.find((t) => t.title === '我的网页壁纸');
  assert.equal(mine.author, '未知作者');

  // Pictures come from the addresses in the notice; a theme without one
  // gets a drawn stand-in with its first letter.
  assert.equal(await page.getAttribute('.tile[data-idx="0"] img.tile-thumb', 'src'), items[0].thumb);
  assert.equal(await page.$('.tile[data-idx="8"] img'), null);
  assert.equal(await page.textContent('.tile[data-idx="8"] .tile-placeholder'), '我');
  // Without a picture but with a preview video, a still of the video stands in.
  await page.waitForSelector('.tile[data-idx="12"] video.tile-poster.ready');
  assert.equal(await page.getAttribute('.tile[data-idx="12"] video.tile-poster', 'src'), items[12].video + '#t=0.5');
  assert.equal(await page.$('.tile[data-idx="8"] video'), null);
  // Customisable themes carry a mark; the others do not.
  assert.ok(await page.$('.tile[data-idx="0"] .tile-flag'));
  assert.equal(await page.$('.tile[data-idx="1"] .tile-flag'), null);

  // Chips: 全部 first with every theme, then the categories in the order
  // they first appear, each with its count; "全部" items add no chip.
  const chips = await page.$$eval('.chip', (cs) => cs.map((c) => c.querySelector('.chip-name').textContent + ':' + c.querySelector('.chip-count').textContent));
  assert.deepEqual(chips, ['全部:13', '风景:2', '科技:3', '抽象:2', '居家:1', '音乐:1', '宠物:2']);
  assert.equal(await page.textContent('#gallery-count'), '共 13 个主题');
  assert.ok(await page.isHidden('#gallery-empty'));
  await page.waitForFunction(() => Array.from(document.querySelectorAll('img.tile-thumb')).every((i) => i.complete && i.naturalWidth > 0));
  await host.notify({ type: 'selected', idx: 0 });
  await shot('gallery');
});

test('theme texts from disk are shown as text, never as markup', async ({ page, host, base, open }) => {
  await open();
  // The notice exactly as the program writes it: escaped quote, backslash,
  // line break and a control character, and a title that looks like markup.
  const text = '{"type":"themes","items":[{"idx":0,"title":"<img src=x onerror=\\"window.__xss=1\\">","author":"a\\"b\\\\c\\nd\\u0001","cat":"<b>科技</b>","hasProps":false},'
    + '{"idx":1,"title":"普通","author":"","cat":"全部","thumb":"' + base + '/wallpapers/x/thumb.svg","hasProps":true,"video":"' + base + '/wallpapers/x/scene.mp4"}]}';
  await host.notify(text);
  await page.waitForSelector('.tile');
  const t = await page.$eval('.tile[data-idx="0"]', (el) => ({
    title: el.querySelector('.tile-title').textContent,
    author: el.querySelector('.tile-author').textContent,
    imgs: el.querySelectorAll('img').length,
  }));
  assert.equal(t.title, '<img src=x onerror="window.__xss=1">');
  assert.equal(t.author, 'a"b\\c\nd\u0001');
  assert.equal(t.imgs, 0);
  assert.ok(await page.$('.chip[data-cat="<b>科技</b>"]'));
  assert.equal(await page.$('.chips b'), null);
  await page.waitForTimeout(100);
  assert.equal(await page.evaluate(() => window.__xss), undefined);

  // Notices that are not JSON objects with a type change nothing.
  for (const junk of ['not json', '[1,2]', '{"items":[]}', '{"type":"themes","items":"x"}'.replace('"x"', '[{"idx":"0"}]')]) {
    await host.notify(junk);
  }
  assert.equal(await page.$$eval('.tile', (ts) => ts.length), 0, 'items without an integer idx are dropped');
});

test('search and category chips filter the tiles', async ({ page, host, openGallery, shot }) => {
  await openGallery();
  await page.fill('#search', 'NEON');
  assert.deepEqual(await visibleIdx(page), [1], 'case-insensitive match on the author');
  await page.fill('#search', '极光');
  assert.deepEqual(await visibleIdx(page), [0], 'match on the title');
  await page.fill('#search', '');
  await page.click('.chip[data-cat="科技"]');
  assert.deepEqual(await visibleIdx(page), [1, 6, 9]);
  assert.equal(await page.textContent('#gallery-count'), '显示 3 / 13');
  await page.fill('#search', 'orbit');
  assert.deepEqual(await visibleIdx(page), [6], 'category and search together');
  await page.fill('#search', '极光');
  assert.deepEqual(await visibleIdx(page), []);
  assert.ok(await page.isVisible('#gallery-empty'));
  assert.equal(await page.textContent('#gallery-empty-title'), '没有符合条件的主题');
  await shot('gallery-empty-filter');
  await page.click('.chip[data-cat="全部"]');
  assert.deepEqual(await visibleIdx(page), [0]);

  // The program's filter notice fills the search box.
  await host.notify({ type: 'filter', q: '猫' });
  assert.equal(await page.inputValue('#search'), '猫');
  assert.deepEqual(await visibleIdx(page), [5]);
  await host.notify({ type: 'filter', q: '' });
  assert.equal((await visibleIdx(page)).length, 13);

  // A new gallery keeps a category that still exists and drops one that does not.
  await page.click('.chip[data-cat="宠物"]');
  await host.notify({ type: 'themes', items: [{ idx: 0, title: 'A', author: '', cat: '宠物', hasProps: false }, { idx: 1, title: 'B', author: '', cat: '全部', hasProps: false }] });
  assert.deepEqual(await visibleIdx(page), [0]);
  await host.notify({ type: 'themes', items: [{ idx: 0, title: 'C', author: '', cat: '全部', hasProps: false }] });
  assert.deepEqual(await visibleIdx(page), [0]);
  assert.equal(await page.getAttribute('.chip.active', 'data-cat'), '全部');
  await host.notify({ type: 'themes', items: [] });
  assert.equal(await page.textContent('#gallery-empty-title'), '主题库还是空的');
});

test('the applied theme is marked from the selected notice', async ({ page, host, items, open }) => {
  await open();
  // A mark that arrives before the gallery is applied when the tiles come.
  await host.notify({ type: 'selected', idx: 3 });
  await host.notify({ type: 'themes', items });
  await page.waitForSelector('.tile');
  const marked = () => page.$$eval('.tile.applied', (ts) => ts.map((t) => Number(t.dataset.idx)));
  assert.deepEqual(await marked(), [3]);
  assert.ok(await page.isVisible('.tile[data-idx="3"] .badge-applied'));
  assert.equal(await page.textContent('#now-title'), '雨夜窗台');
  await host.notify({ type: 'selected', idx: 7 });
  assert.deepEqual(await marked(), [7]);
  assert.equal(await page.getAttribute('.tile[data-idx="7"]', 'aria-current'), 'true');
  // After a removal the program sends a shorter gallery; the mark stays with the index.
  await host.notify({ type: 'themes', items: items.slice(1).map((it, i) => Object.assign({}, it, { idx: i })) });
  await host.notify({ type: 'selected', idx: 6 });
  assert.deepEqual(await marked(), [6]);
  assert.equal(await page.textContent('#now-title'), '山间晨雾');
  await host.notify({ type: 'selected', idx: -1 });
  assert.deepEqual(await marked(), []);
  assert.ok(await page.isHidden('#now-playing'));
});

test('a preview video plays only while the pointer rests on its tile', async ({ page, items, openGallery, shot }) => {
  await openGallery(0);
  assert.equal(await page.$$eval('video.tile-video', (v) => v.length), 0, 'no video before hovering');
  await page.hover('.tile[data-idx="1"] .tile-media');
  await page.waitForSelector('.tile[data-idx="1"] .tile-media.previewing', { timeout: 8000 });
  assert.equal(await page.getAttribute('.tile[data-idx="1"] video', 'src'), items[1].video);
  assert.equal(await page.$eval('.tile[data-idx="1"] video', (v) => v.muted && !v.paused), true);
  await shot('gallery-hover-preview');
  // Leaving the tile ends the video; a tile without scene.mp4 never makes one.
  await page.hover('.tile[data-idx="2"] .tile-media');
  await page.waitForTimeout(400);
  assert.equal(await page.$$eval('video.tile-video', (v) => v.length), 0);
});

test('hundreds of themes render and filter quickly', async ({ page, host, base, open, shot }) => {
  await open();
  const cats = ['科技', '风景', '抽象', '居家', '音乐', '宠物', '全部'];
  const many = Array.from({ length: 600 }, (_, i) => ({
    idx: i, title: `主题 ${i}`, author: `作者${i % 17}号`, cat: cats[i % cats.length],
    // Each theme has a picture of its own, as in a real library (a picture
    // already in the memory cache is shown at once, lazy or not).
    thumb: `${base}/wallpapers/many-${i % 40}/thumb.svg?theme=${i}`, hasProps: i % 3 === 0,
    video: i % 5 === 0 ? `${base}/wallpapers/many/scene.mp4` : undefined,
  }));
  const renderMs = await page.evaluate((text) => {
    const t0 = performance.now();
    window.__host.notify(text);
    document.body.offsetHeight; // force layout
    return [performance.now() - t0, document.querySelectorAll('.tile').length];
  }, JSON.stringify({ type: 'themes', items: many })).then(([ms, first]) => {
    assert.ok(first > 0 && first < 600, `${first} tiles before the first paint`);
    return ms;
  });
  // The tiles that fill the window come at once, the rest in chunks after.
  await page.waitForFunction(() => document.querySelectorAll('.tile').length === 600);
  const filterMs = await page.evaluate(() => {
    const box = document.getElementById('search');
    const t0 = performance.now();
    box.value = "作者3号";
    box.dispatchEvent(new Event('input'));
    document.body.offsetHeight;
    return performance.now() - t0;
  });
  assert.equal(await page.textContent('#gallery-count'), '显示 36 / 600');
  // Generous bounds for a small shared machine; a slow path is far beyond them.
  assert.ok(renderMs < 2500, `render took ${renderMs} ms`);
  assert.ok(filterMs < 400, `filter took ${filterMs} ms`);
  // Only the pictures near the view are fetched.
  await page.waitForTimeout(300);
  const fetched = await page.$$eval('img.tile-thumb', (imgs) => imgs.filter((i) => i.complete && i.naturalWidth > 0).length);
  assert.ok(fetched < 200, `${fetched} pictures loaded at once`);
  await shot('gallery-many');
});

test('a picture that fails to load gives way to the drawn stand-in or the video still', async ({ page, host, base, open }) => {
  await open();
  await host.notify({ type: 'themes', items: [
    { idx: 0, title: '坏图', author: '', cat: '全部', thumb: `${base}/wallpapers/none/missing.png`, hasProps: false },
    { idx: 1, title: '坏图有视频', author: '', cat: '全部', thumb: `${base}/wallpapers/none/missing.png`, hasProps: false,
      video: `${base}/wallpapers/abqqpcp4.hv3/scene.mp4` },
  ] });
  await page.waitForSelector('.tile[data-idx="0"] .tile-placeholder');
  await page.waitForSelector('.tile[data-idx="1"] video.tile-poster.ready');
  assert.equal(await page.$('.tile[data-idx="0"] video'), null);
  assert.equal(await page.$$eval('img.tile-thumb', (i) => i.length), 0);
});

test('the interface also loads from a file address', async ({ page, host }) => {
  await page.goto('file://' + require('path').resolve(__dirname, '../../ui/main.html'));
  await host.waitFor((r) => r.action === 'ready', 'ready');
  await host.notify({ type: 'themes', items: [{ idx: 0, title: '本地', author: 'me', cat: '全部', hasProps: false }] });
  assert.equal(await page.textContent('.tile-title'), '本地');
  assert.equal(await page.$eval('body', (b) => getComputedStyle(b).backgroundColor), 'rgb(13, 15, 20)');
});

test('status texts of the program stay in the status line until the next one', async ({ page, host, openGallery, shot }) => {
  await openGallery(0);
  assert.equal(await page.textContent('#status-text'), '');
  const opaque = '提示:桌面图标程序的背景不透明,壁纸会盖住桌面图标(点击桌面仍然有效)';
  await host.notify({ type: 'status', text: opaque });
  assert.equal(await page.textContent('#status-text'), opaque);
  assert.ok(await page.isVisible('#status-text'));
  await shot('status-line');
  await host.notify({ type: 'status', text: '已停止动态壁纸' });
  assert.equal(await page.textContent('#status-text'), '已停止动态壁纸');
});

'use strict';
// Tile commands, the stop button and the about view: each sends the request
// the program reads, with "action" first and the index before other fields.
const assert = require('assert/strict');

async function openMenu(page, idx) {
  await page.click(`.tile[data-idx="${idx}"] .tile-more`);
  await page.waitForSelector('#tile-menu:not([hidden])');
}

test('clicking a tile applies it', async ({ page, host, openGallery }) => {
  await openGallery();
  await host.clear();
  await page.click('.tile[data-idx="2"] .tile-media');
  await page.focus('.tile[data-idx="5"] .tile-media');
  await page.keyboard.press('Enter');
  assert.deepEqual(await host.raw(), ['{"action":"apply","idx":2}', '{"action":"apply","idx":5}']);
  assert.match(await page.textContent('#toasts'), /正在应用「流体抽象」/);
});

test('the tile menu sends each command with its tile index', async ({ page, host, openGallery, shot }) => {
  await openGallery(0);
  // Theme 0 can be customised; theme 1 has no properties file.
  await openMenu(page, 0);
  assert.deepEqual(await page.$$eval('#tile-menu .menu-item', (b) => b.map((x) => x.textContent)),
    ['应用', '自定义', '关于', '打开位置', '复制路径', '删除']);
  await shot('tile-menu');
  await page.keyboard.press('Escape');
  assert.ok(await page.isHidden('#tile-menu'));
  await openMenu(page, 1);
  assert.deepEqual(await page.$$eval('#tile-menu .menu-item', (b) => b.map((x) => x.dataset.cmd)),
    ['apply', 'about', 'openLocation', 'copyPath', 'remove']);
  await page.keyboard.press('Escape');

  for (const cmd of ['apply', 'customize', 'about', 'openLocation', 'copyPath']) {
    await host.clear();
    await openMenu(page, 4);
    await page.click(`#tile-menu .menu-item[data-cmd="${cmd}"]`);
    assert.deepEqual(await host.raw(), [`{"action":"menu","idx":4,"cmd":"${cmd}"}`], cmd);
    assert.ok(await page.isHidden('#tile-menu'), `menu closes after ${cmd}`);
  }
  // The keyboard walks the menu.
  await host.clear();
  await openMenu(page, 4);
  for (const key of ['ArrowDown', 'ArrowDown', 'ArrowUp', 'ArrowDown', 'ArrowDown']) await page.keyboard.press(key);
  await page.keyboard.press('Enter');
  assert.deepEqual(await host.raw(), ['{"action":"menu","idx":4,"cmd":"openLocation"}']);
  // A right click on a tile opens the same menu.
  await page.click('.tile[data-idx="7"] .tile-info', { button: 'right' });
  assert.equal(await page.textContent('#tile-menu .menu-title'), '山间晨雾');
});

test('removing a theme asks first and sends remove only when confirmed', async ({ page, host, openGallery, shot }) => {
  await openGallery();
  await openMenu(page, 5);
  await host.clear();
  await page.click('#tile-menu .menu-item[data-cmd="remove"]');
  await page.waitForSelector('.modal[data-modal="confirm"]');
  assert.match(await page.textContent('.confirm-text'), /确定要删除主题「白猫午睡」吗/);
  await shot('remove-confirm');
  await page.click('[data-role="confirm-cancel"]');
  await openMenu(page, 5);
  await page.click('#tile-menu .menu-item[data-cmd="remove"]');
  await page.keyboard.press('Escape');
  assert.deepEqual(await host.raw(), [], 'cancel and Escape send nothing');

  await openMenu(page, 5);
  await page.click('#tile-menu .menu-item[data-cmd="remove"]');
  await page.click('[data-role="confirm-ok"]');
  assert.deepEqual(await host.raw(), ['{"action":"menu","idx":5,"cmd":"remove"}']);
  assert.ok(await page.isHidden('#overlay'));
});

test('the top bar stops the wallpaper and opens settings and the monitor picker', async ({ page, host, openGallery }) => {
  await openGallery(2);
  await host.clear();
  await page.click('#btn-stop');
  await page.click('#btn-settings');
  await page.click('#btn-monitor');
  assert.deepEqual(await host.raw(), ['{"action":"stop"}', '{"action":"settings"}', '{"action":"monitor"}']);
});

test(
    '退出 asks the program to end, and closing without a tray says once how to get back',
    async ({page, host, openGallery, shot}) => {
        await openGallery();
        await host.notify({type: 'close-without-tray'});
        const toast = await page.waitForSelector('.toast-hint');
        assert.match(await toast.textContent(), /壁纸仍会继续运行/);
        assert.match(await toast.textContent(), /重新启动本程序/);
        assert.match(await toast.textContent(), /“退出”/);
        await shot('close-without-tray');
        await host.clear();
        assert.equal(await page.textContent('#btn-exit'), '退出');
        await page.click('#btn-exit');
        assert.deepEqual(await host.raw(), ['{"action":"exit"}']);
    });

test(
    'a video theme tile shows its picture and plays the video only on hover',
    async ({page, host, items, openGallery, base}) => {
        await openGallery();
        // Theme 0 has a picture and a preview video; a host that names the video
        // as the picture gets a still of the video instead of a broken image.
        const videoAsPicture = Object.assign({}, items[1], {thumb: items[1].video});
        await host.notify({type: 'themes', items: [items[0], videoAsPicture]});
        await page.waitForSelector('.tile[data-idx="0"] img.tile-thumb');
        assert.equal(await page.getAttribute('.tile[data-idx="0"] img.tile-thumb', 'src'), items[0].thumb);
        assert.equal(await page.$('.tile[data-idx="0"] video'), null, 'no video before hover');
        assert.equal(await page.$('.tile[data-idx="1"] img'), null, 'a video is not put into an image');
        await page.waitForSelector('.tile[data-idx="1"] video.tile-poster');
        await page.hover('.tile[data-idx="0"] .tile-media');
        await page.waitForSelector('.tile[data-idx="0"] video.tile-video');
        assert.equal(await page.getAttribute('.tile[data-idx="0"] video.tile-video', 'src'), items[0].video);
        await page.mouse.move(1000, 650);
        await page.waitForFunction(() => !document.querySelector('.tile[data-idx="0"] video.tile-video'));
        assert.ok(await page.$('.tile[data-idx="0"] img.tile-thumb'), 'the picture stays');
    });

test('the about view shows the theme and opens only what the program may open', async ({ page, host, items, openGallery, shot }) => {
  await openGallery();
  await host.notify({
    type: 'open-about', themeIdx: 0, title: '极光之夜', author: '北境工作室',
    desc: '北极圈上空缓缓流动的极光。\n支持自定义颜色与速度。<script>window.__xss=1</script>',
    contact: 'https://example.com/aurora', dir: '/home/user/.local/share/screen/wallpapers/abqqpcp4.hv3',
    preview: items[0].thumb,
  });
  await page.waitForSelector('.modal[data-modal="about"]');
  assert.equal(await page.textContent('.modal-title'), '极光之夜');
  assert.equal(await page.textContent('.about-desc'), '北极圈上空缓缓流动的极光。\n支持自定义颜色与速度。<script>window.__xss=1</script>');
  assert.equal(await page.getAttribute('.about-preview img', 'src'), items[0].thumb);
  await page.waitForFunction(() => document.querySelector('.about-preview img').complete);
  await shot('about');

  await host.clear();
  await page.click('a[data-link="contact"]');
  await page.click('a[data-link="dir"]');
  await page.click('[data-role="about-customize"]');
  assert.deepEqual(await host.raw(), ['{"action":"about-link","which":"contact"}', '{"action":"about-link","which":"dir"}',
    '{"action":"menu","idx":0,"cmd":"customize"}']);
  await host.clear();
  await page.click('[data-role="about-apply"]');
  assert.deepEqual(await host.raw(), ['{"action":"menu","idx":0,"cmd":"apply"}']);
  assert.ok(await page.isHidden('#overlay'));

  // A contact that is a program or a path is shown as text, not as a link;
  // a theme without a preview shows its tile picture or the stand-in.
  await host.notify({ type: 'open-about', themeIdx: 8, title: '我的网页壁纸', author: '', desc: '', contact: '/usr/bin/xterm -e sh', dir: '', preview: '' });
  await page.waitForSelector('.modal[data-modal="about"]');
  assert.equal(await page.$('a[data-link="contact"]'), null);
  assert.equal(await page.textContent('.about-plain'), '/usr/bin/xterm -e sh');
  assert.equal(await page.$('a[data-link="dir"]'), null);
  assert.equal(await page.textContent('.about-desc'), '这个主题没有介绍。');
  assert.ok(await page.$('.about-preview .tile-placeholder'));
  assert.equal(await page.$('[data-role="about-customize"]'), null);
  assert.equal(await page.evaluate(() => window.__xss), undefined);
  await page.keyboard.press('Escape');
  assert.ok(await page.isHidden('#overlay'));
});

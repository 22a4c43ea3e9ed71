'use strict';
// The settings view and the monitor picker: filled from the program's
// notices, answered with save-settings / save-monitor.
const assert = require('assert/strict');

const VALUES = { autostart: false, pauseMax: true, pauseFocus: false, interactive: true, volume: 60,
  maxFps: 30, onBattery: 2, pauseLocked: true };

test('settings show the program values and save all fields', async ({ page, host, openGallery, shot }) => {
  await openGallery();
  await host.notify({ type: 'open-settings', values: VALUES });
  await page.waitForSelector('.modal[data-modal="settings"]');
  const state = () => page.evaluate(() => ({
    autostart: document.getElementById('set-autostart').checked,
    pauseMax: document.getElementById('set-pause-max').checked,
    pauseFocus: document.getElementById('set-pause-focus').checked,
    interactive: document.getElementById('set-interactive').checked,
    volume: Number(document.getElementById('set-volume').value),
    maxFps: Number(document.getElementById('set-max-fps').value),
    onBattery: Number(document.getElementById('set-on-battery').value),
    pauseLocked: document.getElementById('set-pause-locked').checked,
  }));
  assert.deepEqual(await state(), VALUES);
  assert.equal(await page.textContent('.volume-value'), '60%');
  assert.deepEqual(await page.$$eval('.setting-label', (l) => l.map((x) => x.textContent)),
    ['开机自启', '最大化时暂停', '焦点时暂停', '帧率上限', '使用电池时', '锁屏时暂停', '鼠标交互', '音量']);

  // Clicking a row's text toggles its switch; the slider follows the keyboard.
  await page.click('label[for="set-autostart"] .setting-label');
  await page.click('label[for="set-interactive"]');
  await page.focus('#set-volume');
  for (let i = 0; i < 5; i++) await page.keyboard.press('ArrowLeft');
  assert.equal(await page.textContent('.volume-value'), '55%');
  await shot('settings');
  await host.clear();
  await page.click('.modal [data-role="save"]');
  assert.deepEqual(await host.raw(),
    ['{"action":"save-settings","autostart":true,"pauseMax":true,"pauseFocus":false,"interactive":false,"volume":55,' +
      '"maxFps":30,"onBattery":2,"pauseLocked":true}']);
  assert.ok(await page.isHidden('#overlay'));

  // Cancel and Escape send nothing.
  await host.clear();
  await host.notify({ type: 'open-settings', values: VALUES });
  await page.click('.modal [data-role="cancel"]');
  await host.notify({ type: 'open-settings', values: VALUES });
  await page.keyboard.press('Escape');
  assert.deepEqual(await host.raw(), []);

  // A stored volume beyond the slider's range is shown and saved as 100.
  await host.notify({ type: 'open-settings', values: Object.assign({}, VALUES, { volume: 150 }) });
  assert.equal(await page.textContent('.volume-value'), '100%');
  await page.click('.modal [data-role="save"]');
  assert.match((await host.raw()).pop(), /"volume":100,/);

  // The frame-rate cap and the battery rule are chosen from their lists; a
  // stored cap the list does not offer shows as 不限制.
  await host.clear();
  await host.notify({ type: 'open-settings', values: Object.assign({}, VALUES, { maxFps: 24 }) });
  assert.equal(await page.inputValue('#set-max-fps'), '0');
  await page.selectOption('#set-max-fps', '15');
  await page.selectOption('#set-on-battery', { label: '暂停壁纸' });
  await page.click('label[for="set-pause-locked"]');
  await page.click('.modal [data-role="save"]');
  assert.match((await host.raw()).pop(), /"maxFps":15,"onBattery":1,"pauseLocked":false}$/);
});

test('the monitor picker lists monitors and saves the chosen target', async ({ page, host, openGallery, shot }) => {
  await openGallery();
  const monitors = [
    { name: 'DELL U2720Q', w: 3840, h: 2160, primary: true },
    { name: '显示器', w: 1080, h: 1920, primary: false },
    { name: '', w: 1920, h: 1080, primary: false },
  ];
  await host.notify({ type: 'open-monitor', monitors, selected: 1, all: false });
  await page.waitForSelector('.modal[data-modal="monitor"]');
  const cards = await page.$$eval('.mon-card', (cs) => cs.map((c) => ({
    index: Number(c.dataset.index),
    name: c.querySelector('.mon-name').textContent,
    detail: c.querySelector('.mon-detail').textContent,
    primary: !!c.querySelector('.badge-primary'),
    active: c.classList.contains('active'),
  })));
  assert.deepEqual(cards, [
    { index: -1, name: '全部显示器', detail: '共 3 台,每台显示一份壁纸', primary: false, active: false },
    { index: 0, name: 'DELL U2720Q', detail: '显示器 1 · 3840 × 2160', primary: true, active: false },
    { index: 1, name: '显示器', detail: '显示器 2 · 1080 × 1920', primary: false, active: true },
    { index: 2, name: '显示器', detail: '显示器 3 · 1920 × 1080', primary: false, active: false },
  ]);
  assert.equal(await page.textContent('.badge-primary'), '主显示器');
  // The portrait monitor is drawn taller than wide.
  const box = await page.$eval('.mon-card[data-index="1"] .mon-screen', (s) => [s.offsetWidth, s.offsetHeight]);
  assert.ok(box[1] > box[0], JSON.stringify(box));
  await shot('monitor');

  await host.clear();
  await page.click('.mon-card[data-index="-1"]');
  await page.click('.modal [data-role="save"]');
  await host.notify({ type: 'open-monitor', monitors, selected: -1, all: true });
  assert.equal(await page.getAttribute('.mon-card.active', 'data-index'), '-1');
  await page.dblclick('.mon-card[data-index="2"]');
  assert.deepEqual(await host.raw(), ['{"action":"save-monitor","index":-1}', '{"action":"save-monitor","index":2}']);
  assert.ok(await page.isHidden('#overlay'));

  // A target beyond the list marks no monitor; confirming keeps it as sent.
  await host.clear();
  await host.notify({ type: 'open-monitor', monitors: monitors.slice(0, 1), selected: 4, all: false });
  assert.equal(await page.$('.mon-card.active'), null);
  await page.click('.modal [data-role="cancel"]');
  assert.deepEqual(await host.raw(), []);
});

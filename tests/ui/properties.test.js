'use strict';
// The properties editor: one control per property type, every change sent
// live as prop-change with the property's position and a typed value.
const assert = require('assert/strict');

// As the program writes it: keys in its order, numbers with %g.
const NOTICE = '{"type":"open-properties","title":"自定义参数 — 极光之夜","themeIdx":0,"themeDir":"abqqpcp4.hv3","props":['
  + '{"name":"note","text":"调整极光的颜色和流动速度。","type":"label"},'
  + '{"name":"speed","text":"速度","type":"slider","min":0,"max":10,"step":0.5,"value":2.5},'
  + '{"name":"stars","text":"显示星空","type":"checkbox","value":true},'
  + '{"name":"quality","text":"画质","type":"dropdown","items":["低","中","高"],"value":1},'
  + '{"name":"tint","text":"主色调","type":"color","value":"#3FD2A0"},'
  + '{"name":"bg","text":"背景图片","type":"folderDropdown","folder":"imgs","items":["a.jpg","b.png","c.png"],"value":"a.jpg"},'
  + '{"name":"big","text":"粒子数量","type":"slider","min":0,"max":1.23457e+06,"step":1,"value":1000}'
  + ']}';

test('the editor builds a control per property type and sends every change live', async ({ page, host, openGallery, shot }) => {
  await openGallery(0);
  await host.notify(NOTICE);
  await page.waitForSelector('.modal[data-modal="properties"]');
  assert.equal(await page.textContent('.modal-title'), '自定义参数 — 极光之夜');
  const rows = await page.$$eval('.prop', (ps) => ps.map((p) => p.dataset.type + ':' + p.dataset.idx));
  assert.deepEqual(rows, ['label:0', 'slider:1', 'checkbox:2', 'dropdown:3', 'color:4', 'folderDropdown:5', 'slider:6']);
  assert.equal(await page.textContent('.prop-label p'), '调整极光的颜色和流动速度。');
  const slider = '.prop[data-idx="1"] input[type="range"]';
  assert.deepEqual(await page.$eval(slider, (s) => [s.min, s.max, s.step, s.value]), ['0', '10', '0.5', '2.5']);
  assert.equal(await page.inputValue('.prop[data-idx="1"] .prop-value'), '2.5');
  assert.equal(await page.$eval('.prop[data-idx="6"] input[type="range"]', (s) => s.max), '1234570');
  assert.equal(await page.$eval('.prop[data-idx="2"] input', (c) => c.checked), true);
  assert.equal(await page.$eval('.prop[data-idx="3"] select', (s) => s.value), '1');
  assert.equal(await page.$eval('.prop[data-idx="4"] input[type="color"]', (c) => c.value), '#3fd2a0');
  assert.equal(await page.$eval('.prop[data-idx="5"] select', (s) => s.value), 'a.jpg');
  await shot('properties');

  await host.clear();
  await page.focus(slider);
  await page.keyboard.press('ArrowRight');
  await host.waitFor((r) => r.action === 'prop-change', 'slider');
  await page.click('.prop[data-idx="2"] .switch');
  await page.selectOption('.prop[data-idx="3"] select', '2');
  await page.$eval('.prop[data-idx="4"] input[type="color"]', (c) => { c.value = '#ff0066'; c.dispatchEvent(new Event('input', { bubbles: true })); });
  await page.selectOption('.prop[data-idx="5"] select', 'c.png');
  assert.deepEqual(await host.raw(), [
    '{"action":"prop-change","idx":1,"value":3}',
    '{"action":"prop-change","idx":2,"value":false}',
    '{"action":"prop-change","idx":3,"value":2}',
    '{"action":"prop-change","idx":4,"value":"#ff0066"}',
    '{"action":"prop-change","idx":5,"value":"c.png"}',
  ]);
  assert.equal(await page.inputValue('.prop[data-idx="1"] .prop-value'), '3.0');

  // A drag sends the values as it goes, at most one per frame, ending on the last.
  await host.clear();
  const box = await page.$eval(slider, (s) => { const r = s.getBoundingClientRect(); return { x: r.x, y: r.y + r.height / 2, w: r.width }; });
  await page.mouse.move(box.x + 2, box.y);
  await page.mouse.down();
  for (let i = 1; i <= 10; i++) await page.mouse.move(box.x + (box.w * i) / 10, box.y);
  await page.mouse.up();
  await page.waitForTimeout(100);
  const values = (await host.sent()).map((r) => { assert.equal(r.action, 'prop-change'); assert.equal(r.idx, 1); return r.value; });
  assert.ok(values.length >= 2, JSON.stringify(values));
  assert.equal(values[values.length - 1], 10);
  assert.ok(values.every((v, i) => i === 0 || v !== values[i - 1]), 'no repeated values');
});

test(
    'the number beside a slider is an input that moves the slider within its range and step',
    async ({page, host, openGallery, shot}) => {
        await openGallery(0);
        await host.notify(NOTICE);
        await page.waitForSelector('.modal[data-modal="properties"]');
        const slider = '.prop[data-idx="1"] input[type="range"]';
        const box = '.prop[data-idx="1"] .prop-value';
        // Range 0 to 10, step 0.5, starting at 2.5. What is typed, what the slider
        // then holds and what the box shows, and what is sent (null: nothing).
        const cases = [
            ['7', '7', '7.0', 7], ['3.3', '3.5', '3.5', 3.5],  // snapped to the step
            ['42', '10', '10.0', 10],                          // clamped to the top
            ['-3', '0', '0.0', 0],                             // clamped to the bottom
            ['', '0', '0.0', null],                            // nothing typed: the value stays
            ['0', '0', '0.0', null],                           // the same value: nothing new to send
        ];
        for (const [typed, held, shown, sent] of cases) {
            await host.clear();
            await page.fill(box, typed);
            await page.press(box, 'Enter');
            assert.equal(await page.$eval(slider, (s) => s.value), held, typed);
            assert.equal(await page.inputValue(box), shown, typed);
            assert.deepEqual(
                await host.raw(), sent === null ? [] : [`{"action":"prop-change","idx":1,"value":${sent}}`], typed);
        }
        // Leaving the box commits as Enter does; Escape drops what was typed and
        // keeps the editor open.
        await host.clear();
        await page.fill(box, '4.5');
        await page.focus('.prop[data-idx="3"] select');
        assert.deepEqual(await host.raw(), ['{"action":"prop-change","idx":1,"value":4.5}']);
        await page.fill(box, '9');
        await page.press(box, 'Escape');
        assert.equal(await page.inputValue(box), '4.5');
        assert.ok(await page.isVisible('.modal[data-modal="properties"]'));
        // The slider moves the number along.
        await page.focus(slider);
        await page.keyboard.press('ArrowRight');
        assert.equal(await page.inputValue(box), '5.0');
        await shot('properties-number');
    });

test('save, cancel and closing the editor each end it with one request', async ({ page, host, openGallery }) => {
  await openGallery(0);
  for (const [how, expected] of [['save', 'prop-save'], ['cancel', 'prop-cancel'], ['escape', 'prop-cancel'], ['close', 'prop-cancel'], ['backdrop', 'prop-cancel']]) {
    await host.clear();
    await host.notify(NOTICE);
    await page.waitForSelector('.modal[data-modal="properties"]');
    if (how === 'save' || how === 'cancel') await page.click(`.modal [data-role="${how}"]`);
    else if (how === 'escape') await page.keyboard.press('Escape');
    else if (how === 'close') await page.click('.modal-close');
    else await page.mouse.click(5, 690);
    assert.deepEqual(await host.raw(), [`{"action":"${expected}"}`], how);
    assert.ok(await page.isHidden('#overlay'), how);
  }
  // An editor without properties still offers 取消 and 保存.
  await host.clear();
  await host.notify({ type: 'open-properties', title: '自定义参数 — 空', themeIdx: 2, themeDir: 'x', props: [] });
  assert.equal(await page.textContent('.props .muted'), '这个主题没有可调参数。');
  await page.click('.modal [data-role="save"]');
  assert.deepEqual(await host.raw(), ['{"action":"prop-save"}']);
});

test('the toast after 保存 tells what the program answered', async ({ page, host, openGallery }) => {
  await openGallery(0);
  await host.notify(NOTICE);
  await page.waitForSelector('.modal[data-modal="properties"]');
  await page.click('.modal [data-role="save"]');
  assert.doesNotMatch(await page.textContent('#toasts'), /已保存/, 'no toast before the answer');
  await host.notify({ type: 'prop-save-done', ok: false, error: '自定义参数保存失败' });
  await page.waitForFunction(() => /自定义参数保存失败/.test(document.querySelector('#toasts').textContent));
  assert.doesNotMatch(await page.textContent('#toasts'), /已保存/);
  await host.notify({ type: 'prop-save-done', ok: true });
  await page.waitForFunction(() => /自定义参数已保存/.test(document.querySelector('#toasts').textContent));
});

test('odd property values are shown sensibly and never turned into markup', async ({ page, host, openGallery }) => {
  await openGallery(0);
  await host.notify({ type: 'open-properties', title: '<b>x</b>', themeIdx: 0, themeDir: 'd', props: [
    { name: 'c', text: '颜色', type: 'color', value: 'red' },
    { name: 'f', text: '<i>文件</i>', type: 'folderDropdown', folder: '', items: [], value: '' },
    { name: 'g', text: '文件2', type: 'folderDropdown', folder: 'img', items: ['a.jpg', 'a.jpg', 'b.jpg'], value: 'gone.jpg' },
    { name: 'd', text: '选项', type: 'dropdown', items: ['一'], value: 7 },
    { name: 'u', text: '未知类型', type: 'unknown' },
  ] });
  await page.waitForSelector('.modal[data-modal="properties"]');
  assert.equal(await page.textContent('.modal-title'), '<b>x</b>');
  assert.equal(await page.$('.modal b, .modal i'), null);
  assert.equal(await page.$eval('.prop[data-idx="0"] input', (c) => c.value), '#000000');
  assert.equal(await page.textContent('.prop[data-idx="0"] .colour-code'), 'red');
  assert.equal(await page.$eval('.prop[data-idx="1"] select', (s) => s.disabled), true);
  assert.deepEqual(await page.$$eval('.prop[data-idx="2"] option', (o) => o.map((x) => x.value)), ['gone.jpg', 'a.jpg', 'b.jpg']);
  assert.equal(await page.$eval('.prop[data-idx="2"] select', (s) => s.value), 'gone.jpg');
  assert.equal(await page.textContent('.prop[data-idx="4"]'), '未知类型');
});

test('the footer promises live changes only for the theme on the desktop; the tile button opens the editor',
  async ({ page, host, openGallery }) => {
    await openGallery(3);
    await host.notify(NOTICE);  // the editor of theme 0 while theme 3 is applied
    await page.waitForSelector('.modal[data-modal="properties"]');
    assert.equal(await page.textContent('.modal .foot-hint'), '保存后写入主题文件,下次应用这个主题时生效。');
    await page.keyboard.press('Escape');
    await host.notify({ type: 'selected', idx: 0 });
    await host.notify(NOTICE);
    await page.waitForSelector('.modal[data-modal="properties"]');
    assert.equal(await page.textContent('.modal .foot-hint'), '改动会立即显示在桌面上;保存后写入主题文件。');
    await page.keyboard.press('Escape');
    await host.notify({ type: 'selected', idx: -1 });
    await host.notify(NOTICE);
    await page.waitForSelector('.modal[data-modal="properties"]');
    assert.equal(await page.textContent('.modal .foot-hint'), '保存后写入主题文件,下次应用这个主题时生效。');
    await page.keyboard.press('Escape');

    // The sliders button of a customisable tile asks for its editor, as 自定义 does.
    await host.clear();
    await page.click('.tile[data-idx="3"] .tile-flag');
    assert.deepEqual(await host.raw(), ['{"action":"menu","idx":3,"cmd":"customize"}']);
  });

'use strict';
// The store and generated-design panels: requests with checked fields, the
// progress notices as a bar, the outcome, and the design cache.
const assert = require('assert/strict');

test('the store panel checks its fields, sends store-download and follows the progress', async ({ page, host, open, shot }) => {
  await open();
  await page.click('.tab[data-view="store"]');
  assert.deepEqual((await host.sent()).pop(), { action: 'track', type: 'ui_view', data: { view: 'store' } });
  await host.clear();

  // Bad input is refused with a clear message and nothing is sent.
  for (const [url, code, message] of [
    ['', 'aurora', /主题包地址/],
    ['file:///etc/passwd', 'aurora', /主题包地址/],
    ['ftp://example.com/a.zip', 'aurora', /主题包地址/],
    ['https://example.com/a.zip', '', /主题编号/],
    ['https://example.com/a.zip', '..', /主题编号/],
    ['https://example.com/a.zip', '../evil', /主题编号/],
    ['https://example.com/a.zip', 'a:b', /主题编号/],
    ['https://example.com/a.zip', '.designs', /不能以 \. 开头/],
  ]) {
    await page.fill('#store-url', url);
    await page.fill('#store-code', code);
    await page.click('#store-submit');
    assert.match(await page.textContent('#store-error'), message, `${url} ${code}`);
  }
  assert.deepEqual(await host.raw(), []);

  await page.fill('#store-url', ' https://example.com/themes/aurora.zip ');
  await page.fill('#store-code', 'aurora-01');
  await page.fill('#store-name', '极光\t"夜"');
  await page.click('#store-submit');
  assert.ok(await page.isHidden('#store-error'));
  await page.fill('#store-name', '');
  await page.click('#store-submit');
  assert.deepEqual(await host.raw(), [
    '{"action":"store-download","url":"https://example.com/themes/aurora.zip","code":"aurora-01","name":"极光 \\"夜\\""}',
    '{"action":"store-download","url":"https://example.com/themes/aurora.zip","code":"aurora-01"}',
  ]);

  const bar = () => page.evaluate(() => [document.getElementById('store-bar').style.width,
    document.getElementById('store-pct').textContent, document.getElementById('store-stage').textContent]);
  await host.notify({ type: 'store-dl-progress', pct: 1, stage: '准备下载…' });
  assert.deepEqual(await bar(), ['1%', '1%', '准备下载…']);
  await host.notify({ type: 'store-dl-progress', pct: 47, stage: '下载中… 512 KB / 1090 KB' });
  assert.deepEqual(await bar(), ['47%', '47%', '下载中… 512 KB / 1090 KB']);
  await shot('store-progress');
  await host.notify({ type: 'store-dl-progress', pct: 96, stage: '' });
  assert.deepEqual(await bar(), ['96%', '96%', '下载中…']);
  await host.notify({ type: 'store-dl-progress', pct: 250, stage: '解压中…' });
  assert.deepEqual(await bar(), ['100%', '100%', '解压中…'], 'clamped');
  await host.notify({ type: 'store-dl-done', ok: true });
  assert.equal(await page.textContent('#store-outcome'), '安装完成:主题已加入主题库。');
  assert.ok(await page.$('#store-job.job-ok'));

  await host.notify({ type: 'store-dl-progress', pct: 10, stage: '下载中…' });
  assert.ok(await page.isHidden('#store-outcome'), 'a new download hides the old outcome');
  await host.notify({ type: 'store-dl-done', ok: false, error: '下载失败,可能链接已过期或网络异常' });
  assert.equal(await page.textContent('#store-outcome'), '安装失败:下载失败,可能链接已过期或网络异常');
  assert.ok(await page.$('#store-job.job-failed'));
  assert.match(await page.textContent('#toasts'), /商店:下载失败/);
  assert.deepEqual(await bar(), ['0%', '', ''], 'the last stage is cleared: only the outcome stays');
  await shot('store-failed');
});

test('a running download offers its cancel until its answer arrives; a local import offers none', async ({ page, host, open, shot }) => {
  await open();
  for (const [tab, kind, progress] of [
    ['store', 'store', { type: 'store-dl-progress', pct: 30, stage: '下载中… 300 / 1000 KB' }],
    ['design', 'design', { type: 'design-apply-progress', stage: '下载视频中…', progress: 20 }],
  ]) {
    await page.click(`.tab[data-view="${tab}"]`);
    await host.notify(progress);
    assert.ok(await page.isVisible(`#${tab}-cancel`), tab);
    if (tab === 'store') await shot('store-cancel');
    await host.clear();
    await page.click(`#${tab}-cancel`);
    assert.deepEqual(await host.raw(), [`{"action":"download-cancel","kind":"${kind}"}`]);
    assert.ok(await page.isDisabled(`#${tab}-cancel`), 'one click is enough');
    await host.notify(tab === 'store' ? { type: 'store-dl-done', ok: false, error: '已取消下载' }
      : { type: 'design-apply-failed', error: 'AI 设计应用失败:已取消下载' });
    assert.ok(await page.isHidden(`#${tab}-cancel`), tab);
    assert.equal(await page.textContent(`#${tab}-stage`), '');
  }
  // The next download gets a working button again.
  await page.click('.tab[data-view="store"]');
  await host.notify({ type: 'store-dl-progress', pct: 1, stage: '准备下载…' });
  assert.ok(await page.isEnabled('#store-cancel'));
  await host.notify({ type: 'store-dl-done', ok: true });
  assert.ok(await page.isHidden('#store-cancel'));
  // A local archive is copied, not downloaded.
  await host.notify({ type: 'import-started', kind: 'archive', name: '本地主题' });
  await host.notify({ type: 'store-dl-progress', pct: 96, stage: '解压中…' });
  assert.ok(await page.isHidden('#store-cancel'));
});

test('outcomes that arrive while another view is up still reach the panels', async ({ page, host, openGallery }) => {
  await openGallery();
  await host.notify({ type: 'design-apply-progress', stage: '下载视频中…', progress: 20 });
  await host.notify({ type: 'store-dl-done', ok: true });
  assert.match(await page.textContent('#toasts'), /商店:主题已加入主题库/);
  await page.click('.tab[data-view="design"]');
  assert.equal(await page.textContent('#design-stage'), '下载视频中…');
  assert.equal(await page.textContent('#design-pct'), '20%');
});

test('the design panel sends design-apply, follows the progress and manages the cache', async ({ page, host, open, shot }) => {
  await open();
  await page.evaluate(() => localStorage.clear());
  await page.reload();
  await host.waitFor((r) => r.action === 'ready');
  await page.click('.tab[data-view="design"]');
  assert.ok(await page.isVisible('#vault-empty'));
  await host.clear();

  for (const bad of ['javascript:alert(1)', 'https://a.example.com/x y.mp4']) {
    await page.fill('#design-url', bad);
    await page.click('#design-submit');
    assert.match(await page.textContent('#design-error'), /图片或视频地址/, bad);
  }
  await page.click('#design-open');
  assert.deepEqual(await host.raw(), []);

  // A picture address switches the type to 图片; the prompt keeps its quote,
  // and its line break becomes a space (the program would read \n as "n").
  await page.fill('#design-url', 'https://cdn.example.com/gen/abc.png');
  assert.equal(await page.$eval('input[name="design-type"]:checked', (r) => r.value), 'image');
  await page.fill('#design-prompt', '雨夜"霓虹"\n街道');
  await page.click('#design-submit');
  await page.click('#design-open');
  await page.fill('#design-url', 'https://cdn.example.com/gen/clip.mp4');
  await page.fill('#design-prompt', '');
  assert.equal(await page.$eval('input[name="design-type"]:checked', (r) => r.value), 'video');
  await page.click('#design-submit');
  assert.deepEqual(await host.raw(), [
    '{"action":"design-apply","videoUrl":"https://cdn.example.com/gen/abc.png","prompt":"雨夜\\"霓虹\\" 街道","type":"image"}',
    '{"action":"open-url","url":"https://cdn.example.com/gen/abc.png"}',
    '{"action":"design-apply","videoUrl":"https://cdn.example.com/gen/clip.mp4","type":"video"}',
  ]);

  for (const [stage, progress] of [['准备主题目录…', 5], ['下载视频中…', 20], ['生成主题工程…', 80]]) {
    await host.notify({ type: 'design-apply-progress', stage, progress });
    assert.equal(await page.textContent('#design-stage'), stage);
    assert.equal(await page.$eval('#design-bar', (b) => b.style.width), progress + '%');
  }
  await shot('design-progress');
  await host.notify({ type: 'design-apply-done' });
  assert.equal(await page.textContent('#design-outcome'), '完成:新主题已加入主题库并设为桌面壁纸。');
  await host.notify({ type: 'design-apply-failed', error: 'AI 设计应用失败:视频下载失败,可能是视频链接已过期或网络问题' });
  assert.equal(await page.textContent('#design-outcome'), 'AI 设计应用失败:视频下载失败,可能是视频链接已过期或网络问题');

  // The cache lists what was used, newest first, and survives a reload.
  const listed = () => page.$$eval('.vault-item', (li) => li.map((x) => x.dataset.url));
  assert.deepEqual(await listed(), ['https://cdn.example.com/gen/clip.mp4', 'https://cdn.example.com/gen/abc.png']);
  await page.reload();
  await host.waitFor((r) => r.action === 'ready');
  await page.click('.tab[data-view="design"]');
  assert.deepEqual(await listed(), ['https://cdn.example.com/gen/clip.mp4', 'https://cdn.example.com/gen/abc.png']);
  assert.equal(await page.textContent('.vault-item[data-url$="abc.png"] .vault-title'), '雨夜"霓虹" 街道');
  await shot('design-cache');

  await host.clear();
  await page.click('.vault-item[data-url$="abc.png"] [data-role="vault-use"]');
  await page.click('.vault-item[data-url$="clip.mp4"] [data-role="vault-delete"]');
  await page.click('[data-role="confirm-cancel"]');
  await page.click('.vault-item[data-url$="clip.mp4"] [data-role="vault-delete"]');
  await page.click('[data-role="confirm-ok"]');
  await page.fill('#vault-url', 'https://old.example.com/x.mp4');
  await page.click('#vault-delete');
  await page.click('[data-role="confirm-ok"]');
  assert.deepEqual(await host.raw(), [
    '{"action":"design-apply","videoUrl":"https://cdn.example.com/gen/abc.png","prompt":"雨夜\\"霓虹\\" 街道","type":"image"}',
    '{"action":"design-vault-delete","videoUrl":"https://cdn.example.com/gen/clip.mp4"}',
    '{"action":"design-vault-delete","videoUrl":"https://old.example.com/x.mp4"}',
  ]);
  assert.deepEqual(await listed(), ['https://cdn.example.com/gen/abc.png']);
});

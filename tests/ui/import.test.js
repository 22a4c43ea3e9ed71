'use strict';
// The import from the local disk: the gallery's import button, the drop
// target while files are dragged over the window, and the panels and
// toasts that follow an import.
const assert = require('assert/strict');

// Fires a drag event carrying one file at the document, as a file manager's
// drag would; returns whether the page prevented the default.
function drag(page, type, name) {
  return page.evaluate(([t, n]) => {
    const dt = new DataTransfer();
    dt.items.add(new File(['x'], n));
    const e = new DragEvent(t, { bubbles: true, cancelable: true, dataTransfer: dt });
    document.body.dispatchEvent(e);
    return e.defaultPrevented;
  }, [type, name]);
}

test('the import button asks the program for its file chooser and files dragged over show the drop target', async ({ page, host, openGallery, shot }) => {
  await openGallery();
  await host.clear();
  assert.equal(await page.textContent('#btn-import'), '导入');
  await page.click('#btn-import');
  assert.deepEqual(await host.raw(), ['{"action":"import-open"}']);

  assert.ok(await page.isHidden('#drop-overlay'));
  await drag(page, 'dragenter', '主题.zip');
  assert.ok(await page.isVisible('#drop-overlay'));
  assert.equal(await drag(page, 'dragover', '主题.zip'), true, 'the window accepts the drop');
  await shot('import-drop-target');
  await drag(page, 'dragleave', '主题.zip');
  assert.ok(await page.isHidden('#drop-overlay'));
  await drag(page, 'dragenter', 'a.png');
  assert.equal(await drag(page, 'drop', 'a.png'), true, 'a dropped file is never opened as a page');
  assert.ok(await page.isHidden('#drop-overlay'));
  // Nothing was sent for the drag: the program takes the dropped files itself.
  assert.deepEqual(await host.raw(), ['{"action":"import-open"}']);
});

test('an imported archive reports in the store panel and marks its new tile; other files report like designs', async ({ page, host, items, openGallery, shot }) => {
  await openGallery();
  await host.notify({ type: 'import-started', kind: 'archive', name: '本地主题' });
  assert.match(await page.textContent('#toasts'), /正在导入主题包:本地主题/);
  await host.notify({ type: 'store-dl-progress', pct: 96, stage: '解压中…' });
  const added = items.concat([{ idx: items.length, title: '本地主题', author: '', cat: '全部', hasProps: false }]);
  await host.notify({ type: 'themes', items: added });
  await page.click('.tab[data-view="store"]');
  assert.equal(await page.textContent('#store-stage'), '解压中…');
  await host.notify({ type: 'import-done', ok: true, idx: items.length });
  // Back in the gallery, with the new tile marked.
  assert.ok(await page.isVisible('#view-gallery'));
  assert.deepEqual(await page.$$eval('.tile.tile-new', (t) => t.map((x) => x.dataset.idx)), [String(items.length)]);
  assert.match(await page.textContent('#toasts'), /导入完成:主题已加入主题库/);
  await shot('import-archive-done');
  await page.click('.tab[data-view="store"]');
  assert.equal(await page.textContent('#store-outcome'), '导入完成:主题已加入主题库。');

  // A file that is no archive, picture or video: a clear message only.
  await host.notify({ type: 'import-done', ok: false, error: '无法导入:只支持 .zip 主题包、图片(jpg、png、webp)和视频(mp4、webm)' });
  assert.match(await page.textContent('#toasts'), /无法导入:只支持 \.zip 主题包/);
  assert.equal(await page.textContent('#store-outcome'), '导入完成:主题已加入主题库。', 'the store panel is not touched');

  // A refused archive ends the store panel's block with the reason.
  await host.notify({ type: 'import-started', kind: 'archive', name: 'evil' });
  await host.notify({ type: 'import-done', ok: false, error: '解压失败:主题包的文件数达到 10000 个,已拒绝安装' });
  assert.equal(await page.textContent('#store-outcome'), '导入失败:解压失败:主题包的文件数达到 10000 个,已拒绝安装');

  // A picture goes through the design panel and ends like a design.
  await host.notify({ type: 'import-started', kind: 'picture', name: '海边' });
  await host.notify({ type: 'design-apply-progress', stage: '复制图片中…', progress: 30 });
  await page.click('.tab[data-view="design"]');
  assert.equal(await page.textContent('#design-stage'), '复制图片中…');
  await host.notify({ type: 'design-apply-done' });
  assert.match(await page.textContent('#toasts'), /导入完成:新主题已设为桌面壁纸/);
  await shot('import-picture-done');
});

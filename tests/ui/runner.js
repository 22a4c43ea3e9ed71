'use strict';
// Runs the interface's browser tests: Debian's chromium through
// playwright-core, the shipped ui/ folder served on loopback, a stand-in
// program on window.chrome.webview. Prints one line per test and a final
// "N passed, N failed"; the exit status is non-zero when any test failed.
//
//   node runner.js [name filter]
// SCREEN_UI_SHOTS names the folder for screenshots (default build/shots/ui, next
// to the screenshots of the C++ tests).
const fs = require('fs');
const path = require('path');
const { chromium } = require('playwright-core');
const server = require('./support/server');
const fixtures = require('./support/fixtures');

const UI_DIR = path.resolve(__dirname, '../../ui');
const HOST_STUB = fs.readFileSync(path.join(__dirname, 'support/host-stub.js'), 'utf8');
const SHOTS = process.env.SCREEN_UI_SHOTS || path.resolve(__dirname, '../../build/shots/ui');
const CHROMIUM = process.env.SCREEN_CHROMIUM || '/usr/bin/chromium';
const TEST_TIMEOUT_MS = 30000;

const tests = [];
global.test = function (name, fn) { tests.push({ name, fn }); };

// The page's requests and the notices played to it.
function hostOf(page) {
  return {
    sent: () => page.evaluate(() => window.__host.sent.slice()),
    raw: () => page.evaluate(() => window.__host.raw.slice()),
    clear: () => page.evaluate(() => window.__host.clear()),
    notify: (notice) => page.evaluate((t) => window.__host.notify(t), typeof notice === 'string' ? notice : JSON.stringify(notice)),
    // Waits until a request for which pred(request) holds has been posted; returns it.
    async waitFor(pred, what) {
      const deadline = Date.now() + 5000;
      for (;;) {
        const sent = await page.evaluate(() => window.__host.sent.slice());
        const hit = sent.find(pred);
        if (hit) return hit;
        if (Date.now() > deadline) throw new Error(`no request ${what || ''} among ${JSON.stringify(sent)}`);
        await page.waitForTimeout(25);
      }
    },
    async actions() { return (await this.sent()).map((r) => r.action); },
  };
}

async function main() {
  const filter = process.argv[2] || '';
  for (const f of fs.readdirSync(__dirname).filter((n) => n.endsWith('.test.js')).sort()) require(path.join(__dirname, f));
  fs.mkdirSync(SHOTS, { recursive: true });
  const library = fixtures.makeLibrary();
  const srv = await server.start({ uiDir: UI_DIR, wallpapersDir: library.dir, picture: fixtures.picture });
  const args = ['--headless', '--disable-gpu', '--disable-background-networking', '--disable-component-update',
    '--disable-sync', '--no-first-run', '--autoplay-policy=no-user-gesture-required'];
  if (typeof process.getuid === 'function' && process.getuid() === 0) args.push('--no-sandbox');
  const browser = await chromium.launch({ executablePath: CHROMIUM, headless: true, args });

  let passed = 0, failed = 0;
  for (const t of tests) {
    if (filter && !t.name.includes(filter)) continue;
    const context = await browser.newContext({ viewport: { width: 1100, height: 700 }, locale: 'zh-CN' });
    await context.addInitScript(HOST_STUB);
    const page = await context.newPage();
    page.setDefaultTimeout(10000);
    const errors = [];
    page.on('pageerror', (e) => errors.push(String(e && e.stack || e)));
    page.on('console', (m) => { if (m.type() === 'error') errors.push('console: ' + m.text()); });
    const ctx = {
      page,
      host: hostOf(page),
      base: srv.base,
      items: library.items(srv.base),
      served: srv.log,
      // Opens the interface and waits for its "ready".
      async open(query) {
        await page.goto(`${srv.base}/ui/main.html${query || ''}`);
        await ctx.host.waitFor((r) => r.action === 'ready', 'ready');
      },
      // Opens the interface and plays the gallery (and the applied mark).
      async openGallery(selected) {
        await ctx.open();
        await ctx.host.notify({ type: 'themes', items: ctx.items });
        if (selected !== undefined) await ctx.host.notify({ type: 'selected', idx: selected });
        await page.waitForSelector('.tile');
      },
      async shot(name) {
        await page.waitForTimeout(120); // let transitions settle
        const file = path.join(SHOTS, name + '.png');
        await page.screenshot({ path: file });
        return file;
      },
    };
    const started = Date.now();
    try {
      let timer;
      await Promise.race([
        t.fn(ctx),
        new Promise((_, reject) => { timer = setTimeout(() => reject(new Error('timed out')), TEST_TIMEOUT_MS); }),
      ]).finally(() => clearTimeout(timer));
      // Tests that expect no script errors get them checked here; video
      // decoding noise of the headless browser is not an error of ours.
      const ours = errors.filter((e) => !/Failed to load resource/.test(e));
      if (ours.length) throw new Error('page errors:\n  ' + ours.join('\n  '));
      passed++;
      console.log(`ok   ${t.name} (${Date.now() - started} ms)`);
    } catch (e) {
      failed++;
      console.log(`FAIL ${t.name}\n     ${String(e && e.stack || e).split('\n').join('\n     ')}`);
    }
    await context.close();
  }
  await browser.close();
  await srv.close();
  library.remove();
  console.log(`screenshots in ${SHOTS}`);
  console.log(`${passed} passed, ${failed} failed`);
  process.exit(failed ? 1 : 0);
}

main().catch((e) => {
  console.error(e);
  console.log('0 passed, 1 failed');
  process.exit(1);
});

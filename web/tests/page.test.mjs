// The page as a whole: in normal use it writes nothing on the console and
// fetches nothing but itself, from disk or from a static host; and its
// WebAssembly composes the desktop's frames byte for byte (its node build
// against the native frame sequence).
import assert from 'node:assert/strict';
import { execFile } from 'node:child_process';
import fs from 'node:fs';
import { after, before, describe, test } from 'node:test';
import { promisify } from 'node:util';
import { browsersToRun, launch } from './lib/browsers.mjs';
import { framesLater, nodeBuild, pageFile, pageUrl, waitFor } from './lib/page.mjs';
import { servePage } from './lib/server.mjs';
import { nativeFrame, shotFolder } from './lib/shots.mjs';

const run = promisify(execFile);

// Normal use: frames, Tab held and let go, full screen and back, then Esc.
async function useNormally(page) {
  await page.focus('#screen');
  await framesLater(page, 20);
  await page.keyboard.down('Tab');
  await waitFor(page, 'the page unpaced', () => window.glowflock.unpaced === true);
  await framesLater(page, 200);
  await page.keyboard.up('Tab');
  await waitFor(page, 'the page paced', () => window.glowflock.unpaced === false);
  for (const inFull of [true, false]) {
    await page.keyboard.down('Alt');
    await page.keyboard.press('Enter');
    await page.keyboard.up('Alt');
    await waitFor(page, `full screen ${inFull ? 'entered' : 'left'}`, (f) => !!document.fullscreenElement === f, inFull);
    await framesLater(page, 5);
  }
  await page.keyboard.press('Escape');
  await waitFor(page, 'the demo ended', () => window.glowflock.ended === true);
}

// The frames the node build is compared on: the first, early ones, and one
// far enough on that the clock has rounded many times.
const comparedFrames = [1, 2, 3, 100, 1000];

for (const browser of browsersToRun()) {
  describe(`the page in ${browser.name}`, () => {
    let b, host;
    before(async () => {
      b = await launch(browser);
      host = await servePage(pageFile);
    });
    after(async () => {
      await host?.close();
      await b?.close();
    });

    for (const origin of ['file', 'http'])
      test(`from ${origin === 'file' ? 'disk' : 'a static host'}: nothing on the console, nothing fetched but the page`, async () => {
        const address = origin === 'file' ? pageUrl : host.url;
        const page = await b.handle.newPage();
        const said = [];
        const fetched = [];
        page.on('console', (m) => said.push(`console.${m.type()}: ${m.text()}`));
        page.on('pageerror', (e) => said.push(`error: ${e.message}`));
        // A data: address is the page's own bytes (its inlined WebAssembly),
        // read without a fetch from anywhere; every other request is one.
        page.on('request', (r) => r.url().startsWith('data:') || fetched.push(r.url().slice(0, 200)));
        const hostAsked = host.requests.length;
        try {
          await page.setViewport({ width: 800, height: 600, deviceScaleFactor: 0 });
          await page.goto(address, { waitUntil: 'load' });
          await waitFor(page, 'the first frame shown', () => window.glowflock?.shown >= 1);
          await useNormally(page);
          assert.deepEqual(said, [], 'written on the console');
          // (Firefox reports no request for a page read from disk.)
          assert.deepEqual(
            fetched.filter((u) => u !== address),
            [],
            'requests besides the page',
          );
          if (origin === 'http') assert.deepEqual(host.requests.slice(hostAsked), [new URL(address).pathname]);
        } finally {
          await page.close();
        }
      });
  });
}

describe('the WebAssembly build under node', () => {
  test('composes frame n byte for byte as the desktop does', async () => {
    assert.ok(fs.existsSync(nodeBuild), `no node build at ${nodeBuild}: make web builds it`);
    const folder = shotFolder('node');
    try {
      for (const n of comparedFrames) {
        const file = `${folder.dir}/frame${n}.raw`;
        await run(process.execPath, [nodeBuild, 'frame', String(n), file]);
        const wasm = fs.readFileSync(file);
        const native = await nativeFrame(n);
        assert.equal(wasm.length, 320 * 240, `frame ${n}: bytes written`);
        let differ = 0;
        for (let i = 0; i < wasm.length; i++) differ += wasm[i] !== native[i];
        assert.equal(differ, 0, `frame ${n}: pixels that differ from the native frame`);
      }
    } finally {
      folder.remove();
    }
  });
});

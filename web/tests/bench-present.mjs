// Ways of showing a frame on a canvas, side by side in one run of headless
// Chromium (figures, not pass or fail): for each, the milliseconds a frame
// between performance marks around the present, and the main thread's whole
// time a frame (DevTools' TaskDuration), which also counts the raster and
// compositing the browser does after the marks. bench-present/ways.html
// says what each way does; "none" fills the pixels and presents nothing.
//   node bench-present.mjs [WAY ...]
import path from 'node:path';
import url from 'node:url';
import { browsers, launch } from './lib/browsers.mjs';

const ways = process.argv.length > 2
  ? process.argv.slice(2)
  : ['none', 'page', 'offscreen', 'read-frequently', 'rows', 'enlarged', 'image-bitmap', 'video-frame', 'worker', 'webgl'];
const rounds = 3;
const seconds = 4;
const waysPage = url.pathToFileURL(path.join(path.dirname(url.fileURLToPath(import.meta.url)), 'bench-present/ways.html')).href;

const taskSeconds = async (cdp) =>
  (await cdp.send('Performance.getMetrics')).metrics.find((m) => m.name === 'TaskDuration').value;

const chromium = await launch(browsers.find((b) => b.chromium));
const figures = {};
try {
  for (let round = 1; round <= rounds; round++) {
    for (const way of ways) {
      const page = await chromium.handle.newPage();
      await page.bringToFront();
      await page.setViewport({ width: 800, height: 600 });
      const cdp = await page.createCDPSession();
      await cdp.send('Performance.enable');
      await page.goto(`${waysPage}?way=${way}`);
      await page.waitForFunction(() => window.present.frames >= 30, { polling: 50 });
      const before = { task: await taskSeconds(cdp), frames: (await page.evaluate(() => window.present)).frames };
      await new Promise((resolve) => setTimeout(resolve, seconds * 1000));
      const after = { task: await taskSeconds(cdp), present: await page.evaluate(() => window.present) };
      const frames = after.present.frames - before.frames;
      (figures[way] ??= []).push(`${after.present.ms.toFixed(3)} / ${((after.task - before.task) * 1000 / frames).toFixed(3)}`);
      await page.close();
    }
  }
} finally {
  await chromium.close();
}
console.log(`ms a frame, marks / task, ${rounds} rounds of ${seconds} s (${new Date().toISOString()})`);
for (const [way, row] of Object.entries(figures)) console.log(`${way.padEnd(16)} ${row.join('   ')}`);

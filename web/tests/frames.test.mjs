// The live picture, read from screenshots of the page at several
// device-pixel ratios: each shows exactly one frame of the demo's own
// sequence, whole (none torn), every pixel as the desktop composes it, each
// work pixel a k x k block of device pixels at the largest whole k that fits
// the canvas, centred, black around.
import assert from 'node:assert/strict';
import { after, before, describe, test } from 'node:test';
import { browsersToRun, launch } from './lib/browsers.mjs';
import { framesLater, openPage, pageFile, pageUrl } from './lib/page.mjs';
import { servePage } from './lib/server.mjs';
import { largestK, matchShots, shootCanvas, shotFolder } from './lib/shots.mjs';

// Pictures taken of each case, a few frames apart.
const shotsPerCase = 3;
const framesBetweenShots = 7;

// The ratios and screens tried: desktop windows at whole and fractional
// ratios, and a phone in portrait and landscape (Chromium's mobile
// emulation: a touch screen with the viewport meta tag honoured). The page
// comes from disk or from the local host as the row says.
const desktopWindow = { width: 800, height: 600 };
const cases = [
  { label: 'ratio 1 from disk', ratio: 1, origin: 'file', viewport: desktopWindow },
  { label: 'ratio 1 from the local host', ratio: 1, origin: 'http', viewport: desktopWindow },
  { label: 'ratio 1.25', ratio: 1.25, origin: 'file', viewport: desktopWindow },
  { label: 'ratio 1.5', ratio: 1.5, origin: 'http', viewport: desktopWindow },
  { label: 'ratio 2', ratio: 2, origin: 'file', viewport: desktopWindow },
  {
    label: 'a phone at ratio 3, portrait',
    ratio: 3,
    origin: 'http',
    chromiumOnly: true,
    viewport: { width: 390, height: 844, isMobile: true, hasTouch: true },
  },
  {
    label: 'a phone at ratio 3, landscape',
    ratio: 3,
    origin: 'file',
    chromiumOnly: true,
    viewport: { width: 844, height: 390, isMobile: true, hasTouch: true, isLandscape: true },
  },
];

for (const browser of browsersToRun()) {
  describe(`the picture in ${browser.name}`, () => {
    let host;
    before(async () => {
      host = await servePage(pageFile);
    });
    after(async () => {
      await host?.close();
    });

    for (const c of cases.filter((c) => browser.chromium || !c.chromiumOnly)) {
      test(`shows exactly one whole frame, pixel for pixel, at ${c.label}`, async () => {
        const b = await launch(browser, c.ratio);
        const page = await openPage(b, c.origin === 'http' ? host.url : pageUrl, c.viewport);
        const folder = shotFolder(`${browser.name}-${c.ratio}`);
        try {
          const shots = [];
          for (let i = 0; i < shotsPerCase; i++) {
            await framesLater(page, framesBetweenShots);
            shots.push(await shootCanvas(page, folder, `shot${i}`));
          }
          const last = shots[shots.length - 1].after.composed;
          const results = await matchShots(
            shots.map((s) => s.file),
            last + 1,
          );
          shots.forEach((shot, i) => {
            const r = results[i];
            const where = `shot ${i} (${shot.w}x${shot.h} device pixels at ratio ${shot.ratio}, ${r.file})`;
            assert.equal(r.off, 0, `${where}: pixels off frame ${r.frame}`);
            assert.equal(r.torn, 0, `${where}: torn`);
            assert.equal(r.matches, 1, `${where}: frames it shows exactly`);
            assert.ok(
              r.frame >= shot.before.shown && r.frame <= shot.after.composed,
              `${where}: shows frame ${r.frame}, not one between ${shot.before.shown} and ${shot.after.composed}`,
            );
            assert.equal(shot.before.deviceWidth, shot.w, `${where}: the page measured its canvas's width otherwise`);
            assert.equal(shot.before.deviceHeight, shot.h, `${where}: the page measured its canvas's height otherwise`);
            assert.equal(shot.before.k, largestK(shot.w, shot.h), `${where}: the page's k`);
          });
        } finally {
          folder.remove();
          await b.close();
        }
      });
    }
  });
}

// The page among what the browser and the device do around it: the
// browser's own full screen (F11), browser zoom, a double-tap on a touch
// screen, a browser without WebAssembly, and a key tapped within one frame.
import assert from 'node:assert/strict';
import { describe, test } from 'node:test';
import { browsersToRun, launch } from './lib/browsers.mjs';
import { framesLater, layout, openPage, pageUrl, waitFor } from './lib/page.mjs';
import { checkPicture, shotFolder } from './lib/shots.mjs';

// A desktop window, in CSS pixels, smaller than the screens below.
const normalWindow = { left: 0, top: 0, width: 1000, height: 700 };

// Starts `browser` on a screen of `screen` CSS pixels at `ratio` (Chromium
// is told its screen in device pixels), with `extra` as launch takes it.
function launchOnScreen(browser, screen, extra = {}) {
  const device = `${screen.width * screen.ratio}x${screen.height * screen.ratio}`;
  return launch(browser, screen.ratio, screen, { ...extra, args: [`--screen-info={${device}}`, ...(extra.args ?? [])] });
}

// Puts the page's window into `bounds` (a size, or a windowState) as the
// window manager would, F11 included.
async function setWindow(b, page, bounds) {
  await b.handle.setWindowBounds(await page.windowId(), bounds);
}

// Waits until the page has measured its canvas at `size` device pixels.
function canvasMeasured(page, what, size) {
  return waitFor(
    page,
    what,
    (s) => window.glowflock.deviceWidth === s[0] && window.glowflock.deviceHeight === s[1],
    size,
  );
}

// Screens in CSS pixels at a ratio, and the k the browser's full screen gives
// there (the window's inner size then: the whole screen in Chromium, the
// screen less a strip of toolbar in headless Firefox; the k is the same).
const screens = [
  { label: '1920x1080 at ratio 1', ratio: 1, width: 1920, height: 1080, k: 4 },
  { label: '2560x1600 at ratio 2', ratio: 2, width: 1280, height: 800, k: 6 },
];

for (const browser of browsersToRun())
  describe(`the browser's own full screen (F11) in ${browser.name}`, () => {
    for (const screen of screens)
      test(`on ${screen.label}: the picture fills it at k = ${screen.k}, exact, and back as before`, async () => {
        const b = await launchOnScreen(browser, screen);
        const folder = shotFolder(`f11-${browser.name}`);
        try {
          const page = await openPage(b, pageUrl, null);
          await setWindow(b, page, normalWindow);
          const canvasSize = [640 * screen.ratio, 480 * screen.ratio];
          await canvasMeasured(page, 'the canvas 640x480 in the window', canvasSize);
          await page.focus('#screen');
          const before = await layout(page);
          await checkPicture(page, folder, 'window');

          await setWindow(b, page, { windowState: 'fullscreen' });
          await waitFor(
            page,
            "the browser's full screen, the canvas at the window's size",
            (ratio) =>
              window.matchMedia('(display-mode: fullscreen)').matches &&
              document.fullscreenElement === null &&
              window.glowflock.deviceWidth === Math.round(window.innerWidth * ratio) &&
              window.glowflock.deviceHeight === Math.round(window.innerHeight * ratio),
            screen.ratio,
          );
          const full = await checkPicture(page, folder, 'full');
          assert.equal(full.before.k, screen.k, 'k in full screen');
          assert.equal(full.w, screen.width * screen.ratio, "the canvas is not the screen's width");

          await setWindow(b, page, { windowState: 'normal' });
          await waitFor(page, "the browser's full screen left", () => !window.matchMedia('(display-mode: fullscreen)').matches);
          await canvasMeasured(page, 'the canvas back at its size before', canvasSize);
          assert.deepEqual(await layout(page), before, 'the page after full screen');
          await checkPicture(page, folder, 'back');
        } finally {
          folder.remove();
          await b.close();
        }
      });
  });

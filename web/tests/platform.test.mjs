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

// Browser zoom at a screen's ratio, as a user sets it: the page then sees a
// ratio of the two multiplied, and fewer CSS pixels across. Chromium's zoom
// is its "Page zoom" setting (the profile's default zoom level, a power of
// 1.2), which applies to every page, from disk too.
const zooms = [
  { label: '90 % on a screen at ratio 1', ratio: 1, zoom: 0.9 },
  { label: '110 % on a screen at ratio 1', ratio: 1, zoom: 1.1 },
  { label: '175 % on a screen at ratio 1', ratio: 1, zoom: 1.75 },
  { label: '125 % on a screen at ratio 1.5', ratio: 1.5, zoom: 1.25 },
];
// A window of 1100x1000 CSS pixels (room for the canvas at 175 %) on a
// screen of 2560x1600 device pixels.
const zoomWindow = ['--window-size=1100,1000', '--screen-info={2560x1600}'];
// How far two CSS lengths may differ and be the same: layout's own rounding.
const cssNoise = 0.01;

// Chromium's "Page zoom" setting at `zoom`.
function zoomSettings(zoom) {
  return { partition: { default_zoom_level: { x: Math.log(zoom) / Math.log(1.2) } } };
}

// Where the canvas is, against the page's width: it must be whole, at 4:3,
// with nothing to scroll sideways.
function canvasFit(page) {
  return page.evaluate(() => {
    const r = document.getElementById('screen').getBoundingClientRect();
    const root = document.documentElement;
    return {
      ratio: window.devicePixelRatio,
      left: r.left,
      right: r.right,
      width: r.width,
      height: r.height,
      pageWidth: root.clientWidth,
      scrollWidth: root.scrollWidth,
    };
  });
}

for (const browser of browsersToRun().filter((b) => b.chromium))
  describe(`browser zoom in ${browser.name}`, () => {
    for (const z of zooms)
      test(`at ${z.label}: the canvas whole, the picture exact`, async () => {
        const b = await launch(browser, z.ratio, undefined, { args: zoomWindow, settings: zoomSettings(z.zoom) });
        const folder = shotFolder(`zoom-${browser.name}`);
        try {
          const page = await openPage(b, pageUrl, null);
          const fit = await canvasFit(page);
          assert.ok(Math.abs(fit.ratio - z.ratio * z.zoom) < 1e-6, `the page's ratio is ${fit.ratio}, not the zoom's`);
          assert.ok(
            fit.left >= 0 && fit.right <= fit.pageWidth + cssNoise,
            `the canvas (${fit.left} to ${fit.right}) is cut off at ${fit.pageWidth}`,
          );
          assert.ok(fit.scrollWidth <= fit.pageWidth, 'the page scrolls sideways');
          assert.ok(
            Math.abs(fit.height - Math.round((fit.width * 3) / 4)) < cssNoise,
            `the canvas ${fit.width}x${fit.height} is not 4:3`,
          );
          await checkPicture(page, folder, `zoom-${z.zoom}`, true);
        } finally {
          folder.remove();
          await b.close();
        }
      });
  });

// The page among what the browser and the device do around it: the
// browser's own full screen (F11), browser zoom, a double-tap on a touch
// screen, a browser without WebAssembly or a 2D canvas, a key tapped within
// one frame, and a lost canvas context.
import assert from 'node:assert/strict';
import { describe, test } from 'node:test';
import { browsersToRun, launch } from './lib/browsers.mjs';
import { framesLater, layout, openPage, pageUrl, state, waitFor } from './lib/page.mjs';
import { checkPicture, largestK, matchShots, shootCanvas, shotFolder } from './lib/shots.mjs';

// A desktop window, in CSS pixels, smaller than the screens below.
const normalWindow = { left: 0, top: 0, width: 1000, height: 700 };

// Starts `browser` on a screen of `screen` CSS pixels at `ratio` (Chromium
// is told its screen in device pixels), with `extra` as launch takes it.
function launchOnScreen(browser, screen, extra = {}) {
  const device = `${screen.width * screen.ratio}x${screen.height * screen.ratio}`;
  const args = [`--screen-info={${device}}`, ...(extra.args ?? [])];
  return launch(browser, screen.ratio, screen, { ...extra, args });
}

// Puts the page's window into `bounds` (a size, or a windowState) as the
// window manager would, F11 included.
async function setWindow(b, page, bounds) {
  await b.handle.setWindowBounds(await page.windowId(), bounds);
}

// Resizes the page's window and waits until the page has had the resize and
// three frames since, by when its observers have fitted and measured the
// canvas again.
async function resizeWindow(b, page, bounds) {
  await page.evaluate(() => {
    window.__glowflockTestResized = false;
    window.addEventListener('resize', () => (window.__glowflockTestResized = true), { once: true });
  });
  await setWindow(b, page, bounds);
  await waitFor(page, 'the window resized', () => window.__glowflockTestResized);
  await framesLater(page, 3);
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
          // A window can reach its full-screen size in steps (headless Firefox
          // does, on a busy machine): the picture is judged once the window's
          // and the canvas's sizes have held for ten frames.
          await waitFor(page, "the window's size settled", () => {
            const size = [window.innerWidth, window.innerHeight, window.glowflock.deviceWidth,
                          window.glowflock.deviceHeight].join();
            const seen = window.__glowflockSettled;
            if (!seen || seen.size !== size) {
              window.__glowflockSettled = { size, from: window.glowflock.composed };
              return false;
            }
            return window.glowflock.composed >= seen.from + 10;
          });
          const full = await checkPicture(page, folder, 'full');
          assert.equal(full.before.k, screen.k, 'k in full screen');
          assert.equal(full.w, screen.width * screen.ratio, "the canvas is not the screen's width");

          await setWindow(b, page, { windowState: 'normal' });
          await waitFor(
            page,
            "the browser's full screen left",
            () => !window.matchMedia('(display-mode: fullscreen)').matches,
          );
          await canvasMeasured(page, 'the canvas back at its size before', canvasSize);
          assert.deepEqual(await layout(page), before, 'the page after full screen');
          await checkPicture(page, folder, 'back');
        } finally {
          folder.remove();
          await b.close();
        }
      });
  });

// Browser zoom at a screen's ratio, as a user sets it (each browser's default
// zoom for every page, from disk too): the page then sees a ratio of the two
// multiplied (Firefox's rounded to its 60ths of a CSS pixel), and fewer CSS
// pixels across. Chromium's screenshot of the viewport is the screen's own
// pixels; Firefox draws its screenshots at the screen's ratio without the
// zoom, the canvas resampled, so there the page's measure and k are checked
// but not its pixels.
const zooms = [
  { label: '90 % on a screen at ratio 1', ratio: 1, zoom: 0.9 },
  { label: '110 % on a screen at ratio 1', ratio: 1, zoom: 1.1 },
  { label: '175 % on a screen at ratio 1', ratio: 1, zoom: 1.75 },
  { label: '125 % on a screen at ratio 1.5', ratio: 1.5, zoom: 1.25 },
];
// The screen (2560x1600 device pixels) and a window on it with room for the
// canvas at 175 %, in CSS pixels at the screen's ratio.
const zoomDevice = { width: 2560, height: 1600 };
const zoomWindow = { left: 0, top: 0, width: 1100, height: 1000 };
// How near the page's ratio must be to the screen's times the zoom: Firefox
// rounds a device pixel to whole 60ths of a CSS pixel.
const zoomRatioNoise = 0.03;
// How far two CSS lengths may differ and be the same: layout's own rounding.
const cssNoise = 0.01;

// Where the canvas is, against the page's width: it must be whole, at 4:3,
// with nothing to scroll sideways.
function canvasFit(page) {
  return page.evaluate(() => {
    const r = document.getElementById('screen').getBoundingClientRect();
    const root = document.documentElement;
    return {
      left: r.left,
      right: r.right,
      width: r.width,
      height: r.height,
      pageWidth: root.clientWidth,
      scrollWidth: root.scrollWidth,
    };
  });
}

for (const browser of browsersToRun())
  describe(`browser zoom in ${browser.name}`, () => {
    const checked = browser.chromium ? 'the picture exact' : 'measured in device pixels';
    for (const z of zooms)
      test(`at ${z.label}: the canvas whole, ${checked}`, async () => {
        const screen = { ratio: z.ratio, width: zoomDevice.width / z.ratio, height: zoomDevice.height / z.ratio };
        const b = await launchOnScreen(browser, screen, { zoom: z.zoom });
        const folder = shotFolder(`zoom-${browser.name}`);
        try {
          const page = await openPage(b, pageUrl, null);
          await waitFor(
            page,
            "the page at the zoom's ratio",
            (want) => Math.abs(window.devicePixelRatio / want.ratio - 1) < want.noise,
            { ratio: z.ratio * z.zoom, noise: zoomRatioNoise },
          );
          await resizeWindow(b, page, zoomWindow);
          await waitFor(page, 'the canvas measured in device pixels', () => {
            const r = document.getElementById('screen').getBoundingClientRect();
            const ratio = window.devicePixelRatio;
            return (
              window.glowflock.deviceWidth === Math.round(r.right * ratio) - Math.round(r.left * ratio) &&
              window.glowflock.deviceHeight === Math.round(r.bottom * ratio) - Math.round(r.top * ratio)
            );
          });
          const fit = await canvasFit(page);
          assert.ok(
            fit.left >= 0 && fit.right <= fit.pageWidth + cssNoise,
            `the canvas (${fit.left} to ${fit.right}) is cut off at ${fit.pageWidth}`,
          );
          assert.ok(fit.scrollWidth <= fit.pageWidth, 'the page scrolls sideways');
          assert.ok(
            Math.abs(fit.height - Math.round((fit.width * 3) / 4)) < cssNoise,
            `the canvas ${fit.width}x${fit.height} is not 4:3`,
          );
          if (browser.chromium) {
            await checkPicture(page, folder, `zoom-${z.zoom}`, true);
          } else {
            await framesLater(page, 3);
            const g = await state(page);
            const where = `${g.deviceWidth}x${g.deviceHeight}`;
            assert.equal(g.k, largestK(g.deviceWidth, g.deviceHeight), `the page's k at ${where}`);
          }
        } finally {
          folder.remove();
          await b.close();
        }
      });
  });

// A phone at ratio 3 (Chromium's mobile emulation: a touch screen, the
// viewport meta tag honoured) and the k its full screen gives: 1170x2532
// device pixels in portrait, 2532x1170 in landscape.
const phoneRatio = 3;
const phones = [
  { label: 'portrait', viewport: { width: 390, height: 844, isMobile: true, hasTouch: true }, k: 3 },
  {
    label: 'landscape',
    viewport: { width: 844, height: 390, isMobile: true, hasTouch: true, isLandscape: true },
    k: 4,
  },
];
// Two taps that are no double-tap: too far apart on the screen, or in time
// (a double-tap's taps come within a third of a second or so).
const farApartPx = 100;
const slowTapsMs = 1000;
// Frames a toggle of full screen would have shown itself within.
const framesToToggle = 30;

// Counts the page's taps (pointerup from touch, with their times) and its
// full-screen changes, so that a test knows a tap arrived and what it did.
function watchTaps(page) {
  return page.evaluate(() => {
    const seen = (window.__glowflockTestTaps = { taps: [], fullScreenChanges: 0 });
    document.getElementById('screen').addEventListener('pointerup', (e) => {
      if (e.pointerType === 'touch') seen.taps.push(e.timeStamp);
    });
    document.addEventListener('fullscreenchange', () => seen.fullScreenChanges++);
  });
}

function fullScreenChanges(page) {
  return page.evaluate(() => window.__glowflockTestTaps.fullScreenChanges);
}

// Taps the canvas `dx` CSS pixels right of its centre and waits until the
// page has had it (its `count`th tap).
async function tapCanvas(page, count, dx = 0) {
  const at = await page.$eval('#screen', (e) => {
    const r = e.getBoundingClientRect();
    return { x: r.left + r.width / 2, y: r.top + Math.min(r.height, window.innerHeight - r.top) / 2 };
  });
  await page.touchscreen.tap(at.x + dx, at.y);
  await waitFor(page, `tap ${count} on the canvas`, (n) => window.__glowflockTestTaps.taps.length >= n, count);
}

// Waits until the page is in full screen with its canvas measured at the
// (emulated) screen's size.
function fullScreenAtViewport(page, what) {
  return waitFor(
    page,
    what,
    (ratio) =>
      document.fullscreenElement !== null &&
      window.glowflock.deviceWidth === Math.round(window.innerWidth * ratio) &&
      window.glowflock.deviceHeight === Math.round(window.innerHeight * ratio),
    phoneRatio,
  );
}

// How a pair of taps that is no double-tap is made: the second far from the
// first, or once the first is long past.
const notDoubleTaps = [
  { label: `${farApartPx} CSS pixels apart`, second: (page) => tapCanvas(page, 2, farApartPx) },
  {
    label: `${slowTapsMs} ms apart`,
    async second(page) {
      await waitFor(
        page,
        `${slowTapsMs} ms after the first tap`,
        (ms) => performance.now() >= window.__glowflockTestTaps.taps[0] + ms,
        slowTapsMs,
      );
      await tapCanvas(page, 2);
    },
  },
];

for (const browser of browsersToRun().filter((b) => b.chromium))
  describe(`a double-tap on a phone in ${browser.name}`, () => {
    for (const phone of phones)
      test(`in ${phone.label}: full screen at k = ${phone.k}, exact, and a double-tap again returns`, async () => {
        const b = await launch(browser, phoneRatio);
        const folder = shotFolder(`tap-${browser.name}`);
        try {
          const page = await openPage(b, pageUrl, phone.viewport);
          await watchTaps(page);
          const before = await layout(page);

          await tapCanvas(page, 1);
          await tapCanvas(page, 2);
          await fullScreenAtViewport(page, 'full screen at the screen size');
          const full = await checkPicture(page, folder, 'full');
          assert.equal(full.before.k, phone.k, 'k in full screen');

          await tapCanvas(page, 3);
          await tapCanvas(page, 4);
          await waitFor(page, 'full screen left', () => document.fullscreenElement === null);
          await canvasMeasured(page, 'the canvas back at its size before', [before.deviceWidth, before.deviceHeight]);
          assert.deepEqual(await layout(page), before, 'the page after full screen');
          assert.equal(await fullScreenChanges(page), 2, 'full-screen changes');
          await checkPicture(page, folder, 'back');
        } finally {
          folder.remove();
          await b.close();
        }
      });

    for (const taps of notDoubleTaps)
      test(`two taps ${taps.label} leave full screen alone`, async () => {
        const b = await launch(browser, phoneRatio);
        try {
          const page = await openPage(b, pageUrl, phones[0].viewport);
          await watchTaps(page);
          await tapCanvas(page, 1);
          await taps.second(page);
          await framesLater(page, framesToToggle);
          assert.equal(await page.evaluate(() => document.fullscreenElement), null, 'in full screen');
          assert.equal(await fullScreenChanges(page), 0, 'full-screen changes');
        } finally {
          await b.close();
        }
      });
  });

// Browsers that cannot run the demo, and the one line each gets:
// - no WebAssembly, as some are set up: Chromium with its JavaScript
//   engine's compilers off (--jitless, as a hardened setup runs it, which
//   leaves WebAssembly out), Firefox with WebAssembly switched off in
//   about:config;
// - no 2D canvas: the browser answers null when asked for one, as one that
//   cannot make it does (neither browser can be set up so; a script run
//   before the page's makes it answer so).
const cannotRun = [
  {
    what: 'without WebAssembly',
    launch: { args: ['--js-flags=--jitless'], prefs: { 'javascript.options.wasm': false } },
    line: 'glowflock: this browser cannot run WebAssembly, which the demo needs.',
  },
  {
    what: 'without a 2D canvas',
    before: () => {
      HTMLCanvasElement.prototype.getContext = () => null;
    },
    line: 'glowflock: this browser cannot draw on a canvas, which the demo needs.',
  },
];

for (const browser of browsersToRun())
  for (const lacking of cannotRun)
    describe(`a browser ${lacking.what}: ${browser.name}`, () => {
      test('the page says so in one line, with no error and no frame', async () => {
        const b = await launch(browser, 1, undefined, lacking.launch);
        try {
          const page = await b.handle.newPage();
          const said = [];
          page.on('console', (m) => said.push(`console.${m.type()}: ${m.text()}`));
          page.on('pageerror', (e) => said.push(`error: ${e.message}`));
          if (lacking.before) await page.evaluateOnNewDocument(lacking.before);
          await page.goto(pageUrl, { waitUntil: 'load' });
          if (lacking.launch)
            assert.equal(await page.evaluate(() => typeof WebAssembly), 'undefined', 'the browser still runs WebAssembly');
          const status = (line) => document.getElementById('status').textContent === line;
          await waitFor(page, 'the line on the page', status, lacking.line);
          // The page goes on answering, and shows nothing else.
          await page.evaluate(() => new Promise((done) => requestAnimationFrame(() => requestAnimationFrame(done))));
          const after = await page.evaluate(() => ({
            status: document.getElementById('status').textContent,
            composed: window.glowflock.composed,
            shown: window.glowflock.shown,
          }));
          assert.deepEqual(after, { status: lacking.line, composed: 0, shown: 0 });
          assert.deepEqual(said, [], 'written on the console');
        } finally {
          await b.close();
        }
      });
    });

// A tap of Esc shorter than a frame: pressed and let go with no animation
// frame between (the page's frame loop never sees it held). The test's own
// animation-frame count, noted at the key's press and release, proves it;
// a tap that happens to straddle a frame is tried again on a new page.
const tapTries = 8;
const escapeKey = '\uE00C';

// Counts animation frames in the page and notes the count at Esc's press and
// release.
function watchEscape(page) {
  return page.evaluate(() => {
    const seen = (window.__glowflockTestEsc = { frames: 0, down: null, up: null });
    const step = () => {
      seen.frames++;
      requestAnimationFrame(step);
    };
    requestAnimationFrame(step);
    window.addEventListener('keydown', (e) => e.key === 'Escape' && (seen.down = seen.frames), true);
    window.addEventListener('keyup', (e) => e.key === 'Escape' && (seen.up = seen.frames), true);
  });
}

async function focusCanvas(page) {
  await page.focus('#screen');
  await waitFor(page, 'the canvas has the focus', () => document.activeElement?.id === 'screen');
}

// Taps Esc on the focused canvas as briefly as the browser's driver can.
// Chromium's press and release are two messages back to back. Firefox's
// WebDriver lets a frame pass between the actions of one keyboard, so a
// second keyboard presses Esc in the same step as the first lets go of the
// Esc it pressed before the canvas had the focus.
async function tapEscape(browser, page) {
  if (browser.chromium) {
    await watchEscape(page);
    await page.keyboard.press('Escape');
    return;
  }
  const context = page.mainFrame().browsingContext;
  await page.evaluate(() => document.activeElement?.blur());
  await context.performActions([{ type: 'key', id: 'first', actions: [{ type: 'keyDown', value: escapeKey }] }]);
  await focusCanvas(page);
  await watchEscape(page);
  await context.performActions([
    { type: 'key', id: 'second', actions: [{ type: 'keyDown', value: escapeKey }] },
    { type: 'key', id: 'first', actions: [{ type: 'keyUp', value: escapeKey }] },
  ]);
}

for (const browser of browsersToRun())
  describe(`a key tapped within one frame in ${browser.name}`, () => {
    test('Esc pressed and let go between two frames ends the demo', async () => {
      const b = await launch(browser);
      try {
        for (let tried = 1; ; tried++) {
          const page = await openPage(b);
          try {
            await focusCanvas(page);
            await tapEscape(browser, page);
            const seen = () => window.__glowflockTestEsc.up !== null && window.__glowflockTestEsc;
            const tap = await (await waitFor(page, "Esc's press and release", seen)).jsonValue();
            if (tap.down !== tap.up) {
              assert.ok(tried < tapTries, `none of ${tapTries} taps of Esc fell within one frame`);
              continue;
            }
            await waitFor(page, 'the demo ended', () => window.glowflock.ended === true);
            return;
          } finally {
            await page.close();
          }
        }
      } finally {
        await b.close();
      }
    });
  });

// A lost canvas context comes back cleared and with its settings reset (its
// smoothing on again), and the browser then sends `contextrestored`. Neither
// browser lets a page or its driver lose a 2D context, so the test does to
// the canvas what the loss does (setting its width clears it and resets its
// settings) and sends the event itself.
function loseAndRestoreContext(page) {
  return page.evaluate(() => {
    const canvas = document.getElementById('screen');
    canvas.width = canvas.width;
    canvas.dispatchEvent(new Event('contextrestored'));
  });
}

for (const browser of browsersToRun())
  describe(`a lost canvas context in ${browser.name}`, () => {
    test('restored, the picture is exact again, and after Esc the last frame is drawn again', async () => {
      const b = await launch(browser);
      const folder = shotFolder(`context-${browser.name}`);
      try {
        const page = await openPage(b);
        await loseAndRestoreContext(page);
        await checkPicture(page, folder, 'running');

        await focusCanvas(page);
        await page.keyboard.press('Escape');
        await waitFor(page, 'the demo ended', () => window.glowflock.ended === true);
        const ended = await state(page);
        await loseAndRestoreContext(page);
        const shot = await shootCanvas(page, folder, 'ended');
        const [r] = await matchShots([shot.file], ended.composed + 1);
        assert.equal(r.frame, ended.composed, `the canvas does not show the last frame (${r.file})`);
        assert.equal(r.off, 0, `pixels off the last frame (${r.file})`);
        assert.equal(r.matches, 1, `frames it shows exactly (${r.file})`);
      } finally {
        folder.remove();
        await b.close();
      }
    });
  });

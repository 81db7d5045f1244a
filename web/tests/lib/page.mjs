// The page under test and what the tests share to drive it: where the page
// and the native tools are, opening the page at a viewport, reading its
// window.glowflock state, and waiting for a condition with a deadline.
import fs from 'node:fs';
import path from 'node:path';
import url from 'node:url';

const here = path.dirname(url.fileURLToPath(import.meta.url));
export const repo = path.resolve(here, '../../..');
// The page `make web` writes, its node build, and the native frame matcher
// `make check-web` builds; each may be pointed elsewhere (a scratch copy of
// the page with a behaviour broken, say).
export const pageFile = path.resolve(process.env.GLOWFLOCK_PAGE ?? path.join(repo, 'build-web/glowflock.html'));
export const nodeBuild = path.resolve(process.env.GLOWFLOCK_NODE_BUILD ?? path.join(repo, 'build-web/glowflock_node.js'));
export const matchFrames = path.resolve(process.env.GLOWFLOCK_MATCH_FRAMES ?? path.join(repo, 'build/match_frames'));
export const pageUrl = url.pathToFileURL(pageFile).href;

// How long a test waits for what it asks of the page before it fails: long,
// since the machine may be busy; a page that works answers in a fraction.
export const deadlineMs = 20000;

// The page's default: a desktop window, the canvas 640x480 CSS pixels in it.
// A viewport's size (and a phone's touch and mobile layout) are emulated; its
// ratio is the browser's own (see launch).
export const desktop = { width: 800, height: 600 };

// Waits until `fn` (run in the page with `arg`) is true, polling every 20 ms
// (not by animation frames, which a hidden page does not get); fails
// saying `what` did not happen.
export async function waitFor(page, what, fn, arg, timeout = deadlineMs) {
  try {
    return await page.waitForFunction(fn, { timeout, polling: 20 }, arg);
  } catch (err) {
    throw new Error(`not within ${timeout} ms: ${what} (${err.message.split('\n')[0]})`);
  }
}

// What "the page as before" compares, before and after full screen: the
// page's state of the picture, where the canvas is and how large, the
// scroll, and where the focus is.
export function layout(page) {
  return page.evaluate(() => {
    const g = window.glowflock;
    const r = document.getElementById('screen').getBoundingClientRect();
    return {
      k: g.k,
      deviceWidth: g.deviceWidth,
      deviceHeight: g.deviceHeight,
      canvas: [r.left, r.top, r.width, r.height],
      scroll: [window.scrollX, window.scrollY],
      focus: document.activeElement?.id ?? null,
    };
  });
}

// A copy of window.glowflock as it is now.
export function state(page) {
  return page.evaluate(() => ({ ...window.glowflock }));
}

// Opens the page from `address` in a new tab at `viewport` and waits until
// it shows its first frame. A device scale factor of 0 leaves the browser's
// own ratio in place; a viewport of null leaves the window's own size.
export async function openPage(browser, address = pageUrl, viewport = desktop) {
  if (!fs.existsSync(pageFile)) throw new Error(`no page at ${pageFile}: make web builds it`);
  const page = await browser.handle.newPage();
  if (viewport) await page.setViewport({ ...viewport, deviceScaleFactor: 0 });
  await page.goto(address, { waitUntil: 'load' });
  await waitFor(page, 'the first frame shown', () => window.glowflock?.shown >= 1);
  return page;
}

// Waits until the page has composed `count` more frames than now.
export async function framesLater(page, count, what = `${count} more frames`) {
  const from = (await state(page)).composed;
  await waitFor(page, what, (n) => window.glowflock.composed >= n, from + count);
}

// Counts the browser's animation frames in the page from now on, beside the
// page's composed frames, so that a rate is read against the refresh the
// page itself sees; read it back with readAnimationCount.
export async function startAnimationCount(page) {
  await page.evaluate(() => {
    const c = (window.__glowflockTestCount = { frames: 0, firstAt: 0, lastAt: 0, composedFirst: 0, composedLast: 0 });
    const step = (t) => {
      if (c.frames === 0) {
        c.firstAt = t;
        c.composedFirst = window.glowflock.composed;
      }
      c.frames++;
      c.lastAt = t;
      c.composedLast = window.glowflock.composed;
      if (!c.stop) requestAnimationFrame(step);
    };
    requestAnimationFrame(step);
  });
}

// The animation frames counted since startAnimationCount, once there are at
// least `frames`: their rate and the page's composed frames in the same time.
export async function readAnimationCount(page, frames) {
  await waitFor(page, `${frames} animation frames`, (n) => window.__glowflockTestCount.frames > n, frames);
  return page.evaluate(() => {
    const c = window.__glowflockTestCount;
    c.stop = true;
    const seconds = (c.lastAt - c.firstAt) / 1000;
    return {
      seconds,
      refreshPerSecond: (c.frames - 1) / seconds,
      composedPerSecond: (c.composedLast - c.composedFirst) / seconds,
    };
  });
}

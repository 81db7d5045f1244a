// Pictures of the live page, read from screenshots of the page as the
// browser shows it (never from the canvas's own buffer), cut to the canvas's
// device pixels, and told apart by the native frame matcher, which composes
// the demo's own frame sequence.
import assert from 'node:assert/strict';
import { execFile } from 'node:child_process';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { promisify } from 'node:util';
import { PNG } from 'pngjs';
import { framesLater, matchFrames } from './page.mjs';

const run = promisify(execFile);

// Where the canvas is on the page (or in the viewport, `inView`), in device
// pixels, and the page's state then: the canvas's CSS box times the ratio,
// its edges rounded as the browser snaps a box to device pixels. Its size is
// what the page should have measured its canvas at; a page that measures
// otherwise is found out by its pictures.
function canvasBox(page, inView) {
  return page.evaluate((inView) => {
    const r = document.getElementById('screen').getBoundingClientRect();
    const ratio = window.devicePixelRatio;
    const left = r.left + (inView ? 0 : window.scrollX), top = r.top + (inView ? 0 : window.scrollY);
    const x = Math.round(left * ratio), y = Math.round(top * ratio);
    return {
      x,
      y,
      w: Math.round((left + r.width) * ratio) - x,
      h: Math.round((top + r.height) * ratio) - y,
      state: { ...window.glowflock },
      ratio,
    };
  }, inView);
}

// Cuts a w x h rectangle at (x, y) out of a decoded RGBA PNG into a binary PPM.
function ppmOf(png, x, y, w, h) {
  const header = Buffer.from(`P6\n${w} ${h}\n255\n`);
  const body = Buffer.alloc(w * h * 3);
  for (let row = 0; row < h; row++)
    for (let col = 0; col < w; col++) {
      const from = ((y + row) * png.width + x + col) * 4;
      const to = (row * w + col) * 3;
      body[to] = png.data[from];
      body[to + 1] = png.data[from + 1];
      body[to + 2] = png.data[from + 2];
    }
  return Buffer.concat([header, body]);
}

// A folder for one test's pictures, kept when GLOWFLOCK_KEEP_SHOTS is set (to
// look at what failed), else removed by the caller through remove().
export function shotFolder(name) {
  const dir = fs.mkdtempSync(path.join(os.tmpdir(), `glowflock-shots-${name}-`));
  return {
    dir,
    remove: () => process.env.GLOWFLOCK_KEEP_SHOTS || fs.rmSync(dir, { recursive: true, force: true }),
  };
}

// Takes a screenshot of the whole page (a phone in landscape may not have
// room for all of the canvas in its viewport), writes the canvas's part of it as
// `folder`/`name`.ppm, and returns its path with the page's state before and
// after the shot (the frame shown lies between their frame numbers).
// `inView` takes the viewport alone, as the screen shows it: under browser
// zoom Chromium draws a whole page's screenshot at the ratio without the
// zoom, the canvas resampled.
export async function shootCanvas(page, folder, name, inView = false) {
  const before = await canvasBox(page, inView);
  const shot = await page.screenshot({ type: 'png', fullPage: !inView, captureBeyondViewport: !inView });
  const png = PNG.sync.read(Buffer.from(shot));
  const after = await canvasBox(page, inView);
  const { w, h } = before;
  if (after.x !== before.x || after.y !== before.y || after.w !== w || after.h !== h)
    throw new Error('the canvas moved or changed size while its picture was taken');
  if (before.x < 0 || before.y < 0 || before.x + w > png.width || before.y + h > png.height)
    throw new Error(
      `the canvas (${w}x${h} at ${before.x},${before.y}) is not whole in the ${png.width}x${png.height} screenshot`,
    );
  const file = path.join(folder.dir, `${name}.ppm`);
  fs.writeFileSync(file, ppmOf(png, before.x, before.y, w, h));
  return { file, w, h, ratio: before.ratio, before: before.state, after: after.state };
}

// What the native matcher says of each picture, composing frames 1..`frames`:
// the frame it shows best, how many frames it shows exactly, its pixels off,
// whether it is torn, and the scale it was read at.
export async function matchShots(files, frames) {
  const { stdout } = await run(matchFrames, [String(frames), ...files], { maxBuffer: 1 << 20 });
  return stdout
    .trim()
    .split('\n')
    .map((line) => {
      const f = line.split(' ');
      return { file: f[0], frame: +f[2], matches: +f[4], off: +f[6], torn: +f[8], k: +f[10] };
    });
}

// The largest whole k at which the 320x240 picture fits w x h.
export const largestK = (w, h) => Math.max(1, Math.min(Math.floor(w / 320), Math.floor(h / 240)));

// Takes a picture of the canvas a few frames on (of the viewport alone with
// `inView`) and checks that it shows one whole frame exactly, at the size the
// page measured its canvas and the largest k for it; returns the shot.
export async function checkPicture(page, folder, name, inView = false) {
  await framesLater(page, 3);
  const shot = await shootCanvas(page, folder, name, inView);
  const [r] = await matchShots([shot.file], shot.after.composed + 1);
  const where = `${name} (${shot.w}x${shot.h} device pixels at ratio ${shot.ratio}, ${r.file})`;
  assert.equal(r.off, 0, `${where}: pixels off frame ${r.frame}`);
  assert.equal(r.torn, 0, `${where}: torn`);
  assert.equal(r.matches, 1, `${where}: frames it shows exactly`);
  const measured = [shot.before.deviceWidth, shot.before.deviceHeight];
  assert.deepEqual(measured, [shot.w, shot.h], `${where}: the page's measure`);
  assert.equal(shot.before.k, largestK(shot.w, shot.h), `${where}: the page's k`);
  return shot;
}

// Native frame n's 320x240 colour levels.
export async function nativeFrame(n) {
  const { stdout } = await run(matchFrames, ['--frame', String(n)], { encoding: 'buffer', maxBuffer: 1 << 20 });
  return stdout;
}

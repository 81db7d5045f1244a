// The page's figures beside the native build's, in one run (make bench-web):
// figures, not pass or fail; each row says its goal.
//   - composition with the pacing lifted, frames a second: WebAssembly in
//     headless Chromium and Firefox (Tab held in the page) and under node,
//     against the native build (goal: at least 0.6x)
//   - the page as sent, gzipped (goal: at most 150 KB)
//   - the first frame shown after navigation starts, headless (goal: at
//     most 300 ms in Chromium)
//   - paced, the page's main-thread time a frame (compose and present)
//     against the native demo's compose and present paced by the display in
//     its window under Xvfb, the main thread's CPU a frame (goal: at most
//     1.5x); and, for comparison, against the same work without the X
//     server (the picture converted and enlarged into memory), paced alike
//     and one frame after another
import { execFile } from 'node:child_process';
import fs from 'node:fs';
import path from 'node:path';
import { promisify } from 'node:util';
import zlib from 'node:zlib';
import { browsersToRun, launch } from './lib/browsers.mjs';
import {
  framesLater,
  matchFrames,
  nodeBuild,
  openPage,
  pageFile,
  pageUrl,
  readAnimationCount,
  startAnimationCount,
  state,
  waitFor,
} from './lib/page.mjs';

const run = promisify(execFile);
const nativeRates = path.join(path.dirname(matchFrames), 'native_rates');
const framerate = path.join(path.dirname(matchFrames), 'bench_framerate');

// How long each rate is read for, and how many page loads the start-up
// figure is the median of.
const nativeSeconds = 3;
const nodeFrames = 10000;
const rateFrames = 180;
// Frames the page runs before its paced figure is read: the browser compiles
// the WebAssembly quickly first and well later, as the native figures come
// after seconds of running.
const warmUpFrames = 180;
const loads = 7;

const median = (values) => [...values].sort((a, b) => a - b)[Math.floor(values.length / 2)];

async function native() {
  const { stdout } = await run(nativeRates, [String(nativeSeconds)]);
  const figures = Object.fromEntries(stdout.trim().split('\n').map((l) => l.split(' ')));
  return {
    fps: +figures.compose_fps,
    composePresentMs: +figures.compose_present_ms,
    pacedMs: +figures.compose_present_paced_ms,
  };
}

// The real demo's compose and present paced by the display, in a window
// under Xvfb: the median of three runs, ms of the main thread's CPU a frame.
async function demoFrameWork() {
  const { stdout } = await run(framerate, ['--frame-work', String(nativeSeconds)]);
  const ms = stdout.match(/^demo_compose_present_ms ([\d.]+)$/m);
  if (!ms) throw new Error(`bench_framerate said: ${stdout.trim()}`);
  return +ms[1];
}

async function underNode() {
  const { stdout } = await run(process.execPath, [nodeBuild, 'bench', String(nodeFrames)]);
  const fps = stdout.match(/([\d.]+) frames\/s/);
  if (!fps) throw new Error(`the node build said: ${stdout.trim()}`);
  return +fps[1];
}

// In one browser: the unlocked rate with Tab held, the paced main-thread
// time a frame, and the first frame's time over several loads.
async function inBrowser(browser) {
  const b = await launch(browser);
  try {
    const page = await openPage(b);
    await page.focus('#screen');
    await framesLater(page, warmUpFrames);
    const before = await state(page);
    await startAnimationCount(page);
    await readAnimationCount(page, rateFrames);
    const paced = await state(page);
    const pacedMs = (paced.busyMs - before.busyMs) / (paced.composed - before.composed);

    await page.keyboard.down('Tab');
    await waitFor(page, 'the page unpaced', () => window.glowflock.unpaced === true);
    await startAnimationCount(page);
    const unlocked = await readAnimationCount(page, rateFrames);
    await page.keyboard.up('Tab');
    await page.close();

    const firstFrames = [];
    for (let i = 0; i < loads; i++) {
      const p = await openPage(b, pageUrl);
      firstFrames.push((await state(p)).firstFrameAt);
      await p.close();
    }
    return { fps: unlocked.composedPerSecond, pacedMs, firstFrameMs: median(firstFrames) };
  } finally {
    await b.close();
  }
}

function row(what, value, goal = '') {
  console.log(`${what.padEnd(66)} ${value.padStart(8)}   ${goal}`);
}

const nat = await native();
const demoMs = await demoFrameWork();
const nodeFps = await underNode();
const browsers = [];
for (const browser of browsersToRun()) browsers.push([browser.name, await inBrowser(browser)]);
const gzipBytes = zlib.gzipSync(fs.readFileSync(pageFile), { level: 9 }).length;

console.log(`glowflock page benchmark (${new Date().toISOString()}; ${pageFile})`);
row('composition, native, frames/s', nat.fps.toFixed(0));
row('composition, WebAssembly under node, frames/s', nodeFps.toFixed(0), `${(nodeFps / nat.fps).toFixed(2)}x native (goal >= 0.6x)`);
for (const [name, f] of browsers)
  row(`composition, WebAssembly in headless ${name} (Tab held), frames/s`, f.fps.toFixed(0), `${(f.fps / nat.fps).toFixed(2)}x native (goal >= 0.6x)`);
row('page as sent, gzip -9, KB', (gzipBytes / 1024).toFixed(1), 'goal <= 150 KB');
for (const [name, f] of browsers)
  row(`first frame shown after navigation start, ${name}, ms`, f.firstFrameMs.toFixed(0), `median of ${loads} loads (goal <= 300 ms in Chromium)`);
row('native demo, compose and present paced by the display, ms a frame', demoMs.toFixed(3), 'its main thread\'s CPU, under Xvfb');
row('native, the same without the X server, paced at 60 Hz, ms a frame', nat.pacedMs.toFixed(3));
row('native, the same without the X server, one after another, ms a frame', nat.composePresentMs.toFixed(3));
for (const [name, f] of browsers)
  row(`paced main-thread time, ${name}, ms a frame`, f.pacedMs.toFixed(3),
      `${(f.pacedMs / demoMs).toFixed(2)}x the native demo (goal <= 1.5x); without the X server ` +
      `${(f.pacedMs / nat.pacedMs).toFixed(2)}x paced, ${(f.pacedMs / nat.composePresentMs).toFixed(2)}x one after another`);

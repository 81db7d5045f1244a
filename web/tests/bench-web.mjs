// The page's figures beside the native build's, in one run (make bench-web):
// figures, not pass or fail; each row says its goal.
//   - composition with the pacing lifted, frames a second: WebAssembly in
//     headless Chromium and Firefox (Tab held in the page) and under node,
//     against the same program built natively, read in turns (goal: at
//     least 0.6x)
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
const composeFrames = path.join(path.dirname(matchFrames), 'compose_frames');

// How long each rate is read for, and how many page loads the start-up
// figure is the median of.
const nativeSeconds = 3;
const benchFrames = 10000;
const rateFrames = 180;
// Frames the page runs before a rate or its paced figure is read: the
// browser compiles the WebAssembly quickly first and well later, as the
// native figures come after seconds of running.
const warmUpFrames = 180;
// Rounds of a figure of the page and the native one in turn: the machine may
// change speed while the benchmark runs (another build starts, say), so each
// ratio is taken from figures read one after the other, and the median of
// the ratios is the figure.
const rounds = 5;
const loads = 7;

const median = (values) => [...values].sort((a, b) => a - b)[Math.floor(values.length / 2)];

async function native() {
  const { stdout } = await run(nativeRates, [String(nativeSeconds)]);
  const figures = Object.fromEntries(stdout.trim().split('\n').map((l) => l.split(' ')));
  return {
    composePresentMs: +figures.compose_present_ms,
    pacedMs: +figures.compose_present_paced_ms,
  };
}

// The real demo's compose and present paced by the display, in a window
// under Xvfb, one run: ms of the main thread's CPU a frame.
async function demoFrameWork() {
  const { stdout } = await run(framerate, ['--frame-work', String(nativeSeconds), '1']);
  const ms = stdout.match(/^demo_compose_present_ms ([\d.]+)$/m);
  if (!ms) throw new Error(`bench_framerate said: ${stdout.trim()}`);
  return +ms[1];
}

// Frames a second composing `benchFrames` frames with `command`: the
// composition alone, built natively (compose_frames) or for node.
async function composeRate(command, args) {
  const { stdout } = await run(command, [...args, 'bench', String(benchFrames)]);
  const fps = stdout.match(/([\d.]+) frames\/s/);
  if (!fps) throw new Error(`${path.basename(args[0] ?? command)} said: ${stdout.trim()}`);
  return +fps[1];
}
const nativeRate = () => composeRate(composeFrames, []);

// The node build's rate against the native one, in turns.
async function underNode() {
  const r = { native: [], ratio: [] };
  for (let round = 0; round < rounds; round++) {
    const n = await nativeRate();
    const w = await composeRate(process.execPath, [nodeBuild]);
    r.native.push(n);
    r.ratio.push(w / n);
  }
  return { nativeFps: median(r.native), ratio: median(r.ratio) };
}

// A fresh page's main-thread time a paced frame, once it has run a while.
async function pacedPageMs(b) {
  const page = await openPage(b);
  try {
    await page.focus('#screen');
    await framesLater(page, warmUpFrames);
    const before = await state(page);
    await startAnimationCount(page);
    await readAnimationCount(page, rateFrames);
    const paced = await state(page);
    return (paced.busyMs - before.busyMs) / (paced.composed - before.composed);
  } finally {
    await page.close();
  }
}

// In one browser: the paced main-thread time a frame and the native demo's
// paced compose and present, in turns, so that both see the machine alike;
// the unlocked rate with Tab held; and the first frame's time over several
// loads.
async function inBrowser(browser) {
  const b = await launch(browser);
  try {
    const paced = { page: [], demo: [], ratio: [] };
    for (let round = 0; round < rounds; round++) {
      const pageMs = await pacedPageMs(b);
      const demoMs = await demoFrameWork();
      paced.page.push(pageMs);
      paced.demo.push(demoMs);
      paced.ratio.push(pageMs / demoMs);
    }

    const unlocked = { page: [], ratio: [] };
    const page = await openPage(b);
    await page.focus('#screen');
    await framesLater(page, warmUpFrames);
    for (let round = 0; round < rounds; round++) {
      await page.keyboard.down('Tab');
      await waitFor(page, 'the page unpaced', () => window.glowflock.unpaced === true);
      await startAnimationCount(page);
      const fps = (await readAnimationCount(page, rateFrames)).composedPerSecond;
      await page.keyboard.up('Tab');
      await waitFor(page, 'the page paced', () => window.glowflock.unpaced === false);
      unlocked.page.push(fps);
      unlocked.ratio.push(fps / (await nativeRate()));
    }
    await page.close();

    const firstFrames = [];
    for (let i = 0; i < loads; i++) {
      const p = await openPage(b, pageUrl);
      firstFrames.push((await state(p)).firstFrameAt);
      await p.close();
    }
    return {
      fps: median(unlocked.page),
      fpsRatio: median(unlocked.ratio),
      pacedMs: median(paced.page),
      demoMs: median(paced.demo),
      pacedRatio: median(paced.ratio),
      firstFrameMs: median(firstFrames),
    };
  } finally {
    await b.close();
  }
}

function row(what, value, goal = '') {
  console.log(`${what.padEnd(86)} ${value.padStart(8)}   ${goal}`);
}

const nat = await native();
const node = await underNode();
const browsers = [];
for (const browser of browsersToRun()) browsers.push([browser.name, await inBrowser(browser)]);
const gzipBytes = zlib.gzipSync(fs.readFileSync(pageFile), { level: 9 }).length;

console.log(`glowflock page benchmark (${new Date().toISOString()}; ${pageFile})`);
row('composition, native, frames/s', node.nativeFps.toFixed(0), `median of ${rounds} runs`);
row('composition, WebAssembly under node', `${node.ratio.toFixed(2)}x`, `native, median of ${rounds} rounds in turn (goal >= 0.6x)`);
for (const [name, f] of browsers)
  row(`composition, WebAssembly in headless ${name} (Tab held), frames/s`, f.fps.toFixed(0),
      `${f.fpsRatio.toFixed(2)}x native, median of ${rounds} rounds in turn (goal >= 0.6x)`);
row('page as sent, gzip -9, KB', (gzipBytes / 1024).toFixed(1), 'goal <= 150 KB');
for (const [name, f] of browsers)
  row(`first frame shown after navigation start, ${name}, ms`, f.firstFrameMs.toFixed(0), `median of ${loads} loads (goal <= 300 ms in Chromium)`);
row('native, compose and present without the X server, paced at 60 Hz, ms a frame', nat.pacedMs.toFixed(3));
row('native, the same, one frame after another, ms a frame', nat.composePresentMs.toFixed(3));
for (const [name, f] of browsers) {
  row(`native demo beside ${name}, compose and present paced by the display, ms a frame`, f.demoMs.toFixed(3),
      `its main thread's CPU under Xvfb, median of ${rounds} runs`);
  row(`paced main-thread time, ${name}, ms a frame`, f.pacedMs.toFixed(3),
      `${f.pacedRatio.toFixed(2)}x the native demo, median of ${rounds} rounds in turn (goal <= 1.5x); ` +
      `${(f.pacedMs / nat.pacedMs).toFixed(2)}x and ${(f.pacedMs / nat.composePresentMs).toFixed(2)}x the two above`);
}

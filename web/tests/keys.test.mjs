// The keys, as the desktop reads them where the browser allows: Tab held
// lifts the pacing and keeps the focus on the canvas; Esc ends the demo and
// leaves its last frame; losing the focus releases Tab.
import assert from 'node:assert/strict';
import { after, before, describe, test } from 'node:test';
import { browsersToRun, launch } from './lib/browsers.mjs';
import {
  framesLater,
  openPage,
  readAnimationCount,
  startAnimationCount,
  state,
  waitFor,
} from './lib/page.mjs';
import { matchShots, shootCanvas, shotFolder } from './lib/shots.mjs';

// Animation frames a rate is read over: two seconds at 60 Hz.
const rateFrames = 120;
// Tab held composes at least this many times as many frames a second as
// paced: a wide margin (paced is the refresh, at most 100; unlocked is
// thousands natively), so a busy machine does not make it fail.
const unlockedOverPaced = 3;

// The ways the page loses the focus in each browser, headless: Firefox moves
// it to a new window of its own; in headless Chromium every window keeps its
// focus, and only another tab brought to the front takes it (hiding the page
// as well).
async function takeFocusAway(browser, b) {
  const other = await b.handle.newPage(browser.chromium ? {} : { type: 'window' });
  await other.bringToFront();
  return other;
}

async function focusCanvas(page) {
  await page.focus('#screen');
  await waitFor(page, 'the canvas has the focus', () => document.activeElement?.id === 'screen');
}

for (const browser of browsersToRun()) {
  describe(`the keys in ${browser.name}`, () => {
    let b;
    before(async () => {
      b = await launch(browser);
    });
    after(async () => {
      await b?.close();
    });

    test('Tab held composes many more frames a second than paced, and the focus stays', async () => {
      const page = await openPage(b);
      try {
        await focusCanvas(page);
        await startAnimationCount(page);
        const paced = await readAnimationCount(page, rateFrames);

        // A held key repeats: the second press comes as a repeat.
        await page.keyboard.down('Tab');
        await page.keyboard.down('Tab');
        assert.equal(await page.evaluate(() => document.activeElement?.id), 'screen', 'the focus moved off the canvas');
        await waitFor(page, 'the page unpaced', () => window.glowflock.unpaced === true);
        await startAnimationCount(page);
        const unlocked = await readAnimationCount(page, rateFrames);
        assert.equal(await page.evaluate(() => document.activeElement?.id), 'screen', 'the focus moved off the canvas');
        await page.keyboard.up('Tab');
        await waitFor(page, 'the page paced again', () => window.glowflock.unpaced === false);
        assert.ok(
          unlocked.composedPerSecond >= unlockedOverPaced * paced.composedPerSecond,
          `Tab held: ${unlocked.composedPerSecond.toFixed(0)} frames/s, paced: ${paced.composedPerSecond.toFixed(1)}`,
        );
      } finally {
        await page.keyboard.up('Tab').catch(() => {});
        await page.close();
      }
    });

    test('Esc ends the demo, says so, and leaves the last frame', async () => {
      const page = await openPage(b);
      const folder = shotFolder(`esc-${browser.name}`);
      try {
        await focusCanvas(page);
        const statusBefore = await page.$eval('#status', (e) => e.textContent);
        await page.keyboard.press('Escape');
        await waitFor(page, 'the demo ended', () => window.glowflock.ended === true);
        const statusAfter = await page.$eval('#status', (e) => e.textContent);
        assert.notEqual(statusAfter.trim(), statusBefore.trim(), 'the status line did not change');
        assert.match(statusAfter, /end/i, `the status line does not say the demo ended: "${statusAfter}"`);

        // No frame is composed after it, and the last one stays on the canvas.
        const ended = await state(page);
        await startAnimationCount(page);
        await readAnimationCount(page, 30);
        const later = await state(page);
        assert.equal(later.composed, ended.composed, 'frames composed after Esc');
        const shot = await shootCanvas(page, folder, 'ended');
        const [r] = await matchShots([shot.file], ended.composed + 1);
        assert.equal(r.frame, ended.composed, 'the canvas does not show the last frame');
        assert.equal(r.off, 0, `pixels off the last frame (${r.file})`);
      } finally {
        folder.remove();
        await page.close();
      }
    });

    test('losing the focus releases Tab', async () => {
      const page = await openPage(b);
      let other;
      try {
        await focusCanvas(page);
        await page.keyboard.down('Tab');
        await waitFor(page, 'the page unpaced', () => window.glowflock.unpaced === true);
        other = await takeFocusAway(browser, b);
        await waitFor(page, 'the page lost the focus', () => !document.hasFocus());
        await page.bringToFront();
        await other.close();
        other = null;
        await waitFor(page, 'the page has the focus again', () => document.hasFocus());
        // Tab was never let go of: only the blur can have released it.
        await framesLater(page, 10);
        assert.equal((await state(page)).unpaced, false, 'Tab is still held after the page lost the focus');
        await startAnimationCount(page);
        const paced = await readAnimationCount(page, 60);
        assert.ok(
          paced.composedPerSecond <= paced.refreshPerSecond * 1.03,
          `${paced.composedPerSecond.toFixed(0)} frames/s after the blur, at a refresh of ${paced.refreshPerSecond.toFixed(1)}`,
        );
      } finally {
        await other?.close();
        await page.keyboard.up('Tab').catch(() => {});
        await page.close();
      }
    });
  });
}

// Pacing: paced, the page composes one frame per refresh as the browser's
// own animation frames show it (the display's rate, below the 10 ms tick's
// 100 a second); a hidden page composes nothing, paced or with Tab held.
import assert from 'node:assert/strict';
import { after, before, describe, test } from 'node:test';
import { browsersToRun, launch } from './lib/browsers.mjs';
import { deadlineMs, openPage, readAnimationCount, startAnimationCount, state, waitFor } from './lib/page.mjs';

// Animation frames the paced rate is read over, and how near it must be.
const rateFrames = 180;
const rateTolerance = 0.03;
// Animation frames of the tab in front that the hidden page is watched for.
const hiddenFrames = 30;

// Waits for `count` animation frames in `page` (a tab in front).
function animationFrames(page, count) {
  return page.evaluate(
    (n, ms) =>
      new Promise((resolve, reject) => {
        const give_up = setTimeout(() => reject(new Error(`not within ${ms} ms: ${n} animation frames`)), ms);
        let seen = 0;
        const step = () => {
          if (++seen >= n) {
            clearTimeout(give_up);
            resolve();
          } else requestAnimationFrame(step);
        };
        requestAnimationFrame(step);
      }),
    count,
    deadlineMs,
  );
}

// Paced, and with Tab held (a press the page never sees let go of).
const hiddenCases = [
  { label: 'paced', hold: false },
  { label: 'with Tab held', hold: true },
];

for (const browser of browsersToRun()) {
  describe(`pacing in ${browser.name}`, () => {
    let b;
    before(async () => {
      b = await launch(browser);
    });
    after(async () => {
      await b?.close();
    });

    test('paced, one frame per refresh the page sees', async () => {
      const page = await openPage(b);
      try {
        await startAnimationCount(page);
        const r = await readAnimationCount(page, rateFrames);
        const expected = Math.min(r.refreshPerSecond, 100);
        assert.ok(
          Math.abs(r.composedPerSecond - expected) <= rateTolerance * expected,
          `${r.composedPerSecond.toFixed(2)} frames/s at a refresh of ${r.refreshPerSecond.toFixed(2)} a second`,
        );
      } finally {
        await page.close();
      }
    });

    for (const c of hiddenCases)
      test(`a hidden page composes nothing, ${c.label}`, async () => {
        const page = await openPage(b);
        let other;
        try {
          await page.focus('#screen');
          if (c.hold) {
            await page.keyboard.down('Tab');
            await waitFor(page, 'the page unpaced', () => window.glowflock.unpaced === true);
          }
          other = await b.handle.newPage();
          await other.bringToFront();
          await waitFor(page, 'the page hidden', () => document.visibilityState === 'hidden');
          // A frame begun as the page was hidden may still end.
          await animationFrames(other, 2);
          const hidden = await state(page);
          await animationFrames(other, hiddenFrames);
          assert.equal((await state(page)).composed, hidden.composed, 'frames composed while hidden');

          // Shown again, it goes on.
          await page.bringToFront();
          await waitFor(page, 'frames again once shown', (n) => window.glowflock.composed > n, hidden.composed);
        } finally {
          await other?.close();
          await page.keyboard.up('Tab').catch(() => {});
          await page.close();
        }
      });
  });
}

// Full screen by Alt+Enter, a double-click and the page's button: the
// canvas fills the screen, the picture at the largest whole k for the
// screen's device pixels, centred, exact; and back, the page exactly as it
// was before.
import assert from 'node:assert/strict';
import { describe, test } from 'node:test';
import { browsersToRun, launch } from './lib/browsers.mjs';
import { layout, openPage, waitFor } from './lib/page.mjs';
import { checkPicture, shotFolder } from './lib/shots.mjs';

// Screens in CSS pixels at a ratio, and the k their device pixels give:
// 1920x1080 at 1 gives 4; 2560x1600 (1280x800 at 2) gives 6.
const screens = [
  { label: '1920x1080 at ratio 1', ratio: 1, width: 1920, height: 1080, k: 4 },
  { label: '1280x800 at ratio 2', ratio: 2, width: 1280, height: 800, k: 6 },
];

async function altEnter(page) {
  await page.keyboard.down('Alt');
  await page.keyboard.press('Enter');
  await page.keyboard.up('Alt');
}

async function doubleClick(page) {
  const at = await page.$eval('#screen', (e) => {
    const r = e.getBoundingClientRect();
    return { x: r.left + r.width / 2, y: r.top + r.height / 2 };
  });
  await page.mouse.click(at.x, at.y, { count: 2 });
}

async function button(page) {
  await page.click('#fullscreen');
}

// How each way enters full screen and how it leaves (the button is behind
// the full-screen canvas, so Alt+Enter leaves then).
const ways = [
  { label: 'Alt+Enter', enter: altEnter, leave: altEnter },
  { label: 'a double-click', enter: doubleClick, leave: doubleClick },
  { label: 'the button', enter: button, leave: altEnter },
];

for (const browser of browsersToRun()) {
  describe(`full screen in ${browser.name}`, () => {
    for (const screen of screens)
      for (const way of ways)
        test(`by ${way.label}, on ${screen.label}: k = ${screen.k}, exact, and back as before`, async () => {
          const b = await launch(browser, screen.ratio, screen);
          const folder = shotFolder(`fullscreen-${browser.name}`);
          try {
            const page = await openPage(b, undefined, { width: screen.width, height: screen.height });
            await page.focus('#screen');
            const before = await layout(page);

            await way.enter(page);
            await waitFor(
              page,
              'the canvas full screen at the screen size',
              (ratio) =>
                document.fullscreenElement !== null &&
                window.glowflock.deviceWidth === Math.round(window.innerWidth * ratio) &&
                window.glowflock.deviceHeight === Math.round(window.innerHeight * ratio),
              screen.ratio,
            );
            // Clicking the button gives it the focus; that stays.
            const focusIn = await page.evaluate(() => document.activeElement?.id ?? null);
            const full = await checkPicture(page, folder, 'full');
            assert.equal(full.before.k, screen.k, 'k in full screen');
            assert.deepEqual([full.w, full.h], [screen.width * screen.ratio, screen.height * screen.ratio]);

            await way.leave(page);
            await waitFor(page, 'full screen left', () => document.fullscreenElement === null);
            await waitFor(
              page,
              'the picture back at its size before',
              (b) => window.glowflock.deviceWidth === b.deviceWidth && window.glowflock.deviceHeight === b.deviceHeight,
              before,
            );
            assert.deepEqual(await layout(page), { ...before, focus: focusIn }, 'the page after full screen');
            await checkPicture(page, folder, 'back');
          } finally {
            folder.remove();
            await b.close();
          }
        });
  });
}

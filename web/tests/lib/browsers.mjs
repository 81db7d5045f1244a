// Debian's own browsers, started through puppeteer-core with nothing
// downloaded: Chromium over the DevTools protocol and Firefox ESR over
// WebDriver BiDi, each headless with a fresh profile that is removed after.
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import puppeteer from 'puppeteer-core';

// Chromium as a test machine runs it: nothing fetched in the background, and
// screenshots in the page's own sRGB colours.
const chromiumArgs = [
  '--no-sandbox',
  '--disable-gpu',
  '--disable-quic',
  '--no-first-run',
  '--disable-background-networking',
  '--disable-component-update',
  '--disable-sync',
  '--force-color-profile=srgb',
];

// Firefox as a test machine runs it: no updates, telemetry or other fetches
// of its own, and sRGB output.
const firefoxPrefs = {
  'app.update.enabled': false,
  'browser.shell.checkDefaultBrowser': false,
  'datareporting.policy.dataSubmissionEnabled': false,
  'toolkit.telemetry.enabled': false,
  'network.captive-portal-service.enabled': false,
  'network.connectivity-service.enabled': false,
  'gfx.color_management.mode': 0,
  'full-screen-api.warning.timeout': 0,
  'full-screen-api.transition-duration.enter': '0 0',
  'full-screen-api.transition-duration.leave': '0 0',
};

export const browsers = [
  {
    name: 'chromium',
    executablePath: process.env.GLOWFLOCK_CHROMIUM ?? '/usr/bin/chromium',
    // Chromium alone emulates a phone (touch, a mobile viewport) and lets a
    // test read its compositor's frame timing through DevTools.
    chromium: true,
  },
  {
    name: 'firefox',
    executablePath: process.env.GLOWFLOCK_FIREFOX ?? '/usr/bin/firefox-esr',
    chromium: false,
  },
];

// The browsers a run covers: all of them, or those GLOWFLOCK_BROWSERS names
// (comma-separated), as when one browser's test is being worked on.
export function browsersToRun() {
  const wanted = process.env.GLOWFLOCK_BROWSERS?.split(',');
  return browsers.filter((b) => !wanted || wanted.includes(b.name));
}

// Starts `browser` headless with a fresh profile, its screen at `ratio`
// device pixels per CSS pixel; close() ends it and removes the profile.
// `screen` is the size in CSS pixels full screen takes in Firefox (Chromium's
// follows the emulated viewport).
// The ratio is the browser's own, as on a laptop set to 125 % or 150 %: under
// a ratio emulated through DevTools or BiDi (Emulation.setDeviceMetricsOverride,
// browsingContext.setViewport) both browsers report the canvas's
// device-pixel-content-box in CSS pixels while the screenshot is in device
// pixels, which no page could tell from a real screen.
// `extra` adds what one test needs of the browser: Chromium's `args` (more
// flags) and `settings` (its profile's Preferences, as its settings page
// writes them), Firefox's `prefs` (as about:config sets them).
export async function launch(browser, ratio = 1, screen = { width: 1366, height: 768 }, extra = {}) {
  const profile = fs.mkdtempSync(path.join(os.tmpdir(), `glowflock-${browser.name}-`));
  if (browser.chromium && extra.settings) {
    fs.mkdirSync(path.join(profile, 'Default'));
    fs.writeFileSync(path.join(profile, 'Default', 'Preferences'), JSON.stringify(extra.settings));
  }
  const options = browser.chromium
    ? {
        browser: 'chrome',
        executablePath: browser.executablePath,
        headless: true,
        userDataDir: profile,
        args: [
          ...chromiumArgs,
          `--user-data-dir=${profile}`,
          `--force-device-scale-factor=${ratio}`,
          ...(extra.args ?? []),
        ],
      }
    : {
        browser: 'firefox',
        executablePath: browser.executablePath,
        headless: true,
        userDataDir: profile,
        protocol: 'webDriverBiDi',
        extraPrefsFirefox: { ...firefoxPrefs, 'layout.css.devPixelsPerPx': String(ratio), ...extra.prefs },
        // Its headless screen is given in device pixels.
        env: {
          ...process.env,
          MOZ_HEADLESS_WIDTH: String(Math.round(screen.width * ratio)),
          MOZ_HEADLESS_HEIGHT: String(Math.round(screen.height * ratio)),
        },
      };
  const handle = await puppeteer.launch({ ...options, defaultViewport: null, protocolTimeout: 60000 });
  return {
    handle,
    async close() {
      await handle.close().catch(() => {});
      fs.rmSync(profile, { recursive: true, force: true });
    },
  };
}

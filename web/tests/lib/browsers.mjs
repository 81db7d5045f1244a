// Debian's own browsers, started through puppeteer-core with nothing
// downloaded: Chromium over the DevTools protocol and Firefox ESR over
// WebDriver BiDi, each headless with a fresh profile that is removed after.
import { execFileSync } from 'node:child_process';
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

// Writes the default page zoom into a new profile where each browser keeps
// it: Chromium in its Preferences, as a zoom level (a power of 1.2); Firefox
// in its site settings' database (content-prefs.sqlite), as the global
// browser.content.full-zoom, through sqlite3.
function setDefaultZoom(browser, profile, zoom) {
  if (browser.chromium) {
    const settings = { partition: { default_zoom_level: { x: Math.log(zoom) / Math.log(1.2) } } };
    fs.mkdirSync(path.join(profile, 'Default'));
    fs.writeFileSync(path.join(profile, 'Default', 'Preferences'), JSON.stringify(settings));
    return;
  }
  execFileSync('sqlite3', [
    path.join(profile, 'content-prefs.sqlite'),
    `CREATE TABLE groups (id INTEGER PRIMARY KEY, name TEXT NOT NULL);
     CREATE TABLE settings (id INTEGER PRIMARY KEY, name TEXT NOT NULL);
     CREATE TABLE prefs (id INTEGER PRIMARY KEY, groupID INTEGER REFERENCES groups(id),
                         settingID INTEGER NOT NULL REFERENCES settings(id), value BLOB,
                         timestamp INTEGER NOT NULL DEFAULT 0);
     CREATE INDEX groups_idx ON groups(name);
     CREATE INDEX settings_idx ON settings(name);
     CREATE INDEX prefs_idx ON prefs(timestamp, groupID, settingID);
     INSERT INTO settings (id, name) VALUES (1, 'browser.content.full-zoom');
     INSERT INTO prefs (groupID, settingID, value) VALUES (NULL, 1, ${Number(zoom)});
     PRAGMA user_version = 6;`,
  ]);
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
// flags), Firefox's `prefs` (as about:config sets them), and `zoom`, the
// page zoom every page gets (as each browser's settings page sets it).
export async function launch(browser, ratio = 1, screen = { width: 1366, height: 768 }, extra = {}) {
  const profile = fs.mkdtempSync(path.join(os.tmpdir(), `glowflock-${browser.name}-`));
  if (extra.zoom) setDefaultZoom(browser, profile, extra.zoom);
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

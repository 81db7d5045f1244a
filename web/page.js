// The page around the demo: keeps the canvas's backing store at the canvas's
// size in device pixels (so that a whole-number enlargement stays whole on the
// screen), draws each frame the demo hands over, switches full screen, says
// in one line how the demo is doing, and shows the frames per second. The
// demo itself (src/web_*.cpp, keys_web.cpp) is started last, once the page
// knows the browser can run it. window.glowflock reads the page's state for
// tests and the curious.
(function () {
  'use strict';
  const WORK_W = 320;
  const WORK_H = 240;
  const CANVAS_WIDTH = 640;  // CSS pixels, where the page has room; 4:3
  const FPS_PERIOD_MS = 1000;
  const DOUBLE_TAP_MS = 350;
  const DOUBLE_TAP_PX = 40;
  const MEASURE = 'glowflock frame';

  const canvas = document.getElementById('screen');
  const stage = document.getElementById('stage');
  const button = document.getElementById('fullscreen');
  const statusLine = document.getElementById('status');
  const fpsText = document.getElementById('fps');

  const state = {
    composed: 0, shown: 0, k: 0, deviceWidth: 0, deviceHeight: 0,
    ended: false, unpaced: false, busyMs: 0, firstFrameAt: null,
  };
  const view = {};
  for (const name of Object.keys(state))
    Object.defineProperty(view, name, { get: () => state[name], enumerable: true });
  Object.defineProperty(window, 'glowflock', { value: Object.freeze(view), enumerable: true });

  function say(text) {
    statusLine.textContent = text;
  }
  say('Starting\u2026');

  const ctx = canvas.getContext && canvas.getContext('2d', { alpha: false });
  if (typeof WebAssembly !== 'object' || typeof WebAssembly.instantiate !== 'function') {
    say('glowflock: this browser cannot run WebAssembly, which the demo needs.');
    return;
  }
  // A module of one vector instruction: the demo is built with WebAssembly's
  // 128-bit vector instructions, which browsers of before 2021 lack.
  const vectorProbe = new Uint8Array([0, 97, 115, 109, 1, 0, 0, 0, 1, 5, 1, 96, 0, 1, 123, 3, 2, 1, 0, 10, 10, 1, 8,
                                      0, 65, 0, 253, 15, 253, 98, 11]);
  if (!WebAssembly.validate(vectorProbe)) {
    say('glowflock: this browser\'s WebAssembly lacks the vector instructions (SIMD) the demo needs.');
    return;
  }
  if (!ctx) {
    say('glowflock: this browser cannot draw on a canvas, which the demo needs.');
    return;
  }
  // The frame, at 1x, as the demo converted it; drawn enlarged from here.
  const source = document.createElement('canvas');
  source.width = WORK_W;
  source.height = WORK_H;
  const sourceCtx = source.getContext('2d');
  let image = null;

  let demo = null;  // the demo's module, once it runs
  let fpsFrom = { at: 0, frames: 0 };
  let measuring = typeof performance.measure === 'function';

  // The demo's hooks (called from src/web_*.cpp).
  const hooks = {
    print() {},
    printErr(text) { say('glowflock: ' + text); },
    drawPicture(heap, pixels, k, x, y, srcX, srcY, srcW, srcH, frame) {
      if (!image || image.data.buffer !== heap.buffer)
        image = new ImageData(new Uint8ClampedArray(heap.buffer, pixels, WORK_W * WORK_H * 4), WORK_W, WORK_H);
      sourceCtx.putImageData(image, 0, 0, srcX, srcY, srcW, srcH);
      ctx.drawImage(source, srcX, srcY, srcW, srcH, x, y, k * srcW, k * srcH);
      state.shown = frame;
      state.k = k;
      if (state.firstFrameAt === null)
        state.firstFrameAt = performance.now();
    },
    busy(start, end, frames, paced) {
      state.busyMs += end - start;
      state.composed = frames;
      state.unpaced = !paced;
      if (paced && measuring) {
        try {
          performance.measure(MEASURE, { start: start, end: end });
          performance.clearMeasures(MEASURE);
        } catch (e) {
          measuring = false;
        }
      }
      if (end - fpsFrom.at >= FPS_PERIOD_MS) {
        if (fpsFrom.at > 0)
          fpsText.textContent = Math.round((frames - fpsFrom.frames) * 1000 / (end - fpsFrom.at)) + ' frames/s';
        fpsFrom = { at: end, frames: frames };
      }
    },
    ended() {
      state.ended = true;
      state.unpaced = false;
      fpsText.textContent = '';
      say('The demo has ended (Esc); its last frame stays. Reload the page to start it again.');
    },
    fail(what) {
      say('glowflock: ' + what);
    },
    toggleFullScreen: toggleFullScreen,
    // The demo asks at its start; it is told of every later change.
    tellCanvasSize() {
      hooks._glowflock_canvas_size(canvas.width, canvas.height);
    },
  };

  // The canvas in device pixels: its backing store follows, cleared to black
  // (the context is opaque) with smoothing off, and the demo draws again.
  function setDeviceSize(w, h) {
    if (w === canvas.width && h === canvas.height && w === state.deviceWidth)
      return;
    canvas.width = w;
    canvas.height = h;
    ctx.imageSmoothingEnabled = false;
    state.deviceWidth = w;
    state.deviceHeight = h;
    if (demo)
      demo._glowflock_canvas_size(w, h);
  }

  // Where the browser cannot say how many device pixels the canvas covers,
  // its edges are rounded to device pixels as the browser snaps them.
  function measureByEdges() {
    const r = canvas.getBoundingClientRect();
    const dpr = window.devicePixelRatio || 1;
    setDeviceSize(Math.round(r.right * dpr) - Math.round(r.left * dpr),
                  Math.round(r.bottom * dpr) - Math.round(r.top * dpr));
  }

  // Where the page is narrower than 640 CSS pixels, the canvas takes its
  // width at 4:3, in whole CSS pixels: a fraction of one would leave the
  // canvas a fraction of a device pixel that no backing store can match.
  function fitToPage() {
    const w = Math.min(stage.clientWidth, CANVAS_WIDTH);
    canvas.style.width = w + 'px';
    canvas.style.height = Math.round(w * WORK_H / WORK_W) + 'px';
  }

  function watchSize() {
    fitToPage();
    measureByEdges();
    if (typeof ResizeObserver !== 'function') {
      window.addEventListener('resize', () => { fitToPage(); measureByEdges(); });
      return;
    }
    new ResizeObserver(fitToPage).observe(stage);
    // A device-pixel box more than a pixel away from the CSS box times the
    // ratio is not the screen's (a ratio emulated by developer tools, which
    // the box does not follow): the edges are measured then.
    const observer = new ResizeObserver((entries) => {
      const entry = entries[entries.length - 1];
      const box = entry.devicePixelContentBoxSize && entry.devicePixelContentBoxSize[0];
      const dpr = window.devicePixelRatio || 1;
      if (box && Math.abs(box.inlineSize - entry.contentRect.width * dpr) <= 1 &&
          Math.abs(box.blockSize - entry.contentRect.height * dpr) <= 1)
        setDeviceSize(box.inlineSize, box.blockSize);
      else
        measureByEdges();
    });
    try {
      observer.observe(canvas, { box: 'device-pixel-content-box' });
    } catch (e) {
      observer.observe(canvas);
      window.addEventListener('resize', measureByEdges);
    }
  }

  // Full screen of the picture's stage by the Fullscreen API, and back.
  function toggleFullScreen() {
    const leave = document.exitFullscreen || document.webkitExitFullscreen;
    const enter = stage.requestFullscreen || stage.webkitRequestFullscreen;
    const inFull = document.fullscreenElement || document.webkitFullscreenElement;
    const result = inFull ? leave && leave.call(document) : enter && enter.call(stage, { navigationUI: 'hide' });
    if (result && result.catch)
      result.catch(() => {});
    canvas.focus({ preventScroll: true });
  }

  // The line that says how the demo is doing, and the button's label.
  function describe() {
    if (!demo || state.ended || statusLine.textContent.startsWith('glowflock:'))
      return;
    const inFull = document.fullscreenElement || document.webkitFullscreenElement;
    button.textContent = inFull ? 'Leave full screen' : 'Full screen';
    if (inFull)
      say('Full screen: Esc leaves full screen first; Esc again ends the demo.');
    else if (document.activeElement !== canvas)
      say('Running. Click the picture to give it the keys.');
    else
      say('Running.');
  }

  // F11's full screen: the browser's own, not the page's; the picture
  // follows it and fills the screen all the same.
  const browserFull = window.matchMedia ? window.matchMedia('(display-mode: fullscreen)') : null;
  function followBrowserFullScreen() {
    const inFull = document.fullscreenElement || document.webkitFullscreenElement;
    document.body.classList.toggle('browser-full', !!(browserFull && browserFull.matches && !inFull));
  }

  // A double-click, or two taps close in time and place, toggle full screen.
  let lastTap = null;
  let lastTapToggle = -Infinity;
  let tapToggled = false;
  canvas.addEventListener('pointerup', (e) => {
    if (e.pointerType !== 'touch')
      return;
    if (lastTap && e.timeStamp - lastTap.at < DOUBLE_TAP_MS &&
        Math.hypot(e.clientX - lastTap.x, e.clientY - lastTap.y) < DOUBLE_TAP_PX) {
      lastTap = null;
      lastTapToggle = e.timeStamp;
      tapToggled = true;
      toggleFullScreen();
    } else {
      lastTap = { at: e.timeStamp, x: e.clientX, y: e.clientY };
      tapToggled = false;
    }
  });
  // The tap that toggled ends there: its click would land on whatever the new
  // layout puts under the finger, and take the focus from the canvas.
  canvas.addEventListener('touchend', (e) => {
    if (tapToggled)
      e.preventDefault();
    tapToggled = false;
  });
  canvas.addEventListener('dblclick', (e) => {
    if (e.timeStamp - lastTapToggle > 2 * DOUBLE_TAP_MS)
      toggleFullScreen();
  });
  button.addEventListener('click', toggleFullScreen);
  if (!(document.fullscreenEnabled || document.webkitFullscreenEnabled)) {
    button.disabled = true;
    button.title = 'This browser does not let the page fill the screen';
  }
  for (const name of ['fullscreenchange', 'webkitfullscreenchange'])
    document.addEventListener(name, () => { followBrowserFullScreen(); describe(); });
  if (browserFull)
    browserFull.addEventListener('change', followBrowserFullScreen);
  canvas.addEventListener('focus', describe);
  canvas.addEventListener('blur', describe);
  // A lost context comes back empty and with its settings reset.
  canvas.addEventListener('contextrestored', () => {
    ctx.imageSmoothingEnabled = false;
    if (demo)
      demo._glowflock_canvas_size(canvas.width, canvas.height);
  });

  watchSize();
  followBrowserFullScreen();
  canvas.focus({ preventScroll: true });
  createGlowflock(hooks).then((module) => {
    demo = module;
    describe();
  }, (e) => {
    say('glowflock: the demo could not start: ' + e);
  });
})();

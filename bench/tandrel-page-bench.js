'use strict';
/*
 * Drawing cost of the Tandrel page per animation frame, in Debian's Chromium, in the spectrum and
 * the "both" view: the page served as the plug-in serves it (build the default preset first),
 * 1448 x 968, a fake plug-in with a reference, playing, its frames of A and B changing at 30 Hz in
 * real time. The cost is the page's own __brevantPerf figure (script time of each drawn animation
 * frame); it is printed as a share of a 60 Hz frame (16.67 ms) and of the animation frame period
 * measured in the same run, with the median of the frames as a figure that a busy machine's
 * preemptions move less.
 *
 * Usage: node bench/tandrel-page-bench.js [seconds per view, default 6]
 * Not a test: nothing here passes or fails.
 */

const path = require('node:path');
const { chromium } = require('playwright-core');
const { startServedPage } = require('../tests/web/support/served-page.js');
const { CHROMIUM, CHROMIUM_ARGS } = require('../tests/web/support/browser-session.js');
const { fakeTandrelScript } = require('../tests/web/tandrel/support/fake-tandrel.js');

const SECONDS = Number(process.argv[2]) || 6;
const FRAME_60HZ_MS = 1000 / 60;

const fixture = {
  state: { playing: true, lufsA: -10.4, canControlTransport: true, reference: { path: '/music/Reference.wav', lufs: -14, duration: 214 } },
  frameA: { db: -28, tilt: -3.5, bumps: [[60, 7, 1], [250, 2, 1], [3000, -3, 1]], peakL: 0.7, peakR: 0.62, width: 58, bands: { low: -3, mid: -6, high: -12 } },
  frameB: { db: -31, tilt: -2.5, bumps: [[50, 5, 1.2], [5000, 3, 1.5]], peakL: 0.55, peakR: 0.6, width: 72, bands: { low: -4, mid: -6, high: -10 } }
};

// Moves the fixture's levels every editor tick, so each frame brings new spectra and peaks.
const movingFrames = `(() => {
  const fake = window.__fakeTandrel;
  const tick = fake.tick;
  let n = 0;
  fake.tick = () => {
    n++;
    for (const [k, base] of [['A', -28], ['B', -31]]) {
      const s = fake.frameSpecs[k];
      s.db = base + 6 * Math.sin(n / 7 + (k === 'B' ? 1 : 0));
      s.peakL = 0.4 + 0.35 * Math.abs(Math.sin(n / 5));
      s.peakR = 0.4 + 0.35 * Math.abs(Math.cos(n / 6));
    }
    fake.position = (fake.position + 1 / 30) % 214;
    tick();
  };
})();`;

async function main() {
  const server = await startServedPage('tandrel');
  const browser = await chromium.launch({ executablePath: CHROMIUM, args: CHROMIUM_ARGS });
  try {
    const context = await browser.newContext({ viewport: { width: 1448, height: 968 }, deviceScaleFactor: 1, reducedMotion: 'reduce' });
    const page = await context.newPage();
    await page.addInitScript({ content: fakeTandrelScript(fixture) + movingFrames });
    // Counts animation frames (the display's real period in this run) and keeps each drawn frame's cost.
    await page.addInitScript({
      content: `window.__rafCount = 0; window.__costs = []; (function count() {
        window.__rafCount++;
        const perf = window.__brevantPerf;
        if (perf && perf.frames !== window.__seen) { window.__seen = perf.frames; window.__costs.push(perf.last); }
        requestAnimationFrame(count);
      })();`
    });
    await page.goto(server.url);
    await page.waitForFunction(() => window.__brevantEngine && window.__brevantPerf && window.__brevantEngine.has('B'));

    console.log(`Tandrel page drawing cost per animation frame (Chromium ${browser.version()}, 1448 x 968, 30 Hz frames, ${SECONDS} s per view)`);
    console.log('view        avg ms   median ms   p90 ms   max ms   frames   avg / 60 Hz frame   median / 60 Hz frame   avg / measured frame');
    for (const view of ['spectrum', 'both']) {
      await page.click(`#segView [data-v="${view}"]`);
      await page.waitForTimeout(1000);
      const start = await page.evaluate(() => {
        window.__brevantPerf.reset();
        window.__costs = [];
        return { raf: window.__rafCount, at: performance.now() };
      });
      await page.waitForTimeout(SECONDS * 1000);
      const r = await page.evaluate(() => ({
        avg: window.__brevantPerf.avg, frames: window.__brevantPerf.frames, costs: window.__costs.slice(),
        raf: window.__rafCount, at: performance.now()
      }));
      const sorted = r.costs.sort((a, b) => a - b);
      const at = (q) => (sorted.length ? sorted[Math.min(sorted.length - 1, Math.floor(q * sorted.length))] : 0);
      const median = at(0.5);
      const periodMs = (r.at - start.at) / Math.max(1, r.raf - start.raf);
      console.log(`${view.padEnd(10)} ${r.avg.toFixed(3).padStart(7)} ${median.toFixed(3).padStart(11)} ${at(0.9).toFixed(1).padStart(8)} ${at(1).toFixed(1).padStart(8)} ${String(r.frames).padStart(8)}` +
        `   ${(100 * r.avg / FRAME_60HZ_MS).toFixed(1).padStart(16)} %   ${(100 * median / FRAME_60HZ_MS).toFixed(1).padStart(19)} %` +
        `   ${(100 * r.avg / periodMs).toFixed(1).padStart(12)} % of ${periodMs.toFixed(2)} ms`);
    }
    await context.close();
  } finally {
    await browser.close();
    await server.close();
  }
}

main().catch((e) => {
  console.error(path.basename(__filename) + ': ' + (e && e.stack ? e.stack : e));
  process.exit(1);
});

'use strict';
/*
 * Drawing cost of the Calden page per animation frame, in Debian's Chromium, for each analyser
 * view: the page served as the plug-in serves it (build the default preset first), 1448 x 968, a
 * fake plug-in streaming a music-like fixture at 30 Hz in real time. The cost is the page's own
 * __caldenPerf figure (script time inside each animation frame that drew something); it is
 * printed as a share of a 60 Hz frame (16.67 ms) and of the animation frame period measured in
 * the same run.
 *
 * Usage: node bench/calden-page-bench.js [seconds per view, default 6]
 * Not a test: nothing here passes or fails.
 */

const path = require('node:path');
const { launchChromium } = require('../tests/web/support/chromium.js');
const { startServedPage } = require('../tests/web/support/served-page.js');
const { caldenFakeScript, fixtureStream } = require('../tests/web/support/calden-fake.js');

const SECONDS = Number(process.argv[2]) || 6;
const FRAME_60HZ_MS = 1000 / 60;

async function main() {
  const server = await startServedPage('calden');
  const browser = await launchChromium();
  try {
    const context = await browser.newContext({ viewport: { width: 1448, height: 968 }, deviceScaleFactor: 1, reducedMotion: 'reduce' });
    const page = await context.newPage();
    await page.addInitScript({ content: caldenFakeScript({ playing: true }) });
    // Counts animation frames, to give the display's real period in this run.
    await page.addInitScript({
      content: `window.__rafCount = 0; (function count() { window.__rafCount++; requestAnimationFrame(count); })();`
    });
    await page.goto(server.url);
    await page.waitForFunction(() => window.__caldenEngine && window.__caldenPerf);
    await page.evaluate((frames) => window.__caldenFake.stream({ hz: 30, frames, loop: true }), fixtureStream(10));

    console.log(`Calden page drawing cost per animation frame (Chromium ${browser.version()}, 1448 x 968, 30 Hz frames, ${SECONDS} s per view)`);
    console.log('view        avg ms   max ms   frames   avg / 60 Hz frame   avg / measured frame');
    for (const view of ['spectrum', 'eq', 'rms', 'waterfall']) {
      await page.evaluate((v) => window.__caldenEngine.set('view', v), view);
      await page.waitForTimeout(1000);
      const start = await page.evaluate(() => {
        window.__caldenPerf.reset();
        return { raf: window.__rafCount, at: performance.now() };
      });
      await page.waitForTimeout(SECONDS * 1000);
      const r = await page.evaluate(() => ({
        avg: window.__caldenPerf.avg, max: window.__caldenPerf.max, frames: window.__caldenPerf.frames,
        raf: window.__rafCount, at: performance.now()
      }));
      const periodMs = (r.at - start.at) / Math.max(1, r.raf - start.raf);
      console.log(`${view.padEnd(10)} ${r.avg.toFixed(3).padStart(7)} ${r.max.toFixed(3).padStart(8)} ${String(r.frames).padStart(8)}` +
        `   ${(100 * r.avg / FRAME_60HZ_MS).toFixed(1).padStart(16)} %   ${(100 * r.avg / periodMs).toFixed(1).padStart(12)} % of ${periodMs.toFixed(2)} ms`);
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

'use strict';
// The Sorlin page in Debian's Chromium, served as the application's provider serves it (written by
// the build, support/served-page.js), against a fake native side: layout, the controller's states,
// the analysis queue, keys, targets, toasts, preferences, hostile names and drops. Saves
// screenshots for a person to look at.

const { test, before, after, afterEach } = require('node:test');
const assert = require('node:assert/strict');
const fs = require('node:fs');
const path = require('node:path');
const { chromium } = require('playwright-core');
const { startServedPage } = require('./support/served-page.js');
const { fakeNativeScript } = require('./support/fake-native.js');
const { makeReport, silentReport } = require('./support/reports.js');
const { textWithoutStandIn, STAND_INS } = require('./support/platform-fonts.js');
const { canvasRecorderScript, takeCanvas, textsOf, fillsOf, strokesOf } = require('./support/canvas-recorder.js');
const { decorationMovesScript } = require('./support/decoration-moves.js');
const { SHADOW_FILLS, assertDrawnOnce, assertRisesWithCard, assertLooksAsDrawn } = require('./support/baked-shadows.js');
const { assertGroundAsDesigned } = require('./support/surface-ground.js');

const CHROMIUM = process.env.BREVANT_CHROMIUM || '/usr/bin/chromium';
const SHOTS = process.env.BREVANT_SCREENSHOT_DIR || path.resolve(__dirname, '../../build/default/screenshots');
const M = '\u2212';
const ELLIPSIS = '\u2026';

let browser;
let server;
const open = [];

before(async () => {
  assert.ok(fs.existsSync(CHROMIUM), `Debian's chromium is needed at ${CHROMIUM} (apt-get install chromium)`);
  server = await startServedPage('sorlin');
  browser = await chromium.launch({
    executablePath: CHROMIUM,
    args: ['--no-sandbox', '--disable-gpu', '--disable-background-networking', '--disable-component-update',
      '--disable-sync', '--no-first-run']
  });
  fs.mkdirSync(SHOTS, { recursive: true });
});

after(async () => {
  if (browser) await browser.close();
  if (server) await server.close();
});

afterEach(async () => {
  while (open.length) {
    const { context, problems } = open.pop();
    await context.close();
    assert.deepEqual(problems, [], 'no console errors or uncaught exceptions');
  }
});

/** Opens the page with the fake native side; returns helpers around it. */
// Most tests run at the smallest scale with motion reduced: software compositing of the whole
// design surface every frame is what makes a headless page slow. Screenshots use full size.
const SMALL = { width: 760, height: 520 };
const FULL = { width: 1480, height: 1000 };

// Every page runs on a fake clock that stands still once the page has loaded: the globe is not
// redrawn between steps, and tests advance time (animation frames, toasts) with run().
async function openPage({ native = {}, viewport = SMALL, contextOptions = {}, query = '', initScripts = [] } = {}) {
  const context = await browser.newContext({ viewport, deviceScaleFactor: 1, reducedMotion: 'reduce', ...contextOptions });
  // Waits bound a hang only: a page can take a minute to load on a small, busy machine.
  context.setDefaultTimeout(180000);
  const page = await context.newPage();
  const problems = [];
  page.on('console', (m) => {
    // A file head that is not there is "no artwork" by design; the browser still logs the 404.
    if (m.type() === 'error' && !(m.location().url || '').includes('/__head/')) problems.push(m.text());
  });
  page.on('pageerror', (e) => problems.push(String(e)));
  page.on('requestfailed', (r) => problems.push('request failed: ' + r.url()));
  page.on('response', (r) => { if (r.status() >= 400 && !r.url().includes('/__head/')) problems.push(`${r.status()} ${r.url()}`); });
  open.push({ context, problems });
  await page.clock.install({ time: new Date('2026-01-01T00:00:00Z') });
  await page.addInitScript({ content: fakeNativeScript(native) });
  for (const content of initScripts) await page.addInitScript({ content });
  await page.goto(server.url + query);
  await page.waitForFunction(() => window.__sorEngine && window.__fakeNative.calls.some((c) => c.name === 'sor_getState'));
  await settle(page);
  await page.clock.pauseAt(new Date('2026-01-01T01:00:00Z'));
  return helpers(page, context, problems);
}

/** Lets queued bridge messages arrive (a message-channel turn; timers stand still). */
async function settle(page) {
  await page.evaluate(() => new Promise((resolve) => {
    const channel = new MessageChannel();
    channel.port1.onmessage = () => resolve();
    channel.port2.postMessage(0);
  }));
}

function helpers(page, context, problems) {
  const h = {
    page,
    context,
    problems,
    text: (sel) => page.locator(sel).textContent(),
    attr: (sel, name) => page.locator(sel).getAttribute(name),
    fake: (fn, arg) => page.evaluate(fn, arg),
    run: (ms) => page.clock.runFor(ms),
    calls: (name) => page.evaluate((n) => window.__fakeNative.callsOf(n), name),
    state: () => page.locator('#app').getAttribute('data-state'),
    waitFor: (fn, arg) => page.waitForFunction(fn, arg, { timeout: 120000 }),
    pick: (specs) => page.evaluate((s) => window.__fakeNative.picks.push(s), specs),
    shot: async (name) => {
      await page.evaluate(() => document.fonts.ready);
      await page.clock.runFor(100);
      await page.screenshot({ path: path.join(SHOTS, name) });
    },
    cardStatus: (id) => page.locator('#' + id).getAttribute('data-status')
  };
  return h;
}

/** A track fixture for the fake native side. */
function trackFixture(name, figures = {}, extra = {}) {
  return Object.assign({ name, report: makeReport(figures) }, extra);
}

const REQUIRED_IDS = ['stage', 'app', 'track', 'prevTrack', 'trackMid', 'trackThumb', 'trackTitle', 'trackMeta', 'nextTrack',
  'trackMenu', 'trackCount', 'trackList', 'addFiles', 'gearBtn', 'analyzeBtn', 'analyzeLbl', 'settings', 'settingsVersion',
  'targets', 'fileThumb', 'fileName', 'fileMeta', 'moreBtn', 'fileMenu', 'miAnalyze', 'miReplace', 'miReveal', 'miRemove',
  'cLoudness', 'cTruePeak', 'cDynamics', 'cLowEnd', 'cStereo', 'cSpectral', 'orb', 'ringArc', 'disc', 'globe', 'score',
  'scoreNum', 'scoreSay', 'scoreBar', 'busyPct', 'busyStage', 'playBtn', 'wvArea', 'wave', 'tNow', 'tDur', 'modeSeg',
  'abBtn', 'vol', 'ctaHead', 'toast', 'fileInput'];

test('the served page loads six scripts in order and every id once', async () => {
  const h = await openPage();
  const scripts = await h.page.evaluate(() => [...document.scripts].map((s) => s.getAttribute('src')));
  assert.deepEqual(scripts, ['ui/artwork.js', 'ui/native-engine.js', 'ui/report.js', 'ui/shadow-shades.js', 'ui/decorations.js', 'ui/app.js']);
  const counts = await h.page.evaluate((ids) => ids.map((id) => document.querySelectorAll('#' + id).length), REQUIRED_IDS);
  assert.deepEqual(counts, REQUIRED_IDS.map(() => 1));
  assert.equal(await h.text('#settingsVersion'), 'v1.0.0');
  assert.equal(await h.page.evaluate(() => Object.isFrozen(window.BrevantSorlinLayout) && window.BrevantSorlinLayout.DESIGN_WIDTH), 1440);
  assert.equal(await h.page.title(), 'Brevant Sorlin');
  // The markup's references arrive as the characters they stand for.
  assert.equal(await h.text('#fileMeta'), 'WAV \u00b7 MP3 \u00b7 FLAC \u00b7 M4A \u00b7 AIFF');
  assert.deepEqual(await h.calls('sor_volume'), [[0.8]]);
});

test('layout scale follows the window, clamped to 0.5 .. 1.25', async () => {
  const cases = [[600, 400, '0.500', true], [1000, 700, '0.667', false], [1480, 1000, '1.000', false], [2000, 1400, '1.250', false]];
  const h = await openPage();
  for (const [width, height, scale, scrolls] of cases) {
    await h.page.setViewportSize({ width, height });
    await h.waitFor((s) => document.getElementById('stage').dataset.scale === s, scale);
    const box = await h.page.locator('#stage').boundingBox();
    assert.ok(Math.abs(box.width - 1440 * Number(scale)) < 1.5, `${width} x ${height}: stage ${box.width}`);
    const overflow = await h.page.evaluate(() => document.documentElement.scrollWidth > innerWidth || document.documentElement.scrollHeight > innerHeight);
    assert.equal(overflow, scrolls, `${width} x ${height} scrolls`);
  }
});

test('an empty library invites a file and opens the dialog from every trigger', async () => {
  const h = await openPage({ viewport: FULL });
  assert.equal(await h.state(), 'empty');
  assert.equal(await h.text('#trackTitle'), 'No track loaded');
  assert.equal(await h.text('#trackMeta'), 'Drop an audio file to start');
  assert.equal(await h.text('#fileName'), 'No file');
  assert.equal(await h.text('#analyzeLbl'), 'Analyze');
  assert.equal(await h.page.locator('#playBtn').isDisabled(), true);
  assert.equal(await h.page.locator('#analyzeBtn').isDisabled(), false);
  assert.equal(await h.page.locator('.score .prompt').isVisible(), true);
  assert.equal(await h.page.locator('.score .res').isVisible(), false);
  assert.equal(await h.text('#ctaHead'), 'Know where your track stands.');
  for (const id of ['cLoudness', 'cTruePeak', 'cDynamics', 'cLowEnd', 'cStereo', 'cSpectral']) {
    assert.equal(await h.cardStatus(id), '');
    assert.equal(await h.text(`#${id} .v`), '\u2014');
  }
  await h.shot('empty.png');

  await h.page.click('#analyzeBtn');
  await h.page.click('#disc');
  await h.page.click('#trackMid');
  await h.page.keyboard.press('Control+o');
  await settle(h.page);
  assert.equal((await h.calls('sor_open')).length, 4);
});

test('added files are analysed current first, then the rest; the list shows each score', async () => {
  const h = await openPage({ viewport: FULL });
  await h.pick([trackFixture('First Mix.wav', { lufs: -9 }), trackFixture('Second.flac', { lufs: -15, truePeakDb: -1.5 }, { format: 'FLAC', sampleRate: 96000 })]);
  await h.page.click('#analyzeBtn');
  await h.waitFor(() => window.__sorEngine.tracks.length === 2 && window.__sorEngine.tracks.every((t) => t.report));
  await settle(h.page);
  assert.deepEqual(await h.calls('sor_analyze'), [['t1'], ['t2']]);
  assert.equal(await h.state(), 'done');
  assert.equal(await h.text('#trackTitle'), 'First Mix');
  assert.equal(await h.attr('#trackTitle', 'title'), 'First Mix.wav');
  assert.equal(await h.text('#trackMeta'), '3:07 \u00b7 WAV \u00b7 44.1 kHz \u00b7 Stereo');
  assert.equal(await h.text('#analyzeLbl'), 'Analyze again');
  assert.equal(await h.page.locator('#playBtn').isDisabled(), false);
  assert.equal(await h.text('#ctaHead'), 'Your track is checked.');
  assert.equal(await h.text('#cLoudness .v'), M + '9.0 LUFS');
  assert.equal(await h.text('#cLoudness .v .u'), 'LUFS');
  assert.equal(await h.text('#cLoudness .d'), 'Loud master, platforms lower it 5.0 dB');
  assert.equal(await h.cardStatus('cLoudness'), 'good');
  assert.equal(await h.cardStatus('cTruePeak'), 'warn');
  assert.equal(await h.text('#cTruePeak .d'), 'Tight, may clip after encoding');
  assert.equal(await h.attr('#cDynamics .tx', 'title'), 'PLR 8.5 dB');
  await h.run(1200);
  assert.equal(await h.text('#scoreNum'), '88');
  assert.equal(await h.text('#scoreSay'), 'Almost ready to release');
  assert.equal(await h.page.evaluate(() => document.getElementById('scoreBar').style.width), '88%');
  assert.equal(await h.text('#tDur'), '3:07');
  await h.run(2000);
  const c = 2 * Math.PI * 242;
  const dash = await h.page.evaluate(() => document.getElementById('ringArc').style.strokeDasharray);
  assert.deepEqual(dash.split(/[ ,]+/).map(Number), [Number((c * 0.88).toFixed(1)), Math.round(c)], 'the ring settles at the score');
  await h.shot('report.png');

  await h.page.click('#trackMid');
  const items = h.page.locator('#trackList .ti');
  assert.equal(await items.count(), 2);
  assert.equal(await h.text('#trackCount'), '2 files');
  assert.equal(await items.nth(0).locator('.ts').textContent(), '88');
  assert.match(await items.nth(1).locator('.ts').textContent(), /^\d+$/);
  assert.equal(await items.nth(0).getAttribute('aria-selected'), 'true');
  assert.equal(await items.nth(1).locator('.tm').textContent(), '3:07 \u00b7 FLAC \u00b7 96 kHz \u00b7 Stereo');

  // Choosing the second track selects it and closes the menu; next/previous walk the list.
  await items.nth(1).click();
  await h.waitFor(() => document.getElementById('trackTitle').textContent === 'Second');
  assert.equal(await h.page.locator('#track').getAttribute('class'), 'track card');
  assert.equal(await h.page.locator('#nextTrack').isDisabled(), true);
  await h.page.click('#prevTrack');
  await h.waitFor(() => document.getElementById('trackTitle').textContent === 'First Mix');
  assert.deepEqual(await h.calls('sor_select'), [['t2'], ['t1']]);
});

test('analysing shows progress, busy controls and measuring cards', async () => {
  const h = await openPage({ viewport: FULL, native: { autoAnalyze: false } });
  await h.pick([trackFixture('Song in progress.wav')]);
  await h.page.click('#analyzeBtn');
  await h.waitFor(() => window.__fakeNative.running().length === 1);
  await h.fake(() => window.__fakeNative.progress('t1', 0.42, 'Measuring loudness'));
  await h.waitFor(() => document.getElementById('busyPct').textContent === '42%');
  assert.equal(await h.state(), 'analyzing');
  assert.equal(await h.text('#busyStage'), 'Measuring loudness');
  assert.equal(await h.text('#analyzeLbl'), 'Analyzing' + ELLIPSIS);
  assert.equal(await h.page.locator('#analyzeBtn').isDisabled(), true);
  assert.match(await h.attr('#analyzeBtn', 'class'), /\bbusy\b/);
  assert.match(await h.attr('#cLoudness', 'class'), /\bloading\b/);
  assert.equal(await h.text('#cStereo .d'), 'Measuring' + ELLIPSIS);
  await h.run(600);
  await h.shot('analysing.png');
  await h.page.click('#trackMid');
  assert.equal(await h.page.locator('#trackList .ti .ts').textContent(), ELLIPSIS);
  await h.page.keyboard.press('Escape');

  await h.fake(() => window.__fakeNative.finish('t1'));
  await h.waitFor(() => document.getElementById('app').dataset.state === 'done');
  assert.equal(await h.page.locator('#analyzeBtn').isDisabled(), false);
});

test('an unreadable file and a failed analysis show their sentences and lock what cannot work', async () => {
  const h = await openPage({
    viewport: FULL,
    native: {
      autoAnalyze: true,
      tracks: [
        { name: 'broken.wav', status: 'error', duration: null, sampleRate: null, channels: null, error: "Couldn't read this file. It may be damaged." },
        trackFixture('Good Song.wav', { lufs: -14, truePeakDb: -1.2 }),
        trackFixture('fails.mp3', {}, { failWith: 'The analysis stopped: the file ended early.', format: 'MP3' })
      ]
    }
  });
  await h.waitFor(() => window.__sorEngine.tracks.length === 3 && window.__sorEngine.tracks[1].report && window.__sorEngine.tracks[2].status === 'error');
  await settle(h.page);
  assert.equal(await h.state(), 'error');
  assert.equal(await h.text('#trackMeta'), 'Could not read this file');
  assert.equal(await h.text('#scoreSay'), "Couldn't read this file. It may be damaged.");
  assert.equal(await h.page.locator('#playBtn').isDisabled(), true);
  assert.equal(await h.page.locator('#analyzeBtn').isDisabled(), true);
  await h.page.click('#moreBtn');
  assert.equal(await h.page.locator('#miAnalyze').isDisabled(), true);
  assert.equal(await h.page.locator('#miReveal').isDisabled(), false);
  await h.page.keyboard.press('Escape');
  await h.page.locator('body').press('r');
  await settle(h.page);
  assert.deepEqual(await h.calls('sor_analyze'), [['t2'], ['t3']], 'the unreadable file is never analysed');

  await h.page.click('#trackMid');
  await h.page.waitForTimeout(350);
  await h.shot('track-menu-with-error.png');
  const items = h.page.locator('#trackList .ti');
  assert.equal(await items.nth(0).locator('.tm').textContent(), 'Could not read this file');
  assert.match(await items.nth(1).locator('.ts').textContent(), /^\d+$/);
  assert.equal(await items.nth(2).locator('.ts').textContent(), '');
  await items.nth(2).click();
  await h.waitFor(() => document.getElementById('trackTitle').textContent === 'fails');
  assert.equal(await h.text('#scoreSay'), 'The analysis stopped: the file ended early.');
  assert.equal(await h.text('#trackMeta'), '3:07 \u00b7 MP3 \u00b7 44.1 kHz \u00b7 Stereo');
  assert.equal(await h.page.locator('#playBtn').isDisabled(), false, 'a readable file still plays');
});

test('a hostile file name and error text stay text', async () => {
  const name = '<img src=x onerror="window.__pwned=1">&amp;<b>bold</b>.wav';
  const error = '<script>window.__pwned=2</script><img src=y onerror="window.__pwned=3">';
  const h = await openPage({ native: { tracks: [{ name, status: 'error', duration: null, error }] } });
  await h.waitFor(() => window.__sorEngine.tracks.length === 1);
  const title = name.slice(0, name.lastIndexOf('.'));
  assert.equal(await h.text('#trackTitle'), title);
  assert.equal(await h.text('#fileName'), name);
  assert.equal(await h.text('#scoreSay'), error);
  await h.page.click('#trackMid');
  assert.equal(await h.text('#trackList .ti .tn'), title);
  assert.equal(await h.attr('#trackList .ti .tr', 'aria-label'), 'Remove \u2068' + title + '\u2069');
  await h.page.waitForTimeout(100);
  const leaked = await h.page.evaluate(() => ({
    pwned: window.__pwned,
    injected: document.querySelectorAll('img[src="x"], img[src="y"], script:not([src])').length,
    elementsInText: document.querySelectorAll('#trackTitle :not(bdi.name), #fileName :not(bdi.name), #scoreSay *, '
      + '#trackList .tn :not(bdi.name), #trackList .tm *, bdi.name *').length
  }));
  assert.deepEqual(leaked, { pwned: undefined, injected: 0, elementsInText: 0 });
});

test('keys: play, modes, seeking, analyse again, escape, and none inside menus', async () => {
  const h = await openPage({ native: { tracks: [trackFixture('Keys.wav', { lufs: -9 })] } });
  await h.waitFor(() => window.__sorEngine.current && window.__sorEngine.current.report);
  await settle(h.page);
  const body = h.page.locator('body');

  await body.press(' ');
  await h.waitFor(() => document.getElementById('playBtn').classList.contains('playing'));
  assert.equal(await h.attr('#playBtn', 'aria-label'), 'Pause');
  await body.press(' ');
  await h.waitFor(() => !document.getElementById('playBtn').classList.contains('playing'));
  assert.deepEqual(await h.calls('sor_play'), [[true], [false]]);

  await body.press('b');
  assert.equal(await h.text('#toast'), `Checked: played the way streaming services would play it (${M}5.0 dB)`);
  assert.deepEqual((await h.calls('sor_gain')).at(-1), [-5]);
  assert.match(await h.attr('#modeSeg [data-mode="checked"]', 'class'), /\bactive\b/);
  assert.equal(await h.attr('#abBtn [data-half="b"]', 'class'), 'on');
  const gains = (await h.calls('sor_gain')).length;
  await body.press('b');
  assert.equal((await h.calls('sor_gain')).length, gains, 'choosing the active mode does nothing');
  await body.press('a');
  assert.deepEqual((await h.calls('sor_gain')).at(-1), [0]);
  await h.page.click('#abBtn');
  assert.deepEqual((await h.calls('sor_gain')).at(-1), [-5]);
  await h.page.click('#modeSeg [data-mode="original"]');
  assert.deepEqual((await h.calls('sor_gain')).at(-1), [0]);

  await h.page.evaluate(() => document.activeElement && document.activeElement.blur());
  await body.press('ArrowRight');
  await body.press('ArrowRight');
  await body.press('ArrowLeft');
  assert.deepEqual(await h.calls('sor_seek'), [[5], [10], [5]]);
  await h.page.focus('#wvArea');
  await h.page.keyboard.press('ArrowRight');
  assert.deepEqual((await h.calls('sor_seek')).at(-1), [10]);

  await body.press('r');
  await h.waitFor(() => window.__fakeNative.callsOf('sor_analyze').length === 2);

  await h.page.click('#gearBtn');
  assert.match(await h.attr('#settings', 'class'), /\bopen\b/);
  await h.page.focus('#targets button');
  await h.page.keyboard.press('b');
  await h.page.keyboard.press('a');
  assert.match(await h.attr('#modeSeg [data-mode="original"]', 'class'), /\bactive\b/, 'keys inside the settings are ignored');
  await h.page.keyboard.press('Escape');
  assert.doesNotMatch(await h.attr('#settings', 'class'), /\bopen\b/);
  await h.page.click('#moreBtn');
  await h.page.click('#gearBtn');
  assert.doesNotMatch(await h.attr('#fileMenu', 'class'), /\bopen\b/, 'opening one closes the others');
  await h.page.click('#cDynamics');
  assert.doesNotMatch(await h.attr('#settings', 'class'), /\bopen\b/, 'a click elsewhere closes all');
});

// A menu fades out after it closes; meanwhile it must not take the clicks meant for what lies under it.
test('menus still fading out let clicks through to what lies under them', async () => {
  const h = await openPage({ native: { tracks: [trackFixture('A.wav'), trackFixture('B.wav')] } });
  await h.waitFor(() => window.__sorEngine.tracks.every((t) => t.report));
  // A closing menu takes a minute to fade out.
  await h.page.addStyleTag({ content: '.track:not(.open) .pop, .pop:not(.track .pop):not(.open) { transition-duration: 60s !important; transition-delay: 0s !important; }' });
  for (const [button, menu] of [['#trackMid', '#trackMenu'], ['#moreBtn', '#fileMenu'], ['#gearBtn', '#settings']]) {
    await h.page.click(button);
    // Read back, so that the open menu has been styled before it closes: that starts its fade.
    assert.equal(await h.page.evaluate((sel) => getComputedStyle(document.querySelector(sel)).visibility, menu), 'visible', menu + ' opened');
    await h.page.keyboard.press('Escape');
    const seen = await h.page.evaluate((sel) => {
      const m = document.querySelector(sel);
      const r = m.getBoundingClientRect();
      const hit = document.elementFromPoint(r.x + r.width / 2, r.y + r.height / 2);
      return { open: m.closest('.open') !== null, fading: getComputedStyle(m).visibility === 'visible', catches: m.contains(hit) };
    }, menu);
    assert.deepEqual(seen, { open: false, fading: true, catches: false }, menu);
  }
});

test('pointer seeking on the waveform', async () => {
  const h = await openPage({ native: { tracks: [trackFixture('Seek.wav', {}, { duration: 200 })] } });
  await h.waitFor(() => window.__sorEngine.current && window.__sorEngine.current.report);
  const box = await h.page.locator('#wave').boundingBox();
  await h.page.mouse.click(box.x + box.width / 4, box.y + box.height / 2);
  const seeks = await h.calls('sor_seek');
  assert.equal(seeks.length, 1);
  assert.ok(Math.abs(seeks[0][0] - 50) < 1, `seek ${seeks[0][0]}`);
  await h.waitFor(() => document.getElementById('tNow').textContent === '0:50');
});

test('switching the target re-judges loudness, list scores and the Checked gain at once', async () => {
  const h = await openPage({ native: { tracks: [trackFixture('A.wav', { lufs: -9 }), trackFixture('B.wav', { lufs: -23, truePeakDb: -6 })] } });
  await h.waitFor(() => window.__sorEngine.tracks.every((t) => t.report));
  await settle(h.page);
  await h.page.locator('body').press('b');
  await h.page.click('#trackMid');
  const before = await h.page.locator('#trackList .ts').allTextContents();
  await h.page.keyboard.press('Escape');

  await h.page.click('#gearBtn');
  const labels = await h.page.locator('#targets button').allTextContents();
  assert.deepEqual(labels, ['Streaming' + M + '14 LUFS', 'Apple Music' + M + '16 LUFS', 'Broadcast' + M + '23 LUFS']);
  assert.equal(await h.attr('#targets button.active', 'data-target'), 'streaming');
  assert.equal(await h.attr('#targets [data-target="apple"]', 'title'), 'Sound Check');
  await h.page.click('#targets [data-target="broadcast"]');
  assert.equal(await h.attr('#targets button.active', 'data-target'), 'broadcast');
  assert.equal(await h.text('#cLoudness .d'), 'Very loud, 14.0 dB gets turned down');
  assert.equal(await h.cardStatus('cLoudness'), 'warn');
  assert.deepEqual((await h.calls('sor_gain')).at(-1), [-14]);
  assert.equal(await h.page.evaluate(() => localStorage.getItem('brevant-sorlin.target')), '"broadcast"');
  await h.page.click('#cDynamics');
  await h.page.click('#trackMid');
  const afterScores = await h.page.locator('#trackList .ts').allTextContents();
  assert.notDeepEqual(afterScores, before);
  await h.page.keyboard.press('Escape');
  await h.page.locator('body').press('a');
  await h.page.locator('body').press('b');
  assert.equal(await h.text('#toast'), `Checked: played the way Broadcast would play it (${M}14.0 dB)`);
});

test('toasts hide 2800 ms after the latest message', async () => {
  const h = await openPage();
  const body = h.page.locator('body');
  await body.press('b');
  assert.equal(await h.text('#toast'), 'Analyze the track first, Checked plays it at the platform level.');
  assert.match(await h.attr('#toast', 'class'), /\bshow\b/);
  assert.deepEqual((await h.calls('sor_gain')).at(-1), [0]);
  await h.page.clock.runFor(2000);
  await body.press('a');
  await body.press('b');
  await h.page.clock.runFor(2799);
  assert.match(await h.attr('#toast', 'class'), /\bshow\b/, 'a new message restarts the time');
  await h.page.clock.runFor(2);
  assert.doesNotMatch(await h.attr('#toast', 'class'), /\bshow\b/);
  await h.fake(() => window.__fakeNative.emit('sor_error', 'Skipped files that are not audio.'));
  await h.waitFor(() => document.getElementById('toast').textContent === 'Skipped files that are not audio.');
});

test('preferences survive a reload; missing, malformed or ill-typed ones give the defaults', async () => {
  const h = await openPage();
  await h.page.locator('#vol').fill('35');
  assert.equal(await h.page.evaluate(() => localStorage.getItem('brevant-sorlin.volume')), '35');
  assert.deepEqual((await h.calls('sor_volume')).at(-1), [0.35]);
  await h.page.click('#gearBtn');
  await h.page.click('#targets [data-target="apple"]');

  await h.page.reload();
  await h.waitFor(() => window.__fakeNative.calls.some((c) => c.name === 'sor_getState'));
  assert.equal(await h.page.locator('#vol').inputValue(), '35');
  assert.equal(await h.page.evaluate(() => document.getElementById('vol').style.getPropertyValue('--p')), '35%');
  assert.deepEqual(await h.calls('sor_volume'), [[0.35]]);
  assert.equal(await h.attr('#targets button.active', 'data-target'), 'apple');

  for (const [target, volume] of [['"legacy"', 'NaN'], ['7', '"50"'], ['not json', '{}'], [null, null]]) {
    await h.page.evaluate(([t, v]) => {
      if (t === null) localStorage.removeItem('brevant-sorlin.target'); else localStorage.setItem('brevant-sorlin.target', t);
      if (v === null) localStorage.removeItem('brevant-sorlin.volume'); else localStorage.setItem('brevant-sorlin.volume', v);
    }, [target, volume]);
    await h.page.reload();
    await h.waitFor(() => window.__fakeNative.calls.some((c) => c.name === 'sor_getState'));
    assert.equal(await h.page.locator('#vol').inputValue(), '80', `volume from ${volume}`);
    assert.deepEqual(await h.calls('sor_volume'), [[0.8]]);
    assert.equal(await h.attr('#targets button.active', 'data-target'), 'streaming', `target from ${target}`);
  }
});

test('after a reload, tracks native calls analysed come back without reports and are analysed again', async () => {
  const h = await openPage({ native: { tracks: [trackFixture('Reloaded.wav', {}, { status: 'analyzed' }), trackFixture('Other.wav', {}, { status: 'analyzed' })] } });
  await h.waitFor(() => window.__sorEngine.tracks.length === 2 && window.__sorEngine.tracks.every((t) => t.report));
  assert.deepEqual(await h.calls('sor_analyze'), [['t1'], ['t2']]);
  assert.equal(await h.state(), 'done');
});

test('removing tracks from the menus', async () => {
  const h = await openPage({ native: { tracks: [trackFixture('One.wav'), trackFixture('Two.wav'), trackFixture('Three.wav')] } });
  await h.waitFor(() => window.__sorEngine.tracks.every((t) => t.report));
  await h.page.click('#trackMid');
  await h.page.click('#trackList .ti:nth-child(2) .tr');
  await h.waitFor(() => document.querySelectorAll('#trackList .ti').length === 2);
  assert.match(await h.attr('#track', 'class'), /\bopen\b/, 'the menu stays open');
  await h.page.keyboard.press('Escape');
  await h.page.click('#moreBtn');
  await h.page.click('#miRemove');
  await h.waitFor(() => window.__sorEngine.tracks.length === 1);
  assert.deepEqual(await h.calls('sor_remove'), [['t2'], ['t1']]);
  assert.equal(await h.text('#trackTitle'), 'Three');
  await h.page.click('#moreBtn');
  await h.page.click('#miReveal');
  assert.deepEqual(await h.calls('sor_reveal'), [['t3']]);
  await h.page.click('#moreBtn');
  await h.page.click('#miRemove');
  await h.waitFor(() => document.getElementById('app').dataset.state === 'empty');
  assert.equal(await h.text('#trackCount'), '');
});

test('a drop never navigates; the overlay follows page drags and native drag events', async () => {
  const h = await openPage();
  const url = h.page.url();
  const result = await h.page.evaluate(() => {
    const dt = new DataTransfer();
    dt.items.add(new File(['RIFF'], 'dropped.wav', { type: 'audio/wav' }));
    const fire = (type, target) => {
      const ev = new DragEvent(type, { dataTransfer: dt, bubbles: true, cancelable: true });
      target.dispatchEvent(ev);
      return ev.defaultPrevented;
    };
    const card = document.getElementById('cLoudness');
    const seen = {};
    seen.enter = fire('dragenter', document.body);
    fire('dragenter', card);
    fire('dragleave', document.body);
    seen.overlayWhileInside = document.getElementById('app').classList.contains('dragging');
    seen.over = fire('dragover', card);
    seen.drop = fire('drop', card);
    seen.overlayAfterDrop = document.getElementById('app').classList.contains('dragging');
    return seen;
  });
  assert.deepEqual(result, { enter: true, overlayWhileInside: true, over: true, drop: true, overlayAfterDrop: false });
  assert.equal(h.page.url(), url);
  assert.deepEqual(await h.calls('sor_open'), [], 'the native side takes dropped files itself');

  await h.fake(() => window.__fakeNative.emit('sor_drag', true));
  await h.waitFor(() => document.getElementById('app').classList.contains('dragging'));
  await h.fake((report) => window.__fakeNative.drop([{ name: 'Dropped.wav', report }]), makeReport());
  await h.waitFor(() => !document.getElementById('app').classList.contains('dragging') && window.__sorEngine.tracks.length === 1);
});

test('outside links go to the native side, which opens only the maker\'s site', async () => {
  const h = await openPage();
  const url = h.page.url();
  await h.page.click('.cta');
  await h.page.click('.brand');
  assert.deepEqual(await h.calls('sor_openUrl'), [['https://brevant.example/master'], ['https://brevant.example/']]);
  assert.equal(h.page.url(), url);
  assert.equal(h.context.pages().length, 1);
});

test('a silent file and no audio output', async () => {
  const h = await openPage({ native: { audio: false, tracks: [{ name: 'quiet.wav', report: silentReport() }] } });
  await h.waitFor(() => window.__sorEngine.current && window.__sorEngine.current.report);
  await settle(h.page);
  assert.equal(await h.text('#scoreNum'), '\u2014');
  assert.equal(await h.text('#scoreSay'), 'No audio signal in this file');
  assert.equal(await h.text('#ctaHead'), 'Know where your track stands.');
  assert.equal(await h.cardStatus('cStereo'), 'na');
  await h.page.click('#playBtn');
  await h.waitFor(() => document.getElementById('toast').textContent.startsWith('No audio output found'));
});

test('reduced motion stops the wordmark and the call to action; the dark background', async () => {
  const h = await openPage({ contextOptions: { reducedMotion: 'reduce' }, query: '?bg=dark' });
  const anims = await h.page.evaluate(() => ({
    wordmark: getComputedStyle(document.querySelector('.fbrand b')).animationName,
    rim: getComputedStyle(document.querySelector('.cta'), '::before').animationName,
    sweep: getComputedStyle(document.querySelector('.cta .sweep')).animationName,
    bg: getComputedStyle(document.body).backgroundColor
  }));
  assert.deepEqual(anims, { wordmark: 'none', rim: 'none', sweep: 'none', bg: 'rgb(28, 28, 33)' });
  const moving = await openPage({ contextOptions: { reducedMotion: 'no-preference' } });
  assert.equal(await moving.page.evaluate(() => getComputedStyle(document.querySelector('.fbrand b')).animationName), 'drift');
});

test('file names show as they are, isolated: a right-to-left override stays inside the name', async () => {
  // Reads "Night drive evaw.3pm": the override turns the rest of the name around on screen.
  const name = 'Night drive \u202E3pm.evaw.wav';
  const h = await openPage({ native: { tracks: [{ name }] } });
  await h.waitFor(() => window.__sorEngine.tracks.length === 1);
  await h.page.click('#trackMid');
  const shown = await h.page.evaluate(() => ['#trackTitle', '#fileName', '#trackList .ti .tn'].map((sel) => {
    const box = document.querySelector(sel);
    const bdi = box.querySelector('bdi.name');
    return { text: box.textContent, isolated: !!bdi && getComputedStyle(bdi).unicodeBidi === 'isolate' && bdi.textContent === box.textContent };
  }));
  const title = name.slice(0, name.lastIndexOf('.'));
  assert.deepEqual(shown, [{ text: title, isolated: true }, { text: name, isolated: true }, { text: title, isolated: true }]);
  assert.equal(await h.attr('#trackList .ti .tr', 'aria-label'), 'Remove \u2068' + title + '\u2069');
});

// The card graphs that carry numbers, read from the 2D context's calls (the recorder keys canvases
// by id: the cards' graph canvases get one here, named after their card).
async function cardGraphs(h) {
  await h.page.evaluate(() => {
    for (const card of document.querySelectorAll('.card.m')) card.querySelector('.viz canvas').id = card.id + 'Graph';
  });
}

/** Every card graph and the waveform drawn once more (a layout scale change redraws them all):
    the calls of each canvas's last drawing (each drawing starts by clearing its canvas). */
async function redrawnGraphs(h) {
  const ids = ['cLoudnessGraph', 'cTruePeakGraph', 'cDynamicsGraph', 'cLowEndGraph', 'cStereoGraph', 'cSpectralGraph', 'wave'];
  await h.page.evaluate(() => window.__canvasRecorder.clear());
  const size = h.page.viewportSize();
  await h.page.setViewportSize({ width: size.width + 240, height: size.height + 160 });
  await h.waitFor((keys) => keys.every((id) => window.__canvasRecorder.peek(id).some((c) => c.op === 'clearRect')), ids);
  await h.run(50);
  await settle(h.page);
  const calls = {};
  for (const id of ids) {
    const all = await takeCanvas(h.page, id);
    calls[id] = all.slice(all.map((c) => c.op).lastIndexOf('clearRect'));
  }
  return calls;
}

// Colours as the 2D context reports them back (rgba with spaces, opaque ones as #rrggbb).
const EMPTY = 'rgba(44, 58, 51, 0.08)';
const VIOLET = '#8f66f7', OK = '#2fb574', LILAC = '#c9b6ff';

test('canvas: without a report every graph is its placeholder', async () => {
  const h = await openPage({ initScripts: [canvasRecorderScript()] });
  await cardGraphs(h);
  const g = await redrawnGraphs(h);

  const placeholderBars = (calls) => fillsOf(calls).filter((f) => f.style.fillStyle === EMPTY).length;
  assert.equal(placeholderBars(g.cLoudnessGraph), 17, 'loudness: 17 grey bars');
  assert.equal(placeholderBars(g.cDynamicsGraph), 22, 'dynamics: 22 grey bars');
  assert.deepEqual(textsOf(g.cLoudnessGraph), [], 'no loudness scale without a loudness');
  for (const id of ['cLowEndGraph', 'cSpectralGraph']) {
    const curves = strokesOf(g[id]).filter((s) => s.style.strokeStyle === 'rgba(44, 58, 51, 0.18)');
    assert.equal(curves.length, 1, id + ': the grey placeholder curve');
    assert.equal(curves[0].points.length, 31, id + ': of 31 points');
  }
  assert.equal(fillsOf(g.cTruePeakGraph).length, 1, 'true peak: the empty track only, no fill and no knob');
  assert.deepEqual(textsOf(g.cTruePeakGraph).map((t) => t.text), [M + '12', M + '6', '0']);
  const waveBars = fillsOf(g.wave);
  assert.ok(waveBars.length > 0 && waveBars.every((f) => f.style.fillStyle === 'rgba(44, 58, 51, 0.14)'), 'a flat grey waveform');
});

test('canvas: the true-peak knob stays on its track; the loudness bins centre on the integrated loudness', async () => {
  const h = await openPage({ initScripts: [canvasRecorderScript()] });
  await cardGraphs(h);
  await h.pick([trackFixture('Hot.wav', { lufs: -9.4, truePeakDb: 2.5 }), trackFixture('Quiet.wav', { lufs: -30, truePeakDb: -20 })]);
  await h.page.click('#analyzeBtn');
  await h.waitFor(() => window.__sorEngine.tracks.length === 2 && window.__sorEngine.tracks.every((t) => t.report));
  await settle(h.page);

  const knobOf = (calls) => {
    const arcs = fillsOf(calls).filter((f) => f.segments.some((s) => s.op === 'arc'));
    assert.equal(arcs.length, 1, 'one knob');
    return arcs[0].segments.find((s) => s.op === 'arc').args;
  };
  const trackEnds = (calls) => {
    const track = fillsOf(calls)[0].points.map((p) => p[0]);
    return [Math.min(...track), Math.max(...track)];
  };

  let g = await redrawnGraphs(h);
  const [x0, x1] = trackEnds(g.cTruePeakGraph);
  let knob = knobOf(g.cTruePeakGraph);
  assert.equal(knob[0], x1, 'above 0 dBTP: the knob at the right end of the track');
  assert.equal(knob[2], 7);

  // -9.4 LUFS: 17 bins from -21 (round half up, minus 12) to -4; the bin -10 .. -9 is violet,
  // the ones below green, the ones above lilac.
  assert.deepEqual(textsOf(g.cLoudnessGraph).map((t) => t.text), [M + '21', 'LUFS', M + '4']);
  const bars = fillsOf(g.cLoudnessGraph);
  assert.equal(bars.length, 17);
  const colours = bars.map((b) => b.style.fillStyle);
  assert.deepEqual(colours, [...Array(11).fill(OK), VIOLET, ...Array(5).fill(LILAC)]);
  const left = bars.map((b) => Math.min(...b.points.map((p) => p[0])));
  const binWidth = left[1] - left[0];
  assert.ok(Math.abs(left[11] - (11 * binWidth + 1.5)) < 1e-6, 'the violet bar stands in the twelfth bin');

  // Below -12 dBTP the knob stops at the start of the track (plus its radius' margin), not before.
  await h.page.click('#nextTrack');
  await h.waitFor(() => document.getElementById('trackTitle').textContent === 'Quiet');
  g = await redrawnGraphs(h);
  knob = knobOf(g.cTruePeakGraph);
  assert.equal(knob[0], trackEnds(g.cTruePeakGraph)[0] + 6, 'below -12 dBTP: the knob at the left end');
});

// The globe's drawings, counted by its first layer (each drawing starts with it). A plant makes
// the next globe drawing throw, as a 2D context does on an image it cannot use.
const THROWING_GLOBE = `(() => {
  const drawImage = CanvasRenderingContext2D.prototype.drawImage;
  window.__globe = { drawn: 0, throwNext: false };
  CanvasRenderingContext2D.prototype.drawImage = function (...args) {
    if (this.canvas.id === 'globe') {
      if (window.__globe.throwNext) {
        window.__globe.throwNext = false;
        throw new DOMException('planted: the globe cannot be drawn', 'InvalidStateError');
      }
      if (args[0].width === this.canvas.width) window.__globe.drawn += 0.5;
    }
    return drawImage.apply(this, args);
  };
})();`;

async function globeDrawings(h, ms) {
  const before = await h.page.evaluate(() => window.__globe.drawn);
  await h.run(ms);
  return (await h.page.evaluate(() => window.__globe.drawn)) - before;
}

test('frame loop: a globe drawing that throws is skipped and the next frames are drawn', async () => {
  const h = await openPage({ native: { tracks: [trackFixture('Night drive.wav')] }, initScripts: [THROWING_GLOBE] });
  await h.waitFor(() => window.__sorEngine.current && window.__sorEngine.current.report);
  await h.run(3000);
  assert.ok(await globeDrawings(h, 1000) > 0, 'the globe turns');
  await h.page.evaluate(() => { window.__globe.throwNext = true; });
  // The page's clock hands the frame's exception on once it has run all that was due.
  await assert.rejects(h.run(200), /planted/);
  assert.equal(await h.page.evaluate(() => window.__globe.throwNext), false, 'the planted drawing ran');
  assert.ok(await globeDrawings(h, 1000) > 0, 'the globe is drawn again');
  await h.page.click('#playBtn');
  await settle(h.page);
  await h.run(100);
  const now = await h.text('#tNow');
  await h.run(2000);
  assert.notEqual(await h.text('#tNow'), now, 'the playing time still moves');
});

// Each frame is repainted in software: the loop draws when something it shows has changed.
test('frame loop: the idle globe is drawn as its front moves 2 px, faster while playing; nothing while hidden', async () => {
  const h = await openPage({ native: { tracks: [trackFixture('Night drive.wav')] }, initScripts: [THROWING_GLOBE] });
  await h.waitFor(() => window.__sorEngine.current && window.__sorEngine.current.report);
  await h.run(3000);
  // 0.35 x 0.55 rad/s at a 224 px radius: 43 px/s, so about 21.6 drawings a second.
  const idle = await globeDrawings(h, 5000);
  assert.ok(idle >= 5 * 17 && idle <= 5 * 25, `idle: ${idle} drawings in 5 s`);

  const setHidden = (hidden) => h.page.evaluate((v) => {
    Object.defineProperty(document, 'hidden', { configurable: true, get: () => v });
    Object.defineProperty(document, 'visibilityState', { configurable: true, get: () => (v ? 'hidden' : 'visible') });
    document.dispatchEvent(new Event('visibilitychange'));
  }, hidden);
  await setHidden(true);
  await h.run(100);
  assert.equal(await globeDrawings(h, 3000), 0, 'hidden: nothing drawn');
  await setHidden(false);
  assert.ok(await globeDrawings(h, 1000) >= 15, 'shown again: the globe turns again');

  // Playing, the time, waveform and globe follow the native side's 30 reports a second.
  await h.page.click('#playBtn');
  await settle(h.page);
  await h.run(500);
  const playing = await globeDrawings(h, 2000);
  assert.ok(playing >= 2 * 27 && playing <= 2 * 32, `playing: ${playing} drawings in 2 s`);
});

// A display that falls behind, as a software repaint does: the frames asked for while one is
// painted run together, with one timestamp, every fourth refresh.
const SLOW_DISPLAY = `(() => {
  let waiting = [];
  window.requestAnimationFrame = (cb) => {
    if (waiting.length === 0) {
      setTimeout(() => {
        const run = waiting;
        waiting = [];
        const now = performance.now();
        for (const f of run) f(now);
      }, 64);
    }
    waiting.push(cb);
    return waiting.length;
  };
})();`;

test('frame loop: on a display that falls behind, the globe and the footer decorations never change in one frame', async () => {
  const h = await openPage({ native: { tracks: [trackFixture('Night drive.wav')] }, contextOptions: { reducedMotion: 'no-preference' },
    initScripts: [SLOW_DISPLAY, decorationMovesScript] });
  await h.waitFor(() => window.__sorEngine.current && window.__sorEngine.current.report);
  await h.run(4000);
  await h.page.evaluate(() => { window.__decorationMoves.length = 0; window.__framesDrawn.length = 0; });
  await h.run(4000);
  const moves = await h.page.evaluate(() => window.__decorationMoves);
  const drawn = await h.page.evaluate(() => window.__framesDrawn);
  const globeFrames = new Set(drawn.filter((f) => f.canvases.includes('globe')).map((f) => f.frame));
  const moveFrames = new Set(moves.map((m) => m.frame));
  const together = [...moveFrames].filter((f) => globeFrames.has(f));
  assert.deepEqual(together, [], `frames with both: ${together.length} of ${globeFrames.size} globe frames`);
  // Both still move, each in about every other of the 62 frames the display shows.
  assert.ok(globeFrames.size >= 20, `globe frames: ${globeFrames.size}`);
  assert.ok(moveFrames.size >= 20, `decoration frames: ${moveFrames.size}`);
  assert.deepEqual([...new Set(moves.map((m) => m.name))].sort(), ['drift', 'orbit', 'sweep']);
});

// The orb's blurs are drawn into canvases of their own (a blur the browser draws is drawn again
// in every globe frame): each is counted by the pixels it puts back after blurring.
const ORB_BLURS = `(() => {
  const put = CanvasRenderingContext2D.prototype.putImageData;
  window.__blurs = { halo: 0, glow: 0 };
  CanvasRenderingContext2D.prototype.putImageData = function (...args) {
    if (this.canvas.className === 'halo-shade') window.__blurs.halo++;
    if (this.canvas.className === 'ring-glow') window.__blurs.glow++;
    return put.apply(this, args);
  };
})();`;

test('orb: halo and ring glow are blurred once per scale and arc, and the globe holds the pixels it shows', async () => {
  const h = await openPage({ initScripts: [ORB_BLURS, THROWING_GLOBE] });
  await h.pick([trackFixture('Hot.wav', { lufs: -9.4, truePeakDb: 2.5 }), trackFixture('Quiet.wav', { lufs: -30, truePeakDb: -20 })]);
  await h.page.click('#analyzeBtn');
  await h.waitFor(() => window.__sorEngine.tracks.length === 2 && window.__sorEngine.tracks.every((t) => t.report));
  await settle(h.page);
  await h.run(4000);
  const look = () => h.page.evaluate(() => ({
    haloFilter: getComputedStyle(document.querySelector('.orb .halo')).filter,
    arcFilter: getComputedStyle(document.getElementById('ringArc')).filter,
    glowShown: document.querySelector('.ring-glow') ? document.querySelector('.ring-glow').style.opacity : null,
    globe: document.getElementById('globe').width,
    shown: Math.round(document.getElementById('disc').offsetWidth * Number(document.getElementById('stage').dataset.scale)),
    blurs: Object.assign({}, window.__blurs)
  }));
  let seen = await look();
  assert.equal(seen.haloFilter, 'none', 'the halo is not blurred by the browser');
  assert.equal(seen.arcFilter, 'none', 'the ring is not filtered by the browser');
  assert.equal(seen.glowShown, '1', 'the glow shows with the arc');
  assert.equal(seen.globe, seen.shown, 'the globe canvas has the pixels of the disc on screen');
  assert.equal(seen.blurs.halo, 1, 'the halo blurred once');
  assert.ok(seen.blurs.glow >= 1, 'the glow drawn as the arc grew');

  // Idle, the globe turns and nothing is blurred again.
  assert.ok(await globeDrawings(h, 3000) > 40, 'the globe turns');
  assert.deepEqual((await look()).blurs, seen.blurs, 'idle frames blur nothing');

  // Another score moves the arc: its glow follows, then rests again.
  const score = await h.text('#scoreNum');
  await h.page.click('#nextTrack');
  await settle(h.page);
  await h.run(4000);
  assert.notEqual(await h.text('#scoreNum'), score, 'the other track scores otherwise');
  const moved = await look();
  assert.ok(moved.blurs.glow > seen.blurs.glow, 'the glow follows the arc');
  await h.run(3000);
  assert.deepEqual((await look()).blurs, moved.blurs, 'a resting arc is not blurred again');

  // A new scale: each blur drawn once more for it, the globe sized to the disc again.
  await h.page.setViewportSize(FULL);
  await h.waitFor(() => document.getElementById('stage').dataset.scale === '1.000');
  await h.run(500);
  seen = await look();
  assert.equal(seen.globe, seen.shown, 'the globe canvas follows the scale');
  assert.deepEqual(seen.blurs, { halo: moved.blurs.halo + 1, glow: moved.blurs.glow + 1 }, 'one blur each for the new scale');
});

// The blurred outer shadows of the disc, the cards beside it and the footer are drawn once, into
// canvases of their own, and must look as the browser draws the stylesheet's shadows.
test('the disc\'s, the cards\' and the footer\'s blurred shadows are drawn once, into canvases that look as the browser draws them', async () => {
  const boxes = '.disc, .track, .source, .card.m, .foot, .cta';
  const native = { tracks: [trackFixture('Night drive.wav')] };
  const h = await openPage({ viewport: FULL, native, initScripts: [SHADOW_FILLS] });
  await h.waitFor(() => window.__sorEngine.current && window.__sorEngine.current.report);
  await h.run(500);
  await assertDrawnOnce(h.page, boxes, 11, () => h.run(3000));
  // A hovered card rises over its neighbours, and its shadow with it.
  await assertRisesWithCard(h.page, '.card.m', 3);

  // As the browser draws them, at full size and at a smaller scale.
  await assertLooksAsDrawn(h.page, '.disc', 0, 80, 'the disc');
  await assertLooksAsDrawn(h.page, '.card.m', 3, 80, 'a card beside it');
  const h2 = await openPage({ native });
  await h2.waitFor(() => window.__sorEngine.current && window.__sorEngine.current.report);
  await h2.run(500);
  await assertLooksAsDrawn(h2.page, '.card.m', 0, 40, 'a card at half scale');
});

test('the surface\'s glows, painted as tiles, look as the plain gradients', async () => {
  const design = 'radial-gradient(600px 420px at 50% 48%, rgba(255,255,255,.55), rgba(255,255,255,0) 70%), '
    + 'radial-gradient(520px 380px at 6% 92%, rgba(47,181,116,.07), rgba(47,181,116,0) 70%), '
    + 'radial-gradient(520px 380px at 94% 92%, rgba(157,94,255,.08), rgba(157,94,255,0) 70%), '
    + 'linear-gradient(180deg, #f1eee8, #ece8e1 55%, #e6e1d9)';
  await assertGroundAsDesigned((viewport) => openPage({ viewport }), [FULL, SMALL], '.app', design);
});

test('every text names the Linux stand-in of its system font, which both engines draw', async () => {
  const h = await openPage({ native: { tracks: [trackFixture('Night drive.wav')] } });
  await h.page.click('#gearBtn');
  assert.deepEqual(await textWithoutStandIn(h.page), []);
  // The stand-ins are installed: text in them measures unlike the fallback behind them.
  const installed = await h.page.evaluate((s) => {
    const ctx = document.createElement('canvas').getContext('2d');
    const width = (font) => { ctx.font = font; return ctx.measureText('Phase issues 0123456789').width; };
    return [width('16px "' + s.sans + '", serif') !== width('16px serif'),
      width('16px "' + s.mono + '", serif') !== width('16px serif')];
  }, STAND_INS);
  assert.deepEqual(installed, [true, true]);
});

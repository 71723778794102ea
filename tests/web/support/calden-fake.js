'use strict';
/*
 * The loudness meter's native side, faked for the Calden page's tests.
 *
 * - fixtureFrame(overrides), fixtureState(ui): a bc_frame / bc_state object as the plug-in sends
 *   it (every key, in the plug-in's order); fixtureHistory(n): n history points; streamFrame(t),
 *   fixtureStream(seconds): lively frames as while a song plays, for screenshots and the benchmark.
 * - caldenFakeScript(config): an init script for Playwright (page.addInitScript({ content })) that
 *   installs a JUCE bridge (fake-juce.js) answering bc_getState, bc_set, bc_reset and bc_openUrl
 *   like the editor, and window.__caldenFake to steer it: calls, callsOf(name), state, frame(f),
 *   stateEvent(), stream({ hz, frames, loop }) (frames on the page's timers), stop().
 *   config: { ui (settings the plug-in restores), playing, answerState (false: bc_getState never
 *   answers) }.
 * - loadCaldenBridge({ withBackend }): ui/native-engine.js in node:vm (vm-bridge.js).
 */

const path = require('node:path');
const { fakeJuceScript } = require('./fake-juce.js');
const { loadInVm } = require('./vm-bridge.js');

const UI = path.resolve(__dirname, '../../../web/calden/ui');
const SITE = 'https://brevant.example';
const DEFAULT_UI = { target: 'streaming', view: 'spectrum', hold: true, average: true, range: 'full', resolution: 'oct3', slope: 0, autoReset: true };

/* A flat-ish music spectrum: pink tilt, a low-end bump and a gentle roll-off, in dB. */
function musicLevel(f, t) {
  const octaves = Math.log2(f / 1000);
  const low = 9 * Math.exp(-Math.pow(Math.log2(f / 70), 2) / 1.2);
  const air = f > 12000 ? -10 * Math.log2(f / 12000) : 0;
  const motion = 2.5 * Math.sin(t * 2.1 + octaves * 1.7) + 1.2 * Math.sin(t * 5.3 + octaves * 4.1);
  return -34 - 3.2 * octaves + low + air + motion;
}

function frequencies() {
  const freq = [];
  for (let i = 0; i < 320; i++) freq.push(Math.fround(20 * Math.pow(1000, i / 319)));
  return freq;
}
const FREQ = frequencies();
const BAND_FC = Array.from({ length: 31 }, (_, b) => 1000 * Math.pow(2, (b - 17) / 3));
const round = (v, d) => Math.round(v * 10 ** d) / 10 ** d;

/** A frame with every key the plug-in sends; overrides replace keys (undefined removes one). */
function fixtureFrame(overrides = {}) {
  const frame = {
    spec: FREQ.map((f) => round(musicLevel(f, 0), 1)),
    avg: FREQ.map((f) => round(musicLevel(f, 1), 1)),
    bands: BAND_FC.map((f) => round(musicLevel(f, 0) + 6, 1)),
    M: -13.42, S: -14.06, I: -14.31, lra: 6.4, maxM: -9.87, maxS: -11.62,
    tpL: -1.62, tpR: -1.94, tpMax: -1.41, peakL: -1.9, peakR: -2.2, rmsL: -17.3, rmsR: -17.6,
    corr: 0.64, width: 0.34, balance: 0.12,
    gonio: [], silent: false, stereo: true, measured: 42.3, playing: true
  };
  for (const [k, v] of Object.entries(overrides)) {
    if (v === undefined) delete frame[k];
    else frame[k] = v;
  }
  return frame;
}

/* A repeatable pseudo-random number in [0, 1) for (i, t). */
function noise(i, t) {
  const a = Math.sin(i * 12.9898 + t * 78.233) * 43758.5453;
  return a - Math.floor(a);
}

/** A moving frame at time t seconds (spectrum, loudness, goniometer cloud), like music playing. */
function streamFrame(t) {
  // The goniometer's points of a wide-ish stereo mix: a shared part and a smaller part of each
  // side's own, roughly normal, scaled to the window's peak like the engine's sampling.
  const samples = [];
  let peak = 0;
  for (let i = 0; i < 384; i++) {
    const gauss = (k) => (noise(i, t + k) + noise(i + 997, t + k) + noise(i + 1999, t + k) - 1.5) * 1.4;
    const common = gauss(0.1), left = common + 0.45 * gauss(0.2), right = common + 0.45 * gauss(0.3);
    samples.push([left, right]);
    peak = Math.max(peak, Math.abs(left), Math.abs(right));
  }
  const gonio = [];
  for (const [l, r] of samples) gonio.push(round((r - l) * 0.5 / peak, 3), round((r + l) * 0.5 / peak, 3));
  const wobble = Math.sin(t * 0.9);
  return fixtureFrame({
    spec: FREQ.map((f) => round(musicLevel(f, t), 1)),
    avg: FREQ.map((f) => round(musicLevel(f, t * 0.2 + 1), 1)),
    bands: BAND_FC.map((f) => round(musicLevel(f, t * 0.5) + 6, 1)),
    M: round(-12.6 + 2.4 * wobble, 2),
    S: round(-13.5 + 1.2 * wobble, 2),
    I: -14.31,
    tpL: round(-1.8 + 0.5 * Math.sin(t * 1.7), 2),
    tpR: round(-2.1 + 0.5 * Math.sin(t * 1.3), 2),
    tpMax: -1.24,
    corr: round(0.62 + 0.08 * Math.sin(t * 0.7), 2),
    width: round(0.36 + 0.05 * Math.sin(t * 0.6), 2),
    gonio,
    measured: round(42 + t, 1)
  });
}

/** A history of n short-term points (0.1 s each), like a song: a quiet intro, verses and louder
    choruses, a breakdown, smooth as a 3 s window makes it. */
function fixtureHistory(n) {
  const points = [];
  for (let i = 0; i < n; i++) {
    const x = i / Math.max(1, n - 1);
    const intro = x < 0.12 ? -7 * (1 - x / 0.12) : 0;
    const chorus = Math.sin(x * Math.PI * 6) > 0.3 ? 1.8 : -0.6;
    const breakdown = x > 0.62 && x < 0.72 ? -5 : 0;
    points.push(round(-14.6 + intro + chorus + breakdown + 0.6 * Math.sin(i * 0.09) + 0.3 * Math.sin(i * 0.23), 1));
  }
  return points;
}

/** seconds of frames at hz as the editor sends them while a song plays: a history read-out of
    600 points (3 min and counting) on every 15th frame. */
function fixtureStream(seconds, hz = 30) {
  const history = fixtureHistory(600);
  const frames = [];
  for (let i = 0; i < Math.round(seconds * hz); i++) {
    const f = streamFrame(i / hz);
    if (i % 15 === 0) {
      f.hist = history;
      f.histSpan = 180 + i / hz;
    }
    frames.push(f);
  }
  return frames;
}

function fixtureState(ui = {}, playing = true) {
  return { ui: Object.assign({}, DEFAULT_UI, ui), playing, version: '1.0.0' };
}

/* Runs inside the page; must be self-contained (installFakeJuce comes from fake-juce.js). */
function installCaldenFake(installFakeJuce, config) {
  const timers = [];
  const state = { ui: Object.assign({}, config.defaults, config.ui || {}), playing: !!config.playing, version: '1.0.0' };
  const site = config.site;
  const juce = installFakeJuce({
    bc_getState: () => (config.answerState === false ? undefined : { answer: state }),
    bc_set(params) {
      if (params.length >= 2 && Object.prototype.hasOwnProperty.call(config.defaults, String(params[0]))) {
        state.ui[String(params[0])] = params[1];
      }
      return { answer: true };
    },
    bc_reset: () => ({ answer: true }),
    bc_openUrl(params) {
      const url = params.length ? String(params[0]) : '';
      return { answer: url.startsWith(site + '/') || url.startsWith(site.replace('https://', 'https://www.') + '/') };
    }
  });

  window.__caldenFake = {
    state,
    calls: juce.calls,
    callsOf: (name) => juce.calls.filter((c) => c.name === name).map((c) => c.params),
    frame: (f) => juce.deliver('bc_frame', f),
    stateEvent: () => juce.deliver('bc_state', state),
    /** Plays frames (a list) at hz on the page's timers, the first one period from now; loop
        starts over at the end, else the stream stops there. */
    stream({ hz, frames, loop = false }) {
      let i = 0;
      const id = setInterval(() => {
        if (i >= frames.length) {
          if (!loop) {
            clearInterval(id);
            return;
          }
          i = 0;
        }
        juce.deliver('bc_frame', frames[i++]);
      }, Math.round(1000 / hz));
      timers.push(id);
    },
    stop() {
      while (timers.length) clearInterval(timers.pop());
    }
  };
}

function caldenFakeScript(config = {}) {
  return fakeJuceScript(installCaldenFake, Object.assign({ defaults: DEFAULT_UI, site: SITE }, config));
}

/** The bridge script in node:vm, as the plug-in's page would run it (see vm-bridge.js). */
function loadCaldenBridge({ withBackend = true } = {}) {
  return loadInVm({ scripts: [path.join(UI, 'native-engine.js')], withBackend });
}

module.exports = { fixtureFrame, fixtureState, fixtureHistory, fixtureStream, streamFrame, caldenFakeScript, loadCaldenBridge, DEFAULT_UI, FREQ, SITE };

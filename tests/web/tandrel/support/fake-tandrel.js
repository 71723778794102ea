'use strict';
// A stand-in for the Tandrel plug-in's native side, installed into the page before its scripts run:
// window.__JUCE__.backend answering the nine bt_ functions the way the editor does, with the plug-in
// state (parameters, the "UI" tree, the current reference, the host's transport) kept here, and the
// bt_frames / bt_state pair it pushes every 33 ms. Tests steer it through window.__fakeTandrel
// (dialog outcomes, frames, levels, ticks) and read the calls the page made from it.

/* Runs inside the page; must be self-contained. */
function installFakeTandrel(config) {
  const listeners = new Map();
  const SITE = 'https://brevant.example';
  const BIN_HZ = 46.875;
  const FFT_POINTS = 512;

  function deliver(name, payload) {
    // The real bridge delivers JSON text asynchronously, in the order of emission.
    const json = JSON.stringify(payload === undefined ? null : payload);
    Promise.resolve().then(() => {
      for (const fn of (listeners.get(name) || []).slice()) fn(JSON.parse(json));
    });
  }

  /* A reference as the plug-in's loader leaves it: name from the path, analysis figures given. */
  function reference(desc) {
    const name = desc.name || desc.path.slice(desc.path.lastIndexOf('/') + 1);
    const columns = 1024;
    let waveform = desc.waveform;
    if (!waveform) {
      waveform = [];
      for (let i = 0; i < columns; i++) {
        const env = 0.35 + 0.45 * Math.abs(Math.sin(i / 37)) * (0.6 + 0.4 * Math.sin(i / 9));
        waveform.push(-env, env * 0.96);
      }
    }
    return {
      path: desc.path,
      name,
      duration: desc.duration === undefined ? 200 : desc.duration,
      lufs: desc.lufs === undefined ? -14 : desc.lufs,
      truePeak: desc.truePeak === undefined ? -1.2 : desc.truePeak,
      bands: desc.bands === undefined ? { low: -4, mid: -6, high: -11 } : desc.bands,
      width: desc.width === undefined ? 62 : desc.width,
      waveform
    };
  }

  /* An analyser frame: a spectrum falling 3 dB per octave from db at 1 kHz with optional bumps
     ([centre Hz, gain dB, width in octaves]), or the fft given. */
  function frame(desc) {
    if (!desc) return null;
    let fft = desc.fft;
    if (!fft) {
      fft = [];
      const db = desc.db === undefined ? -40 : desc.db;
      const tilt = desc.tilt === undefined ? -3 : desc.tilt;
      for (let i = 0; i < FFT_POINTS; i++) {
        const f = Math.max(i, 0.5) * BIN_HZ;
        let bump = 0;
        for (const [centre, gain, octaves] of desc.bumps || []) bump += gain * Math.exp(-((Math.log2(f / centre) / octaves) ** 2));
        fft.push(Math.max(-110, Math.min(0, db + tilt * Math.log2(f / 1000) + bump)));
      }
    }
    return {
      fft,
      binHz: desc.binHz === undefined ? BIN_HZ : desc.binHz,
      peakL: desc.peakL === undefined ? 0.5 : desc.peakL,
      peakR: desc.peakR === undefined ? 0.5 : desc.peakR,
      width: desc.width === undefined ? 55 : desc.width,
      bands: desc.bands === undefined ? null : desc.bands,
      silent: !!desc.silent
    };
  }

  const initial = config.state || {};
  const fake = {
    calls: [],
    picks: [],
    files: new Map(),
    playing: !!initial.playing,
    position: initial.position || 0,
    hostTime: initial.hostTime || 0,
    source: initial.active === 'B' ? 1 : 0,
    levelMatch: !!initial.levelMatch,
    trimDb: initial.trimDb || 0,
    mode: initial.mode === 'dim' ? 2 : initial.mode === 'mono' ? 1 : 0,
    smoothing: initial.smoothing === undefined ? 0.5 : initial.smoothing,
    canControlTransport: !!initial.canControlTransport,
    trackName: initial.trackName || '',
    lufsA: initial.lufsA === undefined ? null : initial.lufsA,
    ui: Object.assign({}, initial.ui || {}),
    currentPath: '',
    current: null,
    requestedPath: '',
    requestedStatus: 'none',
    refProblem: '',
    decoding: '',
    pendingLoad: null,
    ended: false,
    frameSpecs: { A: config.frameA === undefined ? {} : config.frameA, B: config.frameB === undefined ? {} : config.frameB },
    ticking: config.ticking !== false,

    addFile(desc) {
      const r = reference(desc);
      fake.files.set(r.path, r);
      return r;
    },

    makeCurrent(path) {
      fake.current = path ? fake.files.get(path) || null : null;
      fake.currentPath = path || '';
      fake.requestedPath = fake.currentPath;
      fake.requestedStatus = fake.current ? 'ready' : 'none';
      fake.refProblem = '';
    },

    /** The plug-in asks for a reference it cannot play: 'loading', 'missing' or 'failed'. */
    ask(path, status, problem) {
      fake.current = null;
      fake.currentPath = '';
      fake.requestedPath = path;
      fake.requestedStatus = status;
      fake.refProblem = problem || (status === 'missing' ? 'File not found' : '');
    },

    /** Answers the load the dialog started and held (a pick with hold: true). */
    finishLoad() {
      const pending = fake.pendingLoad;
      fake.pendingLoad = null;
      fake.decoding = '';
      if (pending) pending();
    },

    gains() {
      const ref = fake.current;
      let matchA = 0;
      let matchB = 0;
      let target = null;
      if (fake.levelMatch && ref && typeof fake.lufsA === 'number' && typeof ref.lufs === 'number') {
        target = Math.min(fake.lufsA, ref.lufs);
        matchA = target - fake.lufsA;
        matchB = target - ref.lufs;
      }
      return { A: matchA, B: fake.trimDb + matchB, matchA, matchB, target };
    },

    state() {
      const ref = fake.current;
      const s = {
        playing: fake.playing,
        position: ref ? Math.min(fake.position, ref.duration) : fake.hostTime,
        duration: ref ? ref.duration : 0,
        active: fake.source === 1 ? 'B' : 'A',
        levelMatch: fake.levelMatch,
        trimDb: fake.trimDb,
        mode: fake.mode === 1 ? 'mono' : fake.mode === 2 ? 'dim' : 'stereo',
        smoothing: fake.smoothing,
        canControlTransport: fake.canControlTransport,
        trackName: fake.trackName || 'Your Mix',
        lufsA: fake.lufsA,
        peakA: null,
        hasB: !!ref,
        refName: ref ? ref.name : '',
        refPath: fake.requestedPath,
        refStatus: fake.requestedStatus,
        refProblem: fake.refProblem,
        decoding: fake.decoding
      };
      if (ref) {
        s.lufsB = ref.lufs;
        s.truePeakB = ref.truePeak;
        s.bandsB = ref.bands;
        s.widthB = ref.width;
        s.waveformB = ref.waveform;
      }
      s.gains = fake.gains();
      s.ui = { view: fake.ui.view === undefined ? 'spectrum' : fake.ui.view, compare: !!fake.ui.compare };
      s.ended = fake.ended;
      fake.ended = false;
      return s;
    },

    frames() {
      return { A: frame(fake.frameSpecs.A), B: fake.current ? frame(fake.frameSpecs.B) : null };
    },

    /** One editor tick: bt_frames, then bt_state. */
    tick() {
      deliver('bt_frames', fake.frames());
      deliver('bt_state', fake.state());
    },

    emit(name, payload) {
      deliver(name, payload);
    },

    stop() {
      if (fake.playing) fake.ended = true;
      fake.playing = false;
    },

    callsOf(name) {
      return fake.calls.filter((c) => c.name === name).map((c) => c.params);
    }
  };

  for (const desc of config.files || []) fake.addFile(desc);
  if (initial.reference) fake.makeCurrent(fake.addFile(initial.reference).path);
  if (initial.asked) fake.ask(initial.asked.path, initial.asked.status, initial.asked.problem);

  function loadAnswer(r) {
    let hash = 0n;
    for (const ch of r.path) hash = (hash * 101n + BigInt(ch.codePointAt(0))) & 0xffffffffffffffffn;
    return {
      ok: true, cancelled: false, error: '', id: Number(BigInt.asIntN(64, hash)), path: r.path, name: r.name,
      duration: r.duration, lufs: r.lufs, truePeakDb: r.truePeak, bands: r.bands, width: r.width, waveform: r.waveform
    };
  }

  const functions = {
    bt_getState() {
      return fake.state();
    },
    bt_setParam(p) {
      if (p.length < 2) return true;
      const v = Number(p[1]);
      if (!isFinite(v)) return true;
      if (p[0] === 'source') fake.source = Math.round(Math.min(1, Math.max(0, v)));
      else if (p[0] === 'mode') fake.mode = Math.round(Math.min(2, Math.max(0, v)));
      else if (p[0] === 'levelMatch') fake.levelMatch = Math.round(Math.min(1, Math.max(0, v))) === 1;
      else if (p[0] === 'trim') fake.trimDb = Math.round(Math.min(12, Math.max(-12, v)) * 10) / 10;
      else if (p[0] === 'smoothing') fake.smoothing = Math.round(Math.min(1, Math.max(0, v)) * 100) / 100;
      return true;
    },
    bt_setUi(p) {
      if (p.length >= 2 && p[0] !== '') fake.ui[String(p[0])] = p[1];
      return true;
    },
    bt_loadReference(p, answer) {
      const path = p.length ? String(p[0]) : '';
      const known = path && fake.files.get(path);
      const outcome = known ? { file: known } : fake.picks.shift() || { cancel: true };
      const finish = () => {
        if (outcome.cancel) return answer({ ok: false, cancelled: true, error: '' });
        if (outcome.fail) return answer({ ok: false, cancelled: false, error: outcome.fail });
        const r = outcome.file || fake.addFile(outcome);
        fake.makeCurrent(r.path);
        fake.position = 0;
        answer(loadAnswer(r));
      };
      Promise.resolve().then(() => {
        // A held load decodes (the state says so) until the test finishes it.
        if (outcome.hold) {
          fake.decoding = outcome.path.slice(outcome.path.lastIndexOf('/') + 1);
          fake.pendingLoad = finish;
          return;
        }
        finish();
      });
      return undefined;
    },
    bt_assignReference(p) {
      const path = p.length ? String(p[0]) : '';
      if (!path) fake.makeCurrent('');
      else if (fake.files.has(path)) fake.makeCurrent(path);
      return true;
    },
    bt_seek(p) {
      if (p.length) fake.position = Math.max(0, Number(p[0]) || 0);
      return true;
    },
    bt_transport(p) {
      if (p.length && fake.canControlTransport) fake.playing = !!p[0];
      return fake.canControlTransport;
    },
    bt_openUrl(p) {
      const url = p.length ? String(p[0]) : '';
      return url.startsWith(SITE + '/') || url === SITE || url.startsWith(SITE.replace('https://', 'https://www.'));
    },
    bt_resetLoudness() {
      fake.lufsA = null;
      return true;
    }
  };

  window.__fakeTandrel = fake;
  window.__JUCE__ = {
    backend: {
      addEventListener(name, fn) {
        if (!listeners.has(name)) listeners.set(name, []);
        listeners.get(name).push(fn);
        return [name, fn];
      },
      removeEventListener(token) {
        const list = listeners.get(token && token[0]) || [];
        const i = list.indexOf(token[1]);
        if (i >= 0) list.splice(i, 1);
      },
      emitEvent(name, payload) {
        if (name !== '__juce__invoke') return;
        const call = JSON.parse(JSON.stringify(payload));
        fake.calls.push({ name: call.name, params: call.params });
        const fn = functions[call.name];
        if (!fn) return;
        const answer = (result) => deliver('__juce__complete', { promiseId: call.resultId, result });
        const result = fn(call.params || [], answer);
        if (result !== undefined) answer(result);
      }
    }
  };

  // The editor's 33 ms timer.
  if (fake.ticking) setInterval(() => fake.tick(), 33);
}

/** The init script that installs the fake with this configuration (functions in it are dropped). */
function fakeTandrelScript(config = {}) {
  return `(${installFakeTandrel.toString()})(${JSON.stringify(config)});`;
}

module.exports = { fakeTandrelScript, installFakeTandrel };

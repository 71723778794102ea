/*
 * Brevant Tandrel: engine bridge.
 *
 * The page's engine object inside the plug-in. A ("Your Mix") is the host input, always there and
 * never loaded; B is the reference, loaded from disk by the plug-in. Every operation goes to the
 * plug-in through the JUCE bridge (window.__JUCE__.backend: "__juce__invoke" out,
 * "__juce__complete" back); the plug-in's state and analyser frames come back as the bt_state and
 * bt_frames events, about 30 times a second while the editor shows.
 *
 * Sets the flag BrevantNative and attaches BTAudioEngine = {ReferenceEngine, FFT_SIZE}.
 */
(function (root) {
  'use strict';

  root.BrevantNative = true;

  var juce = root.__JUCE__;
  var backend = juce && juce.backend;
  if (!backend) {
    root.console && root.console.error('[BrevantNative] JUCE backend missing');
    return;
  }

  /* Promise bridge. Calls never reject and never time out; one never answered stays pending. */
  var promiseId = 0;
  var pending = new Map();

  backend.addEventListener('__juce__complete', function (message) {
    if (!message || !pending.has(message.promiseId)) return;
    var resolve = pending.get(message.promiseId);
    pending.delete(message.promiseId);
    resolve(message.result);
  });

  function call(name) {
    var params = Array.prototype.slice.call(arguments, 1);
    return new Promise(function (resolve) {
      var id = promiseId++;
      pending.set(id, resolve);
      backend.emitEvent('__juce__invoke', { name: name, params: params, resultId: id });
    });
  }

  function floats(list) {
    return list ? new Float32Array(list) : null;
  }

  function defaultGains(trimDb) {
    return { A: 0, B: trimDb, matchA: 0, matchB: 0, target: null };
  }

  class ReferenceEngine {
    constructor() {
      this.active = 'A';
      this.mode = 'stereo';
      this.levelMatch = false;
      this.trimDb = 0;
      this.smoothing = 0.5;
      this.playing = false;
      this._pos = 0;
      this._dur = 0;
      this.canControlTransport = false;
      this.onState = null;
      this.onEnded = null;
      this._frames = { A: null, B: null };
      this._st = {};
      this._gains = undefined;
      this._loadProgress = null;
      var analysis = { lufs: NaN, truePeakDb: NaN, bands: null, width: 0, waveform: null, duration: NaN };
      this.hostMix = { title: 'Your Mix', fileName: '', analysis: analysis, entry: { duration: NaN }, live: true };
      this.sources = {
        A: { name: 'host', buffer: true, analysis: analysis },
        B: { name: '', buffer: null, analysis: null }
      };

      var self = this;
      backend.addEventListener('bt_state', function (s) { self._applyState(s); });
      backend.addEventListener('bt_frames', function (m) {
        if (!m) return;
        self._frames = { A: self._toFrame(m.A), B: self._toFrame(m.B) };
      });
      call('bt_getState').then(function (s) { self._applyState(s); });
    }

    _toFrame(f) {
      if (!f) return null;
      return {
        fft: new Float32Array(f.fft || []),
        binHz: f.binHz,
        peakL: f.peakL,
        peakR: f.peakR,
        width: f.width,
        bands: f.bands || null,
        silent: !!f.silent
      };
    }

    _applyState(s) {
      if (!s) return;
      this._st = s;
      this.playing = !!s.playing;
      this._pos = s.position || 0;
      this._dur = s.duration || 0;
      this.active = s.active === 'B' ? 'B' : 'A';
      this.levelMatch = !!s.levelMatch;
      this.trimDb = s.trimDb || 0;
      this.mode = s.mode || 'stereo';
      this.smoothing = s.smoothing == null ? 0.5 : s.smoothing;
      this.canControlTransport = !!s.canControlTransport;
      this.hostMix.analysis.lufs = s.lufsA == null ? NaN : s.lufsA;
      this.hostMix.analysis.truePeakDb = s.peakA == null ? NaN : s.peakA;
      this.hostMix.title = s.trackName || 'Your Mix';
      var B = this.sources.B;
      B.buffer = s.hasB ? true : null;
      B.name = s.refName || '';
      B.analysis = s.hasB
        ? { lufs: s.lufsB, truePeakDb: s.truePeakB, bands: s.bandsB, width: s.widthB, waveform: floats(s.waveformB), duration: s.duration }
        : null;
      this._gains = s.gains || defaultGains(this.trimDb);
      // Once the dialog has answered, the plug-in decodes the chosen file: say so while it does.
      if (this._loadProgress && s.decoding) this._loadProgress(0.5, 'Decoding ' + s.decoding + '\u2026');
      if (s.ended && this.onEnded) this.onEnded();
      this._emit();
    }

    /* Asks the plug-in for a reference: file.path when it has one, else its file chooser. */
    async load(file, onProgress, slot) {
      if (slot === 'A') throw new Error('Your Mix is the host input in the plugin');
      if (onProgress) onProgress(0.05, 'Choose a file');
      this._loadProgress = onProgress || null;
      var r;
      try {
        r = await call('bt_loadReference', file && file.path ? file.path : '');
      } finally {
        this._loadProgress = null;
      }
      if (!r || !r.ok) {
        var error = new Error(r && r.error ? r.error : 'cancelled');
        error.cancelled = !r || !!r.cancelled;
        throw error;
      }
      if (onProgress) onProgress(1, 'Done');
      return {
        id: r.id,
        path: r.path,
        name: r.name,
        duration: r.duration,
        buffer: true,
        analysis: { lufs: r.lufs, truePeakDb: r.truePeakDb, bands: r.bands, width: r.width, waveform: floats(r.waveform), duration: r.duration }
      };
    }

    assign(slot, entry) {
      if (slot !== 'B') return;
      call('bt_assignReference', entry && entry.path ? entry.path : '');
    }

    clear(slot) {
      this.assign(slot, null);
    }

    has(slot) {
      return slot === 'A' ? true : !!this.sources.B.buffer;
    }

    get hasAudio() { return true; }
    get duration() { return this._dur; }
    get position() { return this._pos; }

    resume() {}

    play() { call('bt_transport', true); }
    pause() { call('bt_transport', false); }
    toggle() {
      if (this.playing) this.pause();
      else this.play();
    }

    seek(sec) {
      call('bt_seek', Math.max(0, sec));
    }

    setSource(k) {
      if (k === this.active) return;
      this.active = k;
      call('bt_setParam', 'source', k === 'B' ? 1 : 0);
    }

    setMode(m) {
      this.mode = m;
      call('bt_setParam', 'mode', m === 'mono' ? 1 : m === 'dim' ? 2 : 0);
    }

    setLevelMatch(on) {
      this.levelMatch = !!on;
      call('bt_setParam', 'levelMatch', on ? 1 : 0);
    }

    setTrimDb(db) {
      this.trimDb = db;
      call('bt_setParam', 'trim', db);
    }

    setSmoothing(v) {
      this.smoothing = v;
      call('bt_setParam', 'smoothing', v);
    }

    setUiState(key, value) {
      call('bt_setUi', key, value);
    }

    openUrl(url) {
      return call('bt_openUrl', url);
    }

    resetLoudness() {
      return call('bt_resetLoudness');
    }

    gains() {
      return this._gains || defaultGains(this.trimDb);
    }

    frame(k) {
      return this._frames[k] || null;
    }

    state() {
      return {
        playing: this.playing,
        position: this._pos,
        duration: this._dur,
        active: this.active,
        hasA: true,
        hasB: this.has('B'),
        gains: this.gains(),
        ui: this._st.ui || null
      };
    }

    diagnostics() {
      return { active: this.active, A: { name: 'host input' }, B: { name: this.sources.B.name }, distinctBuffers: true };
    }

    _emit() {
      if (this.onState) this.onState(this.state());
    }
  }

  root.BTAudioEngine = { ReferenceEngine: ReferenceEngine, FFT_SIZE: 4096 };
})(window);

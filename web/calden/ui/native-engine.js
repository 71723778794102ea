/*
 * Brevant Calden: engine bridge.
 *
 * The page's engine object inside the plug-in. Settings, frames, resets and link-outs go through
 * JUCE's web-view bridge (window.__JUCE__.backend: "__juce__invoke" out, "__juce__complete" back;
 * the events bc_frame and bc_state in). The page script talks only to this object. Attaches the
 * global BrevantCaldenEngine (the class) and sets the flag BrevantNative.
 */
(function (root) {
  'use strict';

  root.BrevantNative = true;

  var juce = root.__JUCE__;
  var backend = juce && juce.backend;
  if (!backend) {
    root.console.error('[BrevantCalden] JUCE backend missing');
    return;
  }

  /* Promise bridge. Calls never reject; one the plug-in never answers stays pending. */
  var promiseId = 0;
  var pending = new Map();

  backend.addEventListener('__juce__complete', function (message) {
    if (!message || !pending.has(message.promiseId)) return;
    var entry = pending.get(message.promiseId);
    pending.delete(message.promiseId);
    // At once, not in a promise reaction: an event that follows this answer must already see it.
    if (entry.answered) entry.answered();
    entry.resolve(message.result);
  });

  /* Calls a native function; `answered`, when given, runs the moment its answer arrives. */
  function invoke(name, params, answered) {
    return new Promise(function (resolve) {
      var id = promiseId++;
      pending.set(id, { resolve: resolve, answered: answered });
      backend.emitEvent('__juce__invoke', { name: name, params: params, resultId: id });
    });
  }

  function call(name) {
    return invoke(name, Array.prototype.slice.call(arguments, 1));
  }

  /* The plug-in's "UI" settings tree: the same keys and defaults. */
  var DEFAULTS = Object.freeze({
    target: 'streaming',
    view: 'spectrum',
    hold: true,
    average: true,
    range: 'full',
    resolution: 'oct3',
    slope: 0,
    autoReset: true
  });

  function num(v) {
    return v === null || v === undefined ? null : v;
  }

  function orZero(v) {
    return v === null || v === undefined ? 0 : v;
  }

  class CaldenEngine {
    constructor() {
      this.native = true;
      this.onFrame = null;
      this.onState = null;
      this._s = Object.assign({}, DEFAULTS, { playing: false, version: '' });
      /* Per setting, the bc_set calls not yet answered. The plug-in answers bc_set as it stores the
         value, and its events and answers arrive in the order it sent them: a state that comes
         while a key's call is unanswered was built before that change and holds the key's old value. */
      this._unanswered = Object.create(null);

      var self = this;
      backend.addEventListener('bc_state', function (s) { self._applyState(s); });
      backend.addEventListener('bc_frame', function (f) { self._frame(f); });
      call('bc_getState').then(function (s) { self._applyState(s); });
    }

    state() {
      return Object.assign({}, this._s);
    }

    /* Stores a setting here first, then in the plug-in; never waits for the answer. */
    set(k, v) {
      var unanswered = this._unanswered;
      this._s[k] = v;
      unanswered[k] = (unanswered[k] || 0) + 1;
      invoke('bc_set', [k, v], function () {
        if (--unanswered[k] === 0) delete unanswered[k];
      });
      if (this.onState) this.onState(this.state());
    }

    reset() {
      return call('bc_reset');
    }

    openUrl(url) {
      return call('bc_openUrl', url);
    }

    _applyState(s) {
      if (!s || typeof s !== 'object') return;
      var before = JSON.stringify(this._s);
      var ui = s.ui || {};
      for (var k in ui) {
        // A key the page changed after this state was built keeps the page's value.
        if (Object.prototype.hasOwnProperty.call(ui, k) && !(k in this._unanswered)) this._s[k] = ui[k];
      }
      this._s.playing = !!s.playing;
      this._s.version = s.version || '';
      if (JSON.stringify(this._s) !== before && this.onState) this.onState(this.state());
    }

    _frame(f) {
      if (!f || !this.onFrame) return;
      if ('playing' in f && !!f.playing !== this._s.playing) {
        this._s.playing = !!f.playing;
        if (this.onState) this.onState(this.state());
      }
      var frame = {
        spec: f.spec,
        avg: f.avg,
        bands: f.bands,
        M: num(f.M),
        S: num(f.S),
        I: num(f.I),
        lra: orZero(f.lra),
        maxM: num(f.maxM),
        maxS: num(f.maxS),
        tpL: num(f.tpL),
        tpR: num(f.tpR),
        tpMax: num(f.tpMax),
        peakL: num(f.peakL),
        peakR: num(f.peakR),
        rmsL: num(f.rmsL),
        rmsR: num(f.rmsR),
        corr: num(f.corr),
        width: orZero(f.width),
        balance: orZero(f.balance),
        measured: orZero(f.measured),
        gonio: f.gonio || [],
        silent: !!f.silent,
        stereo: f.stereo !== false,
        playing: !!f.playing
      };
      if ('hist' in f) {
        frame.hist = f.hist;
        frame.histSpan = f.histSpan;
      }
      this.onFrame(frame);
    }
  }

  root.BrevantCaldenEngine = CaldenEngine;
})(typeof window !== 'undefined' ? window : this);

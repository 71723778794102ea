/*
 * Brevant Tandrel: the globe's reactive light.
 *
 * Turns the live analyser frame of the heard source into six slow values the globe's light
 * breathes with: low end, energy, transients, left/right balance, stereo width and an overall
 * amount that fades the light in and out. Reads frames only; draws nothing.
 *
 * Attaches the global GlobeReactive = {GlobeReactive, measure, RATES}; loaded as a module outside
 * a browser, it exports the same object.
 */
(function (root) {
  'use strict';

  /* Share of the distance to the target covered per call: [attack (target above), release]. */
  var RATES = Object.freeze({
    low: Object.freeze([0.07, 0.025]),
    energy: Object.freeze([0.05, 0.02]),
    transient: Object.freeze([0.22, 0.035]),
    balance: Object.freeze([0.04, 0.04]),
    width: Object.freeze([0.03, 0.03]),
    amount: Object.freeze([0.05, 0.02])
  });
  var ORDER = ['low', 'energy', 'transient', 'balance', 'width', 'amount'];

  // No bin in the range reads as this level, well under every scale below.
  var EMPTY_BAND_DB = -120;
  var POWER_FLOOR = 1e-12;

  function clamp(x, lo, hi) {
    return x < lo ? lo : x > hi ? hi : x;
  }

  /* Mean power of the frame's bins between f0 and f1 Hz, in dB. */
  function bandLevelDb(frame, f0, f1) {
    var fft = frame.fft;
    var binHz = frame.binHz;
    if (!fft || !fft.length || !(binHz > 0)) return EMPTY_BAND_DB;
    var i0 = Math.max(1, Math.ceil(f0 / binHz));
    var i1 = Math.min(fft.length - 1, Math.floor(f1 / binHz));
    if (i1 < i0) return EMPTY_BAND_DB;
    var sum = 0;
    for (var i = i0; i <= i1; i++) sum += Math.pow(10, fft[i] / 10);
    return 10 * Math.log10(Math.max(sum / (i1 - i0 + 1), POWER_FLOOR));
  }

  /* Raw measures of one frame, unsmoothed. */
  function measure(frame) {
    var peakL = Number(frame.peakL) || 0;
    var peakR = Number(frame.peakR) || 0;
    var sum = peakL + peakR;
    var width = Number(frame.width);
    return {
      low: clamp((bandLevelDb(frame, 30, 120) + 62) / 40, 0, 1),
      energy: clamp((bandLevelDb(frame, 40, 12000) + 70) / 45, 0, 1),
      balance: sum > 1e-6 ? clamp((peakR - peakL) / sum, -1, 1) : 0,
      width: clamp((isFinite(width) ? width : 0) / 100, 0, 1)
    };
  }

  function GlobeReactive() {
    this.low = 0;
    this.energy = 0;
    this.transient = 0;
    this.balance = 0;
    this.width = 0;
    this.amount = 0;
    this._prevEnergy = 0;
  }

  /* Eases every value towards the targets of this frame; active is whether audio really plays. */
  GlobeReactive.prototype.update = function (frame, active) {
    var target = { low: 0, energy: 0, transient: 0, balance: 0, width: 0, amount: 0 };
    if (frame && active && !frame.silent) {
      var m = measure(frame);
      var rise = Math.max(0, m.energy - this._prevEnergy);
      target = { low: m.low, energy: m.energy, transient: clamp(6 * rise, 0, 1), balance: m.balance, width: m.width, amount: 1 };
      this._prevEnergy = m.energy;
    } else {
      this._prevEnergy = 0;
    }
    for (var i = 0; i < ORDER.length; i++) {
      var key = ORDER[i];
      var rate = target[key] > this[key] ? RATES[key][0] : RATES[key][1];
      this[key] += (target[key] - this[key]) * rate;
    }
    return this.values();
  };

  GlobeReactive.prototype.values = function () {
    return { low: this.low, energy: this.energy, transient: this.transient, balance: this.balance, width: this.width, amount: this.amount };
  };

  var api = { GlobeReactive: GlobeReactive, measure: measure, RATES: RATES };
  if (root) root.GlobeReactive = api;
  if (typeof module === 'object' && module && module.exports) module.exports = api;
})(typeof window !== 'undefined' ? window : null);

/*
 * Brevant Sorlin: report interpretation.
 *
 * Turns one file's raw analysis report into six verdict cards and the Release Score, and computes
 * the playback gain of the "Checked" mode. Every threshold and every word of a verdict lives here,
 * so the controller only shows what this returns. Stateless; attaches the global SorReport.
 *
 * Report values that were not finite arrive as null. The rules below rely on JavaScript's own
 * comparison semantics on purpose: null compares and computes as 0, an absent value (undefined)
 * makes every comparison false.
 */
(function (root) {
  'use strict';

  var MINUS = '\u2212';
  var DASH = '\u2014';
  var MIDDLE_DOT = '\u00b7';

  var TARGETS = Object.freeze([
    Object.freeze({ id: 'streaming', lufs: -14, label: 'Streaming', hint: 'Spotify, YouTube, Tidal, Amazon' }),
    Object.freeze({ id: 'apple', lufs: -16, label: 'Apple Music', hint: 'Sound Check' }),
    Object.freeze({ id: 'broadcast', lufs: -23, label: 'Broadcast', hint: 'EBU R128' })
  ]);

  var TUNING = Object.freeze({
    loudness: Object.freeze({ loudnessGoodLU: 1.5, loudLU: 6, quietLU: -4 }),
    truePeak: Object.freeze({ tpSafe: -1.0, tpTight: 0.0 }),
    plr: Object.freeze({ compressedHard: 5.5, compressed: 7, goodFrom: 8, goodTo: 14, openTo: 18 }),
    lowShare: Object.freeze({ weak: -7, aBitWeak: -5, aBitHeavy: -1.5, heavy: -0.7 }),
    tilt: Object.freeze({ dark: -4.2, aBitDark: -3.2, aBitBright: -0.3, bright: 0.8 }),
    bumpDb: 6,
    stereo: Object.freeze({ narrow: 12, wide: 80, phaseCorr: 0, wideCorr: 0.2, monoLossWarn: -4.5 }),
    releaseLevel: Object.freeze({ goodFrom: -16, goodTo: -8, quietAt: -26, quietScore: 0.4, loudAt: -4, loudScore: 0.5 }),
    targetFit: Object.freeze({ goodLU: 1.5, zeroLU: 10 }),
    weights: Object.freeze({
      targetFit: 0.06, releaseLevel: 0.06, truePeak: 0.17, dynamics: 0.19, lowEnd: 0.17, stereo: 0.17, spectral: 0.18
    }),
    cap: Object.freeze({ base: 0.6, perMin: 0.4 })
  });

  var OCTAVE_LABELS = ['63 Hz', '125 Hz', '250 Hz', '500 Hz', '1 kHz', '2 kHz', '4 kHz', '8 kHz'];
  // Release Score aspects, in order: release level, then the scores of these five cards.
  var ASPECT_CARDS = ['truePeak', 'dynamics', 'lowEnd', 'stereo', 'spectral'];

  function usable(v) {
    return typeof v === 'number' && isFinite(v);
  }

  function clamp01(x) {
    return x < 0 ? 0 : x > 1 ? 1 : x;
  }

  function clamp(x, lo, hi) {
    return x < lo ? lo : x > hi ? hi : x;
  }

  /* Linear map of x from [x0, x1] onto [y0, y1], held inside the output range (x1 may be below x0). */
  function lerp(x, x0, x1, y0, y1) {
    return y0 + (y1 - y0) * clamp01((x - x0) / (x1 - x0));
  }

  /* Fixed-point text with the typographic minus sign; a negative value that rounds to zero keeps it. */
  function fmt(v, d) {
    if (d === undefined) d = 1;
    var n = Number(v);
    var text = Math.abs(n).toFixed(d);
    return n < 0 ? MINUS + text : text;
  }

  function card(key, status, title, detail, value, score) {
    return { key: key, status: status, title: title, detail: detail, value: value, score: clamp01(score) };
  }

  function naCard(key) {
    return card(key, 'na', DASH, 'Not enough signal to judge', DASH, 1);
  }

  function targetFit(report, targetLufs) {
    if (!report || !usable(report.lufs)) return 1;
    var t = TUNING.targetFit;
    return lerp(Math.abs(report.lufs - targetLufs), t.goodLU, t.zeroLU, 1, 0);
  }

  function releaseLevel(report) {
    if (!report || !usable(report.lufs)) return 1;
    var r = TUNING.releaseLevel;
    var l = report.lufs;
    if (l < r.goodFrom) return lerp(l, r.goodFrom, r.quietAt, 1, r.quietScore);
    if (l > r.goodTo) return lerp(l, r.goodTo, r.loudAt, 1, r.loudScore);
    return 1;
  }

  /* Eight octave levels (63 Hz .. 8 kHz) summed from the three thirds around each centre. */
  function octaves(spectrum) {
    var third = (spectrum && spectrum.third) || [];
    var out = [];
    for (var o = 0; o < 8; o++) {
      var c = 4 + 3 * o;
      var sum = 0;
      for (var b = c - 1; b <= c + 1; b++) sum += Math.pow(10, (Number(third[b]) || 0) / 10);
      out.push(10 * Math.log10(Math.max(sum, 1e-12)));
    }
    return out;
  }

  function scoreLabel(score) {
    if (score >= 90) return 'Ready to release';
    if (score >= 78) return 'Almost ready to release';
    if (score >= 60) return 'A few things to look at';
    return 'Worth another pass';
  }

  function playbackGainDb(report, targetLufs) {
    if (!report || !usable(report.lufs)) return 0;
    var g = targetLufs - report.lufs;
    // Never boost a track past a true peak of -1 dBTP.
    if (g > 0 && usable(report.truePeakDb)) g = Math.min(g, Math.max(0, -1 - report.truePeakDb));
    return clamp(g, -30, 12);
  }

  function loudnessCard(report, target) {
    if (!usable(report.lufs)) return naCard('loudness');
    var L = TUNING.loudness;
    var d = report.lufs - target;
    var value = fmt(report.lufs) + ' LUFS';
    var score = targetFit(report, target);
    var status, detail;
    if (Math.abs(d) <= L.loudnessGoodLU) {
      status = 'good';
      if (target === -14) detail = 'Good for streaming';
      else if (releaseLevel(report) < 0.8) detail = 'On target, quieter than most music';
      else detail = 'Right on target';
    } else if (d > 0 && d <= L.loudLU) {
      status = 'good';
      detail = 'Loud master, platforms lower it ' + fmt(d, 1) + ' dB';
    } else if (d > L.loudLU) {
      status = 'warn';
      detail = 'Very loud, ' + fmt(d, 1) + ' dB gets turned down';
    } else if (d >= L.quietLU) {
      status = 'good';
      detail = 'A little quiet next to other releases';
    } else {
      status = 'warn';
      detail = 'Quiet, plays softer than other tracks';
    }
    return card('loudness', status, value, detail, value, score);
  }

  function truePeakCard(report) {
    if (!usable(report.truePeakDb)) return naCard('truePeak');
    var T = TUNING.truePeak;
    var tp = report.truePeakDb;
    var value = fmt(tp) + ' dBTP';
    var clips = (report.clipping && report.clipping.events) || 0;
    // The safe ceiling is tested with a 0.05 dB tolerance so a limiter set to -1 dBTP still passes.
    var safe = tp <= T.tpSafe + 0.05;
    var score = safe ? 1 : lerp(tp, T.tpSafe, 1, 0.85, 0.4);
    if (clips > 0) score -= Math.min(0.35, 0.1 + clips / 200);
    var note = clips > 0 ? ' ' + MIDDLE_DOT + ' clipping in ' + clips + ' ' + (clips === 1 ? 'spot' : 'spots') : '';
    if (safe && !(clips > 0)) return card('truePeak', 'good', value, 'Safe headroom', value, score);
    if (safe) return card('truePeak', 'warn', value, 'Headroom OK' + note, value, score);
    if (tp <= T.tpTight) return card('truePeak', 'warn', value, 'Tight, may clip after encoding' + note, value, score);
    return card('truePeak', 'warn', value, 'Above 0 dBTP, will distort on playback' + note, value, score);
  }

  function dynamicsCard(report) {
    if (!usable(report.lufs) || !usable(report.truePeakDb)) return naCard('dynamics');
    var P = TUNING.plr;
    var p = report.plr;
    var value = 'PLR ' + fmt(p, 1) + ' dB';
    var score = 1;
    if (p < P.goodFrom) score = lerp(p, P.goodFrom, 3.5, 1, 0.35);
    else if (p > P.goodTo) score = lerp(p, P.goodTo, 22, 1, 0.6);
    if (p < P.compressedHard) return card('dynamics', 'warn', 'Squashed', 'Heavily compressed, transients flattened', value, score);
    if (p < P.compressed) return card('dynamics', 'warn', 'Compressed', 'Dense, little room for punch', value, score);
    if (p < P.goodFrom) return card('dynamics', 'good', 'Punchy', 'Dense and loud, still breathing', value, score);
    if (p <= P.goodTo) return card('dynamics', 'good', 'Good', 'Well balanced', value, score);
    if (p <= P.openTo) return card('dynamics', 'good', 'Open', 'Dynamic and natural', value, score);
    return card('dynamics', 'warn', 'Very dynamic', 'May sound quiet next to other releases', value, score);
  }

  function lowEndCard(report) {
    var s = report.spectrum;
    if (!s || !s.valid || !usable(s.lowShareDb)) return naCard('lowEnd');
    var W = TUNING.lowShare;
    var x = s.lowShareDb;
    var value = fmt(x) + ' dB below 150 Hz';
    if (x < W.weak) return card('lowEnd', 'warn', 'Weak', 'Thin, the bass lacks weight', value, lerp(x, W.weak, -12, 0.55, 0.3));
    if (x < W.aBitWeak) return card('lowEnd', 'warn', 'A bit weak', 'Could use more presence', value, lerp(x, W.aBitWeak, W.weak, 0.85, 0.55));
    if (x <= W.aBitHeavy) return card('lowEnd', 'good', 'Good', 'Solid and controlled', value, 1);
    if (x <= W.heavy) return card('lowEnd', 'warn', 'A bit heavy', 'Low end may mask the mids', value, 0.82);
    return card('lowEnd', 'warn', 'Heavy', 'Low end dominates the mix', value, 0.6);
  }

  function stereoCard(report) {
    var st = report.stereo;
    if (!st || report.silent) return naCard('stereo');
    var S = TUNING.stereo;
    var value = usable(st.correlation) ? 'Correlation ' + fmt(st.correlation, 2) : DASH;
    if (report.channels < 2 || st.isMono) return card('stereo', 'good', 'Mono', 'Centered, plays the same everywhere', value, 0.9);
    // A figure that could not be measured arrives as null, which would compare as 0: no verdict from it.
    if (!usable(st.correlation) || !usable(st.width) || !usable(st.monoLossDb)) {
      return card('stereo', 'na', DASH, 'Could not be measured', DASH, 1);
    }
    if (st.correlation < S.phaseCorr) return card('stereo', 'warn', 'Phase issues', 'Parts cancel when played in mono', value, 0.35);
    if (st.monoLossDb < S.monoLossWarn) return card('stereo', 'warn', 'Check mono', 'Some elements weaken in mono', value, 0.6);
    if (st.width > S.wide || st.correlation < S.wideCorr) return card('stereo', 'warn', 'Very wide', 'Wide image, check it on phones and clubs', value, 0.75);
    if (st.width < S.narrow) return card('stereo', 'good', 'Narrow', 'Focused, mostly centered image', value, 0.85);
    return card('stereo', 'good', 'Good', 'Wide and balanced', value, 1);
  }

  function spectralCard(report) {
    var s = report.spectrum;
    if (!s || !s.valid || !usable(s.tilt)) return naCard('spectral');
    var T = TUNING.tilt;
    var tilt = s.tilt;
    var value = 'Tilt ' + fmt(tilt) + ' dB/oct';
    if (s.maxBumpDb >= TUNING.bumpDb) {
      var levels = octaves(s);
      var mean = 0;
      for (var i = 0; i < 8; i++) mean += levels[i] / 8;
      // The worst octave is the first with the largest deviation from the tilted line.
      var worst = 0, worstDev = 0;
      for (var j = 0; j < 8; j++) {
        var dev = levels[j] - (mean + tilt * (j - 3.5));
        if (Math.abs(dev) > Math.abs(worstDev)) { worst = j; worstDev = dev; }
      }
      var detail = (worstDev > 0 ? 'Build-up' : 'Dip') + ' around ' + OCTAVE_LABELS[worst];
      return card('spectral', 'warn', 'Uneven', detail, value, lerp(s.maxBumpDb, 6, 12, 0.75, 0.45));
    }
    if (tilt < T.dark) return card('spectral', 'warn', 'Dark', 'Soft top end, could use more air', value, 0.65);
    if (tilt < T.aBitDark) return card('spectral', 'good', 'Warm', 'Rounded, slightly soft top', value, 0.88);
    if (tilt <= T.aBitBright) return card('spectral', 'good', 'Good', 'Natural and clear', value, 1);
    if (tilt <= T.bright) return card('spectral', 'good', 'Bright', 'Forward top end, crisp', value, 0.88);
    return card('spectral', 'warn', 'Harsh', 'Top end is very forward', value, 0.65);
  }

  function interpret(report, options) {
    if (!report || typeof report !== 'object') return null;
    var target = options && usable(options.targetLufs) ? options.targetLufs : -14;
    var cards = [
      loudnessCard(report, target),
      truePeakCard(report),
      dynamicsCard(report),
      lowEndCard(report),
      stereoCard(report),
      spectralCard(report)
    ];
    if (report.silent) {
      return { cards: cards, score: null, label: 'No audio signal in this file', gainDb: 0, silent: true, parts: null };
    }
    var byKey = {};
    cards.forEach(function (c) { byKey[c.key] = c; });
    var W = TUNING.weights;
    var aspects = [releaseLevel(report)];
    var weights = [W.releaseLevel];
    ASPECT_CARDS.forEach(function (k) {
      aspects.push(byKey[k].score);
      weights.push(W[k]);
    });
    var sum = 0, wsum = 0, weakest = 1;
    for (var i = 0; i < aspects.length; i++) {
      sum += weights[i] * aspects[i];
      wsum += weights[i];
      weakest = Math.min(weakest, aspects[i]);
    }
    var mean = sum / wsum;
    // One weak aspect limits the score however good the others are.
    var cap = TUNING.cap.base + TUNING.cap.perMin * weakest;
    var quality = Math.min(mean, cap);
    var fit = targetFit(report, target);
    // The target moves the score by at most 6 points; halves round upwards.
    var score = Math.floor(100 * (quality * 0.94 + W.targetFit * fit) + 0.5);
    return {
      cards: cards,
      score: score,
      label: scoreLabel(score),
      gainDb: playbackGainDb(report, target),
      silent: false,
      parts: { quality: quality, mean: mean, cap: cap, weakest: weakest, targetFit: fit, aspects: aspects }
    };
  }

  var api = Object.freeze({
    TARGETS: TARGETS,
    TUNING: TUNING,
    interpret: interpret,
    scoreLabel: scoreLabel,
    playbackGainDb: playbackGainDb,
    targetFit: targetFit,
    releaseLevel: releaseLevel,
    octaves: octaves,
    fmt: fmt
  });

  root.SorReport = api;
  if (typeof module === 'object' && module && module.exports) module.exports = api;
})(typeof window !== 'undefined' ? window : globalThis);

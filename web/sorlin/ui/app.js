/*
 * Brevant Sorlin: UI controller.
 *
 * Creates the engine, keeps the small UI state and renders everything the user sees: track picker,
 * source card, six verdict cards with their graphs, the Release Score orb with its globe, the
 * waveform and playhead, playback mode and volume, settings, menus, toasts and keys. It also runs
 * the queue that analyses the current track first and the others in the background. Verdicts come
 * only from SorReport; nothing here measures audio.
 *
 * Text from outside (file names, tag titles, error sentences) is only ever set as text nodes; the
 * page's own fixed markup is the only markup.
 *
 * Runs last among the page's scripts. Attaches BrevantSorlinLayout and __sorEngine. Loaded as a
 * module outside a browser, it exports its pure helpers instead of starting.
 */
(function (root, document) {
  'use strict';

  var VERSION = '1.0.0';
  var MINUS = '\u2212';
  var DASH = '\u2014';
  var ELLIPSIS = '\u2026';
  var MIDDLE_DOT = '\u00b7';

  var LAYOUT = Object.freeze({
    DESIGN_WIDTH: 1440,
    DESIGN_HEIGHT: 960,
    MIN_SCALE: 0.5,
    MAX_SCALE: 1.25,
    MARGIN: 16,
    CHASSIS: 4
  });

  var PREF_PREFIX = 'brevant-sorlin.';
  var DEFAULT_TARGET = 'streaming';
  var DEFAULT_VOLUME = 80;
  var TOAST_MS = 2800;
  var SEEK_STEP_S = 5;
  var SCORE_ANIM_MS = 1100;
  // The native side reports about 30 times a second; redrawing faster than that shows nothing new.
  var PLAY_REDRAW_MS = 33;
  var FRAME_MS = 1000 / 60;
  // The globe turns GLOBE_TURN radians per unit of its clock, which runs at these speeds per second.
  var GLOBE_TURN = 0.35;
  var GLOBE_SPEED = Object.freeze({ idle: 0.55, playing: 1.2, busy: 2.6 });
  // A globe frame is drawn when the stars at its front have moved this far (CSS pixels of the
  // design surface, whose disc has this radius): star dots are about as wide, so smaller steps
  // change little on screen but each costs a repaint of the whole disc.
  var GLOBE_STEP_PX = 2;
  var GLOBE_RADIUS_PX = 224;
  // The globe's drawing is laid out for this many pixels across (two per CSS pixel of the disc at
  // scale 1); its canvas holds no more than that, and no more than the screen shows of it.
  var GLOBE_DESIGN_PX = 896;
  var SHADOWED = '.disc, .track, .source, .card.m, .foot, .cta'; // boxes whose blurred shadows are drawn once
  var DECORATIONS = ['drift', 'orbit', 'sweep', 'spin']; // held and moved by the frame loop (ui/decorations.js)
  var RING_RADIUS = 242;
  var AUDIO_EXTENSIONS = ['wav', 'wave', 'aif', 'aiff', 'aifc', 'mp3', 'flac', 'm4a', 'mp4', 'aac', 'ogg', 'opus'];

  var MSG_NOT_AUDIO = 'That is not an audio file. Try WAV, AIFF, MP3, FLAC or M4A.';
  var MSG_SKIPPED = 'Skipped files that are not audio.';
  var MSG_ANALYZE_FIRST = 'Analyze the track first, Checked plays it at the platform level.';

  // ---------------------------------------------------------------- pure helpers

  /* Scale of the 1440 x 960 design surface for a window, leaving margin and chassis around it. */
  function layoutScale(width, height) {
    var edge = (LAYOUT.MARGIN + LAYOUT.CHASSIS) * 2;
    return Math.max(LAYOUT.MIN_SCALE, Math.min(LAYOUT.MAX_SCALE,
      (width - edge) / LAYOUT.DESIGN_WIDTH, (height - edge) / LAYOUT.DESIGN_HEIGHT));
  }

  /* Minimum body size, so the window scrolls instead of squeezing the stage below its scale. */
  function bodyMinSize(scale) {
    var ring = LAYOUT.CHASSIS * 2, margin = LAYOUT.MARGIN * 2;
    return {
      width: Math.round((LAYOUT.DESIGN_WIDTH + ring) * scale + margin),
      height: Math.round((LAYOUT.DESIGN_HEIGHT + ring) * scale + margin)
    };
  }

  function timeText(seconds) {
    var s = typeof seconds === 'number' && seconds > 0 ? Math.floor(seconds) : 0;
    var sec = s % 60;
    return Math.floor(s / 60) + ':' + (sec < 10 ? '0' : '') + sec;
  }

  function sampleRateText(rate) {
    if (typeof rate !== 'number' || !(rate > 0)) return '';
    return (rate % 1000 === 0 ? String(rate / 1000) : (rate / 1000).toFixed(1)) + ' kHz';
  }

  function channelsText(n) {
    if (typeof n !== 'number' || !(n > 0)) return '';
    if (n === 1) return 'Mono';
    if (n === 2) return 'Stereo';
    return n + ' ch';
  }

  function trackMeta(t) {
    if (t.status === 'loading') return 'Reading file' + ELLIPSIS;
    if (t.status === 'error' && !(t.duration > 0)) return 'Could not read this file';
    var parts = [t.duration > 0 ? timeText(t.duration) : '', t.format || '', sampleRateText(t.sampleRate),
      channelsText(t.channels)];
    return parts.filter(function (p) { return p; }).join(' ' + MIDDLE_DOT + ' ');
  }

  function isBusy(t) {
    return !!t && (t.status === 'analyzing' || t.status === 'loading');
  }

  /* After a page reload native still says "analyzed" but the report stayed behind: analyse again. */
  function isReady(t) {
    return !!t && (t.status === 'ready' || (t.status === 'analyzed' && !t.report));
  }

  /* The queue's next track: the current one first, else the first waiting in list order. Tracks
     the queue has already had analysed (tried) are left to the user, so an analysis that ends
     without a report cannot make the queue spin. */
  function nextToAnalyze(tracks, current, tried) {
    var waiting = function (t) { return isReady(t) && !t.report && !(tried && tried.has(t.id)); };
    if (current && waiting(current)) return current;
    for (var i = 0; i < tracks.length; i++) if (waiting(tracks[i])) return tracks[i];
    return null;
  }

  function isAudioFile(file) {
    if (file && typeof file.type === 'string' && file.type.indexOf('audio/') === 0) return true;
    var m = /\.([^.]+)$/.exec((file && file.name) || '');
    return !!m && AUDIO_EXTENSIONS.indexOf(m[1].toLowerCase()) >= 0;
  }

  /* Splits picked or dropped files into audio and a message about what was left out. */
  function filterAudioFiles(files) {
    var all = Array.prototype.slice.call(files || []);
    var audio = all.filter(isAudioFile);
    var message = null;
    if (all.length && !audio.length) message = MSG_NOT_AUDIO;
    else if (audio.length < all.length) message = MSG_SKIPPED;
    return { files: audio, message: message };
  }

  function targetFor(targets, id) {
    for (var i = 0; i < targets.length; i++) if (targets[i].id === id) return targets[i];
    return targets[0];
  }

  function checkedToast(target, gainDb) {
    var who = target.label === 'Streaming' ? 'streaming services' : target.label;
    var sign = gainDb >= 0 ? '+' : MINUS;
    return 'Checked: played the way ' + who + ' would play it (' + sign + Math.abs(gainDb).toFixed(1) + ' dB)';
  }

  /* Reads one preference; a missing, unreadable or ill-typed value gives the fallback. */
  function readPref(storage, name, fallback, accept) {
    try {
      var raw = storage.getItem(PREF_PREFIX + name);
      if (raw === null || raw === undefined) return fallback;
      var v = JSON.parse(raw);
      return accept(v) ? v : fallback;
    } catch (e) {
      return fallback;
    }
  }

  function writePref(storage, name, value) {
    try {
      storage.setItem(PREF_PREFIX + name, JSON.stringify(value));
    } catch (e) {
      /* a private profile keeps no preferences */
    }
  }

  function readTargetPref(storage, targets) {
    var id = readPref(storage, 'target', DEFAULT_TARGET, function (v) { return typeof v === 'string'; });
    return targetFor(targets, id).id;
  }

  function readVolumePref(storage) {
    var v = readPref(storage, 'volume', DEFAULT_VOLUME, function (x) { return typeof x === 'number' && isFinite(x); });
    return Math.min(100, Math.max(0, v));
  }

  /* 32-bit FNV-1a over the name's code points (only the first UTF-16 unit of an astral one). */
  function coverHash(name) {
    var h = 2166136261;
    for (var ch of String(name)) h = Math.imul(h ^ ch.charCodeAt(0), 16777619) >>> 0;
    return h;
  }

  /* The generated cover's shape, from the hash; terms may go negative for hashes from 2^31 up. */
  function coverDesign(hash) {
    var h = hash | 0;
    var strokes = [];
    for (var i = 0; i < 13; i++) {
      var a = 6 + Math.abs(Math.sin((h >> (i % 16)) + 1.7 * i)) * 26 * Math.sin(Math.PI * (i + 1) / 14);
      strokes.push({ x: 30 + 7 * i, a: a });
    }
    return {
      hue: 232 + (h % 60),
      hue2: 200 + ((h >> 8) % 70),
      glowX: 40 + (h % 60),
      glowY: 34 + ((h >> 4) % 50),
      strokes: strokes
    };
  }

  function valueParts(text) {
    var m = /^(.*\d)\s+([A-Za-z]+)$/.exec(text);
    return m ? { number: m[1], unit: m[2] } : null;
  }

  var helpers = {
    VERSION: VERSION,
    LAYOUT: LAYOUT,
    layoutScale: layoutScale,
    bodyMinSize: bodyMinSize,
    timeText: timeText,
    sampleRateText: sampleRateText,
    channelsText: channelsText,
    trackMeta: trackMeta,
    isReady: isReady,
    nextToAnalyze: nextToAnalyze,
    filterAudioFiles: filterAudioFiles,
    targetFor: targetFor,
    checkedToast: checkedToast,
    readTargetPref: readTargetPref,
    readVolumePref: readVolumePref,
    coverHash: coverHash,
    coverDesign: coverDesign,
    valueParts: valueParts
  };

  if (!document) {
    if (typeof module === 'object' && module && module.exports) module.exports = helpers;
    return;
  }

  // ---------------------------------------------------------------- canvas graphics

  var C = {
    ok: '#2fb574', warn: '#f2b136', violet: '#8f66f7', blue: '#5ba4ff', lilac: '#c9b6ff', ink: '#2c3a33',
    mute: '#8a938c', grid: 'rgba(44,58,51,.10)', empty: 'rgba(44,58,51,.08)'
  };
  var LABEL_FONT = '500 10px ui-monospace,SFMono-Regular,Consolas,"Liberation Mono",monospace';

  function usable(v) {
    return typeof v === 'number' && isFinite(v);
  }

  function clamp(x, lo, hi) {
    return x < lo ? lo : x > hi ? hi : x;
  }

  /* Sizes the backing store to 2..4 device pixels per CSS pixel; drawing happens in CSS pixels. */
  function prepCanvas(canvas, scale) {
    if (!canvas) return null;
    var w = canvas.clientWidth, h = canvas.clientHeight;
    if (!w || !h) return null;
    var r = Math.min(4, Math.max(2, (root.devicePixelRatio || 1) * scale));
    var bw = Math.round(w * r), bh = Math.round(h * r);
    if (canvas.width !== bw || canvas.height !== bh) {
      canvas.width = bw;
      canvas.height = bh;
    }
    var ctx = canvas.getContext('2d');
    ctx.setTransform(bw / w, 0, 0, bh / h, 0, 0);
    ctx.clearRect(0, 0, w, h);
    return { ctx: ctx, w: w, h: h };
  }

  function topRoundedRect(ctx, x, y, w, h, r) {
    r = Math.max(0, Math.min(r, w / 2, h));
    ctx.beginPath();
    ctx.moveTo(x, y + h);
    ctx.lineTo(x, y + r);
    ctx.arcTo(x, y, x + r, y, r);
    ctx.lineTo(x + w - r, y);
    ctx.arcTo(x + w, y, x + w, y + r, r);
    ctx.lineTo(x + w, y + h);
    ctx.closePath();
  }

  function roundedRect(ctx, x, y, w, h, r) {
    r = Math.max(0, Math.min(r, w / 2, h / 2));
    ctx.beginPath();
    ctx.moveTo(x + r, y);
    ctx.arcTo(x + w, y, x + w, y + h, r);
    ctx.arcTo(x + w, y + h, x, y + h, r);
    ctx.arcTo(x, y + h, x, y, r);
    ctx.arcTo(x, y, x + w, y, r);
    ctx.closePath();
  }

  function labels(ctx, w, h, left, centre, right) {
    ctx.font = LABEL_FONT;
    ctx.fillStyle = C.mute;
    ctx.textBaseline = 'bottom';
    ctx.textAlign = 'left';
    ctx.fillText(left, 0, h);
    ctx.textAlign = 'center';
    ctx.fillText(centre, w / 2, h);
    ctx.textAlign = 'right';
    ctx.fillText(right, w, h);
  }

  function barX(i, bw) {
    return i * bw + 1.5;
  }

  function placeholderBars(ctx, w, h, n, seed) {
    var bw = w / n;
    ctx.fillStyle = C.empty;
    for (var i = 0; i < n; i++) {
      var v = 0.25 + 0.5 * Math.abs(Math.sin(1.3 * i + seed)) * Math.sin(Math.PI * (i + 1) / (n + 1));
      var bh = v * (h - 22);
      topRoundedRect(ctx, barX(i, bw), h - 14 - bh, bw - 3, bh, 2);
      ctx.fill();
    }
  }

  function drawLoudness(canvas, scale, report) {
    var c = prepCanvas(canvas, scale);
    if (!c) return;
    var ctx = c.ctx, w = c.w, h = c.h, base = h - 14, n = 17;
    var st = report && report.shortTerm;
    if (!report || !usable(report.lufs) || !Array.isArray(st) || !st.length) {
      placeholderBars(ctx, w, h, n, 1);
      return;
    }
    var lo = Math.floor(report.lufs + 0.5) - 12;
    var counts = new Array(n).fill(0);
    st.forEach(function (v) {
      if (!usable(v)) return;
      var b = Math.floor(v - lo);
      if (b >= 0 && b < n) counts[b]++;
    });
    var peak = Math.max(1, Math.max.apply(null, counts));
    var here = Math.floor(report.lufs - lo);
    var bw = w / n;
    for (var i = 0; i < n; i++) {
      var bh = Math.max(3, counts[i] / peak * (base - 4));
      ctx.globalAlpha = counts[i] ? 1 : 0.25;
      ctx.fillStyle = i === here ? C.violet : i < here ? C.ok : C.lilac;
      topRoundedRect(ctx, barX(i, bw), base - bh, bw - 3, bh, 2.5);
      ctx.fill();
    }
    ctx.globalAlpha = 1;
    labels(ctx, w, h, SorReport.fmt(lo, 0), 'LUFS', SorReport.fmt(lo + n, 0));
  }

  function drawTruePeak(canvas, scale, report, status) {
    var c = prepCanvas(canvas, scale);
    if (!c) return;
    var ctx = c.ctx, w = c.w, h = c.h;
    var y = h / 2 - 8, x0 = 8, x1 = w - 8;
    var xOf = function (db) { return x0 + (clamp(db, -12, 0) + 12) / 12 * (x1 - x0); };
    roundedRect(ctx, x0, y - 5, x1 - x0, 10, 5);
    ctx.fillStyle = 'rgba(44,58,51,.09)';
    ctx.fill();
    var tp = report && report.truePeakDb;
    var warn = status === 'warn';
    if (usable(tp)) {
      var xv = xOf(tp);
      var g = ctx.createLinearGradient(x0, 0, Math.max(xv, x0 + 1), 0);
      if (warn) {
        g.addColorStop(0, '#8fd9b3');
        g.addColorStop(0.8, C.ok);
        g.addColorStop(0.92, C.warn);
        g.addColorStop(1, C.warn);
      } else {
        g.addColorStop(0, '#9be0bd');
        g.addColorStop(1, C.ok);
      }
      roundedRect(ctx, x0, y - 5, Math.max(10, xv - x0), 10, 5);
      ctx.fillStyle = g;
      ctx.fill();
    }
    var xm = xOf(-1);
    ctx.save();
    ctx.setLineDash([3, 3]);
    ctx.strokeStyle = 'rgba(44,58,51,.45)';
    ctx.lineWidth = 1;
    ctx.beginPath();
    ctx.moveTo(xm, y - 11);
    ctx.lineTo(xm, y + 11);
    ctx.stroke();
    ctx.restore();
    if (usable(tp)) {
      var kx = Math.max(x0 + 6, xOf(tp));
      ctx.beginPath();
      ctx.arc(kx, y, 7, 0, Math.PI * 2);
      ctx.fillStyle = '#ffffff';
      ctx.fill();
      ctx.lineWidth = 2.5;
      ctx.strokeStyle = warn ? C.warn : C.ok;
      ctx.stroke();
    }
    ctx.font = LABEL_FONT;
    ctx.fillStyle = C.mute;
    ctx.textBaseline = 'top';
    ctx.textAlign = 'left';
    ctx.fillText(SorReport.fmt(-12, 0), x0, y + 14);
    ctx.textAlign = 'center';
    ctx.fillText(SorReport.fmt(-6, 0), (x0 + x1) / 2, y + 14);
    ctx.textAlign = 'right';
    ctx.fillText(SorReport.fmt(0, 0), x1, y + 14);
  }

  function drawDynamics(canvas, scale, report) {
    var c = prepCanvas(canvas, scale);
    if (!c) return;
    var ctx = c.ctx, w = c.w, h = c.h, base = h - 14, n = 22;
    var crest = report && report.blockCrestDb;
    if (!Array.isArray(crest) || !crest.length) {
      placeholderBars(ctx, w, h, n, 4);
      return;
    }
    var L = crest.length, bw = w / n;
    var g = ctx.createLinearGradient(0, base, 0, 4);
    g.addColorStop(0, C.blue);
    g.addColorStop(1, C.violet);
    ctx.fillStyle = g;
    for (var i = 0; i < n; i++) {
      var a = Math.floor(i * L / n);
      var b = Math.max(a + 1, Math.floor((i + 1) * L / n));
      var sum = 0, count = 0;
      for (var k = a; k < b && k < L; k++) {
        if (usable(crest[k])) { sum += crest[k]; count++; }
      }
      var avg = count ? sum / count : 0;
      var bh = Math.max(3, clamp((avg - 2) / 18, 0, 1) * (base - 4));
      topRoundedRect(ctx, barX(i, bw), base - bh, bw - 3, bh, 2);
      ctx.fill();
    }
    labels(ctx, w, h, '0:00', 'CREST', timeText(report.duration));
  }

  function freqX(f, w) {
    return Math.log10(f / 20) / 3 * w;
  }

  /* Long-term third-octave curve for the low-end and spectral-balance cards. */
  function drawCurve(canvas, scale, report, which, status) {
    var c = prepCanvas(canvas, scale);
    if (!c) return;
    var ctx = c.ctx, w = c.w, h = c.h, bottom = h - 16, top = 6;
    ctx.strokeStyle = C.grid;
    ctx.lineWidth = 1;
    [100, 1000, 10000].forEach(function (f) {
      var x = Math.round(freqX(f, w)) + 0.5;
      ctx.beginPath();
      ctx.moveTo(x, top);
      ctx.lineTo(x, bottom);
      ctx.stroke();
    });
    ctx.font = LABEL_FONT;
    ctx.fillStyle = C.mute;
    ctx.textBaseline = 'bottom';
    ctx.textAlign = 'left';
    ctx.fillText('20', 0, h);
    ctx.textAlign = 'center';
    ctx.fillText('100', freqX(100, w), h);
    ctx.fillText('1k', freqX(1000, w), h);
    ctx.fillText('10k', freqX(10000, w), h);

    var sp = report && report.spectrum;
    var third = sp && sp.valid && Array.isArray(sp.third) && sp.third.length ? sp.third : null;
    var pts = [];
    if (third) {
      var vals = third.map(function (v) { return usable(v) ? v : 0; });
      var maxV = Math.max.apply(null, vals);
      vals.forEach(function (v, i) {
        pts.push({
          x: freqX(1000 * Math.pow(2, (i - 16) / 3), w),
          y: top + Math.min(1, (maxV - v) / 36) * (bottom - top)
        });
      });
      var first = pts[0], last = pts[pts.length - 1];
      pts.unshift({ x: 0, y: first.y + 0.35 * (bottom - first.y) });
      pts.push({ x: w, y: Math.min(bottom, last.y + 10) });
    } else {
      for (var j = 0; j <= 30; j++) {
        var u = j / 30;
        pts.push({ x: u * w, y: bottom - (bottom - top) * (0.55 - 0.25 * u + 0.12 * Math.sin(7 * u)) });
      }
    }
    var tracePath = function () {
      ctx.moveTo(pts[0].x, pts[0].y);
      for (var i = 1; i < pts.length - 1; i++) {
        ctx.quadraticCurveTo(pts[i].x, pts[i].y, (pts[i].x + pts[i + 1].x) / 2, (pts[i].y + pts[i + 1].y) / 2);
      }
      ctx.lineTo(pts[pts.length - 1].x, pts[pts.length - 1].y);
    };
    var areaPath = function () {
      ctx.beginPath();
      tracePath();
      ctx.lineTo(w, bottom);
      ctx.lineTo(0, bottom);
      ctx.closePath();
    };

    if (which === 'lowEnd') {
      var x150 = freqX(150, w);
      ctx.save();
      ctx.beginPath();
      ctx.rect(0, 0, x150, h);
      ctx.clip();
      areaPath();
      ctx.fillStyle = !third ? 'rgba(44,58,51,.05)' : status === 'warn' ? 'rgba(242,177,54,.20)' : 'rgba(47,181,116,.16)';
      ctx.fill();
      ctx.restore();
      ctx.save();
      ctx.setLineDash([3, 3]);
      ctx.strokeStyle = !third ? C.grid : status === 'warn' ? 'rgba(242,177,54,.75)' : 'rgba(47,181,116,.7)';
      ctx.beginPath();
      ctx.moveTo(Math.round(x150) + 0.5, top);
      ctx.lineTo(Math.round(x150) + 0.5, bottom);
      ctx.stroke();
      ctx.restore();
    } else if (third) {
      areaPath();
      var fill = ctx.createLinearGradient(0, top, 0, bottom);
      fill.addColorStop(0, 'rgba(143,102,247,.28)');
      fill.addColorStop(1, 'rgba(143,102,247,0)');
      ctx.fillStyle = fill;
      ctx.fill();
    }

    ctx.beginPath();
    tracePath();
    ctx.lineWidth = 2;
    ctx.lineJoin = 'round';
    ctx.lineCap = 'round';
    if (third) {
      var stroke = ctx.createLinearGradient(0, 0, w, 0);
      stroke.addColorStop(0, C.violet);
      stroke.addColorStop(1, C.blue);
      ctx.strokeStyle = stroke;
    } else {
      ctx.strokeStyle = 'rgba(44,58,51,.18)';
    }
    ctx.stroke();
  }

  function drawStereo(canvas, scale, report) {
    var c = prepCanvas(canvas, scale);
    if (!c) return;
    var ctx = c.ctx, w = c.w, h = c.h;
    var cx = w / 2, cy = h - 16, r = Math.min(w / 2 - 4, cy - 4);
    ctx.strokeStyle = C.grid;
    ctx.lineWidth = 1;
    ctx.beginPath();
    ctx.arc(cx, cy, r, Math.PI, 2 * Math.PI);
    ctx.stroke();
    ctx.beginPath();
    ctx.arc(cx, cy, r / 2, Math.PI, 2 * Math.PI);
    ctx.stroke();
    [45, 90, 135].forEach(function (deg) {
      var a = deg * Math.PI / 180;
      ctx.beginPath();
      ctx.moveTo(cx, cy);
      ctx.lineTo(cx + r * Math.cos(a), cy - r * Math.sin(a));
      ctx.stroke();
    });
    ctx.beginPath();
    ctx.moveTo(cx - r, cy + 0.5);
    ctx.lineTo(cx + r, cy + 0.5);
    ctx.stroke();
    ctx.font = LABEL_FONT;
    ctx.fillStyle = C.mute;
    ctx.textBaseline = 'middle';
    var diag = r * Math.SQRT1_2;
    ctx.textAlign = 'right';
    ctx.fillText('L', cx - diag - 4, cy - diag);
    ctx.textAlign = 'left';
    ctx.fillText('R', cx + diag + 4, cy - diag);
    ctx.fillText('M', cx + 5, cy - r + 8);

    var pts = report && report.goniometer;
    if (!Array.isArray(pts) || pts.length < 2) return;
    ctx.save();
    ctx.beginPath();
    ctx.arc(cx, cy, r, Math.PI, 2 * Math.PI);
    ctx.closePath();
    ctx.clip();
    var g = ctx.createRadialGradient(cx, cy, 0, cx, cy, r);
    g.addColorStop(0, C.violet);
    g.addColorStop(1, C.blue);
    ctx.fillStyle = g;
    ctx.globalAlpha = 0.55;
    for (var i = 0; i + 1 < pts.length; i += 2) {
      var side = pts[i], mid = pts[i + 1];
      if (!usable(side) || !usable(mid)) continue;
      ctx.fillRect(cx + side * 0.92 * r - 1, cy - Math.abs(mid) * 0.92 * r - 1, 2, 2);
    }
    ctx.restore();
  }

  /* Star field on a unit sphere: a fixed lattice plus random stars, made once per page load. */
  function makeStars() {
    var stars = [];
    for (var lat = -84; lat <= 84; lat += 6) {
      var polar = (90 - lat) * Math.PI / 180;
      var count = Math.max(6, Math.round(60 * Math.sin(polar)));
      var y = Math.cos(polar), ring = Math.sin(polar);
      for (var k = 0; k < count; k++) {
        var lon = 2 * Math.PI * k / count;
        stars.push({ x: ring * Math.cos(lon), y: y, z: ring * Math.sin(lon), size: 1.5, alpha: 0.8 });
      }
    }
    for (var i = 0; i < 480; i++) {
      var z = 2 * Math.random() - 1, t = 2 * Math.PI * Math.random(), rr = Math.sqrt(1 - z * z);
      stars.push({ x: rr * Math.cos(t), y: z, z: rr * Math.sin(t), size: 0.5 + 1.2 * Math.random(), alpha: 0.2 + 0.5 * Math.random() });
    }
    return stars;
  }

  /* A computed "radial-gradient(circle, <rgba> [p%], ...)" (the circle reaching the farthest
     corner) as [{ at: 0..1, rgba: [r, g, b, a] }]; null for any other background. */
  function parseCircleGradient(text) {
    var m = /^radial-gradient\((.*)\)$/.exec((text || '').trim());
    if (!m) return null;
    var parts = root.BrevantShadows.split(m[1]);
    if (parts.shift() !== 'circle' || parts.length < 2) return null;
    var stops = [];
    for (var i = 0; i < parts.length; i++) {
      var c = /^rgba?\(\s*([\d.]+),\s*([\d.]+),\s*([\d.]+)(?:,\s*([\d.]+))?\s*\)(?:\s+([\d.]+)%)?$/.exec(parts[i]);
      if (!c) return null;
      var at = c[5] !== undefined ? Number(c[5]) / 100 : i === 0 ? 0 : i === parts.length - 1 ? 1 : NaN;
      if (!(at >= 0)) return null;
      stops.push({ at: at, rgba: [Number(c[1]), Number(c[2]), Number(c[3]), c[4] !== undefined ? Number(c[4]) : 1] });
    }
    return stops;
  }

  /* Gradient stops for a canvas, which mixes colours unpremultiplied, that follow CSS's mixing of
     premultiplied colours: each span is cut into short ones. */
  function premultipliedStops(stops) {
    var out = [], steps = 16;
    for (var i = 0; i + 1 < stops.length; i++) {
      var a = stops[i], b = stops[i + 1];
      for (var k = i === 0 ? 0 : 1; k <= steps; k++) {
        var t = k / steps, alpha = a.rgba[3] + (b.rgba[3] - a.rgba[3]) * t, rgb = [];
        for (var ch = 0; ch < 3; ch++) {
          var pre = a.rgba[ch] * a.rgba[3] + (b.rgba[ch] * b.rgba[3] - a.rgba[ch] * a.rgba[3]) * t;
          rgb.push(alpha > 0 ? Math.round(pre / alpha) : Math.round(a.rgba[ch] + (b.rgba[ch] - a.rgba[ch]) * t));
        }
        out.push([a.at + (b.at - a.at) * t, 'rgba(' + rgb.join(',') + ',' + alpha.toFixed(4) + ')']);
      }
    }
    return out;
  }

  /* One running box average along every row (or column) of premultiplied RGBA floats; the window
     reaches lo pixels back and size - 1 - lo ahead, and is empty beyond the edges. */
  function boxPass(src, dst, w, h, size, lo, horizontal) {
    var hi = size - 1 - lo;
    var n = horizontal ? w : h, lines = horizontal ? h : w;
    var step = horizontal ? 4 : 4 * w, lineStep = horizontal ? 4 * w : 4;
    for (var line = 0; line < lines; line++) {
      var base = line * lineStep;
      for (var c = 0; c < 4; c++) {
        var sum = 0;
        for (var k = 0; k <= hi && k < n; k++) sum += src[base + k * step + c];
        for (var i = 0; i < n; i++) {
          dst[base + i * step + c] = sum / size;
          if (i + hi + 1 < n) sum += src[base + (i + hi + 1) * step + c];
          if (i - lo >= 0) sum -= src[base + (i - lo) * step + c];
        }
      }
    }
  }

  /* Gaussian blur of a whole canvas, deviation sigma in its pixels, by three box blurs each way as
     browsers approximate it. */
  function blurCanvas(canvas, sigma) {
    var d = Math.floor(sigma * 3 * Math.sqrt(2 * Math.PI) / 4 + 0.5);
    if (d < 2) return;
    var w = canvas.width, h = canvas.height, ctx = canvas.getContext('2d');
    var img = ctx.getImageData(0, 0, w, h), px = img.data, n = w * h * 4;
    var a = new Float32Array(n), b = new Float32Array(n), i;
    for (i = 0; i < n; i += 4) {
      var al = px[i + 3] / 255;
      a[i] = px[i] * al;
      a[i + 1] = px[i + 1] * al;
      a[i + 2] = px[i + 2] * al;
      a[i + 3] = px[i + 3];
    }
    var passes = d % 2 ? [[d, (d - 1) / 2], [d, (d - 1) / 2], [d, (d - 1) / 2]] : [[d, d / 2], [d, d / 2 - 1], [d + 1, d / 2]];
    [true, false].forEach(function (horizontal) {
      passes.forEach(function (p) {
        boxPass(a, b, w, h, p[0], p[1], horizontal);
        var t = a; a = b; b = t;
      });
    });
    for (i = 0; i < n; i += 4) {
      var alpha = a[i + 3] / 255;
      px[i + 3] = a[i + 3];
      px[i] = alpha > 0 ? a[i] / alpha : 0;
      px[i + 1] = alpha > 0 ? a[i + 1] / alpha : 0;
      px[i + 2] = alpha > 0 ? a[i + 2] / alpha : 0;
    }
    ctx.putImageData(img, 0, 0);
  }

  /* A blurred circle size CSS pixels wide filled with a farthest-corner radial gradient, drawn into
     canvas with a margin around it wide enough for the blur, at ratio device pixels per CSS pixel. */
  function paintBlurredCircle(canvas, size, stops, blur, ratio) {
    var margin = Math.ceil(3 * blur);
    var full = size + 2 * margin;
    var px = Math.max(1, Math.round(full * ratio));
    canvas.width = px;
    canvas.height = px;
    canvas.style.left = canvas.style.top = -margin + 'px';
    canvas.style.width = canvas.style.height = full + 'px';
    var k = px / full, ctx = canvas.getContext('2d');
    ctx.setTransform(k, 0, 0, k, k * margin, k * margin);
    ctx.beginPath();
    ctx.arc(size / 2, size / 2, size / 2, 0, 2 * Math.PI);
    ctx.clip();
    var g = ctx.createRadialGradient(size / 2, size / 2, 0, size / 2, size / 2, size / 2 * Math.SQRT2);
    premultipliedStops(stops).forEach(function (s) { g.addColorStop(s[0], s[1]); });
    ctx.fillStyle = g;
    ctx.fillRect(0, 0, size, size);
    ctx.setTransform(1, 0, 0, 1, 0, 0);
    blurCanvas(canvas, blur * k);
  }

  /* The parts of the globe that never change, drawn once: the lit sphere below the stars, and the
     darker centre with the rim vignette above them. Only the stars and the glow move per frame. */
  function makeGlobeLayers(size) {
    var R = size / 2;
    var layer = function (paint) {
      var c = document.createElement('canvas');
      c.width = size;
      c.height = size;
      var ctx = c.getContext('2d');
      ctx.beginPath();
      ctx.arc(R, R, R, 0, 2 * Math.PI);
      ctx.clip();
      paint(ctx);
      return c;
    };
    var radial = function (ctx, x, y, r0, r1, stops) {
      var g = ctx.createRadialGradient(x, y, r0, x, y, r1);
      stops.forEach(function (s) { g.addColorStop(s[0], s[1]); });
      ctx.fillStyle = g;
      ctx.fillRect(0, 0, size, size);
    };
    var below = layer(function (ctx) {
      var body = ctx.createRadialGradient(R - 0.35 * R, R - 0.4 * R, 0, R - 0.15 * R, R - 0.2 * R, 1.25 * R);
      body.addColorStop(0, '#4b3f8f');
      body.addColorStop(0.5, '#25214f');
      body.addColorStop(1, '#0c0b1e');
      ctx.fillStyle = body;
      ctx.fillRect(0, 0, size, size);
      radial(ctx, 0.5 * R, 0.45 * R, 0, 0.75 * R, [[0, 'rgba(141,202,255,.26)'], [1, 'rgba(141,202,255,0)']]);
      radial(ctx, 1.55 * R, 1.6 * R, 0, 0.8 * R, [[0, 'rgba(174,138,255,.30)'], [1, 'rgba(174,138,255,0)']]);
    });
    var above = layer(function (ctx) {
      // A darker centre keeps the score readable; the vignette rounds the sphere off.
      radial(ctx, R, R, 0, 0.62 * R, [[0, 'rgba(8,7,22,.45)'], [1, 'rgba(8,7,22,0)']]);
      radial(ctx, R, R, 0.6 * R, R, [[0, 'rgba(0,0,0,0)'], [1, 'rgba(0,0,0,.45)']]);
    });
    return { size: size, below: below, above: above };
  }

  /* Star sizes and glow radii are in pixels of a GLOBE_DESIGN_PX wide drawing; u scales them to the
     canvas, whose backing store has only the pixels the disc covers on screen. */
  function drawGlobe(canvas, layers, stars, rotation, level, hasTrack) {
    var ctx = canvas.getContext('2d');
    var size = canvas.width, R = size / 2, cx = R, cy = R, u = size / GLOBE_DESIGN_PX;
    ctx.setTransform(1, 0, 0, 1, 0, 0);
    ctx.globalCompositeOperation = 'source-over';
    ctx.globalAlpha = 1;
    ctx.clearRect(0, 0, size, size);
    ctx.drawImage(layers.below, 0, 0);

    var cos = Math.cos(rotation), sin = Math.sin(rotation);
    var dim = hasTrack ? 0.75 : 0.55;
    ctx.fillStyle = '#d6ccff';
    for (var i = 0; i < stars.length; i++) {
      var s = stars[i];
      var x = s.x * cos + s.z * sin;
      var z = -s.x * sin + s.z * cos;
      if (z < -0.15) continue;
      var depth = (z + 0.15) / 1.15;
      ctx.globalAlpha = s.alpha * depth * depth * dim;
      ctx.beginPath();
      ctx.arc(cx + x * R, cy - s.y * R, s.size * (0.6 + 0.7 * depth) * u, 0, 2 * Math.PI);
      ctx.fill();
    }
    ctx.globalAlpha = 1;

    if (level > 0.01) {
      var outer = (170 + 160 * level) * u;
      ctx.globalCompositeOperation = 'lighter';
      var glow = ctx.createRadialGradient(cx, cy, 30 * u, cx, cy, outer);
      glow.addColorStop(0, 'rgba(174,138,255,' + (0.06 + 0.16 * level).toFixed(3) + ')');
      glow.addColorStop(1, 'rgba(174,138,255,0)');
      ctx.fillStyle = glow;
      ctx.fillRect(cx - outer, cy - outer, 2 * outer, 2 * outer);
      ctx.globalCompositeOperation = 'source-over';
    }
    ctx.drawImage(layers.above, 0, 0);
  }

  function drawWaveform(canvas, scale, report, position, duration, hoverX) {
    var c = prepCanvas(canvas, scale);
    if (!c) return;
    var ctx = c.ctx, w = c.w, h = c.h, mid = h / 2;
    var n = Math.floor(w / 4);
    var wave = report && Array.isArray(report.waveform) && report.waveform.length >= 2 ? report.waveform : null;
    var playX = wave && duration > 0 ? clamp(position / duration, 0, 1) * w : -1;
    var heights = new Array(n);
    if (wave) {
      var cols = Math.floor(wave.length / 2), biggest = 0;
      for (var i = 0; i < n; i++) {
        var a = Math.floor(i * cols / n), b = Math.max(a + 1, Math.floor((i + 1) * cols / n)), m = 0;
        for (var k = a; k < b && k < cols; k++) {
          m = Math.max(m, Math.abs(Number(wave[2 * k]) || 0), Math.abs(Number(wave[2 * k + 1]) || 0));
        }
        heights[i] = m;
        biggest = Math.max(biggest, m);
      }
      for (var j = 0; j < n; j++) {
        var v = biggest > 0 ? Math.pow(heights[j] / biggest, 0.8) : 0;
        heights[j] = Math.max(1.2, v * (mid - 4));
      }
      var g = ctx.createLinearGradient(0, 0, w, 0);
      g.addColorStop(0, C.violet);
      g.addColorStop(0.6, '#6f74f2');
      g.addColorStop(1, C.blue);
      for (var q = 0; q < n; q++) {
        var x = q * 4;
        ctx.fillStyle = x + 2.4 < playX ? '#b9b2c9' : g;
        roundedRect(ctx, x, mid - heights[q], 2.4, 2 * heights[q], 1.2);
        ctx.fill();
      }
    } else {
      ctx.fillStyle = 'rgba(44,58,51,.14)';
      for (var p = 0; p < n; p++) {
        var hh = Math.max(1.2, (0.05 + 0.05 * Math.abs(Math.sin(0.37 * p))) * (mid - 4));
        roundedRect(ctx, p * 4, mid - hh, 2.4, 2 * hh, 1.2);
        ctx.fill();
      }
    }
    if (wave && duration > 0) {
      ctx.fillStyle = '#14152a';
      ctx.fillRect(playX - 1, 0, 2, h);
      ctx.beginPath();
      ctx.arc(playX, 4.5, 4.5, 0, 2 * Math.PI);
      ctx.fill();
      if (hoverX !== null) {
        ctx.fillStyle = 'rgba(20,21,42,.25)';
        ctx.fillRect(Math.round(hoverX), 0, 1, h);
      }
    }
  }

  /* Level of the waveform column under the playhead: the globe glows with the music. */
  function waveLevel(report, position, duration) {
    var wave = report && report.waveform;
    if (!Array.isArray(wave) || wave.length < 2 || !(duration > 0)) return 0;
    var cols = Math.floor(wave.length / 2);
    var k = Math.min(cols - 1, Math.max(0, Math.floor(position / duration * cols)));
    return Math.min(1, Math.max(Math.abs(Number(wave[2 * k]) || 0), Math.abs(Number(wave[2 * k + 1]) || 0)));
  }

  function drawCover(name) {
    var d = coverDesign(coverHash(name));
    var canvas = document.createElement('canvas');
    canvas.width = 144;
    canvas.height = 144;
    var ctx = canvas.getContext('2d');
    var lin = ctx.createLinearGradient(0, 0, 144, 144);
    lin.addColorStop(0, 'hsl(' + d.hue + ',62%,30%)');
    lin.addColorStop(1, 'hsl(' + d.hue2 + ',70%,16%)');
    ctx.fillStyle = lin;
    ctx.fillRect(0, 0, 144, 144);
    var rad = ctx.createRadialGradient(d.glowX, d.glowY, 4, 72, 72, 120);
    rad.addColorStop(0, 'hsla(' + (d.hue + 20) + ',90%,72%,0.55)');
    rad.addColorStop(1, 'rgba(0,0,0,0)');
    ctx.fillStyle = rad;
    ctx.fillRect(0, 0, 144, 144);
    ctx.beginPath();
    d.strokes.forEach(function (s) {
      ctx.moveTo(s.x, 72 - s.a);
      ctx.lineTo(s.x, 72 + s.a);
    });
    ctx.strokeStyle = 'rgba(255,255,255,.75)';
    ctx.lineWidth = 3;
    ctx.lineCap = 'round';
    ctx.stroke();
    return canvas.toDataURL('image/png');
  }

  // ---------------------------------------------------------------- controller

  var SVG_NS = 'http://www.w3.org/2000/svg';

  function svgIcon(paths, cls) {
    var svg = document.createElementNS(SVG_NS, 'svg');
    svg.setAttribute('viewBox', '0 0 24 24');
    svg.setAttribute('aria-hidden', 'true');
    if (cls) svg.setAttribute('class', cls);
    paths.forEach(function (d) {
      var p = document.createElementNS(SVG_NS, 'path');
      p.setAttribute('d', d);
      svg.appendChild(p);
    });
    return svg;
  }

  var NOTE_ICON = ['M9 18V5l11-2v13', 'M9 18a3 3 0 1 1-3-3 3 3 0 0 1 3 3z', 'M20 16a3 3 0 1 1-3-3 3 3 0 0 1 3 3z'];
  var CLOSE_ICON = ['M6 6l12 12', 'M18 6L6 18'];

  /* A file name as text of its own: direction marks in it (a right-to-left override making
     "x\u202Evaw.exe" read as "xexe.wav") cannot reach past it. The name itself is not changed. */
  var FSI = '\u2068', PDI = '\u2069';

  function isolated(name) {
    return FSI + name + PDI;
  }

  function nameElement(name) {
    return el('bdi', 'name', name);
  }

  function el(tag, cls, text) {
    var e = document.createElement(tag);
    if (cls) e.className = cls;
    if (text !== undefined && text !== null) e.textContent = text;
    return e;
  }

  function start() {
    var $ = function (id) { return document.getElementById(id); };
    var REQUIRED = ['stage', 'app', 'track', 'prevTrack', 'trackMid', 'trackThumb', 'trackTitle', 'trackMeta',
      'nextTrack', 'trackMenu', 'trackCount', 'trackList', 'addFiles', 'gearBtn', 'analyzeBtn', 'analyzeLbl',
      'settings', 'settingsVersion', 'targets', 'fileThumb', 'fileName', 'fileMeta', 'moreBtn', 'fileMenu',
      'miAnalyze', 'miReplace', 'miReveal', 'miRemove', 'cLoudness', 'cTruePeak', 'cDynamics', 'cLowEnd',
      'cStereo', 'cSpectral', 'orb', 'ringArc', 'disc', 'globe', 'score', 'scoreNum', 'scoreSay', 'scoreBar',
      'busyPct', 'busyStage', 'playBtn', 'wvArea', 'wave', 'tNow', 'tDur', 'modeSeg', 'abBtn', 'vol', 'ctaHead',
      'toast', 'fileInput'];
    var E = {};
    var missing = REQUIRED.filter(function (id) { return !(E[id] = $(id)); });
    if (missing.length) {
      root.console.error('[BrevantSorlin] page elements missing: ' + missing.join(', '));
      return;
    }
    if (typeof root.SorEngine !== 'function' || !root.SorReport) {
      root.console.error('[BrevantSorlin] engine or report interpretation missing');
      return;
    }

    var CARDS = [
      { key: 'loudness', el: E.cLoudness },
      { key: 'truePeak', el: E.cTruePeak },
      { key: 'dynamics', el: E.cDynamics },
      { key: 'lowEnd', el: E.cLowEnd },
      { key: 'stereo', el: E.cStereo },
      { key: 'spectral', el: E.cSpectral }
    ];
    var TARGETS = SorReport.TARGETS;
    var storage = null;
    try { storage = root.localStorage; } catch (e) { storage = null; }
    var store = storage || { getItem: function () { return null; }, setItem: function () {} };

    // 1. Background choice from the query.
    try {
      var bg = new URLSearchParams(root.location.search).get('bg');
      if (bg === 'dark' || bg === 'light') document.body.dataset.bg = bg;
    } catch (e) { /* no query */ }

    // 2. The engine.
    var engine = new root.SorEngine();
    root.__sorEngine = engine;

    var shades = null; // draws the boxes' blurred shadows once (BrevantShadows.watch)

    // 3. UI state.
    var state = {
      target: readTargetPref(store, TARGETS),
      mode: 'original',
      interp: null,
      shownScore: null,
      analysing: false,
      scale: 1,
      drawnScale: null,
      ring: { now: 0, target: 0, dash: '' },
      scoreAnim: null,
      hoverX: null,
      seeking: false,
      cardsBusy: false,
      queued: new Set(),
      lastPlayDraw: 0,
      toastTimer: null,
      dragDepth: 0,
      globe: { time: 0, level: 0, stars: makeStars(), layers: makeGlobeLayers(E.globe.width) },
      thumbs: { track: null, file: null }
    };
    var coverCache = new Map();

    // 4. Each card's detail text as the markup gave it.
    CARDS.forEach(function (c) {
      c.v = c.el.querySelector('.v');
      c.d = c.el.querySelector('.d');
      c.tx = c.el.querySelector('.tx');
      c.canvas = c.el.querySelector('.viz canvas');
      c.defaultDetail = c.d ? c.d.textContent : '';
    });

    function target() {
      return targetFor(TARGETS, state.target);
    }

    function cardOf(key) {
      if (!state.interp) return null;
      for (var i = 0; i < state.interp.cards.length; i++) if (state.interp.cards[i].key === key) return state.interp.cards[i];
      return null;
    }

    function thumbFor(t) {
      if (t.artworkUrl) return t.artworkUrl;
      var url = coverCache.get(t.id);
      if (!url) {
        url = drawCover(t.name || t.title || t.id);
        coverCache.set(t.id, url);
      }
      return url;
    }

    function toast(message) {
      E.toast.textContent = message;
      E.toast.classList.add('show');
      clearTimeout(state.toastTimer);
      state.toastTimer = setTimeout(function () { E.toast.classList.remove('show'); }, TOAST_MS);
    }

    // ---- rendering

    function sendGain() {
      engine.setPlaybackGainDb(state.mode === 'checked' && state.interp ? state.interp.gainDb : 0);
    }

    function reinterpret() {
      var t = engine.current;
      state.interp = t && t.report ? SorReport.interpret(t.report, { targetLufs: target().lufs }) : null;
      sendGain();
    }

    function setThumb(box, slot, t) {
      if (!t) {
        if (state.thumbs[slot] === '') return;
        state.thumbs[slot] = '';
        box.className = 'thumb empty';
        box.replaceChildren(svgIcon(NOTE_ICON));
        return;
      }
      var url = thumbFor(t);
      if (state.thumbs[slot] === url) return;
      state.thumbs[slot] = url;
      box.className = 'thumb';
      var img = el('img');
      img.alt = '';
      img.src = url;
      box.replaceChildren(img);
    }

    function setText(node, text, placeholder) {
      node.textContent = text;
      node.classList.toggle('placeholder', !!placeholder);
    }

    function setName(node, text) {
      node.replaceChildren(nameElement(text));
      node.classList.remove('placeholder');
    }

    function appState(t) {
      if (!t) return 'empty';
      if (isBusy(t)) return 'analyzing';
      if (t.report) return 'done';
      if (t.status === 'error') return 'error';
      return 'ready';
    }

    function trackScoreText(t) {
      if (t.status === 'analyzing') return ELLIPSIS;
      if (!t.report) return '';
      var it = SorReport.interpret(t.report, { targetLufs: target().lufs });
      return it && it.score !== null ? String(it.score) : '';
    }

    function renderTrackList() {
      var cur = engine.current;
      var items = engine.tracks.map(function (t) {
        var li = el('li', 'ti' + (t === cur ? ' current' : ''));
        li.setAttribute('role', 'option');
        li.setAttribute('aria-selected', t === cur ? 'true' : 'false');
        li.dataset.id = t.id;
        var img = el('img', 'tc');
        img.alt = '';
        img.src = thumbFor(t);
        var text = el('div', 'tt');
        text.appendChild(el('div', 'tn')).appendChild(nameElement(t.title || t.name || ''));
        text.appendChild(el('div', 'tm', trackMeta(t)));
        var remove = el('button', 'tr');
        remove.type = 'button';
        remove.dataset.id = t.id;
        remove.setAttribute('aria-label', 'Remove ' + isolated(t.title || t.name || ''));
        remove.appendChild(svgIcon(CLOSE_ICON));
        li.append(img, text, el('div', 'ts', trackScoreText(t)), remove);
        return li;
      });
      E.trackList.replaceChildren.apply(E.trackList, items);
      var n = engine.tracks.length;
      E.trackCount.textContent = n ? n + (n === 1 ? ' file' : ' files') : '';
    }

    function renderLibrary() {
      var t = engine.current;
      var tracks = engine.tracks;
      var index = t ? tracks.indexOf(t) : -1;
      var busy = isBusy(t);
      E.app.dataset.state = appState(t);
      setThumb(E.trackThumb, 'track', t);
      setThumb(E.fileThumb, 'file', t);
      if (t) {
        setName(E.trackTitle, t.title || t.name || '');
        E.trackTitle.title = t.name || '';
        E.trackMeta.textContent = trackMeta(t);
        setName(E.fileName, t.name || '');
        E.fileMeta.textContent = trackMeta(t);
      } else {
        setText(E.trackTitle, 'No track loaded', true);
        E.trackTitle.title = '';
        E.trackMeta.textContent = 'Drop an audio file to start';
        setText(E.fileName, 'No file', true);
        E.fileMeta.textContent = ['WAV', 'MP3', 'FLAC', 'M4A', 'AIFF'].join(' ' + MIDDLE_DOT + ' ');
      }
      E.prevTrack.disabled = index <= 0;
      E.nextTrack.disabled = index < 0 || index >= tracks.length - 1;
      renderTrackList();

      var analyzeDisabled = !!t && (busy || t.status === 'error');
      E.analyzeBtn.disabled = analyzeDisabled;
      E.analyzeBtn.classList.toggle('busy', busy);
      E.analyzeLbl.textContent = busy ? 'Analyzing' + ELLIPSIS : t && t.report ? 'Analyze again' : 'Analyze';
      E.playBtn.disabled = !t || t.status === 'loading' || (t.status === 'error' && !(t.duration > 0));

      E.miAnalyze.disabled = !t || analyzeDisabled;
      E.miReveal.disabled = !t;
      E.miReveal.hidden = !engine.canReveal;
      E.miRemove.disabled = !t;

      E.ctaHead.textContent = t && t.report && !t.report.silent ? 'Your track is checked.' : 'Know where your track stands.';
    }

    function renderCards() {
      var t = engine.current;
      var busy = isBusy(t);
      state.cardsBusy = busy;
      var report = t && t.report;
      CARDS.forEach(function (c) {
        var k = cardOf(c.key);
        c.el.dataset.status = k ? k.status : '';
        c.el.classList.toggle('loading', busy);
        var title = k ? k.title : DASH;
        var parts = valueParts(title);
        if (parts) {
          c.v.replaceChildren(document.createTextNode(parts.number + ' '), el('span', 'u', parts.unit));
        } else {
          c.v.textContent = title;
        }
        c.d.textContent = busy ? 'Measuring' + ELLIPSIS : k ? k.detail : c.defaultDetail;
        if (k && k.value !== k.title) c.tx.title = k.value;
        else c.tx.removeAttribute('title');
      });
      var status = function (key) { var k = cardOf(key); return k ? k.status : ''; };
      var s = state.scale;
      drawLoudness(CARDS[0].canvas, s, report);
      drawTruePeak(CARDS[1].canvas, s, report, status('truePeak'));
      drawDynamics(CARDS[2].canvas, s, report);
      drawCurve(CARDS[3].canvas, s, report, 'lowEnd', status('lowEnd'));
      drawStereo(CARDS[4].canvas, s, report);
      drawCurve(CARDS[5].canvas, s, report, 'spectral', status('spectral'));
    }

    /* The score's number and the ring ease towards what this sets, in the frame loop. */
    function renderScore() {
      setScore();
      wake();
    }

    function setScore() {
      var t = engine.current;
      if (!t) {
        state.ring.target = 0;
        return;
      }
      if (isBusy(t)) {
        var progress = clamp(Number(t.progress) || 0, 0, 1);
        E.busyPct.textContent = Math.round(progress * 100) + '%';
        E.busyStage.textContent = t.stage || 'Reading file';
        state.ring.target = progress;
        return;
      }
      var it = state.interp;
      if (it && it.score !== null) {
        if (it.score !== state.shownScore) {
          state.scoreAnim = { from: state.shownScore === null ? 0 : state.shownScore, to: it.score, start: performance.now() };
          state.shownScore = it.score;
        }
        E.scoreSay.textContent = it.label;
        E.scoreBar.style.width = it.score + '%';
        state.ring.target = it.score / 100;
        return;
      }
      state.shownScore = null;
      state.scoreAnim = null;
      E.scoreNum.textContent = DASH;
      E.scoreBar.style.width = '0%';
      state.ring.target = 0;
      E.scoreSay.textContent = t.status === 'error' ? (t.error || '') : it && it.silent ? it.label : 'Press Analyze to check this track';
    }

    function renderTime() {
      var pos = engine.position, dur = engine.duration;
      E.tNow.textContent = timeText(pos);
      E.tDur.textContent = timeText(dur);
      E.wvArea.setAttribute('aria-valuemax', String(Math.round(dur)));
      E.wvArea.setAttribute('aria-valuenow', String(Math.round(pos)));
      E.wvArea.setAttribute('aria-valuetext', timeText(pos) + ' of ' + timeText(dur));
    }

    function renderWave() {
      var t = engine.current;
      drawWaveform(E.wave, state.scale, t && t.report, engine.position, engine.duration, state.hoverX);
    }

    function renderTransport() {
      E.playBtn.classList.toggle('playing', engine.playing);
      E.playBtn.setAttribute('aria-label', engine.playing ? 'Pause' : 'Play');
      renderTime();
      renderWave();
      wake();
    }

    function renderAll() {
      reinterpret();
      renderLibrary();
      renderCards();
      renderScore();
      renderTime();
      renderWave();
    }

    function redrawAll() {
      renderCards();
      renderWave();
    }

    // ---- analysis queue

    function pump() {
      if (state.analysing) return;
      var next = nextToAnalyze(engine.tracks, engine.current, state.queued);
      if (!next) return;
      state.queued.add(next.id);
      runAnalysis(next.id);
    }

    function runAnalysis(id) {
      state.analysing = true;
      Promise.resolve()
        .then(function () { return engine.analyze(id); })
        .catch(function () { return null; })
        .then(function () {
          state.analysing = false;
          pump();
        });
    }

    function analyzeAgain() {
      var t = engine.current;
      if (!t || isBusy(t) || state.analysing || t.status === 'error') return;
      runAnalysis(t.id);
    }

    // ---- menus and files

    var MENUS = [{ menu: E.trackMenu }, { menu: E.fileMenu }, { menu: E.settings }];

    function closeMenus() {
      E.track.classList.remove('open');
      E.fileMenu.classList.remove('open');
      E.settings.classList.remove('open');
      E.trackMid.setAttribute('aria-expanded', 'false');
      E.moreBtn.setAttribute('aria-expanded', 'false');
      E.gearBtn.setAttribute('aria-expanded', 'false');
    }

    function toggleMenu(which) {
      var openNow = which === 'track' ? E.track.classList.contains('open')
        : which === 'file' ? E.fileMenu.classList.contains('open') : E.settings.classList.contains('open');
      closeMenus();
      if (openNow) return;
      if (which === 'track') {
        E.track.classList.add('open');
        E.trackMid.setAttribute('aria-expanded', 'true');
      } else if (which === 'file') {
        E.fileMenu.classList.add('open');
        E.moreBtn.setAttribute('aria-expanded', 'true');
      } else {
        E.settings.classList.add('open');
        E.gearBtn.setAttribute('aria-expanded', 'true');
      }
    }

    function openFiles() {
      closeMenus();
      if (engine.canOpenDialog) engine.openDialog();
      else E.fileInput.click();
    }

    function addPickedFiles(files) {
      var picked = filterAudioFiles(files);
      if (picked.message) toast(picked.message);
      if (picked.files.length) engine.addFiles(picked.files);
    }

    function selectNeighbour(step) {
      var t = engine.current;
      var i = t ? engine.tracks.indexOf(t) : -1;
      var n = engine.tracks[i + step];
      if (i >= 0 && n) engine.select(n.id);
    }

    // ---- playback mode, volume, seeking

    function setMode(mode, byUser) {
      if (mode === state.mode) return;
      state.mode = mode;
      renderMode();
      sendGain();
      if (byUser && mode === 'checked') {
        toast(state.interp ? checkedToast(target(), state.interp.gainDb) : MSG_ANALYZE_FIRST);
      }
    }

    function renderMode() {
      Array.prototype.forEach.call(E.modeSeg.querySelectorAll('[data-mode]'), function (b) {
        var on = b.dataset.mode === state.mode;
        b.classList.toggle('active', on);
        b.setAttribute('aria-checked', on ? 'true' : 'false');
      });
      var halves = E.abBtn.querySelectorAll('[data-half]');
      Array.prototype.forEach.call(halves, function (h) {
        h.classList.toggle('on', (h.dataset.half === 'a') === (state.mode === 'original'));
      });
    }

    function applyVolume(value, store_) {
      var v = Math.min(100, Math.max(0, Number(value) || 0));
      E.vol.value = String(v);
      E.vol.style.setProperty('--p', v + '%');
      engine.setVolume(v / 100);
      if (store_) writePref(store, 'volume', v);
    }

    function seekBy(seconds) {
      if (engine.duration > 0) engine.seek(engine.position + seconds);
    }

    function seekToPointer(ev) {
      var rect = E.wave.getBoundingClientRect();
      var frac = rect.width > 0 ? clamp((ev.clientX - rect.left) / rect.width, 0, 1) : 0;
      engine.seek(frac * engine.duration);
    }

    function hoverFromPointer(ev) {
      var rect = E.wave.getBoundingClientRect();
      if (!(rect.width > 0)) return null;
      // Pointer coordinates are in window pixels; the canvas draws in unscaled CSS pixels.
      return clamp((ev.clientX - rect.left) / rect.width, 0, 1) * E.wave.clientWidth;
    }

    // ---- settings

    function renderTargets() {
      var active = target().id;
      var buttons = TARGETS.map(function (tg) {
        var b = el('button', 'tgt' + (tg.id === active ? ' active' : ''));
        b.type = 'button';
        b.dataset.target = tg.id;
        b.title = tg.hint;
        b.setAttribute('aria-pressed', tg.id === active ? 'true' : 'false');
        b.append(el('span', 'tl', tg.label), el('span', 'tv', SorReport.fmt(tg.lufs, 0) + ' LUFS'));
        return b;
      });
      E.targets.replaceChildren.apply(E.targets, buttons);
    }

    // ---- layout

    function fitLayout() {
      var s = layoutScale(root.innerWidth, root.innerHeight);
      var min = bodyMinSize(s);
      E.stage.style.transform = 'translate(-50%, -50%) scale(' + s + ')';
      E.stage.dataset.scale = s.toFixed(3);
      document.body.style.minWidth = min.width + 'px';
      document.body.style.minHeight = min.height + 'px';
      state.scale = s;
      if (state.drawnScale === null || Math.abs(s - state.drawnScale) > 0.01) {
        state.drawnScale = s;
        redrawAll();
      }
      bakeRim(s);
      bakeHalo(s);
      if (state.ring.dash) paintRingGlow(glow.length, s);
      sizeGlobe(s);
      shades();
    }

    /* Every globe frame fills, draws and repaints the whole canvas in software: a backing store
       larger than the disc on screen costs all of that again in pixels nobody sees, and a
       scaled-down copy on each repaint. */
    function sizeGlobe(scale) {
      var shown = E.disc.offsetWidth * scale * (root.devicePixelRatio || 1);
      var size = Math.max(1, Math.min(GLOBE_DESIGN_PX, Math.round(shown)));
      if (!shown || size === E.globe.width) return;
      E.globe.width = size;
      E.globe.height = size;
      state.globe.layers = makeGlobeLayers(size);
      // A resized canvas is blank until the next globe frame: draw it at once.
      wake();
    }

    /* The rim's inset shadows over the globe are drawn once into a canvas of their own for each
       scale: as a box shadow the browser blurs them again in every globe frame, which without a GPU
       cost more than the rest of the frame. Left to the browser when they cannot be read. */
    function bakeRim(scale) {
      var box = E.disc.querySelector('.rim');
      if (box) root.BrevantShadows.bakeRim(box, (root.devicePixelRatio || 1) * scale);
    }

    /* Likewise the halo behind the disc: as a blur filter the browser blurs its whole gradient again
       in every globe frame. Left to the browser when its gradient or filter cannot be read. */
    var halo = { canvas: null, look: undefined, scale: null };
    function bakeHalo(scale) {
      var box = E.orb.querySelector('.halo');
      if (!box) return;
      if (halo.look === undefined) {
        var style = root.getComputedStyle(box);
        var blur = /^blur\(([\d.]+)px\)$/.exec(style.filter);
        var stops = parseCircleGradient(style.backgroundImage);
        halo.look = blur && stops ? { blur: Number(blur[1]), stops: stops } : null;
      }
      var size = box.offsetWidth;
      if (!halo.look || !size || box.offsetHeight !== size || halo.scale === scale) return;
      if (!halo.canvas) {
        halo.canvas = document.createElement('canvas');
        halo.canvas.className = 'halo-shade';
        box.appendChild(halo.canvas);
      }
      paintBlurredCircle(halo.canvas, size, halo.look.stops, halo.look.blur, (root.devicePixelRatio || 1) * scale);
      halo.scale = scale;
      box.style.background = 'none';
      box.style.filter = 'none';
    }

    /* The score ring's glow, a blurred copy of its arc, is drawn into a canvas below the ring each
       time the arc changes length: as an SVG filter the browser blurred the whole ring again in
       every globe frame. Left to the browser when the ring's look cannot be read. */
    var glow = { canvas: null, look: undefined, scale: null, length: null };
    function readRingLook() {
      var arc = E.ringArc, svg = arc.ownerSVGElement;
      var blur = svg && svg.querySelector('#ringGlow feGaussianBlur');
      var grad = svg && svg.querySelector('#ringGrad');
      if (!blur || !grad || !arc.transform || arc.transform.baseVal.numberOfItems > 1) return null;
      var sigma = Number(blur.getAttribute('stdDeviation'));
      var width = parseFloat(root.getComputedStyle(arc).strokeWidth);
      var stops = Array.prototype.map.call(grad.querySelectorAll('stop'), function (st) {
        return [Number(st.getAttribute('offset')), st.getAttribute('stop-color')];
      });
      var item = arc.transform.baseVal.numberOfItems ? arc.transform.baseVal.getItem(0).matrix : null;
      var m = item ? [item.a, item.b, item.c, item.d, item.e, item.f] : [1, 0, 0, 1, 0, 0];
      var ends = ['x1', 'y1', 'x2', 'y2'].map(function (a) { return Number(grad.getAttribute(a)); });
      if (!(sigma > 0) || !(width > 0) || !stops.length || ends.some(isNaN) || svg.viewBox.baseVal.width !== svg.clientWidth) return null;
      return { sigma: sigma, width: width, stops: stops, matrix: m, ends: ends, size: svg.viewBox.baseVal.width,
        cx: arc.cx.baseVal.value, cy: arc.cy.baseVal.value, r: arc.r.baseVal.value };
    }

    function paintRingGlow(length, scale) {
      if (glow.look === undefined) {
        glow.look = readRingLook();
        if (glow.look) {
          glow.canvas = document.createElement('canvas');
          glow.canvas.className = 'ring-glow';
          E.orb.insertBefore(glow.canvas, E.ringArc.ownerSVGElement);
          E.ringArc.style.filter = 'none';
        }
      }
      var look = glow.look;
      if (!look || (glow.length === length && glow.scale === scale)) return;
      glow.length = length;
      glow.scale = scale;
      var margin = Math.ceil(3 * look.sigma);
      var full = look.size + 2 * margin;
      var c = glow.canvas;
      var px = Math.max(1, Math.round(full * (root.devicePixelRatio || 1) * scale));
      c.width = px;
      c.height = px;
      c.style.left = c.style.top = -margin + 'px';
      c.style.width = c.style.height = full + 'px';
      if (!(length > 0)) return;
      var k = px / full, ctx = c.getContext('2d'), m = look.matrix;
      ctx.setTransform(k, 0, 0, k, k * margin, k * margin);
      ctx.transform(m[0], m[1], m[2], m[3], m[4], m[5]);
      // The gradient spans the circle's box, as the ring's does (object bounding box units).
      var bx = look.cx - look.r, by = look.cy - look.r, bs = 2 * look.r, e = look.ends;
      var g = ctx.createLinearGradient(bx + e[0] * bs, by + e[1] * bs, bx + e[2] * bs, by + e[3] * bs);
      look.stops.forEach(function (st) { g.addColorStop(st[0], st[1]); });
      ctx.strokeStyle = g;
      ctx.lineWidth = look.width;
      ctx.lineCap = 'round';
      ctx.beginPath();
      ctx.arc(look.cx, look.cy, look.r, 0, Math.min(2 * Math.PI, length / look.r));
      ctx.stroke();
      ctx.setTransform(1, 0, 0, 1, 0, 0);
      blurCanvas(c, look.sigma * k);
    }

    // ---- frame loop

    /* Every frame is repainted in software, and a globe frame repaints the whole disc, so the loop
       runs only as often as what it shows changes: every PLAY_REDRAW_MS while playing or
       analysing, at each display refresh while the ring or the score is moving, otherwise when the
       globe's front has turned by GLOBE_STEP_PX. It stops while the page is hidden. The page's
       decorative animations are held and moved here, in a display frame of their own after each
       globe frame, so their motion costs no repaints beyond the loop's own. */
    var RING_C = 2 * Math.PI * RING_RADIUS;
    var lastFrame = performance.now();
    var loop = { armed: false, timer: null };
    var decorations = root.BrevantDecorations.held(DECORATIONS);
    /* A display that falls behind (a software repaint taking longer than a refresh) runs every frame
       asked for meanwhile in one go, and the page paints what they changed as one box: the globe and
       the footer's decorations as one box over most of the page. So the two never change in the same
       display frame: the globe waits a frame after the decorations moved, the decorations a frame
       after the globe drew (once: while the score or ring asks for every frame, the next time they
       move with it). */
    var decorationsAsked = false;
    var decorationsWaited = false;
    var decorationsMovedAt = null;
    var globeDrawnAt = null;

    function globeSpeed(t) {
      return isBusy(t) ? GLOBE_SPEED.busy : engine.playing ? GLOBE_SPEED.playing : GLOBE_SPEED.idle;
    }

    function nextFrameDelay() {
      var t = engine.current;
      // Playing or analysing, what is shown changes with the native side's reports.
      if (engine.playing || isBusy(t)) return PLAY_REDRAW_MS;
      if (state.scoreAnim || state.ring.now !== state.ring.target) return 0;
      return GLOBE_STEP_PX / (GLOBE_RADIUS_PX * GLOBE_TURN * globeSpeed(t)) * 1000;
    }

    function arm(delay) {
      if (loop.armed) return;
      loop.armed = true;
      var request = function () {
        loop.timer = null;
        root.requestAnimationFrame(frame);
      };
      // A frame is a display refresh away anyway: a timer only for a longer wait.
      if (delay < FRAME_MS) request();
      else loop.timer = setTimeout(request, delay - FRAME_MS / 2);
    }

    /* Something changed outside the loop (a score, a progress, the transport): the next frame
       comes at once instead of when the globe would have asked for it. */
    function wake() {
      if (loop.timer !== null) {
        clearTimeout(loop.timer);
        loop.timer = null;
        loop.armed = false;
      }
      if (!document.hidden) arm(0);
    }

    function askForDecorations() {
      if (decorationsAsked) return;
      decorationsAsked = true;
      root.requestAnimationFrame(decorationFrame);
    }

    function decorationFrame(now) {
      if (document.hidden) {
        decorationsAsked = false;
        return;
      }
      if (now === globeDrawnAt && !decorationsWaited) {
        decorationsWaited = true;
        root.requestAnimationFrame(decorationFrame);
        return;
      }
      decorationsAsked = false;
      decorationsWaited = false;
      if (decorations.step(now)) decorationsMovedAt = now;
    }

    /* Armed again before anything is drawn: whatever one report holds, the next frame is drawn. */
    function frame(now) {
      if (now === decorationsMovedAt && !document.hidden) {
        root.requestAnimationFrame(frame);
        return;
      }
      loop.armed = false;
      if (document.hidden) return;
      arm(nextFrameDelay());
      globeDrawnAt = now;
      drawFrame(now);
    }

    function drawFrame(now) {
      var dt = Math.min(0.1, Math.max(0, (now - lastFrame) / 1000));
      lastFrame = now;

      if (state.scoreAnim) {
        var a = state.scoreAnim;
        var u = Math.min(1, (now - a.start) / SCORE_ANIM_MS);
        E.scoreNum.textContent = String(Math.round(a.from + (a.to - a.from) * (1 - Math.pow(1 - u, 3))));
        if (u >= 1) state.scoreAnim = null;
      }

      var ring = state.ring;
      // The ring closes 12 % of the way per 60 Hz refresh, whatever the frame rate.
      ring.now += (ring.target - ring.now) * (1 - Math.pow(0.88, dt * 60));
      if (Math.abs(ring.target - ring.now) < 0.0005) ring.now = ring.target;
      var dash = (RING_C * ring.now).toFixed(1) + ' ' + Math.round(RING_C);
      // Touch the ring only when it moves: each change draws its glow again.
      if (dash !== state.ring.dash) {
        state.ring.dash = dash;
        E.ringArc.style.strokeDasharray = dash;
        E.ringArc.style.opacity = ring.now < 0.003 ? '0' : '1';
        paintRingGlow(Number((RING_C * ring.now).toFixed(1)), state.scale);
        if (glow.canvas) glow.canvas.style.opacity = E.ringArc.style.opacity;
      }

      var t = engine.current;
      var g = state.globe;
      g.time += dt * globeSpeed(t);
      var level = engine.playing ? waveLevel(t && t.report, engine.position, engine.duration) : 0;
      // Likewise the glow, by 15 %.
      g.level += (level - g.level) * (1 - Math.pow(0.85, dt * 60));
      drawGlobe(E.globe, g.layers, g.stars, GLOBE_TURN * g.time, g.level, !!t);
      // The decorations move in a display frame of their own, not with the globe: without
      // compositing, changes that far apart painted at once are painted as one box around both.
      askForDecorations();

      if (engine.playing && now - state.lastPlayDraw > PLAY_REDRAW_MS - FRAME_MS / 2) {
        state.lastPlayDraw = now;
        renderTime();
        renderWave();
      }
    }

    document.addEventListener('visibilitychange', wake);

    // ---- wiring

    engine.on('library', function () {
      renderAll();
      pump();
    });
    engine.on('progress', function (t) {
      if (t && t === engine.current) {
        var analysing = t.status === 'analyzing';
        if (!analysing) reinterpret();
        renderLibrary();
        renderScore();
        if (!analysing) {
          renderCards();
          renderWave();
        } else if (!state.cardsBusy) {
          // An analysis that starts without a library event must still mark the cards as measuring.
          renderCards();
        }
      } else {
        renderLibrary();
      }
    });
    engine.on('transport', renderTransport);
    engine.on('drag', function (over) { E.app.classList.toggle('dragging', !!over); });
    engine.on('error', function (text) { toast(text); });

    E.trackMid.addEventListener('click', function (ev) {
      ev.stopPropagation();
      if (!engine.tracks.length) openFiles();
      else toggleMenu('track');
    });
    E.trackMid.addEventListener('keydown', function (ev) {
      if (ev.key === 'Enter' || ev.key === ' ') {
        ev.preventDefault();
        ev.stopPropagation();
        E.trackMid.click();
      }
    });
    E.prevTrack.addEventListener('click', function () { selectNeighbour(-1); });
    E.nextTrack.addEventListener('click', function () { selectNeighbour(1); });
    E.trackList.addEventListener('click', function (ev) {
      var remove = ev.target.closest('.tr');
      if (remove) {
        // Removing keeps the menu open, even when the list re-renders under the pointer.
        ev.stopPropagation();
        engine.remove(remove.dataset.id);
        return;
      }
      var item = ev.target.closest('.ti');
      if (item) {
        engine.select(item.dataset.id);
        closeMenus();
      }
    });
    E.addFiles.addEventListener('click', openFiles);
    E.moreBtn.addEventListener('click', function (ev) {
      ev.stopPropagation();
      toggleMenu('file');
    });
    E.gearBtn.addEventListener('click', function (ev) {
      ev.stopPropagation();
      toggleMenu('settings');
    });
    E.miAnalyze.addEventListener('click', function () { closeMenus(); analyzeAgain(); });
    E.miReplace.addEventListener('click', openFiles);
    E.miReveal.addEventListener('click', function () {
      closeMenus();
      var t = engine.current;
      if (t) engine.reveal(t.id);
    });
    E.miRemove.addEventListener('click', function () {
      closeMenus();
      var t = engine.current;
      if (t) engine.remove(t.id);
    });
    E.analyzeBtn.addEventListener('click', function () {
      var t = engine.current;
      if (!t) openFiles();
      else if (t.report || isReady(t)) analyzeAgain();
    });
    E.disc.addEventListener('click', function () {
      if (!engine.current) openFiles();
    });
    E.targets.addEventListener('click', function (ev) {
      var b = ev.target.closest('[data-target]');
      if (!b) return;
      state.target = targetFor(TARGETS, b.dataset.target).id;
      writePref(store, 'target', state.target);
      renderTargets();
      renderAll();
    });

    document.addEventListener('click', function (ev) {
      // The path is taken at dispatch time, so a target that a re-render detached still counts.
      var path = ev.composedPath ? ev.composedPath() : [ev.target];
      var inside = MENUS.some(function (m) { return path.indexOf(m.menu) >= 0; });
      if (!inside) closeMenus();
      var link = ev.target.closest && ev.target.closest('a[href]');
      if (link && engine.kind !== 'web' && /^https:\/\//.test(link.getAttribute('href'))) {
        ev.preventDefault();
        engine.openUrl(link.getAttribute('href'));
      }
    });

    E.playBtn.addEventListener('click', function () { engine.toggle(); });
    E.modeSeg.addEventListener('click', function (ev) {
      var b = ev.target.closest('[data-mode]');
      if (b) setMode(b.dataset.mode, true);
    });
    E.abBtn.addEventListener('click', function () {
      setMode(state.mode === 'original' ? 'checked' : 'original', true);
    });
    E.vol.addEventListener('input', function () { applyVolume(E.vol.value, true); });

    E.wvArea.addEventListener('pointerdown', function (ev) {
      if (!(engine.duration > 0)) return;
      state.seeking = true;
      try { E.wvArea.setPointerCapture(ev.pointerId); } catch (e) { /* synthetic pointer */ }
      seekToPointer(ev);
    });
    E.wvArea.addEventListener('pointermove', function (ev) {
      state.hoverX = hoverFromPointer(ev);
      if (state.seeking) seekToPointer(ev);
      else renderWave();
    });
    var endSeek = function () { state.seeking = false; };
    E.wvArea.addEventListener('pointerup', endSeek);
    E.wvArea.addEventListener('pointercancel', endSeek);
    E.wvArea.addEventListener('pointerleave', function () {
      state.hoverX = null;
      renderWave();
    });
    E.wvArea.addEventListener('keydown', function (ev) {
      if (ev.key === 'ArrowLeft' || ev.key === 'ArrowRight') {
        ev.preventDefault();
        seekBy(ev.key === 'ArrowLeft' ? -SEEK_STEP_S : SEEK_STEP_S);
      }
    });

    E.fileInput.addEventListener('change', function () {
      addPickedFiles(E.fileInput.files);
      E.fileInput.value = '';
    });

    // A drop must never navigate the view away from the page. In the application the native side
    // receives dropped files through the window's own file drag, so the page only shows the overlay.
    var carriesFiles = function (ev) {
      var types = ev.dataTransfer && ev.dataTransfer.types;
      return !!types && Array.prototype.indexOf.call(types, 'Files') >= 0;
    };
    document.addEventListener('dragenter', function (ev) {
      ev.preventDefault();
      if (!carriesFiles(ev)) return;
      state.dragDepth++;
      E.app.classList.add('dragging');
    });
    document.addEventListener('dragleave', function (ev) {
      if (!carriesFiles(ev)) return;
      state.dragDepth = Math.max(0, state.dragDepth - 1);
      if (!state.dragDepth) E.app.classList.remove('dragging');
    });
    document.addEventListener('dragover', function (ev) {
      ev.preventDefault();
      if (ev.dataTransfer) ev.dataTransfer.dropEffect = carriesFiles(ev) ? 'copy' : 'none';
    });
    document.addEventListener('drop', function (ev) {
      ev.preventDefault();
      state.dragDepth = 0;
      E.app.classList.remove('dragging');
      if (engine.kind === 'web' && ev.dataTransfer) addPickedFiles(ev.dataTransfer.files);
    });

    root.addEventListener('keydown', function (ev) {
      var target_ = ev.target;
      var tag = target_ && target_.tagName;
      if (tag === 'TEXTAREA' || (tag === 'INPUT' && target_.type !== 'range')) return;
      var key = ev.key || '';
      if ((ev.ctrlKey || ev.metaKey) && !ev.altKey && key.toLowerCase() === 'o') {
        ev.preventDefault();
        openFiles();
        return;
      }
      if (ev.ctrlKey || ev.metaKey || ev.altKey) return;
      if (key === 'Escape') {
        closeMenus();
        return;
      }
      if (target_ && target_.closest && target_.closest('#trackMenu, #fileMenu, #settings')) return;
      if (key === ' ' || key === 'Spacebar') {
        if (tag === 'BUTTON' || (target_.getAttribute && target_.getAttribute('role') === 'button')) return;
        ev.preventDefault();
        if (!E.playBtn.disabled) engine.toggle();
        return;
      }
      var lower = key.toLowerCase();
      if (lower === 'a') setMode('original', true);
      else if (lower === 'b') setMode('checked', true);
      else if (lower === 'r') analyzeAgain();
      else if ((key === 'ArrowLeft' || key === 'ArrowRight') && document.activeElement === document.body) {
        ev.preventDefault();
        seekBy(key === 'ArrowLeft' ? -SEEK_STEP_S : SEEK_STEP_S);
      }
    });

    // 5. Controls, targets, volume, layout, first render, frame loop, fonts.
    E.settingsVersion.textContent = 'v' + VERSION;
    renderTargets();
    renderMode();
    applyVolume(readVolumePref(store), true);
    shades = root.BrevantShadows.watch(SHADOWED, function () { return (root.devicePixelRatio || 1) * state.scale; });
    fitLayout();
    root.addEventListener('resize', fitLayout);
    renderAll();
    arm(0);
    if (document.fonts && document.fonts.ready) document.fonts.ready.then(redrawAll);
  }

  root.BrevantSorlinLayout = LAYOUT;
  start();
})(typeof window !== 'undefined' ? window : globalThis, typeof document !== 'undefined' ? document : null);

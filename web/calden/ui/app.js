/*
 * Brevant Calden: page script.
 *
 * The loudness meter's interface. It measures nothing: it draws what the engine object delivers
 * (window.BrevantCaldenEngine) and sends setting changes, resets and link-outs back through it.
 * Readouts, meters with their holds and releases, the stereo, correlation, dynamics and history
 * cards, the analyser plot in four views, the design-surface fit, menus, keys and the toast.
 *
 * Text that carries a setting, a number or anything from the plug-in is set as text; only the
 * fixed status lines below (with their <em>) are markup.
 *
 * Meter ballistics (holds, releases, the correlation's smoothing) step by the time since the
 * previous drawing of a fresh frame, so their seconds are real seconds whatever the display's
 * refresh rate and however many animation frames show no new frame.
 *
 * Attaches __caldenEngine, __caldenPerf and BrevantCaldenLayout. Loaded as a module outside a
 * browser, it exports its pure helpers instead of starting.
 */
(function (root, document) {
  'use strict';

  var MINUS = '−';
  var DASH = '–';
  var MIDDOT = '·';

  var POINTS = 320;
  var BANDS = 31;
  var FREQ = new Float32Array(POINTS);
  for (var fi = 0; fi < POINTS; fi++) FREQ[fi] = 20 * Math.pow(1000, fi / 319);
  var BAND_FC = [];
  for (var bi = 0; bi < BANDS; bi++) BAND_FC.push(1000 * Math.pow(2, (bi - 17) / 3));

  var TARGET_ORDER = ['streaming', 'apple', 'broadcast', 'youtube', 'spotifyLoud', 'podcast', 'atsc'];
  var TARGETS = {
    streaming: { id: 'streaming', name: 'Streaming', lufs: -14, tp: -1, inMenu: false },
    apple: { id: 'apple', name: 'Apple Music', lufs: -16, tp: -1, inMenu: false },
    broadcast: { id: 'broadcast', name: 'Broadcast', lufs: -23, tp: -1, inMenu: false },
    youtube: { id: 'youtube', name: 'YouTube', lufs: -14, tp: -1, inMenu: true },
    spotifyLoud: { id: 'spotifyLoud', name: 'Spotify Loud', lufs: -11, tp: -2, inMenu: true },
    podcast: { id: 'podcast', name: 'Podcast', lufs: -16, tp: -1, inMenu: true },
    atsc: { id: 'atsc', name: 'ATSC A/85', lufs: -24, tp: -2, inMenu: true }
  };
  var RANGE_ORDER = ['full', 'mix', 'detail'];
  var RANGES = {
    full: { id: 'full', label: 'Full Range', top: 12, bottom: -96 },
    mix: { id: 'mix', label: '72 dB', top: 0, bottom: -72 },
    detail: { id: 'detail', label: '48 dB', top: -12, bottom: -60 }
  };
  var RESOLUTIONS = [
    { id: 'fft', label: 'FFT' },
    { id: 'oct24', label: '1/24 Oct' },
    { id: 'oct12', label: '1/12 Oct' },
    { id: 'oct6', label: '1/6 Oct' },
    { id: 'oct3', label: '1/3 Oct' }
  ];
  var VIEWS = ['spectrum', 'eq', 'rms', 'waterfall'];
  var NOTES = ['C', 'C♯', 'D', 'D♯', 'E', 'F', 'F♯', 'G', 'G♯', 'A', 'A♯', 'B'];
  var METER_LABELS = [0, -6, -12, -18, -24, -30, -36, -42, -48, -54, -60];

  var LAYOUT = Object.freeze({
    DESIGN_WIDTH: 1440,
    DESIGN_HEIGHT: 960,
    MIN_SCALE: 0.5,
    MAX_SCALE: 1.25,
    MARGIN: 0,
    CHASSIS: 4
  });

  var TOAST_MS = 2200;
  var HOLD_S = 2;              // a meter's hold level stays this long ...
  var HOLD_FALL_DB_S = 10;     // ... then falls at this rate
  var TP_RELEASE_DB_S = 24;    // true-peak bars fall no faster than this
  var CORR_TAU_S = 0.25;       // smoothing of the correlation readout
  var MAX_STEP_S = 0.25;       // longest time step of the ballistics (after a pause)
  var LRA_MIN_POINTS = 30;     // history points before the loudness range is shown
  var HISTORY_REDRAW_S = 0.25; // histogram and history graph at most four times a second
  // Identical frames (a stopped host) after which the plot and the goniometer are left as drawn:
  // by then the goniometer's fading trail is within 0.7^30 (2e-5) of its steady image.
  var SETTLE_FRAMES = 30;
  // The footer's decorative CSS animations, held and stepped by the drawing loop (see stepDecorations).
  var DECORATIONS = ['drift', 'orbit', 'sweep'];
  var DECOR_WITH_FRAME_MS = 20; // while frames come the decorations step once this long has passed ...
  var DECOR_ALONE_MS = 40;      // ... and with no frame coming they step on their own this often
  var NO_LEVEL = -200;
  var SHADOWED = '.analyzer, .card, .foot-cta, .cta'; // boxes whose blurred shadows are drawn once

  // Analyser plot margins (page pixels).
  var PL = 58, PR = 34, PT = 26, PB = 30;
  var GRID_FREQS = [20, 30, 40, 50, 60, 70, 80, 90, 100, 200, 300, 400, 500, 600, 700, 800, 900,
    1000, 2000, 3000, 4000, 5000, 6000, 7000, 8000, 9000, 10000, 20000];
  var FREQ_LABELS = { 20: '20', 50: '50', 100: '100', 200: '200', 500: '500', 1000: '1k', 2000: '2k', 5000: '5k', 10000: '10k', 20000: '20k' };
  var LABEL_STEPS = [10, 15, 30, 60, 120, 300, 600, 900, 1800, 3600];

  // Status lines: the only markup the page writes.
  var WIDTH_STATUS = {
    silent: ['idle', 'No signal'],
    mono: ['ok', '<em>Mono</em>'],
    narrow: ['ok', '<em>Narrow</em> and focused'],
    wide: ['ok', '<em>Wide</em> and natural'],
    veryWide: ['warn', '<em>Very wide</em>, check mono']
  };
  var CORR_STATUS = {
    silent: ['idle', 'No signal'],
    phase: ['warn', '<em>Phase issues</em>, check mono'],
    wide: ['warn', 'Very wide, <em>check mono</em>'],
    fine: ['ok', 'No phase issues']
  };
  var DYN_STATUS = {
    stopped: ['idle', 'Play to measure'],
    measuring: ['idle', 'Measuring…'],
    compressed: ['warn', '<em>Very compressed</em>'],
    tight: ['ok', '<em>Tight</em> and controlled'],
    balanced: ['ok', '<em>Well balanced</em>'],
    dynamic: ['ok', '<em>Very dynamic</em>']
  };

  // ---------------------------------------------------------------- pure helpers

  function ok(v) {
    return typeof v === 'number' && isFinite(v);
  }

  function clamp(v, a, b) {
    return Math.min(b, Math.max(a, v));
  }

  function fmt(v, d) {
    if (d === undefined) d = 1;
    if (!ok(v)) return DASH;
    return (v < 0 ? MINUS : '') + Math.abs(v).toFixed(d);
  }

  function fmtSigned(v, d) {
    if (d === undefined) d = 2;
    if (!ok(v)) return DASH;
    return (v < 0 ? MINUS : '+') + Math.abs(v).toFixed(d);
  }

  function fmtHz(f) {
    if (f >= 1000) return (f / 1000).toFixed(f >= 10000 ? 1 : 2) + ' kHz';
    return Math.round(f) + ' Hz';
  }

  function pad2(n) {
    return (n < 10 ? '0' : '') + n;
  }

  function fmtTime(s) {
    var t = ok(s) ? Math.max(0, Math.floor(s)) : 0;
    var h = Math.floor(t / 3600);
    var m = Math.floor((t % 3600) / 60);
    var sec = t % 60;
    return h > 0 ? h + ':' + pad2(m) + ':' + pad2(sec) : m + ':' + pad2(sec);
  }

  function noteOf(f) {
    var n = Math.round(12 * Math.log2(f / 440)) + 69;
    return NOTES[((n % 12) + 12) % 12] + (Math.floor(n / 12) - 1);
  }

  function mFrac(db) {
    return clamp((db + 60) / 60, 0, 1);
  }

  function targetOf(id) {
    return Object.prototype.hasOwnProperty.call(TARGETS, id) ? TARGETS[id] : TARGETS.streaming;
  }

  function rangeOf(id) {
    return Object.prototype.hasOwnProperty.call(RANGES, id) ? RANGES[id] : RANGES.full;
  }

  function resolutionLabel(id) {
    for (var i = 0; i < RESOLUTIONS.length; i++) if (RESOLUTIONS[i].id === id) return RESOLUTIONS[i].label;
    return '1/3 Oct';
  }

  function layoutScale(width, height) {
    var edge = (LAYOUT.MARGIN + LAYOUT.CHASSIS) * 2;
    return clamp(Math.min((width - edge) / LAYOUT.DESIGN_WIDTH, (height - edge) / LAYOUT.DESIGN_HEIGHT),
      LAYOUT.MIN_SCALE, LAYOUT.MAX_SCALE);
  }

  function bodyMinSize(scale) {
    var edge = (LAYOUT.MARGIN + LAYOUT.CHASSIS) * 2;
    return {
      width: Math.round((LAYOUT.DESIGN_WIDTH + edge) * scale),
      height: Math.round((LAYOUT.DESIGN_HEIGHT + edge) * scale)
    };
  }

  /* The history graph's level axis: 24 LU ending at a multiple of 6 about 8 LU above the target. */
  function historyAxis(targetLufs) {
    var top = 6 * Math.round((targetLufs + 8) / 6);
    if (top === 0) top = 0; // no negative zero in labels
    return { top: top, bottom: top - 24 };
  }

  function historyLabelStep(span) {
    for (var i = 0; i < LABEL_STEPS.length; i++) if (span / LABEL_STEPS[i] <= 5.5) return LABEL_STEPS[i];
    return 3600;
  }

  function levelLabel(v) {
    if (v > 0) return '+' + v;
    if (v === 0) return '0';
    return MINUS + Math.abs(v);
  }

  function widthStatus(silent, stereo, w) {
    if (silent) return WIDTH_STATUS.silent;
    if (!stereo || w < 0.04) return WIDTH_STATUS.mono;
    if (w < 0.3) return WIDTH_STATUS.narrow;
    if (w < 0.85) return WIDTH_STATUS.wide;
    return WIDTH_STATUS.veryWide;
  }

  function corrStatus(silent, c) {
    if (silent) return CORR_STATUS.silent;
    if (c < -0.2) return CORR_STATUS.phase;
    if (c < 0.1) return CORR_STATUS.wide;
    return CORR_STATUS.fine;
  }

  function dynamicsStatus(enough, playing, lra) {
    if (!enough) return playing ? DYN_STATUS.measuring : DYN_STATUS.stopped;
    if (lra < 3) return DYN_STATUS.compressed;
    if (lra < 5) return DYN_STATUS.tight;
    if (lra <= 12) return DYN_STATUS.balanced;
    return DYN_STATUS.dynamic;
  }

  /* Twelve 2 LU bars of the short-term loudness spread, the loudest at the right. */
  function histogram(points) {
    var values = [];
    for (var i = 0; i < points.length; i++) if (points[i] > -70) values.push(points[i]);
    var heights = [], highlighted = [];
    if (values.length < 5) {
      for (var k = 0; k < 12; k++) { heights.push(4); highlighted.push(false); }
      return { heights: heights, highlighted: highlighted };
    }
    values.sort(function (a, b) { return a - b; });
    var n = values.length;
    var q = function (p) { return values[Math.min(n - 1, Math.round(p * (n - 1)))]; };
    var hi = Math.ceil(values[n - 1]);
    var lo = hi - 24;
    var counts = [0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0];
    for (var j = 0; j < n; j++) counts[clamp(Math.floor((values[j] - lo) / 2), 0, 11)]++;
    var most = Math.max.apply(null, counts);
    var p10 = q(0.10), p95 = q(0.95);
    for (var b = 0; b < 12; b++) {
      heights.push(4 + 96 * counts[b] / most);
      highlighted.push(lo + 2 * b + 2 > p10 && lo + 2 * b < p95);
    }
    return { heights: heights, highlighted: highlighted };
  }

  function slopeAt(i, slope) {
    return slope ? slope * Math.log2(FREQ[i] / 1000) : 0;
  }

  /* The average spectrum tilted by +4.5 dB/oct around 1 kHz, smoothed over 11 points and centred
     on 0 dB between 60 Hz and 8 kHz; not-a-number everywhere for a silent frame. */
  function computeEqCurve(avg, silent, out) {
    var i;
    if (silent) {
      for (i = 0; i < POINTS; i++) out[i] = NaN;
      return out;
    }
    for (i = 0; i < POINTS; i++) {
      var sum = 0, count = 0;
      for (var k = Math.max(0, i - 5); k <= Math.min(POINTS - 1, i + 5); k++) {
        sum += avg[k] + 4.5 * Math.log2(FREQ[k] / 1000);
        count++;
      }
      out[i] = sum / count;
    }
    var mean = 0, n = 0;
    for (i = 0; i < POINTS; i++) {
      if (FREQ[i] >= 60 && FREQ[i] <= 8000) { mean += out[i]; n++; }
    }
    mean = n ? mean / n : 0;
    for (i = 0; i < POINTS; i++) out[i] -= mean;
    return out;
  }

  /* The waterfall's 256 colours (RGBA bytes) from dark transparent to near white. */
  function waterfallColours() {
    var stops = [[0, 14, 14, 25, 0], [0.25, 40, 30, 90, 150], [0.5, 111, 90, 240, 220], [0.75, 91, 164, 255, 245], [1, 248, 243, 255, 255]];
    var table = new Uint8ClampedArray(256 * 4);
    for (var i = 0; i < 256; i++) {
      var t = i / 255;
      var s = 0;
      while (s < stops.length - 2 && t > stops[s + 1][0]) s++;
      var a = stops[s], b = stops[s + 1];
      var u = (t - a[0]) / (b[0] - a[0]);
      for (var c = 0; c < 4; c++) table[i * 4 + c] = a[c + 1] + (b[c + 1] - a[c + 1]) * u;
    }
    return table;
  }

  /* Position 0..1 of a level on the waterfall's colour scale for a level range. */
  function waterfallPosition(v, range) {
    var low = range.bottom + 24, high = range.top - 18;
    return clamp((v - low) / (high - low), 0, 1);
  }

  var helpers = {
    POINTS: POINTS,
    FREQ: FREQ,
    BAND_FC: BAND_FC,
    TARGETS: TARGETS,
    RANGES: RANGES,
    LAYOUT: LAYOUT,
    fmt: fmt,
    fmtSigned: fmtSigned,
    fmtHz: fmtHz,
    fmtTime: fmtTime,
    noteOf: noteOf,
    mFrac: mFrac,
    layoutScale: layoutScale,
    bodyMinSize: bodyMinSize,
    historyAxis: historyAxis,
    historyLabelStep: historyLabelStep,
    widthStatus: widthStatus,
    corrStatus: corrStatus,
    dynamicsStatus: dynamicsStatus,
    histogram: histogram,
    computeEqCurve: computeEqCurve,
    waterfallColours: waterfallColours,
    waterfallPosition: waterfallPosition
  };

  if (!document) {
    if (typeof module === 'object' && module && module.exports) module.exports = helpers;
    return;
  }

  root.BrevantCaldenLayout = LAYOUT;
  if (typeof root.BrevantCaldenEngine !== 'function') return;
  start();

  // ---------------------------------------------------------------- the page

  function start() {
    var $ = function (id) { return document.getElementById(id); };
    var E = {};
    ['stage', 'app', 'targets', 'moreBtn', 'moreVal', 'moreMenu', 'gearBtn', 'settings', 'version', 'slopeSeg',
      'resetBtn', 'autoResetBtn', 'tabs', 'holdTog', 'avgTog', 'rangeBtn', 'rangeVal', 'resBtn', 'resVal',
      'rangeMenu', 'resMenu', 'plot', 'specCv', 'plotNote', 'readout', 'vI', 'vS', 'vM', 'vTP', 'lufsBars',
      'tpBars', 'gonioCv', 'wFill', 'wKnob', 'wVal', 'wStatus', 'cBar', 'cKnob', 'cVal', 'cStatus', 'lraVal',
      'histBars', 'dStatus', 'lhWrap', 'lhCv', 'lhPin', 'lhTarget', 'toast'].forEach(function (id) { E[id] = $(id); });

    var engine = new root.BrevantCaldenEngine();
    root.__caldenEngine = engine;

    var S = engine.state();
    var F = null;
    var fresh = false;
    var drawnFrame = null;
    var sameFrames = 0;
    var histPts = [];
    var histSpan = 0;
    var holdSpec = new Float64Array(POINTS).fill(NO_LEVEL);
    var holdBands = new Float64Array(BANDS).fill(NO_LEVEL);
    var avgBands = new Float64Array(BANDS).fill(NO_LEVEL);
    var meterShow = new Float64Array(6).fill(NO_LEVEL);
    var meterHold = new Float64Array(6).fill(NO_LEVEL);
    var meterHoldT = new Float64Array(6);
    var corrShown = 1;
    var dirty = true;

    var scale = 1;
    var shades = null; // draws the boxes' blurred shadows once (BrevantShadows.watch)
    var shownView = null;
    var lastFreshDraw = null;
    var historyAge = 0;
    var historyDrawn = null;   // what the history card was last drawn from
    var decorations = root.BrevantDecorations.held(DECORATIONS);
    var decorStepped = -Infinity;
    var drewLast = false;      // whether the last display frame that changed anything drew a canvas
    var gonioFrame = null;     // a drawn frame whose goniometer waits for the next display frame
    var plotPointer = null;    // design pixels over the analyser canvas, or null
    var historyPointer = null; // design pixels over the history canvas, or null
    var toastTimer = null;
    var meters = null;

    var eqCurve = new Float64Array(POINTS).fill(NaN);
    var curveLive = new Float64Array(POINTS);
    var curveBody = new Float64Array(POINTS);
    var curveHold = new Float64Array(POINTS);
    var waterfall = { canvas: document.createElement('canvas'), reset: true, image: null, colours: waterfallColours() };
    var gonioLayer = document.createElement('canvas');
    /* The plot is drawn whole here, and only the pixels that differ from what the page shows are
       copied over. Without a GPU every change to the visible canvas repaints its area through all
       the panel's layers under it, and a frame of music moves a small part of the plot: most of the
       curve's fill, the grid and the labels come out as they were. The page's canvas takes no
       drawing calls but that copy, because the browser repaints the bounds of each call whatever
       the clip. */
    var plotBuffer = document.createElement('canvas');
    plotBuffer.id = 'specBuffer';
    var plotBufferCtx = plotBuffer.getContext('2d', { willReadFrequently: true });
    var plotShown = null;      // the visible plot's pixels as last copied, or null once it was cleared
    /* The goniometer likewise: its trail fades where the cloud was, and a narrow mix leaves the rest
       of the card's canvas as it was. */
    var gonioBuffer = document.createElement('canvas');
    gonioBuffer.id = 'gonioBuffer';
    var gonioBufferCtx = gonioBuffer.getContext('2d', { willReadFrequently: true });
    var gonioShown = null;
    var canvases = [E.specCv, E.gonioCv, E.lhCv];
    var bodyStyle = root.getComputedStyle(document.body);
    var monoFont = bodyStyle.getPropertyValue('--mono').trim() || 'monospace';
    var brandFont = bodyStyle.getPropertyValue('--font').trim() || 'sans-serif';

    // ---- text that changes only now and then

    var written = new WeakMap();

    function setText(el, text) {
      if (written.get(el) === text) return;
      written.set(el, text);
      el.textContent = text;
    }

    function setStatus(el, status) {
      var key = status[0] + '|' + status[1];
      if (written.get(el) === key) return;
      written.set(el, key);
      el.dataset.kind = status[0];
      el.lastElementChild.innerHTML = status[1];
    }

    var styled = new WeakMap();

    function setStyle(el, prop, value) {
      var props = styled.get(el);
      if (!props) styled.set(el, props = {});
      if (props[prop] === value) return;
      props[prop] = value;
      el.style[prop] = value;
    }

    function toast(text) {
      E.toast.textContent = text;
      E.toast.classList.add('show');
      if (toastTimer) root.clearTimeout(toastTimer);
      toastTimer = root.setTimeout(function () {
        toastTimer = null;
        E.toast.classList.remove('show');
      }, TOAST_MS);
    }

    // ---- menus

    var menus = [
      { menu: E.moreMenu, button: E.moreBtn },
      { menu: E.rangeMenu, button: E.rangeBtn },
      { menu: E.resMenu, button: E.resBtn },
      { menu: E.settings, button: E.gearBtn }
    ];

    function closeMenus(except) {
      menus.forEach(function (m) {
        if (m.menu === except) return;
        m.menu.classList.remove('open');
        m.button.setAttribute('aria-expanded', 'false');
      });
      E.gearBtn.classList.toggle('active', except === E.settings);
    }

    function toggleMenu(menu) {
      var open = !menu.classList.contains('open');
      closeMenus(open ? menu : null);
      menu.classList.toggle('open', open);
      menus.forEach(function (m) { if (m.menu === menu) m.button.setAttribute('aria-expanded', String(open)); });
    }

    function menuItem(title, small, attr, value, onPick) {
      var b = document.createElement('button');
      b.setAttribute('role', 'menuitem');
      b.setAttribute(attr, value);
      var t = document.createElement('b');
      t.textContent = title;
      var s = document.createElement('small');
      s.textContent = small;
      b.append(t, s);
      b.addEventListener('click', function () {
        onPick(value);
        closeMenus(null);
      });
      return b;
    }

    function buildMenus() {
      TARGET_ORDER.forEach(function (id) {
        var t = TARGETS[id];
        if (!t.inMenu) return;
        E.moreMenu.append(menuItem(t.name, fmt(t.lufs, 0) + ' LUFS ' + MIDDOT + ' ' + fmt(t.tp, 0) + ' dBTP', 'data-target', id,
          function (v) { engine.set('target', v); }));
      });
      RANGE_ORDER.forEach(function (id) {
        var r = RANGES[id];
        E.rangeMenu.append(menuItem(r.label, (r.top > 0 ? '+' : '') + r.top + ' … ' + r.bottom + ' dB', 'data-range', id,
          function (v) { engine.set('range', v); }));
      });
      RESOLUTIONS.forEach(function (r) {
        E.resMenu.append(menuItem(r.label, r.id === 'fft' ? 'raw bins' : 'smoothing', 'data-resolution', r.id,
          function (v) { engine.set('resolution', v); }));
      });
    }

    function buildHistogramBars() {
      for (var i = 0; i < 12; i++) E.histBars.append(document.createElement('span'));
    }

    // ---- meters

    function makeBar() {
      var el = document.createElement('div');
      el.className = 'mbar';
      var fill = document.createElement('div');
      fill.className = 'mfill';
      var target = document.createElement('div');
      target.className = 'mtarget';
      var hold = document.createElement('div');
      hold.className = 'mhold';
      el.append(fill, target, hold);
      return { el: el, fill: fill, target: target, hold: hold, h: 0 };
    }

    function makeScale() {
      var el = document.createElement('div');
      el.className = 'scale';
      METER_LABELS.forEach(function (v) {
        var s = document.createElement('span');
        s.textContent = v === 0 ? '0' : MINUS + Math.abs(v);
        el.append(s);
      });
      return el;
    }

    function buildMeters() {
      var bars = [];
      ['I', 'S', 'M'].forEach(function () {
        var sub = document.createElement('div');
        sub.className = 'sub';
        var bar = makeBar();
        bars.push(bar);
        sub.append(bar.el, makeScale());
        E.lufsBars.append(sub);
      });
      var tpSub = document.createElement('div');
      tpSub.className = 'sub';
      var tl = makeBar(), tr = makeBar();
      bars.push(tl, tr);
      var letters = [['L', 5], ['R', 31]].map(function (c) {
        var s = document.createElement('span');
        s.className = 'chan';
        s.textContent = c[0];
        s.style.left = c[1] + 'px';
        return s;
      });
      tpSub.append(tl.el, tr.el, makeScale());
      letters.forEach(function (s) { tpSub.append(s); });
      E.tpBars.append(tpSub);
      return bars;
    }

    /* Places the scale labels and target marks for the bars' current height. */
    function layoutMeters(t) {
      meters.forEach(function (bar) { bar.h = Math.max(0, bar.el.clientHeight - 6); });
      document.querySelectorAll('.scale').forEach(function (scaleEl) {
        var h = Math.max(0, scaleEl.clientHeight - 6);
        Array.prototype.forEach.call(scaleEl.children, function (s, i) {
          s.style.bottom = (3 + mFrac(METER_LABELS[i]) * h) + 'px';
        });
      });
      meters.forEach(function (bar, k) {
        var level = k < 3 ? t.lufs : t.tp;
        bar.target.style.bottom = (3 + mFrac(level) * bar.h) + 'px';
        bar.target.title = k < 3 ? 'Target ' + t.lufs + ' LUFS' : 'Ceiling ' + t.tp + ' dBTP';
        bar.fill.style.backgroundSize = '100% ' + bar.h + 'px';
      });
    }

    function updateBar(k, db, dt, withHold, release) {
      var bar = meters[k];
      if (!ok(db)) db = NO_LEVEL;
      var shown = release ? Math.max(db, meterShow[k] - release * dt) : db;
      meterShow[k] = shown;
      setStyle(bar.fill, 'height', (mFrac(shown) * bar.h).toFixed(1) + 'px');
      if (!withHold) return;
      if (db >= meterHold[k]) {
        meterHold[k] = db;
        meterHoldT[k] = 0;
      } else {
        meterHoldT[k] += dt;
        if (meterHoldT[k] > HOLD_S) meterHold[k] -= HOLD_FALL_DB_S * dt;
      }
      var visible = meterHold[k] > -60;
      setStyle(bar.hold, 'display', visible ? 'block' : 'none');
      if (visible) setStyle(bar.hold, 'bottom', (3 + mFrac(meterHold[k]) * bar.h - 1).toFixed(1) + 'px');
    }

    // ---- settings

    function applyState() {
      if (shownView !== null && S.view !== shownView) {
        holdSpec.fill(NO_LEVEL);
        holdBands.fill(NO_LEVEL);
      }
      shownView = S.view;
      var t = targetOf(S.target);

      Array.prototype.forEach.call(E.targets.querySelectorAll('[data-target]'), function (b) {
        var on = b.dataset.target === S.target;
        b.classList.toggle('active', on);
        b.setAttribute('aria-checked', String(on));
      });
      Array.prototype.forEach.call(E.moreMenu.children, function (b) {
        b.classList.toggle('active', b.dataset.target === S.target);
      });
      var inMenu = targetOf(S.target) === TARGETS[S.target] && t.inMenu;
      E.moreBtn.classList.toggle('active', inMenu);
      setText(E.moreVal, inMenu ? fmt(t.lufs, 0) : '');

      Array.prototype.forEach.call(E.tabs.children, function (b) {
        var on = b.dataset.view === S.view;
        b.classList.toggle('active', on);
        b.setAttribute('aria-selected', String(on));
      });
      E.holdTog.setAttribute('aria-pressed', String(!!S.hold));
      E.avgTog.setAttribute('aria-pressed', String(!!S.average));
      var dim = S.view === 'waterfall' || S.view === 'eq';
      E.holdTog.classList.toggle('dim', dim);
      E.avgTog.classList.toggle('dim', dim);

      setText(E.rangeVal, rangeOf(S.range).label);
      setText(E.resVal, resolutionLabel(S.resolution));
      Array.prototype.forEach.call(E.rangeMenu.children, function (b) { b.classList.toggle('active', b.dataset.range === S.range); });
      Array.prototype.forEach.call(E.resMenu.children, function (b) { b.classList.toggle('active', b.dataset.resolution === S.resolution); });
      Array.prototype.forEach.call(E.slopeSeg.children, function (b) { b.classList.toggle('active', Number(b.dataset.slope) === S.slope); });

      setText(E.lhTarget, 'Target (' + fmt(t.lufs, 0) + ' LUFS)');
      setText(E.version, S.version ? 'v' + S.version : '');
      var autoOn = S.autoReset !== false;
      setText(E.autoResetBtn, autoOn ? 'On' : 'Off');
      E.autoResetBtn.classList.toggle('active', autoOn);
      E.autoResetBtn.setAttribute('aria-pressed', String(autoOn));

      setText(E.plotNote, plotNote());
      if (!meters) meters = buildMeters();
      layoutMeters(t);
      waterfall.reset = true;
      dirty = true;
    }

    function plotNote() {
      if (S.view === 'eq') return 'Tonal balance vs. ' + MINUS + '4.5 dB/oct';
      if (S.view === 'rms') return '1/3-octave RMS';
      if (S.view === 'waterfall') return 'Spectrogram';
      return S.slope !== 0 ? 'Slope ' + S.slope + ' dB/oct' : '';
    }

    /* The display slope as a number; a stored value that is none tilts nothing. */
    function slopeDb() {
      var s = Number(S.slope);
      return isFinite(s) ? s : 0;
    }

    function measurementReset() {
      engine.reset();
      holdSpec.fill(NO_LEVEL);
      holdBands.fill(NO_LEVEL);
      meterHold.fill(NO_LEVEL);
      histPts = [];
      histSpan = 0;
      dirty = true;
      toast('Measurement reset');
    }

    function clearHolds() {
      holdSpec.fill(NO_LEVEL);
      holdBands.fill(NO_LEVEL);
      dirty = true;
    }

    function setView(view) {
      engine.set('view', view);
    }

    function toggleHold() {
      engine.set('hold', !S.hold);
      clearHolds();
    }

    function toggleAverage() {
      engine.set('average', !S.average);
    }

    // ---- frames and readouts

    engine.onState = function (s) {
      S = s;
      applyState();
    };

    engine.onFrame = function (f) {
      F = f;
      fresh = true;
      if (Array.isArray(f.hist)) {
        histPts = f.hist;
        histSpan = f.histSpan || 0;
      }
      var src = S.average ? f.avg : f.spec;
      if (src) for (var i = 0; i < POINTS; i++) holdSpec[i] = Math.max(holdSpec[i], src[i]);
      if (f.bands) {
        for (var b = 0; b < BANDS; b++) {
          holdBands[b] = Math.max(holdBands[b], f.bands[b]);
          avgBands[b] = avgBands[b] < -150 ? f.bands[b] : avgBands[b] + (f.bands[b] - avgBands[b]) * 0.03;
        }
      }
    };

    function update(dt) {
      var t = targetOf(S.target);
      var silent = F.silent;
      E.plot.classList.toggle('silent', silent);

      setText(E.vI, fmt(F.I));
      setText(E.vS, fmt(F.S));
      setText(E.vM, fmt(F.M));
      setText(E.vTP, fmt(F.tpMax));
      E.vTP.classList.toggle('warn', ok(F.tpMax) && F.tpMax > t.tp);

      updateBar(0, F.I, dt, false, 0);
      updateBar(1, F.S, dt, true, 0);
      updateBar(2, F.M, dt, true, 0);
      updateBar(3, F.tpL, dt, true, TP_RELEASE_DB_S);
      updateBar(4, F.tpR, dt, true, TP_RELEASE_DB_S);

      var w = ok(F.width) && !silent ? clamp(F.width, 0, 1) : 0;
      setText(E.wVal, silent ? DASH : w.toFixed(2));
      setStyle(E.wFill, 'width', (w * 100).toFixed(2) + '%');
      setStyle(E.wKnob, 'left', (w * 100).toFixed(2) + '%');
      setStatus(E.wStatus, widthStatus(silent, F.stereo, w));

      if (!silent && ok(F.corr)) corrShown += (F.corr - corrShown) * (1 - Math.exp(-dt / CORR_TAU_S));
      E.cBar.classList.toggle('idle', silent);
      setStyle(E.cKnob, 'left', ((clamp(corrShown, -1, 1) + 1) * 50).toFixed(2) + '%');
      setText(E.cVal, silent ? DASH : fmtSigned(corrShown));
      setStatus(E.cStatus, corrStatus(silent, corrShown));

      var enough = histPts.length >= LRA_MIN_POINTS;
      setText(E.lraVal, enough ? fmt(F.lra) : DASH);
      setStatus(E.dStatus, dynamicsStatus(enough, F.playing, F.lra));
    }

    // ---- canvases

    function fitCanvas(cv) {
      var w = cv.clientWidth, h = cv.clientHeight;
      var r = (root.devicePixelRatio || 1) * scale;
      cv.width = Math.max(1, Math.round(w * r));
      cv.height = Math.max(1, Math.round(h * r));
      cv.cssWidth = w;
      cv.cssHeight = h;
      cv.ratio = r;
      cv.getContext('2d').setTransform(r, 0, 0, r, 0, 0);
    }

    function fit() {
      scale = layoutScale(root.innerWidth, root.innerHeight);
      E.stage.style.transform = 'translate(-50%, -50%) scale(' + scale + ')';
      E.stage.dataset.scale = scale.toFixed(3);
      var min = bodyMinSize(scale);
      document.body.style.minWidth = min.width + 'px';
      document.body.style.minHeight = min.height + 'px';
      canvases.forEach(fitCanvas);
      shades();
      plotBuffer.width = E.specCv.width;
      plotBuffer.height = E.specCv.height;
      plotBufferCtx.setTransform(E.specCv.ratio, 0, 0, E.specCv.ratio, 0, 0);
      plotShown = null;
      gonioBuffer.width = E.gonioCv.width;
      gonioBuffer.height = E.gonioCv.height;
      gonioBufferCtx.setTransform(E.gonioCv.ratio, 0, 0, E.gonioCv.ratio, 0, 0);
      gonioShown = null;
      gonioLayer.width = E.gonioCv.width;
      gonioLayer.height = E.gonioCv.height;
      gonioLayer.getContext('2d').setTransform(E.gonioCv.ratio, 0, 0, E.gonioCv.ratio, 0, 0);
      if (meters) layoutMeters(targetOf(S.target));
      waterfall.reset = true;
      dirty = true;
    }

    function brandGradient(ctx, w, a) {
      var g = ctx.createLinearGradient(PL, 0, w - PR, 0);
      g.addColorStop(0, 'rgba(143,102,247,' + (0.95 * a) + ')');
      g.addColorStop(0.55, 'rgba(111,116,242,' + (0.9 * a) + ')');
      g.addColorStop(1, 'rgba(91,164,255,' + (0.9 * a) + ')');
      return g;
    }

    function verticalGradient(ctx, y0, y1, stops) {
      var gradient = ctx.createLinearGradient(0, y0, 0, y1);
      stops.forEach(function (s) { gradient.addColorStop(s[0], s[1]); });
      return gradient;
    }

    function line(ctx, x0, y0, x1, y1) {
      ctx.beginPath();
      ctx.moveTo(x0, y0);
      ctx.lineTo(x1, y1);
      ctx.stroke();
    }

    function plotGeometry() {
      var cv = E.specCv;
      var w = cv.cssWidth, h = cv.cssHeight;
      var range = S.view === 'eq' ? { top: 18, bottom: -18 } : rangeOf(S.range);
      var yb = h - PB;
      var span = range.top - range.bottom;
      return {
        w: w,
        h: h,
        yb: yb,
        range: range,
        step: S.view === 'eq' ? 6 : 12,
        x: function (f) { return PL + Math.log(f / 20) / Math.log(1000) * (w - PL - PR); },
        y: function (db) { return PT + (range.top - db) / span * (yb - PT); }
      };
    }

    function drawFrequencyLabels(ctx, g) {
      ctx.font = '500 11px ' + monoFont;
      ctx.fillStyle = 'rgba(205,198,228,.62)';
      ctx.textBaseline = 'top';
      ctx.textAlign = 'center';
      for (var f in FREQ_LABELS) {
        var text = FREQ_LABELS[f];
        var half = ctx.measureText(text).width / 2;
        ctx.fillText(text, clamp(g.x(Number(f)), 8 + half, g.w - 8 - half), g.yb + 10);
      }
      ctx.textAlign = 'left';
      ctx.fillText('Hz', g.w - PR + 8, g.yb + 10);
    }

    function drawGrid(ctx, g) {
      ctx.lineWidth = 1;
      GRID_FREQS.forEach(function (f) {
        ctx.strokeStyle = FREQ_LABELS[f] ? 'rgba(255,255,255,.085)' : 'rgba(255,255,255,.04)';
        var x = Math.round(g.x(f)) + 0.5;
        line(ctx, x, PT, x, g.yb);
      });
      ctx.font = '500 11px ' + monoFont;
      ctx.fillStyle = 'rgba(205,198,228,.62)';
      ctx.textAlign = 'right';
      ctx.textBaseline = 'middle';
      for (var db = g.range.top; db >= g.range.bottom; db -= g.step) {
        ctx.strokeStyle = db === 0 ? 'rgba(255,255,255,.12)' : 'rgba(255,255,255,.05)';
        var y = Math.round(g.y(db)) + 0.5;
        line(ctx, PL, y, g.w - PR, y);
        ctx.fillText(levelLabel(db), PL - 14, g.y(db));
      }
      ctx.textBaseline = 'top';
      ctx.fillText('dB', PL - 14, 8);
      drawFrequencyLabels(ctx, g);
    }

    /* A path through the 320 points, each held between top and the plot's bottom line; closed
       along the level closeAt (page pixels) when one is given. */
    function curvePath(ctx, g, values, top, closeAt) {
      ctx.beginPath();
      for (var i = 0; i < POINTS; i++) {
        var x = g.x(FREQ[i]);
        var y = clamp(g.y(values[i]), top, g.yb);
        if (i === 0) ctx.moveTo(x, y);
        else ctx.lineTo(x, y);
      }
      if (closeAt !== undefined) {
        ctx.lineTo(g.x(FREQ[POINTS - 1]), closeAt);
        ctx.lineTo(g.x(FREQ[0]), closeAt);
        ctx.closePath();
      }
    }

    /* A frame's curve is drawn only when it holds a level for every point, as the intake checks. */
    function isCurve(values, n) {
      return values !== null && typeof values === 'object' && values.length >= n;
    }

    function drawSpectrum(ctx, g, r) {
      var slope = slopeDb();
      var body = S.average ? F.avg : F.spec;
      if (!isCurve(F.spec, POINTS) || !isCurve(body, POINTS)) return;
      for (var i = 0; i < POINTS; i++) {
        var tilt = slopeAt(i, slope);
        curveLive[i] = F.spec[i] + tilt;
        curveBody[i] = body[i] + tilt;
        curveHold[i] = holdSpec[i] + tilt;
      }
      curvePath(ctx, g, curveBody, PT - 2, g.yb);
      ctx.fillStyle = brandGradient(ctx, g.w, 0.9);
      ctx.fill();
      ctx.fillStyle = verticalGradient(ctx, PT, g.yb, [[0, 'rgba(14,14,25,0)'], [0.35, 'rgba(14,14,25,.12)'], [1, 'rgba(14,14,25,.62)']]);
      ctx.fill();

      curvePath(ctx, g, curveBody, PT - 2);
      ctx.lineWidth = 2.2;
      ctx.strokeStyle = '#cdb6ff';
      ctx.shadowColor = 'rgba(174,138,255,.9)';
      ctx.shadowBlur = 14 * r;
      ctx.stroke();

      if (S.average) {
        curvePath(ctx, g, curveLive, PT - 2);
        ctx.lineWidth = 1.1;
        ctx.strokeStyle = 'rgba(255,255,255,.82)';
        ctx.shadowColor = 'rgba(220,210,255,.6)';
        ctx.shadowBlur = 6 * r;
        ctx.stroke();
      }
      ctx.shadowBlur = 0;
      ctx.shadowColor = 'transparent';
      if (S.hold) {
        curvePath(ctx, g, curveHold, PT - 2);
        ctx.lineWidth = 1;
        ctx.setLineDash([3, 3]);
        ctx.strokeStyle = 'rgba(141,202,255,.75)';
        ctx.stroke();
        ctx.setLineDash([]);
      }
    }

    function drawRms(ctx, g, r) {
      if (!S.average && !isCurve(F.bands, BANDS)) return;
      var bw = 0.62 * (g.x(BAND_FC[1]) - g.x(BAND_FC[0]));
      ctx.shadowColor = 'rgba(157,94,255,.45)';
      ctx.shadowBlur = 10 * r;
      for (var b = 0; b < BANDS; b++) {
        var v = S.average ? avgBands[b] : F.bands[b];
        var top = clamp(g.y(v), PT, g.yb);
        var height = g.yb - top;
        if (!(height > 0)) continue;
        var x = g.x(BAND_FC[b]) - bw / 2;
        var rad = Math.min(3, bw / 2, height / 2);
        ctx.fillStyle = verticalGradient(ctx, top, g.yb, [[0, '#d9c9ff'], [0.25, '#ae8aff'], [1, 'rgba(91,164,255,.35)']]);
        ctx.beginPath();
        ctx.moveTo(x, g.yb);
        ctx.lineTo(x, top + rad);
        ctx.arcTo(x, top, x + rad, top, rad);
        ctx.lineTo(x + bw - rad, top);
        ctx.arcTo(x + bw, top, x + bw, top + rad, rad);
        ctx.lineTo(x + bw, g.yb);
        ctx.closePath();
        ctx.fill();
      }
      ctx.shadowBlur = 0;
      ctx.shadowColor = 'transparent';
      if (!S.hold) return;
      ctx.fillStyle = '#f6f0ff';
      for (var k = 0; k < BANDS; k++) {
        if (!(holdBands[k] > -150)) continue;
        var y = clamp(g.y(holdBands[k]), PT, g.yb);
        ctx.fillRect(g.x(BAND_FC[k]) - bw / 2, y - 1, bw, 2);
      }
    }

    function drawEq(ctx, g, r) {
      if (!isCurve(F.avg, POINTS)) return;
      computeEqCurve(F.avg, F.silent, eqCurve);
      if (F.silent) return;
      var y0 = g.y(0);
      curvePath(ctx, g, eqCurve, PT, y0);
      ctx.fillStyle = brandGradient(ctx, g.w, 0.28);
      ctx.fill();

      curvePath(ctx, g, eqCurve, PT);
      ctx.lineWidth = 3;
      ctx.strokeStyle = brandGradient(ctx, g.w, 1);
      ctx.shadowColor = 'rgba(157,94,255,.8)';
      ctx.shadowBlur = 16 * r;
      ctx.stroke();
      ctx.shadowBlur = 0;
      ctx.shadowColor = 'transparent';

      ctx.lineWidth = 1;
      ctx.setLineDash([4, 4]);
      ctx.strokeStyle = 'rgba(255,255,255,.35)';
      line(ctx, PL, y0, g.w - PR, y0);
      ctx.setLineDash([]);
    }

    /* The waterfall keeps its image in script memory: moving it down a row is a memory move and
       the buffer gets the whole image at once (per-row canvas writes after a self-copy made the
       browser copy the whole surface twice). */
    function addWaterfallRow() {
      if (!isCurve(F.spec, POINTS)) return;
      var g = plotGeometry();
      var r = E.specCv.ratio;
      var W = Math.max(1, Math.round((g.w - PL - PR) * r));
      var H = Math.max(1, Math.round((g.h - PT - PB) * r));
      var buf = waterfall.canvas;
      var bctx = buf.getContext('2d');
      if (!waterfall.image || waterfall.image.width !== W || waterfall.image.height !== H || waterfall.reset) {
        buf.width = W;
        buf.height = H;
        waterfall.image = bctx.createImageData(W, H);
        waterfall.reset = false;
      }
      var data = waterfall.image.data;
      var band = Math.min(H, Math.max(1, Math.round(2 * r))) * W * 4;
      data.copyWithin(band, 0, data.length - band);

      var range = rangeOf(S.range);
      var slope = slopeDb();
      var table = waterfall.colours;
      for (var x = 0; x < W; x++) {
        var pos = W > 1 ? x / (W - 1) * 319 : 0;
        var i = Math.floor(pos), u = pos - i;
        var v = F.spec[i] * (1 - u) + F.spec[Math.min(319, i + 1)] * u + slopeAt(i, slope);
        var c = Math.round(waterfallPosition(v, range) * 255) * 4;
        for (var o = x * 4; o < band; o += W * 4) {
          data[o] = table[c];
          data[o + 1] = table[c + 1];
          data[o + 2] = table[c + 2];
          data[o + 3] = table[c + 3];
        }
      }
      bctx.putImageData(waterfall.image, 0, 0);
    }

    function drawWaterfall(ctx, g) {
      if (waterfall.canvas.width > 0 && waterfall.canvas.height > 0) {
        ctx.drawImage(waterfall.canvas, PL, PT, g.w - PL - PR, g.yb - PT);
      }
      ctx.lineWidth = 1;
      ctx.strokeStyle = 'rgba(255,255,255,.06)';
      for (var f in FREQ_LABELS) {
        var x = Math.round(g.x(Number(f))) + 0.5;
        line(ctx, x, PT, x, g.yb);
      }
      drawFrequencyLabels(ctx, g);
      ctx.textAlign = 'right';
      ctx.textBaseline = 'top';
      ctx.fillText('now', PL - 14, PT + 6);
      ctx.textBaseline = 'bottom';
      ctx.fillText(MINUS + ((g.yb - PT) / 2 / 30).toFixed(0) + ' s', PL - 14, g.yb - 6);
    }

    function drawReadout(g) {
      var p = plotPointer;
      if (!p || p.x <= PL || p.x >= g.w - PR || p.y <= PT || p.y >= g.yb) return null;
      var f = 20 * Math.pow(1000, (p.x - PL) / (g.w - PL - PR));
      var i = clamp(Math.round(Math.log(f / 20) / Math.log(1000) * 319), 0, 319);
      var value = null;
      var curve = S.average ? F.avg : F.spec;
      if (S.view === 'eq') value = eqCurve[i];
      else if (S.view === 'spectrum' && isCurve(curve, POINTS)) value = curve[i] + slopeAt(i, slopeDb());
      var text = fmtHz(f) + ' ' + MIDDOT + ' ' + noteOf(f);
      if (ok(value)) text += ' ' + MIDDOT + ' ' + fmt(value) + ' dB';
      setText(E.readout, text);
      setStyle(E.readout, 'left', clamp(p.x + 14, 0, g.w - 190) + 'px');
      setStyle(E.readout, 'top', clamp(p.y - 34, 0, g.h - 30) + 'px');
      E.readout.classList.add('show');
      return p.x;
    }

    function drawAnalyser() {
      paintAnalyser(plotBufferCtx, E.specCv.ratio);
      showPlotChanges();
    }

    /* The smallest box (in canvas pixels, end exclusive) around the pixels that differ between two
       images of width w, or null when none do. */
    function changedBox(was, now, w) {
      var box = null;
      for (var row = 0; row < now.length; row += w) {
        var a = row, end = row + w;
        while (a < end && was[a] === now[a]) a++;
        if (a === end) continue;
        var b = end - 1;
        while (b > a && was[b] === now[b]) b--;
        var y = row / w;
        if (box === null) box = { x0: a - row, y0: y, x1: b - row + 1, y1: y + 1 };
        box.x0 = Math.min(box.x0, a - row);
        box.x1 = Math.max(box.x1, b - row + 1);
        box.y1 = y + 1;
      }
      return box;
    }

    function showPlotChanges() {
      plotShown = showChanges(plotBufferCtx, E.specCv, plotShown);
    }

    /* Copies to the page's canvas cv the box of pixels in bufferCtx's canvas that differ from shown
       (what cv holds, or null to copy it all); returns what cv holds now. */
    function showChanges(bufferCtx, cv, shown) {
      var w = cv.width, h = cv.height;
      var now = new Uint32Array(bufferCtx.getImageData(0, 0, w, h).data.buffer);
      var box = shown === null || shown.length !== now.length ? { x0: 0, y0: 0, x1: w, y1: h } : changedBox(shown, now, w);
      if (box === null) return now;
      var ctx = cv.getContext('2d');
      ctx.save();
      ctx.setTransform(1, 0, 0, 1, 0, 0);
      ctx.clearRect(box.x0, box.y0, box.x1 - box.x0, box.y1 - box.y0);
      ctx.drawImage(bufferCtx.canvas, box.x0, box.y0, box.x1 - box.x0, box.y1 - box.y0, box.x0, box.y0, box.x1 - box.x0, box.y1 - box.y0);
      ctx.restore();
      return now;
    }

    function paintAnalyser(ctx, ratio) {
      var g = plotGeometry();
      ctx.clearRect(0, 0, g.w, g.h);
      if (!(g.w > 0)) return;
      if (S.view === 'waterfall') {
        drawWaterfall(ctx, g);
        return;
      }
      drawGrid(ctx, g);
      if (!F) return;
      ctx.save();
      ctx.beginPath();
      ctx.rect(PL, PT - 2, g.w - PL - PR, g.yb - PT + 2);
      ctx.clip();
      if (S.view === 'rms') drawRms(ctx, g, ratio);
      else if (S.view === 'eq') drawEq(ctx, g, ratio);
      else drawSpectrum(ctx, g, ratio);
      ctx.restore();
      var x = drawReadout(g);
      if (x !== null) {
        ctx.lineWidth = 1;
        ctx.strokeStyle = 'rgba(255,255,255,.22)';
        line(ctx, Math.round(x) + 0.5, PT, Math.round(x) + 0.5, g.yb);
      }
    }

    /* The cloud's colours, made once each: a frame has hundreds of points but few distinct colours. */
    var gonioColours = new Map();
    function gonioColour(red, green) {
      var key = red * 256 + green;
      var colour = gonioColours.get(key);
      if (!colour) gonioColours.set(key, colour = 'rgba(' + red + ',' + green + ',255,.55)');
      return colour;
    }

    function drawGonio(frame) {
      paintGonio(frame);
      gonioShown = showChanges(gonioBufferCtx, E.gonioCv, gonioShown);
    }

    function paintGonio(frame) {
      var cv = E.gonioCv;
      var ctx = gonioBufferCtx;
      var w = cv.cssWidth, h = cv.cssHeight;
      ctx.clearRect(0, 0, w, h);
      if (!(w > 0)) return;
      var cx = w / 2, cy = h - 4;
      var R = Math.max(1, Math.min(w / 2 - 18, h - 26));

      ctx.lineWidth = 1;
      ctx.strokeStyle = 'rgba(255,255,255,.16)';
      ctx.beginPath();
      ctx.arc(cx, cy, R, Math.PI, 2 * Math.PI);
      ctx.stroke();
      ctx.beginPath();
      ctx.arc(cx, cy, R / 2, Math.PI, 2 * Math.PI);
      ctx.stroke();
      ctx.strokeStyle = 'rgba(255,255,255,.07)';
      line(ctx, cx - R - 6, cy, cx + R + 6, cy);
      [-45, 0, 45].forEach(function (deg) {
        var a = deg * Math.PI / 180;
        line(ctx, cx, cy, cx + Math.sin(a) * R, cy - Math.cos(a) * R);
      });
      ctx.font = '12px ' + brandFont;
      ctx.fillStyle = 'rgba(232,228,245,.85)';
      ctx.textAlign = 'center';
      ctx.textBaseline = 'alphabetic';
      ctx.fillText('M', cx, cy - R - 6);
      ctx.fillText('L', cx - 0.78 * R - 10, cy - 0.78 * R + 4);
      ctx.fillText('R', cx + 0.78 * R + 10, cy - 0.78 * R + 4);

      var lctx = gonioLayer.getContext('2d');
      lctx.globalCompositeOperation = 'destination-out';
      lctx.fillStyle = 'rgba(0,0,0,.3)';
      lctx.fillRect(0, 0, w, h);
      lctx.globalCompositeOperation = 'lighter';
      if (frame && !frame.silent && frame.gonio && frame.gonio.length) {
        var pts = frame.gonio;
        for (var i = 0; i + 1 < pts.length; i += 2) {
          var side = pts[i], mid = pts[i + 1];
          if (mid < 0) { side = -side; mid = -mid; }
          var t = clamp(0.5 + 1.4 * side, 0, 1);
          lctx.fillStyle = gonioColour(Math.round(174 - 83 * t), Math.round(138 + 26 * t));
          lctx.fillRect(cx + side * R * 1.35 - 0.9, cy - mid * R * 0.98 - 0.9, 1.8, 1.8);
        }
      }
      lctx.globalCompositeOperation = 'source-over';

      ctx.save();
      ctx.shadowColor = 'rgba(157,94,255,.8)';
      ctx.shadowBlur = 8 * cv.ratio;
      ctx.drawImage(gonioLayer, 0, 0, w, h);
      ctx.restore();
      ctx.fillStyle = '#fff';
      ctx.beginPath();
      ctx.arc(cx, cy, 2.5, 0, 2 * Math.PI);
      ctx.fill();
    }

    function drawHistogram() {
      var bars = histogram(histPts);
      Array.prototype.forEach.call(E.histBars.children, function (span, i) {
        setStyle(span, 'height', bars.heights[i].toFixed(2) + '%');
        span.classList.toggle('hi', bars.highlighted[i]);
      });
    }

    function drawHistory() {
      historyDrawn = { points: histPts, span: histSpan, I: F && F.I, measured: F && F.measured };
      var cv = E.lhCv;
      var ctx = cv.getContext('2d');
      var w = cv.cssWidth, h = cv.cssHeight;
      ctx.clearRect(0, 0, w, h);
      if (!(w > 0)) return;
      var t = targetOf(S.target);
      var axis = historyAxis(t.lufs);
      var plotH = h - 30;
      var y = function (v) { return 8 + (axis.top - v) / 24 * plotH; };
      var span = Math.max(60, histSpan);
      var x = function (s) { return 40 + s / span * (w - 48); };

      ctx.lineWidth = 1;
      ctx.font = '500 10px ' + monoFont;
      ctx.fillStyle = 'rgba(205,198,228,.62)';
      ctx.textAlign = 'right';
      ctx.textBaseline = 'middle';
      for (var v = axis.top; v >= axis.bottom; v -= 6) {
        ctx.strokeStyle = 'rgba(255,255,255,.06)';
        var gy = Math.round(y(v)) + 0.5;
        line(ctx, 40, gy, w - 8, gy);
        ctx.fillText(v === 0 ? '0' : MINUS + Math.abs(v), 30, y(v));
      }
      ctx.strokeStyle = 'rgba(255,255,255,.16)';
      line(ctx, 40.5, 8, 40.5, 8 + plotH);

      var step = historyLabelStep(span);
      ctx.textAlign = 'center';
      ctx.textBaseline = 'top';
      for (var s = 0; s <= span; s += step) {
        var label = fmtTime(s);
        var half = ctx.measureText(label).width / 2;
        ctx.fillText(label, clamp(x(s), 54 + half, w - 22 - half), h - 16);
      }

      ctx.save();
      ctx.setLineDash([6, 5]);
      ctx.lineWidth = 1.5;
      ctx.strokeStyle = 'rgba(255,255,255,.75)';
      line(ctx, 40, y(t.lufs), w - 8, y(t.lufs));
      ctx.restore();

      var n = histPts.length;
      if (n < 2) {
        E.lhPin.hidden = true;
        return;
      }
      var xEnd = x(histSpan);
      var px = function (i) { return 40 + i / (n - 1) * (xEnd - 40); };
      var py = function (i) { return clamp(y(histPts[i]), 8, 8 + plotH); };

      ctx.beginPath();
      ctx.moveTo(px(0), 8 + plotH);
      for (var i = 0; i < n; i++) ctx.lineTo(px(i), py(i));
      ctx.lineTo(px(n - 1), 8 + plotH);
      ctx.closePath();
      ctx.fillStyle = verticalGradient(ctx, 8, 8 + plotH, [[0, 'rgba(143,102,247,.42)'], [1, 'rgba(91,164,255,.04)']]);
      ctx.fill();

      ctx.beginPath();
      for (var k = 0; k < n; k++) {
        if (k === 0) ctx.moveTo(px(k), py(k));
        else ctx.lineTo(px(k), py(k));
      }
      ctx.save();
      ctx.lineWidth = 2;
      ctx.strokeStyle = '#a98bff';
      ctx.shadowColor = 'rgba(157,94,255,.9)';
      ctx.shadowBlur = 10 * cv.ratio;
      ctx.stroke();
      ctx.restore();

      var pin = n - 1;
      var title, small;
      if (historyPointer && historyPointer.x > 40) {
        pin = clamp(Math.round((historyPointer.x - 40) / (xEnd - 40) * (n - 1)), 0, n - 1);
        title = fmt(histPts[pin]) + ' LUFS';
        small = 'Short-term ' + MIDDOT + ' ' + fmtTime(pin / (n - 1) * histSpan);
      } else if (F && ok(F.I)) {
        // The integrated value covers all the measured time; the graph's history stops at three hours.
        title = fmt(F.I) + ' LUFS';
        small = 'Integrated ' + MIDDOT + ' ' + fmtTime(ok(F.measured) ? F.measured : histSpan);
      } else {
        title = fmt(histPts[n - 1]) + ' LUFS';
        small = fmtTime(histSpan);
      }
      var dotX = px(pin), dotY = py(pin);
      ctx.beginPath();
      ctx.arc(dotX, dotY, 4, 0, 2 * Math.PI);
      ctx.fillStyle = '#fff';
      ctx.fill();
      ctx.lineWidth = 2;
      ctx.strokeStyle = 'rgba(157,94,255,.9)';
      ctx.stroke();

      setText(E.lhPin.firstElementChild, title);
      setText(E.lhPin.lastElementChild, small);
      setStyle(E.lhPin, 'left', clamp(dotX, 60, w - 60).toFixed(1) + 'px');
      setStyle(E.lhPin, 'top', dotY.toFixed(1) + 'px');
      E.lhPin.classList.toggle('below', dotY < 46);
      E.lhPin.hidden = false;
    }

    // ---- the animation loop

    var perf = { sum: 0, max: 0, frames: 0 };
    root.__caldenPerf = {
      get avg() { return perf.frames ? perf.sum / perf.frames : 0; },
      get max() { return perf.max; },
      get frames() { return perf.frames; },
      reset: function () { perf.sum = 0; perf.max = 0; perf.frames = 0; }
    };

    function sameValues(a, b) {
      if (a === b) return true;
      if (!a || !b || a.length !== b.length) return false;
      for (var i = 0; i < a.length; i++) if (a[i] !== b[i] && !(a[i] !== a[i] && b[i] !== b[i])) return false;
      return true;
    }

    /* Whether frame b would draw the analyser and the goniometer exactly as frame a did. */
    function sameDrawing(a, b) {
      return a !== null && b !== null && a.silent === b.silent
        && sameValues(a.spec, b.spec) && sameValues(a.avg, b.avg) && sameValues(a.bands, b.bands) && sameValues(a.gonio, b.gonio);
    }

    /* Whether the history card would draw what it shows now. */
    function sameHistory(drawn) {
      return drawn !== null && drawn.span === histSpan && drawn.I === (F && F.I) && drawn.measured === (F && F.measured)
        && sameValues(drawn.points, histPts);
    }

    /*
     * The footer's drift, orbit and sweep keep their CSS keyframes and timing, but the loop moves them
     * on: without a GPU each step of a running CSS animation is a software repaint and a frame sent
     * to the window of its own, 60 times a second. Stepped here they move in the display frames
     * between a fresh frame's drawings (30 times a second while frames come, DECOR_ALONE_MS apart
     * when none do), and not at all while the page is hidden and the display sends no animation
     * frames. Never in the same display frame as a drawing: without compositing, changes that far
     * apart are painted as one box around both, most of the page.
     *
     * The goniometer goes with them, a display frame after the plot it belongs with: the plot at the
     * top and the goniometer in the row below were one box around both, the whole analyser and
     * card row, repainted 30 times a second. Beside the footer's small boxes the goniometer leaves
     * most of the box around them empty, and then the page is painted box by box.
     */
    function decorationsDue(now, withFrames) {
      return now - decorStepped >= (withFrames ? DECOR_WITH_FRAME_MS : DECOR_ALONE_MS) && !!document.getAnimations;
    }

    function stepDecorations(now) {
      decorStepped = now;
      decorations.step(now);
    }

    /* Armed again before anything is drawn: whatever one frame holds, the next one is drawn. */
    function tick() {
      root.requestAnimationFrame(tick);
      var started = root.performance.now();
      // Right after a drawing the decorations are due at the frames' pace; and a drawing waits one
      // display frame for due decorations after a frame that drew, so that both move when frames
      // come faster than every second display frame.
      var decorDue = decorationsDue(started, drewLast || dirty);
      var drawWaits = drewLast && (decorDue || gonioFrame !== null);
      if (F && fresh && !drawWaits) {
        fresh = false;
        drewLast = true;
        var dt = lastFreshDraw === null ? 0 : Math.min(MAX_STEP_S, Math.max(0, (started - lastFreshDraw) / 1000));
        lastFreshDraw = started;
        update(dt);
        // A stopped host sends the same frame 30 times a second: once its drawing has settled, the
        // canvases stay as they are. The waterfall scrolls on (its rows are time), and averaged
        // RMS bars still ease towards the frame's bands.
        sameFrames = sameDrawing(drawnFrame, F) ? sameFrames + 1 : 0;
        drawnFrame = F;
        var settled = sameFrames > SETTLE_FRAMES && !dirty;
        var plotMoves = S.view === 'waterfall' || (S.view === 'rms' && S.average);
        if (S.view === 'waterfall') addWaterfallRow();
        if (!settled || plotMoves) drawAnalyser();
        if (!settled) gonioFrame = F;
        historyAge += dt;
        if ((historyAge > HISTORY_REDRAW_S && !sameHistory(historyDrawn)) || dirty) {
          historyAge = 0;
          drawHistogram();
          drawHistory();
        }
        dirty = false;
      } else if (dirty && !drawWaits) {
        drewLast = true;
        drawAnalyser();
        drawHistory();
        dirty = false;
      } else if (decorDue || gonioFrame !== null) {
        drewLast = false;
        if (gonioFrame !== null) drawGonio(gonioFrame);
        gonioFrame = null;
        if (decorDue) stepDecorations(started);
      }
      var cost = root.performance.now() - started;
      if (cost > 0.05) {
        perf.sum += cost;
        perf.frames++;
        if (cost > perf.max) perf.max = cost;
      }
    }

    // ---- wiring

    Array.prototype.forEach.call(E.targets.querySelectorAll('.tgt[data-target]'), function (b) {
      b.addEventListener('click', function () {
        engine.set('target', b.dataset.target);
        closeMenus(null);
      });
    });
    E.moreBtn.addEventListener('click', function () { toggleMenu(E.moreMenu); });
    E.gearBtn.addEventListener('click', function () { toggleMenu(E.settings); });
    E.rangeBtn.addEventListener('click', function () { toggleMenu(E.rangeMenu); });
    E.resBtn.addEventListener('click', function () { toggleMenu(E.resMenu); });
    Array.prototype.forEach.call(E.slopeSeg.children, function (b) {
      b.addEventListener('click', function () { engine.set('slope', Number(b.dataset.slope)); });
    });
    E.resetBtn.addEventListener('click', measurementReset);
    Array.prototype.forEach.call(document.querySelectorAll('[data-reset]'), function (el) {
      el.addEventListener('click', measurementReset);
    });
    E.autoResetBtn.addEventListener('click', function () { engine.set('autoReset', S.autoReset === false); });
    Array.prototype.forEach.call(E.tabs.children, function (b) {
      b.addEventListener('click', function () { setView(b.dataset.view); });
    });
    E.holdTog.addEventListener('click', toggleHold);
    E.avgTog.addEventListener('click', toggleAverage);

    document.addEventListener('click', function (ev) {
      var inside = menus.some(function (m) { return m.menu.contains(ev.target) || m.button.contains(ev.target); });
      if (!inside) closeMenus(null);
    });

    Array.prototype.forEach.call(document.querySelectorAll('a[data-ext]'), function (a) {
      a.addEventListener('click', function (ev) {
        if (!engine.native) return;
        ev.preventDefault();
        engine.openUrl(a.getAttribute('href'));
      });
    });

    function designPointer(ev, el) {
      var rect = el.getBoundingClientRect();
      return { x: (ev.clientX - rect.left) / scale, y: (ev.clientY - rect.top) / scale };
    }

    E.plot.addEventListener('pointermove', function (ev) {
      plotPointer = designPointer(ev, E.specCv);
      dirty = true;
    });
    E.plot.addEventListener('pointerleave', function () {
      plotPointer = null;
      E.readout.classList.remove('show');
      dirty = true;
    });
    E.plot.addEventListener('click', function () {
      if (!S.hold) return;
      clearHolds();
      toast('Peak hold cleared');
    });
    E.lhWrap.addEventListener('pointermove', function (ev) {
      historyPointer = designPointer(ev, E.lhCv);
      dirty = true;
    });
    E.lhWrap.addEventListener('pointerleave', function () {
      historyPointer = null;
      dirty = true;
    });

    document.addEventListener('keydown', function (ev) {
      if (ev.ctrlKey || ev.metaKey || ev.altKey) return;
      var el = document.activeElement;
      if (el && (el.tagName === 'TEXTAREA' || el.isContentEditable || (el.tagName === 'INPUT' && /^(text|search|email|url|tel|password|number)?$/i.test(el.type || '')))) return;
      var key = ev.key.length === 1 ? ev.key.toLowerCase() : ev.key;
      var view = VIEWS['1234'.indexOf(key)];
      if (key.length === 1 && view) setView(view);
      else if (key === 'h') toggleHold();
      else if (key === 'a') toggleAverage();
      else if (key === 'r') measurementReset();
      else if (key === 'Escape') closeMenus(null);
      else return;
      ev.preventDefault();
    });

    // ---- start

    buildMenus();
    buildHistogramBars();
    applyState();
    shades = root.BrevantShadows.watch(SHADOWED, function () { return (root.devicePixelRatio || 1) * scale; });
    fit();
    root.addEventListener('resize', fit);
    if (document.fonts && document.fonts.ready) document.fonts.ready.then(function () { dirty = true; });
    root.requestAnimationFrame(tick);
  }
})(typeof window !== 'undefined' ? window : globalThis, typeof document !== 'undefined' ? document : null);

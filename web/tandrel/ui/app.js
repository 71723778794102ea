/*
 * Brevant Tandrel: UI controller and drawing.
 *
 * Binds the document to the engine object (BTAudioEngine.ReferenceEngine) and draws what the user
 * sees of the A/B comparison: the reference library and picker, the source buttons, the level-match
 * card with the transport, the globe with spectra or waveform and its reactive light, the side
 * ribbons, the output meters with hold and ghost, the compare strip, the settings and the knobs.
 * Nothing here measures audio; everything is read from the engine.
 *
 * The page changes the plug-in only in answer to the user's own input: rendering, start-up, the
 * mirror of the plug-in's state and the periodic refresh send nothing, so opening the editor never
 * overwrites what the host restored. Text from outside (file names, track names) is only ever set
 * as text.
 *
 * Runs last among the page's scripts. Attaches BrevantTandrelLayout, __brevantEngine and
 * __brevantPerf. Loaded as a module outside a browser, it exports its pure helpers instead.
 */
(function (root, document) {
  'use strict';

  var APP_VERSION = '0.1.0';
  var MIDDLE_DOT = '\u00b7';
  var EM_DASH = '\u2014';
  var INFINITY = '\u221e';

  var LAYOUT = Object.freeze({
    DESIGN_WIDTH: 1440,
    DESIGN_HEIGHT: 960,
    ASPECT: 1440 / 960,
    MIN_K: 0.8,
    ABS_MIN_SCALE: 0.5,
    MAX_SCALE: 1.25,
    MARGIN: 16,
    CHASSIS: 4,
    get MIN_WIDTH() { return Math.round(this.DESIGN_WIDTH * this.MIN_K); },
    get MIN_HEIGHT() { return Math.round(this.DESIGN_HEIGHT * this.MIN_K); }
  });

  var NPTS = 64;
  var FMIN = 30;
  var FMAX = 18000;
  var GLOBE_SIZE = 920;
  var R = GLOBE_SIZE / 2;
  var SIDE_SIZE = 520;
  var METER_RANGE_DB = 36;
  var METER_INSET = 8;
  var METER_FLOOR_DB = -60;
  var DIM_DB = -12;
  var TOAST_MS = 2400;
  var FLASH_MS = 420;
  var SEEK_STEP_S = 5;
  var KNOB_START_DEG = -135;
  var KNOB_SWEEP_DEG = 270;
  var HOLD_FRAMES = 90;
  var LEVEL_CARD_EVERY = 15;
  // The drawing's motion (sphere, ribbons, easing, meter ballistics) is defined per frame of a 60 Hz
  // display; it advances by the frames of that rate that have passed, whatever the real rate.
  var FRAME_MS = 1000 / 60;
  var MAX_CATCH_UP = 30;
  // A canvas is redrawn once its motion has moved something by this many screen pixels (or when
  // anything else it shows changed): what lies in between changes no pixel worth a repaint.
  var MOTION_STEP_PX = 1;
  // What moves is shown every second display frame: each repaint has a cost of its own in a page
  // host without a GPU, whatever its size.
  var SHOW_EVERY = 2;
  // The page's endless CSS animations, held and moved by the loop (ui/decorations.js) in the display
  // frames between the canvases' and meters': without compositing, changes far apart painted at once
  // cost a repaint of the whole box around them (here most of the page), apart they cost their own areas.
  var DECOR = ['blink', 'drift', 'orbit', 'sweep'];
  var DECOR_PHASE = 1;
  var SHADOWED = '.disc, .controls, .bar, .foot, .cta'; // boxes whose blurred shadows are drawn once

  var MSG_LOAD_FIRST = 'Load a reference first';
  var MSG_NOT_AVAILABLE = 'That reference is not available';
  var KNOB_HOLD_MS = 800;   // after the user's last turn of a knob, the plug-in's value waits this long

  // ---------------------------------------------------------------- pure helpers

  function isNum(v) {
    return typeof v === 'number' && isFinite(v);
  }

  function clamp(x, lo, hi) {
    return x < lo ? lo : x > hi ? hi : x;
  }

  /* "m:ss", rounded to the second; "--:--" when not finite. */
  function fmtDur(s) {
    if (typeof s !== 'number' || !isFinite(s)) return '--:--';
    var r = Math.round(s);
    var sec = r % 60;
    return Math.floor(r / 60) + ':' + (sec < 10 ? '0' : '') + sec;
  }

  /* Level-card and loudness numbers: one decimal, "--" for null or not finite. */
  function fmt1(v) {
    return isNum(v) ? v.toFixed(1) : '--';
  }

  function titleOf(name) {
    var s = String(name == null ? '' : name);
    var dot = s.lastIndexOf('.');
    return dot > 0 ? s.slice(0, dot) : s;
  }

  function extensionOf(name) {
    var s = String(name == null ? '' : name);
    var dot = s.lastIndexOf('.');
    return dot >= 0 ? s.slice(dot + 1).toUpperCase() : '';
  }

  /* A thumbnail background from a file name: a hue from a 31-multiplier hash of its UTF-16 units. */
  function artGrad(name) {
    var s = String(name == null ? '' : name);
    var h = 0;
    for (var i = 0; i < s.length; i++) h = (h * 31 + s.charCodeAt(i)) >>> 0;
    var a = h % 360;
    var b = (a + 40) % 360;
    return 'radial-gradient(circle at 30% 30%, hsl(' + a + ' 35% 70% / .9), transparent 55%), ' +
      'linear-gradient(160deg, hsl(' + b + ' 25% 28%), hsl(' + a + ' 30% 12%))';
  }

  /* Layout density and uniform scale for a viewport. */
  function layoutFor(width, height) {
    var edge = (LAYOUT.MARGIN + LAYOUT.CHASSIS) * 2;
    var aw = Math.max(0, width - edge);
    var ah = Math.max(0, height - edge);
    var raw = Math.min(aw / LAYOUT.DESIGN_WIDTH, ah / LAYOUT.DESIGN_HEIGHT);
    var k = clamp(raw, LAYOUT.MIN_K, 1);
    var w = LAYOUT.DESIGN_WIDTH * k;
    var h = LAYOUT.DESIGN_HEIGHT * k;
    var floor = LAYOUT.ABS_MIN_SCALE / LAYOUT.MIN_K;
    var scale = Math.max(floor, Math.min(LAYOUT.MAX_SCALE, aw / w, ah / h));
    var minWidth = Math.round((w + 2 * LAYOUT.CHASSIS) * scale + 2 * LAYOUT.MARGIN);
    var minHeight = Math.round((h + 2 * LAYOUT.CHASSIS) * scale + 2 * LAYOUT.MARGIN);
    // Above the smallest scale the surface fits by construction; the frame's share of the margin,
    // scaled past 1, must not add a scroll bar of a pixel or two (1920 x 1080 would scroll).
    if (scale > floor) {
      minWidth = Math.min(minWidth, width);
      minHeight = Math.min(minHeight, height);
    }
    return {
      k: k,
      kt: 0.92 + (k - LAYOUT.MIN_K) / (1 - LAYOUT.MIN_K) * 0.08,
      kw: (1 + k) / 2,
      width: w,
      height: h,
      scale: scale,
      minWidth: minWidth,
      minHeight: minHeight
    };
  }

  /* The level card's delta line. */
  function deltaText(on, gains) {
    if (!on) return 'OFF';
    if (gains.matchA < -0.05) return 'ON ' + MIDDLE_DOT + ' YOUR MIX ' + gains.matchA.toFixed(1) + ' dB';
    if (gains.matchB < -0.05) return 'ON ' + MIDDLE_DOT + ' REFERENCE ' + gains.matchB.toFixed(1) + ' dB';
    return 'ON ' + MIDDLE_DOT + ' ALREADY MATCHED';
  }

  /* A band difference of the compare strip: clamped to +-12 with ">" in front when clamped. */
  function bandDiffText(v) {
    var c = clamp(v, -12, 12);
    return (c !== v ? '>' : '') + (c >= 0 ? '+' : '-') + Math.abs(c).toFixed(1) + ' dB';
  }

  function widthDiffText(v) {
    var c = clamp(v, -100, 100);
    return (c >= 0 ? '+' : '-') + Math.round(Math.abs(c)) + ' %';
  }

  /* Where a compare dot sits on its scale, in percent. */
  function dotPercent(value, range) {
    return clamp(50 + value / range * 50, 4, 96);
  }

  /* A meter's peak text for a level in dB. */
  function peakText(db) {
    if (db > 0) return '+' + db.toFixed(1);
    if (db >= -0.05) return '0.0';
    if (db <= -59) return '-' + INFINITY;
    return db.toFixed(1);
  }

  function linToDb(v) {
    return 20 * Math.log10(Math.max(v, 1e-6));
  }

  /* One drawn frame of a meter channel's ballistics: m = {lvl, hold, ht}, goal in dB. */
  function meterStep(m, goal) {
    m.lvl = goal > m.lvl ? goal : Math.max(goal, m.lvl - 0.9);
    if (m.lvl > m.hold) {
      m.hold = m.lvl;
      m.ht = HOLD_FRAMES;
    } else if (m.ht > 0) {
      m.ht--;
    } else {
      m.hold = Math.max(m.lvl, m.hold - 0.25);
    }
    return m;
  }

  /* The 64 display points (dB) of an analyser frame, 30 Hz to 18 kHz on a log scale. */
  function realToDisplay(frame, out) {
    var fft = frame.fft;
    var binHz = frame.binHz;
    var last = fft.length - 1;
    var ratio = Math.pow(FMAX / FMIN, 1 / (NPTS - 1));
    var half = Math.sqrt(ratio);
    for (var i = 0; i < NPTS; i++) {
      if (!(binHz > 0) || last < 1) {
        out[i] = -120;
        continue;
      }
      var fc = FMIN * Math.pow(ratio, i);
      var i0 = Math.max(1, Math.floor(fc / half / binHz));
      var i1 = Math.min(last, Math.ceil(fc * half / binHz));
      if (i1 < i0) i1 = i0;
      var sum = 0;
      for (var b = i0; b <= i1; b++) sum += Math.pow(10, fft[b] / 10);
      out[i] = 10 * Math.log10(Math.max(sum / (i1 - i0 + 1), 1e-12));
    }
    return out;
  }

  function spectrumY(db) {
    return GLOBE_SIZE * 0.92 - ((clamp(db, -95, -10) + 95) / 85) * GLOBE_SIZE * 0.68;
  }

  /* The value arc of a knob on its 96 x 96 drawing, as an SVG path ("" when there is nothing). */
  function knobArcPath(t, bipolar) {
    var start = 0.75 * Math.PI;
    var sweep = 1.5 * Math.PI;
    var at = start + sweep * t;
    var from = bipolar ? start + sweep / 2 : start;
    if (bipolar ? Math.abs(at - from) < 0.01 : t < 0.005) return '';
    var p = function (a) { return (48 + 44 * Math.cos(a)).toFixed(2) + ' ' + (48 + 44 * Math.sin(a)).toFixed(2); };
    var large = Math.abs(at - from) > Math.PI ? 1 : 0;
    var clockwise = at > from ? 1 : 0;
    return 'M' + p(from) + 'A44 44 0 ' + large + ' ' + clockwise + ' ' + p(at);
  }

  /* Magnitude with one decimal and " dB", "-" in front when it reads below zero. */
  function gainText(v) {
    var text = Math.abs(v).toFixed(1);
    return (v < 0 && text !== '0.0' ? '-' : '') + text + ' dB';
  }

  /* Counts the 60 Hz display frames that have passed: advance(nowMs) answers how many since the
     previous call (1 on the first, at most MAX_CATCH_UP after a stall, the rest dropped);
     restart() makes the next call the first again (after the page was hidden). */
  function FrameClock() {
    this.origin = null;
    this.done = 0;
  }

  FrameClock.prototype.advance = function (now) {
    if (this.origin === null) {
      this.origin = now - FRAME_MS;
      this.done = 0;
    }
    // A hair over a whole frame counts it: rounding of the timer must not hold a frame back.
    var due = Math.floor((now - this.origin) / FRAME_MS + 1e-6);
    var n = due - this.done;
    if (n > MAX_CATCH_UP) n = MAX_CATCH_UP;
    this.done = due;
    return Math.max(0, n);
  };

  FrameClock.prototype.restart = function () {
    this.origin = null;
  };

  /* Whether two lists of numbers are equal, for "did anything drawn change". */
  function sameNumbers(a, b) {
    if (!a || !b || a.length !== b.length) return false;
    for (var i = 0; i < a.length; i++) if (a[i] !== b[i]) return false;
    return true;
  }

  var helpers = {
    APP_VERSION: APP_VERSION,
    FrameClock: FrameClock,
    sameNumbers: sameNumbers,
    LAYOUT: LAYOUT,
    fmtDur: fmtDur,
    fmt1: fmt1,
    titleOf: titleOf,
    artGrad: artGrad,
    layoutFor: layoutFor,
    deltaText: deltaText,
    bandDiffText: bandDiffText,
    widthDiffText: widthDiffText,
    dotPercent: dotPercent,
    peakText: peakText,
    meterStep: meterStep,
    realToDisplay: realToDisplay,
    knobArcPath: knobArcPath,
    gainText: gainText
  };

  if (!document) {
    if (typeof module === 'object' && module && module.exports) module.exports = helpers;
    return;
  }

  // ---------------------------------------------------------------- page state

  root.BrevantTandrelLayout = LAYOUT;

  var $ = function (id) { return document.getElementById(id); };
  var engine = new root.BTAudioEngine.ReferenceEngine();
  root.__brevantEngine = engine;

  var state = {
    source: 'A',
    view: 'spectrum',
    mode: 'stereo',
    smooth: 50,
    ref: -1,
    match: false,
    compare: false,
    loading: false,
    mix: engine.hostMix
  };
  var refs = [];
  var cmpLive = { A: null, B: null };
  var meters = { L: { lvl: METER_FLOOR_DB, hold: METER_FLOOR_DB, ht: 0 }, R: { lvl: METER_FLOOR_DB, hold: METER_FLOOR_DB, ht: 0 } };
  var disp = { A: new Array(NPTS).fill(-100), B: new Array(NPTS).fill(-100) };
  var dispOf = { A: null, B: null };   // the frame each display spectrum was computed from
  var clock = new FrameClock();
  var shownAt = -1;                    // clock.done / SHOW_EVERY at the last showing
  var decorShownAt = -1;               // (clock.done + DECOR_PHASE) / SHOW_EVERY at the last decor move
  var shownLast = false;               // whether the last frame that changed anything showed the canvases
  // What each canvas showed when last drawn: the numbers it was drawn from and the clock t.
  var drawn = { globe: null, globeEntry: null, globeT: 0, sides: null, sidesT: 0 };
  var t = 0;
  var emphasis = 1;
  var layoutK = 1;
  var layoutScale = 1;
  var shades = null; // draws the boxes' blurred shadows once (BrevantShadows.watch)
  var decor = null;  // the held decorations (BrevantDecorations.held)
  var turn = 0;
  var lastRefPath = '';
  var pluginStateSeen = false;
  var flashTimer = 0;
  var toastTimer = 0;
  var knobGain, knobSmooth, light, sphere, discLayer, vignetteLayer;

  // frames counts the 60 Hz display frames the drawing advanced by; last and total are script time.
  var perf = {
    frames: 0,
    total: 0,
    last: 0,
    get avg() { return this.frames ? this.total / this.frames : 0; },
    reset: function () { this.frames = 0; this.total = 0; this.last = 0; }
  };
  root.__brevantPerf = perf;

  var el = {
    stage: $('stage'), plugin: $('plugin'), ref: $('ref'), refPicker: $('refPicker'), refMid: $('refMid'), refThumb: $('refThumb'),
    refLbl: $('refLbl'), refTitle: $('refTitle'), refProg: $('refProg'), prevRef: $('prevRef'), nextRef: $('nextRef'),
    refMenu: $('refMenu'), refCount: $('refCount'), refList: $('refList'), loadRow: $('loadRow'),
    compareBtn: $('compareBtn'), gearBtn: $('gearBtn'), settings: $('settings'), settingsVersion: $('settingsVersion'),
    setSmooth: $('setSmooth'), setSmoothVal: $('setSmoothVal'), setResetLoudness: $('setResetLoudness'),
    setRefCount: $('setRefCount'), setClearRefs: $('setClearRefs'),
    srcA: $('srcA'), srcB: $('srcB'), titleA: $('titleA'), titleB: $('titleB'), metaA: $('metaA'), metaB: $('metaB'),
    durA: $('durA'), durB: $('durB'), lm: $('lm'), lmSwitch: $('lmSwitch'), lmRef: $('lmRef'), lmMix: $('lmMix'),
    lmMatched: $('lmMatched'), lmDelta: $('lmDelta'), transport: $('transport'), playBtn: $('playBtn'),
    timeNow: $('timeNow'), timeDur: $('timeDur'), seek: $('seek'), seekFill: $('seekFill'), seekHead: $('seekHead'),
    sideA: $('sideA'), sideB: $('sideB'), waveL: $('waveL'), waveR: $('waveR'), globe: $('globe'), rim: $('rim'), swap: $('swap'),
    compare: $('compare'), peakL: $('peakL'), peakR: $('peakR'), barL: $('barL'), barR: $('barR'), holdL: $('holdL'),
    holdR: $('holdR'), ghostL: $('ghostL'), ghostR: $('ghostR'), legendTxt: $('legendTxt'), segView: $('segView'),
    segMode: $('segMode'), knobGain: $('knobGain'), arcGain: $('arcGain'), valGain: $('valGain'), gainNote: $('gainNote'),
    knobSmooth: $('knobSmooth'), arcSmooth: $('arcSmooth'), valSmooth: $('valSmooth'), toast: $('toast')
  };

  var compareRows = Array.prototype.map.call(el.compare.querySelectorAll('.crow'), function (row) {
    return { key: row.getAttribute('data-k'), text: row.querySelector('.cv'), dotA: row.querySelector('.dot.a'), dotB: row.querySelector('.dot.b') };
  });

  // ---------------------------------------------------------------- cached DOM writes

  function cacheOf(node) {
    return node.__tandrelCache || (node.__tandrelCache = {});
  }

  function setText(node, text) {
    var c = cacheOf(node);
    if (c.text === text) return;
    c.text = text;
    node.textContent = text;
  }

  function setStyle(node, prop, value) {
    var c = cacheOf(node);
    if (c['s:' + prop] === value) return;
    c['s:' + prop] = value;
    node.style[prop] = value;
  }

  function setAttr(node, name, value) {
    var c = cacheOf(node);
    if (c['a:' + name] === value) return;
    c['a:' + name] = value;
    node.setAttribute(name, value);
  }

  function setClass(node, name, on) {
    if (node.classList.contains(name) !== !!on) node.classList.toggle(name, !!on);
  }

  function toast(message) {
    setText(el.toast, message);
    el.toast.classList.add('show');
    clearTimeout(toastTimer);
    toastTimer = setTimeout(function () { el.toast.classList.remove('show'); }, TOAST_MS);
  }

  // ---------------------------------------------------------------- layout

  function fit() {
    var l = layoutFor(root.innerWidth, root.innerHeight);
    layoutK = l.k;
    layoutScale = l.scale;
    var rootStyle = document.documentElement.style;
    rootStyle.setProperty('--k', l.k.toFixed(4));
    rootStyle.setProperty('--kt', l.kt.toFixed(4));
    rootStyle.setProperty('--kw', l.kw.toFixed(4));
    el.stage.style.width = l.width + 'px';
    el.stage.style.height = l.height + 'px';
    el.stage.style.transform = 'translate(-50%, -50%) scale(' + l.scale + ')';
    document.body.style.minWidth = l.minWidth + 'px';
    document.body.style.minHeight = l.minHeight + 'px';
    el.stage.dataset.scale = l.scale.toFixed(3);
    el.stage.dataset.k = l.k.toFixed(3);
    shades();
  }

  // ---------------------------------------------------------------- library

  function current() {
    return state.ref >= 0 && state.ref < refs.length ? refs[state.ref] : null;
  }

  /* An entry B can play: loaded, not missing, failed or still decoding in the plug-in. */
  function usable(r) {
    return !!r && (!r.status || r.status === 'ready');
  }

  function matchShown() {
    return state.match && usable(current());
  }

  /* The label under an entry the plug-in asks for but cannot play (yet). */
  function statusText(r) {
    if (r.status === 'loading') return 'Decoding reference' + '\u2026';
    if (r.status === 'missing') return 'File not found';
    if (r.status === 'failed') return r.problem || 'Could not load the file';
    return '';
  }

  function indexOfPath(path) {
    for (var i = 0; i < refs.length; i++) if (refs[i].entry.path === path) return i;
    return -1;
  }

  function fileNameOf(path) {
    var s = String(path);
    return s.slice(Math.max(s.lastIndexOf('/'), s.lastIndexOf('\\')) + 1);
  }

  function makeEntry(prefix, entry) {
    var name = entry.name == null ? '' : String(entry.name);
    return {
      id: prefix + Date.now(),
      title: titleOf(name),
      fileName: name,
      dur: entry.duration,
      art: artGrad(name),
      entry: entry
    };
  }

  function entryLufs(r) {
    return r && r.entry.analysis ? r.entry.analysis.lufs : null;
  }

  function entryTruePeak(r) {
    return r && r.entry.analysis ? r.entry.analysis.truePeakDb : null;
  }

  function renderList() {
    var list = el.refList;
    while (list.firstChild) list.removeChild(list.firstChild);
    refs.forEach(function (r, i) {
      var li = document.createElement('li');
      li.setAttribute('role', 'option');
      li.setAttribute('aria-selected', i === state.ref ? 'true' : 'false');
      if (i === state.ref) li.className = 'current';
      var thumb = document.createElement('span');
      thumb.className = 'thumb';
      thumb.style.background = r.art;
      var text = document.createElement('span');
      text.className = 'lt';
      var title = document.createElement('b');
      title.textContent = r.title;
      var line = document.createElement('span');
      if (!usable(r)) {
        li.classList.add('unavailable');
        line.textContent = statusText(r);
      } else line.textContent = fmtDur(r.dur) + ' ' + MIDDLE_DOT + ' ' + extensionOf(r.fileName) + ' ' + MIDDLE_DOT + ' TP ' + fmt1(entryTruePeak(r));
      text.appendChild(title);
      text.appendChild(line);
      var lufs = document.createElement('span');
      lufs.className = 'lufs';
      lufs.textContent = fmt1(entryLufs(r)) + ' LUFS';
      var remove = document.createElement('button');
      remove.type = 'button';
      remove.className = 'rm';
      remove.setAttribute('aria-label', 'Remove reference');
      remove.innerHTML = '<svg viewBox="0 0 24 24" aria-hidden="true"><path d="M6 6l12 12M18 6L6 18"/></svg>';
      remove.addEventListener('click', function (e) {
        e.stopPropagation();
        removeRef(i);
      });
      li.addEventListener('click', function () {
        setRef(i);
        openList(false);
      });
      li.appendChild(thumb);
      li.appendChild(text);
      li.appendChild(lufs);
      li.appendChild(remove);
      list.appendChild(li);
    });
  }

  function renderRef() {
    var r = current();
    if (r) {
      el.refThumb.classList.remove('empty');
      el.refThumb.style.background = r.art;
      setText(el.refTitle, r.title);
      el.refTitle.classList.remove('placeholder');
      setText(el.refLbl, usable(r) ? 'Reference Track ' + fmtDur(r.dur) : statusText(r));
    } else {
      el.refThumb.classList.add('empty');
      el.refThumb.style.background = '';
      setText(el.refTitle, 'Load a reference');
      el.refTitle.classList.add('placeholder');
      setText(el.refLbl, 'No reference loaded');
    }
    el.prevRef.disabled = refs.length < 2;
    el.nextRef.disabled = refs.length < 2;
    el.srcB.disabled = !usable(r);
    setClass(el.refPicker, 'unavailable', !!r && !usable(r));
    setText(el.metaB, fmt1(usable(r) ? entryLufs(r) : null));
    setText(el.refCount, refs.length ? refs.length + ' loaded' : '');
    renderList();
    if (!r && state.source === 'B') setSource('A');
    renderMix();
    updateLevelMatch();
    updateCompare(true);
  }

  function setRef(i) {
    if (!refs.length) {
      state.ref = -1;
      engine.assign('B', null);
      // The user took the last reference away: level match has nothing left to match.
      if (engine.levelMatch || state.match) {
        state.match = false;
        engine.setLevelMatch(false);
      }
      renderRef();
      return;
    }
    var n = refs.length;
    state.ref = ((i % n) + n) % n;
    engine.assign('B', refs[state.ref].entry);
    renderRef();
  }

  function removeRef(i) {
    var removed = refs.splice(i, 1)[0];
    if (!removed) return;
    if (state.ref >= refs.length) state.ref = refs.length - 1;
    setRef(state.ref);
    refreshSettings();
    toast('Removed ' + removed.title);
  }

  function clearRefs() {
    refs = [];
    setRef(-1);
    refreshSettings();
    toast('Reference library cleared');
  }

  function loadReference() {
    if (state.loading) return;
    state.loading = true;
    el.refPicker.classList.add('loading');
    openList(false);
    var bar = el.refProg.firstElementChild;
    bar.style.width = '4%';
    setText(el.refLbl, 'Choose a reference file');
    engine.load(null, function (p, stage) {
      bar.style.width = Math.round(p * 100) + '%';
      setText(el.refLbl, stage);
    }).then(function (entry) {
      resetMeters();
      cmpLive = { A: null, B: null };
      var known = indexOfPath(entry.path);
      var r = makeEntry('f', entry);
      if (known >= 0) refs[known] = r;
      else refs.push(r);
      state.ref = known >= 0 ? known : refs.length - 1;
      lastRefPath = entry.path;
      engine.assign('B', entry);
      toast('Reference loaded: ' + r.title + ' ' + MIDDLE_DOT + ' ' + fmt1(entryLufs(r)) + ' LUFS');
    }, function (error) {
      if (error && error.cancelled) return;
      var message = error && error.message ? String(error.message) : '';
      root.console.log('[Tandrel] reference load failed:', message);
      // A refusal for lack of memory names what it would need, one for length the length against the
      // limit: neither is the file's fault, and both are shown as the plug-in says them.
      toast(/memory|too long/i.test(message) ? message : 'Could not decode that file');
    }).then(function () {
      state.loading = false;
      el.refPicker.classList.remove('loading');
      bar.style.width = '0%';
      renderRef();
    });
  }

  function openList(open) {
    setClass(el.refMenu, 'open', open);
    el.refMid.setAttribute('aria-expanded', open ? 'true' : 'false');
  }

  // ---------------------------------------------------------------- sources, level match, compare

  function showSource(s) {
    state.source = s;
    el.plugin.setAttribute('data-source', s);
    setClass(el.srcA, 'active', s === 'A');
    setClass(el.srcB, 'active', s === 'B');
    setClass(el.sideA, 'on', s === 'A');
    setClass(el.sideA, 'off', s !== 'A');
    setClass(el.sideB, 'on', s === 'B');
    setClass(el.sideB, 'off', s !== 'B');
  }

  function setSource(s) {
    if (s === 'B' && !usable(current())) {
      toast(current() ? MSG_NOT_AVAILABLE : MSG_LOAD_FIRST);
      return;
    }
    if (s === state.source) return;
    showSource(s);
    engine.setSource(s);
    el.plugin.classList.remove('flash');
    void el.plugin.offsetWidth;
    el.plugin.classList.add('flash');
    clearTimeout(flashTimer);
    flashTimer = setTimeout(function () { el.plugin.classList.remove('flash'); }, FLASH_MS);
    renderMix();
  }

  function renderMix() {
    var mix = state.mix;
    setText(el.metaA, fmt1(mix.analysis.lufs));
    setText(el.titleA, mix.title);
    setText(el.durA, 'LIVE');
    setAttr(el.srcA, 'title', 'Your Mix is the audio coming into the plugin');
    var r = current();
    setText(el.titleB, r ? r.title : '');
    setText(el.durB, r ? fmtDur(r.dur) : '');
    setAttr(el.srcB, 'title', r ? r.fileName : 'Load a reference');
  }

  function setMatch(on) {
    if (on && !usable(current())) {
      toast(current() ? MSG_NOT_AVAILABLE : MSG_LOAD_FIRST);
      return;
    }
    state.match = !!on;
    engine.setLevelMatch(state.match);
    updateLevelMatch();
  }

  /* Shows the level card; sends nothing (without a current entry the switch only shows off). */
  function updateLevelMatch() {
    var g = engine.gains();
    var r = current();
    var refLufs = entryLufs(r);
    var mixLufs = state.mix.analysis.lufs;
    var on = matchShown();
    setText(el.lmRef, fmt1(refLufs));
    setText(el.lmMix, fmt1(mixLufs));
    setText(el.lmMatched, isNum(refLufs) && isNum(mixLufs) ? fmt1(Math.min(refLufs, mixLufs)) : '--');
    setText(el.lmDelta, deltaText(on, g));
    setText(el.gainNote, on ? 'TRIM' : '');
    setAttr(el.lmSwitch, 'aria-checked', on ? 'true' : 'false');
    setClass(el.lm, 'on', on);
  }

  function toggleCompare(force, fromPlugin) {
    state.compare = typeof force === 'boolean' ? force : !state.compare;
    setClass(el.plugin, 'compare-on', state.compare);
    setClass(el.compareBtn, 'active', state.compare);
    el.compareBtn.setAttribute('aria-pressed', state.compare ? 'true' : 'false');
    el.compare.setAttribute('aria-hidden', state.compare ? 'false' : 'true');
    updateCompare(true);
    if (!fromPlugin) engine.setUiState('compare', state.compare);
  }

  function bandsSeed(analysis) {
    var b = analysis && analysis.bands;
    if (!b || !isNum(b.low) || !isNum(b.mid) || !isNum(b.high)) return null;
    return { low: b.low, mid: b.mid, high: b.high, width: isNum(analysis.width) ? analysis.width : 50 };
  }

  function updateCompare(reset) {
    var r = current();
    var seeds = { A: bandsSeed(state.mix.analysis), B: bandsSeed(r && r.entry.analysis) };
    ['A', 'B'].forEach(function (k) {
      if (reset || !cmpLive[k]) cmpLive[k] = seeds[k];
    });
    var a = cmpLive.A;
    var b = cmpLive.B;
    for (var i = 0; i < compareRows.length; i++) {
      var row = compareRows[i];
      var key = row.key;
      var prop = key === 'stereo' ? 'width' : key;
      var text = EM_DASH;
      var da = 50;
      var db = 50;
      if (a && b && isNum(a[prop]) && isNum(b[prop])) {
        var diff = a[prop] - b[prop];
        if (key === 'stereo') {
          text = widthDiffText(diff);
          da = dotPercent(a.width - 50, 40);
          db = dotPercent(b.width - 50, 40);
        } else {
          text = bandDiffText(diff);
          da = dotPercent(a[prop], 8);
          db = dotPercent(b[prop], 8);
        }
      }
      setText(row.text, text);
      setStyle(row.dotA, 'left', da.toFixed(1) + '%');
      setStyle(row.dotB, 'left', db.toFixed(1) + '%');
    }
  }

  function feedCompare(k, frame) {
    if (!frame || frame.silent || !frame.bands) return;
    var b = frame.bands;
    if (!isNum(b.low) || !isNum(b.mid) || !isNum(b.high) || !isNum(frame.width)) return;
    var avg = cmpLive[k];
    if (!avg) {
      cmpLive[k] = { low: b.low, mid: b.mid, high: b.high, width: frame.width };
      return;
    }
    avg.low += (b.low - avg.low) * 0.02;
    avg.mid += (b.mid - avg.mid) * 0.02;
    avg.high += (b.high - avg.high) * 0.02;
    avg.width += (frame.width - avg.width) * 0.02;
  }

  // ---------------------------------------------------------------- settings

  function settingsOpen() {
    return el.settings.classList.contains('open');
  }

  function refreshSettings() {
    var v = Math.round(knobSmooth.value);
    el.setSmooth.value = String(v);
    setText(el.setSmoothVal, v + '%');
    var n = refs.length;
    setText(el.setRefCount, n ? n + ' reference' + (n > 1 ? 's' : '') + ' loaded' : 'No references loaded');
    el.setClearRefs.disabled = !n;
  }

  function openSettings(open) {
    if (open) {
      openList(false);
      refreshSettings();
    }
    setClass(el.settings, 'open', open);
    el.gearBtn.setAttribute('aria-expanded', open ? 'true' : 'false');
  }

  // ---------------------------------------------------------------- knobs

  /* A knob whose value changes the plug-in only when the user turns it (send true). */
  function makeKnob(node, arc, valueNode, options) {
    var knob = {
      value: options.start,
      turnedAt: -Infinity,
      /* The user is turning it, or did a moment ago: the plug-in's value waits. */
      busy: function () { return !!drag || Date.now() - knob.turnedAt < KNOB_HOLD_MS; },
      set: function (v, send) {
        v = clamp(v, options.min, options.max);
        knob.value = v;
        var tt = (v - options.min) / (options.max - options.min);
        setStyle(node, 'transform', 'rotate(' + (KNOB_START_DEG + KNOB_SWEEP_DEG * tt).toFixed(2) + 'deg)');
        setAttr(node, 'aria-valuenow', v.toFixed(1));
        setText(valueNode, options.text(v));
        setAttr(arc, 'd', knobArcPath(tt, options.bipolar));
        if (send) {
          knob.turnedAt = Date.now();
          options.onChange(v);
        }
      }
    };
    var span = options.max - options.min;
    var drag = null;
    node.addEventListener('pointerdown', function (e) {
      drag = { y: e.clientY, v: knob.value };
      node.setPointerCapture(e.pointerId);
      node.focus();
      e.preventDefault();
    });
    node.addEventListener('pointermove', function (e) {
      if (!drag) return;
      knob.set(drag.v + (drag.y - e.clientY) / 160 * span * (e.shiftKey ? 0.2 : 1), true);
    });
    var end = function () {
      if (drag) knob.turnedAt = Date.now();
      drag = null;
    };
    node.addEventListener('pointerup', end);
    node.addEventListener('pointercancel', end);
    node.addEventListener('wheel', function (e) {
      e.preventDefault();
      if (!e.deltaY) return;
      knob.set(knob.value - Math.sign(e.deltaY) * span / 60, true);
    }, { passive: false });
    node.addEventListener('dblclick', function () { knob.set(options.start, true); });
    node.addEventListener('keydown', function (e) {
      var step = 0;
      if (e.key === 'ArrowUp' || e.key === 'ArrowRight') step = span / 48;
      else if (e.key === 'ArrowDown' || e.key === 'ArrowLeft') step = -span / 48;
      if (!step) return;
      e.preventDefault();
      e.stopPropagation();
      knob.set(knob.value + step, true);
    });
    knob.set(options.start, false);
    return knob;
  }

  /* Every state of the plug-in sets what the knobs show (host automation included), without sending it
     back; a knob the user is turning keeps the user's value until a moment after the last turn. */
  function mirrorKnobs() {
    if (!knobGain.busy() && knobGain.value !== engine.trimDb) knobGain.set(engine.trimDb, false);
    var smooth = engine.smoothing * 100;
    if (!knobSmooth.busy() && knobSmooth.value !== smooth) {
      knobSmooth.set(smooth, false);
      state.smooth = knobSmooth.value;
      if (settingsOpen()) refreshSettings();
    }
  }

  // ---------------------------------------------------------------- state mirror

  function onState(st) {
    setClass(el.playBtn, 'playing', st.playing);
    setAttr(el.playBtn, 'aria-label', st.playing ? 'Pause' : 'Play');
    setClass(el.transport, 'ready', true);
    if (st.active !== state.source) showSource(st.active);
    if (engine.levelMatch !== state.match) {
      state.match = engine.levelMatch;
      updateLevelMatch();
    }
    if (engine.mode !== state.mode) {
      state.mode = engine.mode;
      markSegment(el.segMode, state.mode);
    }
    if (st.ui) {
      if (st.ui.view && st.ui.view !== state.view) showView(st.ui.view);
      if (typeof st.ui.compare === 'boolean' && st.ui.compare !== state.compare) toggleCompare(st.ui.compare, true);
    }
    var raw = engine._st || {};
    if (raw.playing !== undefined) pluginStateSeen = true;
    if (pluginStateSeen) mirrorKnobs();
    followReference(st, raw);
  }

  /* The reference the plug-in asks for: a new one becomes the current entry (a restored project's, even
     while it decodes or when its file is missing); its entry shows whether B can play it. */
  function followReference(st, raw) {
    var path = raw.refPath || '';
    var status = raw.refStatus || (st.hasB ? 'ready' : 'none');
    if (status === 'ready' && !st.hasB) status = 'missing';
    var changed = false;
    var i = indexOfPath(path);
    if (path && path !== lastRefPath) {
      if (i < 0) {
        var name = st.hasB && engine.sources.B.name ? engine.sources.B.name : fileNameOf(path);
        refs.push(makeEntry('r', { path: path, name: name, duration: st.hasB ? st.duration : NaN, analysis: st.hasB ? engine.sources.B.analysis : null }));
        i = refs.length - 1;
      }
      if (state.ref !== i) {
        state.ref = i;
        changed = true;
      }
    }
    lastRefPath = path;

    var r = i >= 0 ? refs[i] : null;
    if (r && (r.status || 'ready') !== status) {
      // What the page knew of it before it could be played is filled in once it can.
      if (status === 'ready' && r.status) {
        r.dur = st.duration;
        r.entry.duration = st.duration;
        r.entry.analysis = engine.sources.B.analysis;
      }
      r.status = status;
      r.problem = raw.refProblem || '';
      changed = true;
    } else if (!path && !st.hasB && usable(current()) && state.ref >= 0) {
      // The plug-in holds no reference any more: B cannot be chosen.
      current().status = 'missing';
      changed = true;
    }
    if (changed) renderRef();
  }

  function markSegment(group, value) {
    var buttons = group.querySelectorAll('button');
    for (var i = 0; i < buttons.length; i++) {
      var on = buttons[i].getAttribute('data-v') === value;
      setClass(buttons[i], 'active', on);
      buttons[i].setAttribute('aria-checked', on ? 'true' : 'false');
    }
  }

  function showView(v) {
    state.view = v;
    markSegment(el.segView, v);
    setStyle(el.globe, 'cursor', v === 'spectrum' ? 'default' : 'pointer');
  }

  // ---------------------------------------------------------------- input

  function seekTo(sec) {
    engine.seek(sec);
  }

  function isTextField(node) {
    if (!node || !node.tagName) return false;
    if (node.isContentEditable) return true;
    var tag = node.tagName.toLowerCase();
    if (tag === 'textarea') return true;
    if (tag !== 'input') return false;
    return ['text', 'search', 'email', 'url', 'tel', 'password', 'number'].indexOf((node.type || 'text').toLowerCase()) >= 0;
  }

  function onKey(e) {
    if (isTextField(e.target) || e.ctrlKey || e.metaKey) return;
    var key = e.key;
    if (key === ' ' || key === 'Spacebar') {
      e.preventDefault();
      if (!e.repeat) setSource(state.source === 'A' ? 'B' : 'A');
    } else if (key === 'a' || key === 'A') {
      setSource('A');
    } else if (key === 'b' || key === 'B') {
      setSource('B');
    } else if (key === 'c' || key === 'C') {
      toggleCompare();
    } else if (key === 'l' || key === 'L') {
      setMatch(!matchShown());
    } else if (key === 'p' || key === 'P' || key === 'Enter') {
      e.preventDefault();
      engine.toggle();
    } else if (key === 'Escape') {
      if (settingsOpen()) {
        openSettings(false);
        return;
      }
      openList(false);
      if (state.compare) toggleCompare(false);
    } else if (key === 'ArrowLeft' || key === 'ArrowRight') {
      seekTo(engine.position + (key === 'ArrowLeft' ? -SEEK_STEP_S : SEEK_STEP_S));
    }
  }

  function bind() {
    el.srcA.addEventListener('click', function () { setSource('A'); });
    el.srcB.addEventListener('click', function () { setSource('B'); });
    el.swap.addEventListener('click', function () { setSource(state.source === 'A' ? 'B' : 'A'); });
    el.refMid.addEventListener('click', function () { openList(!el.refMenu.classList.contains('open')); });
    el.refMid.addEventListener('keydown', function (e) {
      if (e.key === 'Enter' || e.key === ' ') openList(!el.refMenu.classList.contains('open'));
    });
    el.prevRef.addEventListener('click', function () { setRef(state.ref - 1); });
    el.nextRef.addEventListener('click', function () { setRef(state.ref + 1); });
    el.loadRow.addEventListener('click', function (e) {
      // References come through the plug-in's own file chooser, not the browser's.
      e.preventDefault();
      loadReference();
    });
    el.lmSwitch.addEventListener('click', function () { setMatch(!matchShown()); });
    el.playBtn.addEventListener('click', function () {
      if (!engine.canControlTransport) toast('Use the DAW transport to play');
      else engine.toggle();
    });

    var seeking = false;
    var seekAt = function (e) {
      var box = el.seek.getBoundingClientRect();
      seekTo(clamp((e.clientX - box.left) / (box.width || 1), 0, 1) * engine.duration);
    };
    el.seek.addEventListener('pointerdown', function (e) {
      seeking = true;
      el.seek.setPointerCapture(e.pointerId);
      seekAt(e);
    });
    el.seek.addEventListener('pointermove', function (e) { if (seeking) seekAt(e); });
    el.seek.addEventListener('pointerup', function () { seeking = false; });
    el.seek.addEventListener('pointercancel', function () { seeking = false; });

    el.globe.addEventListener('click', function (e) {
      if (state.view === 'spectrum') return;
      var box = el.globe.getBoundingClientRect();
      seekTo((e.clientX - box.left) / (box.width || 1) * engine.duration);
    });

    el.compareBtn.addEventListener('click', function () { toggleCompare(); });
    el.gearBtn.addEventListener('click', function () { openSettings(!settingsOpen()); });

    el.segView.addEventListener('click', function (e) {
      var b = e.target.closest('button[data-v]');
      if (!b) return;
      showView(b.getAttribute('data-v'));
      engine.setUiState('view', state.view);
    });
    el.segMode.addEventListener('click', function (e) {
      var b = e.target.closest('button[data-v]');
      if (!b) return;
      state.mode = b.getAttribute('data-v');
      markSegment(el.segMode, state.mode);
      engine.setMode(state.mode);
    });

    el.setSmooth.addEventListener('input', function () {
      knobSmooth.set(Number(el.setSmooth.value), true);
      refreshSettings();
    });
    el.setResetLoudness.addEventListener('click', function () {
      engine.resetLoudness();
      toast('Your Mix loudness measurement restarted');
    });
    el.setClearRefs.addEventListener('click', clearRefs);

    document.addEventListener('click', function (e) {
      var a = e.target.closest && e.target.closest('a[href]');
      if (!a) return;
      var href = a.getAttribute('href');
      if (!/^https?:/i.test(href)) return;
      e.preventDefault();
      e.stopPropagation();
      engine.openUrl(href);
    }, true);

    document.addEventListener('pointerdown', function (e) {
      if (!el.ref.contains(e.target)) openList(false);
      if (settingsOpen() && !el.settings.contains(e.target) && !el.gearBtn.contains(e.target)) openSettings(false);
    });

    root.addEventListener('keydown', onKey);
  }

  // ---------------------------------------------------------------- drawing

  /* A fixed-seed generator, so the sphere's scattered dots are the same on every open. */
  function seededRandom(seed) {
    var s = seed >>> 0;
    return function () {
      s = (s + 0x6d2b79f5) >>> 0;
      var x = Math.imul(s ^ (s >>> 15), 1 | s);
      x = (x + Math.imul(x ^ (x >>> 7), 61 | x)) ^ x;
      return ((x ^ (x >>> 14)) >>> 0) / 4294967296;
    };
  }

  function makeSphere() {
    var dots = [];
    for (var lat = -84; lat <= 84; lat += 6) {
      var phi = (90 - lat) * Math.PI / 180;
      var n = Math.max(6, Math.round(60 * Math.sin(phi)));
      for (var j = 0; j < n; j++) dots.push({ phi: phi, theta: 2 * Math.PI * j / n, size: 1.5, alpha: 0.85 });
    }
    var rnd = seededRandom(0x7a4d);
    for (var i = 0; i < 500; i++) {
      dots.push({
        phi: Math.acos(1 - 2 * rnd()),
        theta: 2 * Math.PI * rnd(),
        size: 0.5 + 1.2 * rnd(),
        alpha: 0.2 + 0.5 * rnd()
      });
    }
    // What each frame needs of a dot: its longitude as sine and cosine (turned by the angle-sum
    // rule, no trigonometry per dot and frame) and its screen row, which turning never changes.
    dots.forEach(function (d) {
      d.sinPhi = Math.sin(d.phi);
      d.cosTheta = Math.cos(d.theta);
      d.sinTheta = Math.sin(d.theta);
      d.y = R + 0.97 * R * Math.cos(d.phi);
    });
    return dots;
  }

  var globeCtx = el.globe.getContext('2d');
  var sideCtx = { L: el.waveL.getContext('2d'), R: el.waveR.getContext('2d') };

  function rgba(rgb, a) {
    return 'rgba(' + rgb + ',' + a + ')';
  }

  /* A layer of the globe, px device pixels wide, painted in the globe's drawing units. */
  function layer(paint, px) {
    var canvas = document.createElement('canvas');
    canvas.width = px;
    canvas.height = px;
    var ctx = canvas.getContext('2d');
    ctx.setTransform(px / GLOBE_SIZE, 0, 0, px / GLOBE_SIZE, 0, 0);
    paint(ctx);
    return canvas;
  }

  /* The globe and the ribbons are drawn in fixed units (GLOBE_SIZE, SIDE_SIZE wide) into canvases
     of the device pixels they are shown at: every drawing fills the whole globe in software, and a
     larger canvas costs that again in pixels nobody sees, plus a scaled-down copy at each repaint.
     Shadow blurs are in canvas pixels whatever the transform, so they are scaled by hand. */
  function shownPx(canvas, size) {
    var shown = canvas.clientWidth * layoutScale * (root.devicePixelRatio || 1);
    return shown ? Math.max(1, Math.min(size, Math.round(shown))) : 0;
  }

  function sizeCanvases() {
    var px = shownPx(el.globe, GLOBE_SIZE);
    if (px && px !== el.globe.width) {
      el.globe.width = px;
      el.globe.height = px;
      discLayer = layer(paintDisc, px);
      vignetteLayer = layer(paintVignette, px);
      drawn.globe = null;
    }
    px = shownPx(el.waveL, SIDE_SIZE);
    if (px && px !== el.waveL.width) {
      [el.waveL, el.waveR].forEach(function (c) {
        c.width = px;
        c.height = px;
      });
      drawn.sides = null;
    }
  }

  /* Device pixels of a canvas per drawing unit. */
  function unitScale(ctx, size) {
    return ctx.canvas.width / size;
  }

  /* The disc's gradients and the vignette never change: painted once, then copied every frame. */
  function paintDisc(ctx) {
    var g = ctx.createRadialGradient(0.72 * R, 0.62 * R, 0.1 * R, R, R, R);
    g.addColorStop(0, '#4a6256');
    g.addColorStop(0.55, '#2c4238');
    g.addColorStop(1, '#13201a');
    ctx.fillStyle = g;
    ctx.fillRect(0, 0, GLOBE_SIZE, GLOBE_SIZE);

    g = ctx.createRadialGradient(1.3 * R, 0.65 * R, 0.1 * R, R, R, R);
    g.addColorStop(0, 'rgba(190,110,75,.8)');
    g.addColorStop(0.6, 'rgba(90,50,38,.8)');
    g.addColorStop(1, 'rgba(25,14,12,.9)');
    ctx.fillStyle = g;
    ctx.fillRect(R, 0, R, GLOBE_SIZE);

    g = ctx.createRadialGradient(0.3 * R, 0.25 * R, 0, 0.3 * R, 0.25 * R, 1.1 * R);
    g.addColorStop(0, 'rgba(141,202,255,.22)');
    g.addColorStop(0.5, 'rgba(141,202,255,.05)');
    g.addColorStop(1, 'rgba(141,202,255,0)');
    ctx.fillStyle = g;
    ctx.fillRect(0, 0, GLOBE_SIZE, GLOBE_SIZE);

    g = ctx.createRadialGradient(1.45 * R, 1.5 * R, 0, 1.45 * R, 1.5 * R, 1.1 * R);
    g.addColorStop(0, 'rgba(157,94,255,.20)');
    g.addColorStop(1, 'rgba(157,94,255,0)');
    ctx.fillStyle = g;
    ctx.fillRect(0, 0, GLOBE_SIZE, GLOBE_SIZE);
  }

  function paintVignette(ctx) {
    var g = ctx.createRadialGradient(R, R, 0.6 * R, R, R, R);
    g.addColorStop(0, 'rgba(0,0,0,0)');
    g.addColorStop(1, 'rgba(0,0,0,.45)');
    ctx.fillStyle = g;
    ctx.fillRect(0, 0, GLOBE_SIZE, GLOBE_SIZE);
  }

  function drawDisc(ctx) {
    ctx.drawImage(discLayer, 0, 0, GLOBE_SIZE, GLOBE_SIZE);
    // The half not heard is veiled; a veil too faint to see is not drawn.
    var left = (1 - emphasis) * 0.38;
    var right = emphasis * 0.38;
    if (left > 0.002) {
      ctx.fillStyle = 'rgba(10,16,12,' + left + ')';
      ctx.fillRect(0, 0, R, GLOBE_SIZE);
    }
    if (right > 0.002) {
      ctx.fillStyle = 'rgba(10,16,12,' + right + ')';
      ctx.fillRect(R, 0, R, GLOBE_SIZE);
    }
  }

  function drawSphere(ctx) {
    var rotation = 0.35 * t;
    var cosR = Math.cos(rotation);
    var sinR = Math.sin(rotation);
    var halves = [['rgb(190,225,205)', true], ['rgb(255,190,150)', false]];
    for (var h = 0; h < 2; h++) {
      ctx.fillStyle = halves[h][0];
      var left = halves[h][1];
      for (var i = 0; i < sphere.length; i++) {
        var d = sphere[i];
        var z = d.sinPhi * (d.sinTheta * cosR + d.cosTheta * sinR);
        if (z < -0.15) continue;
        var x = d.sinPhi * (d.cosTheta * cosR - d.sinTheta * sinR);
        if ((x < 0) !== left) continue;
        var depth = (z + 0.15) / 1.15;
        ctx.globalAlpha = d.alpha * depth * depth;
        ctx.beginPath();
        ctx.arc(R + 0.97 * R * x, d.y, d.size * (0.6 + 0.7 * depth), 0, 2 * Math.PI);
        ctx.fill();
      }
    }
    ctx.globalAlpha = 1;
  }

  function drawLight(ctx, v) {
    if (v.amount < 0.01) return;
    var rgb = state.source === 'B' ? '255,172,130' : '170,150,255';
    ctx.save();
    ctx.globalCompositeOperation = 'lighter';

    var outer = 150 + 110 * v.low;
    var g = ctx.createRadialGradient(R, R, 40, R, R, outer);
    g.addColorStop(0, rgba(rgb, v.amount * (0.05 + 0.14 * v.low)));
    g.addColorStop(1, rgba(rgb, 0));
    ctx.fillStyle = g;
    ctx.fillRect(R - outer, R - outer, 2 * outer, 2 * outer);

    [-1, 1].forEach(function (sideSign) {
      var cx = R + sideSign * (120 + 170 * v.width);
      var a = v.amount * (0.04 * v.energy + 0.12 * v.transient) * Math.max(0, 1 + sideSign * 0.7 * v.balance);
      if (a <= 0) return;
      var bloom = ctx.createRadialGradient(cx, R, 20, cx, R, 330);
      bloom.addColorStop(0, rgba(rgb, a));
      bloom.addColorStop(1, rgba(rgb, 0));
      ctx.fillStyle = bloom;
      ctx.fillRect(cx - 330, R - 330, 660, 660);
    });

    var spanRad = 0.3 + 1.2 * v.width;
    ctx.lineWidth = 14;
    ctx.lineCap = 'round';
    ctx.strokeStyle = rgba(rgb, v.amount * 0.07 * v.energy);
    [Math.PI, 0].forEach(function (middle) {
      ctx.beginPath();
      ctx.arc(R, R, R - 26, middle - spanRad / 2, middle + spanRad / 2);
      ctx.stroke();
    });
    ctx.restore();
  }

  function sideEmphasis(k) {
    return k === 'A' ? emphasis : 1 - emphasis;
  }

  function drawSpectrum(ctx, frames, gains) {
    var order = state.source === 'A' ? ['B', 'A'] : ['A', 'B'];
    var dim = state.mode === 'dim' ? DIM_DB : 0;
    order.forEach(function (k) {
      if (!frames[k]) return;
      var pts = disp[k];
      var offset = (isNum(gains[k]) ? gains[k] : 0) + dim;
      var e = sideEmphasis(k);
      var rgb = k === 'A' ? '196,176,255' : '255,190,150';
      var xs = [];
      var ys = [];
      for (var i = 0; i < NPTS; i++) {
        xs.push(20 + i / (NPTS - 1) * 880);
        ys.push(spectrumY(pts[i] + offset));
      }
      var curve = function () {
        ctx.moveTo(xs[0], ys[0]);
        for (var j = 1; j < NPTS - 1; j++) ctx.quadraticCurveTo(xs[j], ys[j], (xs[j] + xs[j + 1]) / 2, (ys[j] + ys[j + 1]) / 2);
        ctx.lineTo(xs[NPTS - 1], ys[NPTS - 1]);
      };
      var fill = ctx.createLinearGradient(0, 230, 0, GLOBE_SIZE);
      fill.addColorStop(0, rgba(rgb, 0.3 * (0.45 + 0.55 * e)));
      fill.addColorStop(1, rgba(rgb, 0));
      ctx.beginPath();
      curve();
      ctx.lineTo(xs[NPTS - 1], GLOBE_SIZE);
      ctx.lineTo(xs[0], GLOBE_SIZE);
      ctx.closePath();
      ctx.fillStyle = fill;
      ctx.fill();

      ctx.save();
      ctx.beginPath();
      curve();
      ctx.strokeStyle = rgba(rgb, 0.5 + 0.5 * e);
      ctx.lineWidth = 1.8 + 1.4 * e;
      ctx.lineJoin = 'round';
      ctx.shadowColor = rgba(rgb, 1);
      ctx.shadowBlur = (10 + 14 * e) * unitScale(ctx, GLOBE_SIZE);
      ctx.stroke();
      ctx.restore();
    });
  }

  function drawWaveform(ctx) {
    var r = current();
    var analysis = r && r.entry.analysis;
    var wave = analysis && analysis.waveform;
    var total = engine.duration;
    if (wave && wave.length >= 2) {
      var columns = Math.floor(wave.length / 2);
      var span = total > 0 && isNum(r.dur) ? r.dur / total : 1;
      var e = sideEmphasis('B');
      ctx.save();
      ctx.strokeStyle = rgba('255,190,150', 0.18 + 0.45 * e);
      ctx.lineWidth = Math.max(1, GLOBE_SIZE / columns);
      ctx.shadowColor = 'rgb(255,190,150)';
      ctx.shadowBlur = 8 * e * unitScale(ctx, GLOBE_SIZE);
      ctx.beginPath();
      for (var i = 0; i < columns; i++) {
        var x = i / columns * GLOBE_SIZE * span;
        ctx.moveTo(x, R + wave[2 * i] * 253);
        ctx.lineTo(x, R + wave[2 * i + 1] * 253 + 0.6);
      }
      ctx.stroke();
      ctx.restore();
    }
    if (total > 0) {
      var px = clamp(engine.position / total, 0, 1) * GLOBE_SIZE;
      ctx.fillStyle = 'rgba(255,255,255,.12)';
      ctx.fillRect(0, 0, px, GLOBE_SIZE);
      ctx.fillStyle = 'rgba(255,255,255,.85)';
      ctx.fillRect(px - 1, 0, 2, GLOBE_SIZE);
    }
  }

  function drawGlobe(frames, gains, v) {
    var ctx = globeCtx;
    var k = unitScale(ctx, GLOBE_SIZE);
    ctx.setTransform(k, 0, 0, k, 0, 0);
    drawDisc(ctx);
    drawSphere(ctx);
    drawLight(ctx, v);
    if (state.view !== 'spectrum') drawWaveform(ctx);
    if (state.view !== 'waveform') drawSpectrum(ctx, frames, gains);
    if (state.mode === 'mono') {
      ctx.fillStyle = 'rgba(255,255,255,.06)';
      ctx.fillRect(R - 60, 0, 120, GLOBE_SIZE);
    } else if (state.mode === 'dim') {
      ctx.fillStyle = 'rgba(10,16,12,.3)';
      ctx.fillRect(0, 0, GLOBE_SIZE, GLOBE_SIZE);
    }
    ctx.drawImage(vignetteLayer, 0, 0, GLOBE_SIZE, GLOBE_SIZE);
  }

  /* The rim's inset shadows over the globe, drawn into a canvas of their own once for each size the
     disc is shown at: as a box shadow the browser blurs them again whenever the globe is repainted,
     which without a GPU cost about a quarter of that repaint. Left to the browser when they cannot
     be read. */
  function bakeRim() {
    root.BrevantShadows.bakeRim(el.rim, layoutScale * (root.devicePixelRatio || 1));
  }

  function sideLevel(frame) {
    return frame ? Math.min(1, 1.4 * Math.max(frame.peakL || 0, frame.peakR || 0)) : 0;
  }

  function sideAmplitude(level) {
    return 70 * (0.25 + 0.75 * level);
  }

  function drawSide(ctx, frame, rgb, phase, e, shown) {
    var k = unitScale(ctx, SIDE_SIZE);
    ctx.setTransform(k, 0, 0, k, 0, 0);
    ctx.clearRect(0, 0, SIDE_SIZE, SIDE_SIZE);
    if (!shown) return;
    var amp = sideAmplitude(sideLevel(frame));
    for (var k = 0; k <= 8; k++) {
      var middle = k === 4;
      ctx.beginPath();
      for (var x = 0; x <= SIDE_SIZE; x += 8) {
        var u = x / SIDE_SIZE;
        var y = 260 + (k - 4) * 12 + Math.sin(5 * u + 1.6 * t + phase + 0.3 * k) * amp * Math.sin(Math.PI * u);
        if (x === 0) ctx.moveTo(x, y);
        else ctx.lineTo(x, y);
      }
      ctx.strokeStyle = rgba(rgb, (middle ? 0.55 : 0.12) * (0.3 + 0.7 * e));
      ctx.lineWidth = middle ? 1.8 : 1;
      ctx.stroke();
    }
  }

  function drawSides(frames) {
    drawSide(sideCtx.L, frames.A, '130,115,215', 0, sideEmphasis('A'), true);
    drawSide(sideCtx.R, frames.B, '201,130,93', 1.5, sideEmphasis('B'), !!current());
  }

  function channelGoals(frame, gain) {
    if (!frame) return { L: METER_FLOOR_DB, R: METER_FLOOR_DB };
    var offset = (isNum(gain) ? gain : 0) + (state.mode === 'dim' ? DIM_DB : 0);
    var l = frame.peakL || 0;
    var r = frame.peakR || 0;
    if (state.mode === 'mono') {
      var m = linToDb((l + r) / 2) + offset;
      return { L: m, R: m };
    }
    return { L: linToDb(l) + offset, R: linToDb(r) + offset };
  }

  function drawMeters(frames, gains) {
    var heard = state.source;
    var other = heard === 'A' ? 'B' : 'A';
    var usable = 360 * layoutK - 2 * METER_INSET;
    var height = function (db) { return clamp((db + METER_RANGE_DB) / METER_RANGE_DB, 0, 1) * usable; };
    var px = function (v) { return v.toFixed(1) + 'px'; };
    var ghosts = channelGoals(frames[other], gains[other]);
    ['L', 'R'].forEach(function (ch) {
      var m = meters[ch];
      setStyle(el['bar' + ch], 'height', px(height(m.lvl)));
      setStyle(el['hold' + ch], 'bottom', px(METER_INSET + height(m.hold)));
      setStyle(el['ghost' + ch], 'height', px(height(ghosts[ch])));
      setText(el['peak' + ch], peakText(m.hold));
    });
    var analysis = heard === 'A' ? state.mix.analysis : (current() && current().entry.analysis);
    var tp = analysis ? analysis.truePeakDb : null;
    setText(el.legendTxt, isNum(tp) ? 'TP ' + (tp + (isNum(gains[heard]) ? gains[heard] : 0)).toFixed(1) + ' dBTP' : other + ' GHOST');
  }

  function resetMeters() {
    ['L', 'R'].forEach(function (ch) {
      meters[ch].lvl = METER_FLOOR_DB;
      meters[ch].hold = METER_FLOOR_DB;
    });
  }

  function drawTransport() {
    var dur = engine.duration;
    var pos = engine.position;
    var tt = dur > 0 ? clamp(pos / dur, 0, 1) : 0;
    setStyle(el.seekFill, 'width', Math.round(2000 * tt) / 20 + '%');
    setStyle(el.seekHead, 'left', 'calc(5.5px + (100% - 11px) * ' + tt.toFixed(4) + ')');
    setText(el.timeNow, fmtDur(pos));
    setText(el.timeDur, fmtDur(dur));
  }

  /* A drawn value to the precision a pixel can show (colour steps are 1/255). */
  function fine(v) {
    return Math.round(v * 1000);
  }

  /* Screen pixels per canvas pixel of a square canvas drawn size wide (0 while it is not laid out). */
  function screenPerCanvasPx(canvas, size) {
    return canvas.clientWidth * layoutScale / size;
  }

  /* Everything the globe shows besides the sphere's turn, as numbers. */
  function globeKey(frames, gains, v) {
    var key = [fine(emphasis), state.source === 'A' ? 0 : 1, ['spectrum', 'waveform', 'both'].indexOf(state.view),
      ['stereo', 'mono', 'dim'].indexOf(state.mode)];
    if (v.amount < 0.01) key.push(-1);
    else key.push(fine(v.amount), fine(v.low), fine(v.energy), fine(v.transient), fine(v.balance), fine(v.width));
    if (state.view !== 'spectrum') {
      var total = engine.duration;
      var r = current();
      key.push(total > 0 ? Math.round(clamp(engine.position / total, 0, 1) * GLOBE_SIZE * 10) : -1, r && isNum(r.dur) ? r.dur : -1, total);
    }
    if (state.view !== 'waveform') {
      ['A', 'B'].forEach(function (k) {
        if (!frames[k]) {
          key.push(-1);
          return;
        }
        key.push(fine(isNum(gains[k]) ? gains[k] : 0));
        for (var i = 0; i < NPTS; i++) key.push(fine(disp[k][i]));
      });
    }
    return key;
  }

  /* Draws the globe when something it shows changed, or the sphere turned by a screen pixel. */
  function updateGlobe(frames, gains, v) {
    var key = globeKey(frames, gains, v);
    var entry = state.view !== 'spectrum' && current() ? current().entry.analysis : null;
    var perT = screenPerCanvasPx(el.globe, GLOBE_SIZE) * 0.35 * 0.97 * R;
    var turned = Math.abs(t - drawn.globeT) * perT >= MOTION_STEP_PX;
    if (!turned && entry === drawn.globeEntry && sameNumbers(key, drawn.globe)) return;
    drawGlobe(frames, gains, v);
    drawn.globe = key;
    drawn.globeEntry = entry;
    drawn.globeT = t;
  }

  /* Draws the ribbons when their levels, emphasis or B changed, or their waves moved by a screen pixel. */
  function updateSides(frames) {
    var shownB = !!current();
    var levels = [sideLevel(frames.A), shownB ? sideLevel(frames.B) : 0];
    var key = [fine(levels[0]), fine(levels[1]), fine(emphasis), shownB ? 1 : 0];
    var perT = screenPerCanvasPx(el.waveL, SIDE_SIZE) * 1.6 * sideAmplitude(Math.max(levels[0], levels[1]));
    var moved = Math.abs(t - drawn.sidesT) * perT >= MOTION_STEP_PX;
    if (!moved && sameNumbers(key, drawn.sides)) return;
    drawSides(frames);
    drawn.sides = key;
    drawn.sidesT = t;
  }

  function loop() {
    root.requestAnimationFrame(loop);
    turn++;
    if (turn % LEVEL_CARD_EVERY === 0) {
      updateLevelMatch();
      renderMix();
    }
    if (document.hidden) {
      clock.restart();
      shownAt = -1;
      decorShownAt = -1;
      return;
    }
    var started = root.performance.now();
    var steps = clock.advance(started);
    if (!steps) return;
    var frames = { A: engine.frame('A'), B: engine.frame('B') };
    var gains = engine.gains();
    var heard = state.source;
    var goals = channelGoals(frames[heard], gains[heard]);
    var v = null;
    for (var i = 0; i < steps; i++) {
      t += 0.006;
      emphasis += ((heard === 'A' ? 1 : 0) - emphasis) * 0.12;
      feedCompare('A', frames.A);
      feedCompare('B', frames.B);
      v = light.update(frames[heard], engine.playing);
      meterStep(meters.L, goals.L);
      meterStep(meters.R, goals.R);
    }
    perf.frames += steps;
    // One of the two kinds of change per display frame, taking turns when both are due (after a
    // late frame): changes of both in one frame would be painted as one box around them.
    var show = Math.floor(clock.done / SHOW_EVERY);
    var decorShow = Math.floor((clock.done + DECOR_PHASE) / SHOW_EVERY);
    var showDue = show !== shownAt;
    var decorDue = decorShow !== decorShownAt;
    if (showDue && (!decorDue || !shownLast)) {
      shownAt = show;
      shownLast = true;
      ['A', 'B'].forEach(function (k) {
        if (frames[k] && frames[k] !== dispOf[k]) realToDisplay(frames[k], disp[k]);
        dispOf[k] = frames[k];
      });
      if (state.compare) updateCompare(false);
      bakeRim();
      sizeCanvases();
      updateGlobe(frames, gains, v);
      updateSides(frames);
      drawMeters(frames, gains);
      drawTransport();
    } else if (decorDue) {
      decorShownAt = decorShow;
      shownLast = false;
      decor.step(started);
    }
    perf.last = root.performance.now() - started;
    perf.total += perf.last;
  }

  // ---------------------------------------------------------------- start

  shades = root.BrevantShadows.watch(SHADOWED, function () { return layoutScale * (root.devicePixelRatio || 1); });
  decor = root.BrevantDecorations.held(DECOR);
  fit();
  root.addEventListener('resize', fit);
  bind();
  setText(el.settingsVersion, 'v' + APP_VERSION + ' ' + MIDDLE_DOT + ' plugin');
  knobGain = makeKnob(el.knobGain, el.arcGain, el.valGain, {
    min: -12, max: 12, start: 0, bipolar: true, text: gainText,
    onChange: function (v) { engine.setTrimDb(v); }
  });
  knobSmooth = makeKnob(el.knobSmooth, el.arcSmooth, el.valSmooth, {
    min: 0, max: 100, start: 50, bipolar: false,
    text: function (v) { return Math.round(v) + '%'; },
    onChange: function (v) {
      state.smooth = v;
      engine.setSmoothing(v / 100);
      if (settingsOpen()) refreshSettings();
    }
  });
  sphere = makeSphere();
  discLayer = layer(paintDisc, GLOBE_SIZE);
  vignetteLayer = layer(paintVignette, GLOBE_SIZE);
  light = new root.GlobeReactive.GlobeReactive();
  engine.onState = onState;
  engine.onEnded = function () {};
  renderRef();
  onState(engine.state());
  root.requestAnimationFrame(loop);
})(typeof window !== 'undefined' ? window : null, typeof document !== 'undefined' ? document : null);

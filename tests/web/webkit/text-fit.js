'use strict';
/*
 * Runs in the Sorlin page inside the application's page host (WebKitGTK), as a user script: puts
 * the longest text each verdict card can show on screen through the page's own bridge (the native
 * events its engine listens to), and measures whether it fits. makeReport (support/reports.js) is
 * defined before this script. Reports back through the native function "fit_results".
 */
(function () {
  var M = '\u2212';
  // The most clipping events a file can hold: runs of three clipped samples and one that is not,
  // in two channels of fewer than 2^30 samples.
  var MOST_CLIPS = 536870911;
  var CASES = [
    { what: 'lowest loudness and true peak, very dynamic, heavy-ish low end, phase issues, dark',
      figures: { lufs: -69.9, truePeakDb: -239.9, plr: 20, lowShareDb: -1, correlation: -0.5, tilt: -5 } },
    { what: 'very loud, above 0 dBTP with the most clips, compressed, a bit weak, check mono, uneven',
      figures: { lufs: 2.9, truePeakDb: 2.5, clipEvents: MOST_CLIPS, plr: 6, lowShareDb: -6, monoLossDb: -6, maxBumpDb: 8 } },
    { what: 'loud master, tight with the most clips, squashed, weak, very wide, harsh',
      figures: { lufs: -8.1, truePeakDb: -0.5, clipEvents: MOST_CLIPS, plr: 3, lowShareDb: -12, width: 90, tilt: 0.9 } },
    { what: 'quiet, headroom OK with the most clips, punchy, heavy, mono, warm',
      figures: { lufs: -30, truePeakDb: -0.96, clipEvents: MOST_CLIPS, plr: 7.5, lowShareDb: -0.5, channels: 1, tilt: -3.5 } }
  ];

  function frames(n) {
    return new Promise(function (resolve) {
      (function next(left) { if (left <= 0) resolve(); else requestAnimationFrame(function () { next(left - 1); }); })(n);
    });
  }

  function track(id, status) {
    return { id: id, name: id + '.wav', title: id, format: 'WAV', sampleRate: 44100, channels: 2, duration: 187.4,
      status: status, progress: status === 'analyzed' ? 1 : 0, stage: '', error: null,
      hasReport: status === 'analyzed', generation: 1 };
  }

  function send(name, payload) {
    window.__brevantDeliver(name, JSON.stringify(payload));
  }

  function measure() {
    return Array.prototype.map.call(document.querySelectorAll('.card.m'), function (card) {
      var v = card.querySelector('.tx .v'), d = card.querySelector('.tx .d');
      return {
        card: card.id, title: v.textContent, detail: d.textContent,
        titleWidth: v.scrollWidth, titleRoom: v.clientWidth,
        detailHeight: d.scrollHeight, detailRoom: d.clientHeight,
        font: getComputedStyle(v).fontFamily
      };
    });
  }

  /* Calls a native function and waits for its answer. Answers come in the order of the calls, so
     once this one is back, the page has had its start-up state too. */
  function callNative(name, params) {
    return new Promise(function (resolve) {
      var backend = window.__JUCE__.backend;
      var token = backend.addEventListener('__juce__complete', function (answer) {
        if (answer && answer.promiseId === 'text-fit') {
          backend.removeEventListener(token);
          resolve(answer.result);
        }
      });
      backend.emitEvent('__juce__invoke', { name: name, params: params, resultId: 'text-fit' });
    });
  }

  async function run() {
    await document.fonts.ready;
    await callNative('sor_volume', [0.8]);
    var results = [];
    for (var i = 0; i < CASES.length; i++) {
      var id = 'fit' + (i + 1);
      // Analysing as far as the page knows, so its queue leaves the track alone until the report.
      send('sor_library', { tracks: [track(id, 'analyzing')], currentId: id, canReveal: true, audio: true });
      send('sor_report', { id: id, report: makeReport(CASES[i].figures) });
      send('sor_progress', track(id, 'analyzed'));
      await frames(3);
      results.push({ what: CASES[i].what, cards: measure() });
    }
    window.__JUCE__.backend.emitEvent('__juce__invoke', { name: 'fit_results', params: [results], resultId: 1 });
  }

  function whenReady() {
    if (window.__sorEngine && window.__brevantDeliver && document.readyState === 'complete') run();
    else setTimeout(whenReady, 50);
  }
  whenReady();
})();

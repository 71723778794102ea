/*
 * The probe page: calls each native function once, reports what came back, counts the native
 * side's ticks, says when its first frame is on screen, and shows the host's transport and what
 * the user clicked and typed.
 */
(function () {
  'use strict';

  var backend = window.__JUCE__ && window.__JUCE__.backend;
  if (!backend) return;

  var nextId = 0;
  var pending = new Map();

  backend.addEventListener('__juce__complete', function (message) {
    var resolve = message && pending.get(message.promiseId);
    if (!resolve) return;
    pending.delete(message.promiseId);
    resolve(message.result);
  });

  function call(name, params) {
    return new Promise(function (resolve) {
      var id = nextId++;
      pending.set(id, resolve);
      backend.emitEvent('__juce__invoke', { name: name, params: params, resultId: id });
    });
  }

  function report(event, detail) {
    return call('probe_report', [{ event: event, detail: detail }]);
  }

  // The second animation frame callback runs once the first frame has been presented.
  requestAnimationFrame(function () {
    requestAnimationFrame(function () { report('frame'); });
  });

  var token = { text: 'caf\u00e9 \ud83c\udfa7 "quoted"', number: 2.5, list: [1, null, true] };
  call('probe_echo', [token]).then(function (answer) {
    var same = JSON.stringify(answer) === JSON.stringify(token);
    document.getElementById('roundtrip').textContent = same ? 'answered' : 'wrong answer';
    report('roundtrip', same);
  });

  var ticks = 0;
  backend.addEventListener('probe_tick', function () {
    ticks += 1;
    document.getElementById('ticks').textContent = String(ticks);
    if (ticks === 10) report('ticks', ticks);
  });

  backend.addEventListener('probe_transport', function (playing) {
    document.getElementById('transport').textContent = playing ? 'playing' : 'stopped';
  });

  // What a user's clicks and keys did, for the accessibility bus to read.
  var clicks = 0;
  document.getElementById('counter').addEventListener('click', function () {
    clicks += 1;
    document.getElementById('clicks').textContent = String(clicks);
  });
  document.addEventListener('keydown', function (ev) {
    document.getElementById('lastKey').textContent = ev.key;
  });

  call('probe_getConfig', []).then(function (config) {
    if (config && config.linkOut) {
      call('probe_openUrl', [config.linkOut]).then(function (opened) { report('linkOut', opened); });
    }
  });
})();

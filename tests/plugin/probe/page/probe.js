/*
 * The probe page: calls each native function once, reports what came back, counts the native
 * side's ticks and says when its first frame is on screen.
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

  call('probe_getConfig', []).then(function (config) {
    if (config && config.linkOut) {
      call('probe_openUrl', [config.linkOut]).then(function (opened) { report('linkOut', opened); });
    }
  });
})();

'use strict';
/*
 * A page's bridge script run in node:vm against a fake JUCE backend, to drive it exactly as the
 * native side would, without a browser.
 *
 * Use:
 *   const s = loadInVm({ scripts: ['/abs/path/native-engine.js'], withBackend: true, window: { ...extras } });
 *   s.window.<globals the scripts attached>
 *   s.invocations      calls the scripts made ({ name, params, resultId }), oldest first
 *   s.answer(name, r)  answers the oldest unanswered call of name with r
 *   s.fire(name, p)    delivers a native event (a JSON copy, synchronously)
 *   s.errors           what the scripts wrote to console.error
 *   await s.settle()   lets promise callbacks run
 */

const fs = require('node:fs');
const path = require('node:path');
const vm = require('node:vm');

function loadInVm({ scripts, withBackend = true, window: extras = {} }) {
  const listeners = new Map();
  const invocations = [];
  const errors = [];
  const backend = {
    addEventListener(name, fn) {
      if (!listeners.has(name)) listeners.set(name, []);
      listeners.get(name).push(fn);
      return [name, fn];
    },
    removeEventListener() {},
    emitEvent(name, payload) {
      if (name === '__juce__invoke') invocations.push(JSON.parse(JSON.stringify(payload)));
    }
  };
  const window = Object.assign({ console: { log() {}, warn() {}, error: (...args) => errors.push(args.map(String).join(' ')) } }, extras);
  if (withBackend) window.__JUCE__ = { backend };
  window.window = window;
  const context = vm.createContext(window);
  for (const file of scripts) vm.runInContext(fs.readFileSync(file, 'utf8'), context, { filename: path.basename(file) });

  function fire(name, payload) {
    const copy = payload === undefined ? undefined : JSON.parse(JSON.stringify(payload));
    for (const fn of listeners.get(name) || []) fn(copy);
  }

  function answer(name, result) {
    const call = invocations.find((c) => c.name === name && !c.answered);
    if (!call) throw new Error('no pending call ' + name);
    call.answered = true;
    fire('__juce__complete', { promiseId: call.resultId, result });
    return call;
  }

  const settle = () => new Promise((resolve) => setImmediate(resolve));
  return { window, fire, answer, invocations, errors, settle, listeners };
}

module.exports = { loadInVm };

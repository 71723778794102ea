'use strict';
// Runs the Tandrel bridge script in a fresh node:vm context with a fake JUCE backend that records
// every invocation, so tests can answer calls and push events exactly as the plug-in would.

const fs = require('node:fs');
const path = require('node:path');
const vm = require('node:vm');

const SOURCE = fs.readFileSync(path.resolve(__dirname, '../../../../web/tandrel/ui/native-engine.js'), 'utf8');

function loadBridge({ withBackend = true } = {}) {
  const listeners = new Map();
  const invocations = [];
  const errors = [];
  const window = { console: { log() {}, warn() {}, error: (...args) => errors.push(args.map(String).join(' ')) } };
  if (withBackend) {
    window.__JUCE__ = {
      backend: {
        addEventListener(name, fn) {
          if (!listeners.has(name)) listeners.set(name, []);
          listeners.get(name).push(fn);
        },
        emitEvent(name, payload) {
          if (name === '__juce__invoke') invocations.push(JSON.parse(JSON.stringify(payload)));
        }
      }
    };
  }
  window.window = window;
  vm.runInContext(SOURCE, vm.createContext(window), { filename: 'native-engine.js' });

  /** Delivers an event to the page's listeners, through JSON like the real bridge. */
  function fire(name, payload) {
    const copy = payload === undefined ? undefined : JSON.parse(JSON.stringify(payload));
    for (const fn of listeners.get(name) || []) fn(copy);
  }

  /** Answers the oldest unanswered call with that name. */
  function answer(name, result) {
    const call = invocations.find((c) => c.name === name && !c.answered);
    if (!call) throw new Error('no pending call ' + name);
    call.answered = true;
    fire('__juce__complete', { promiseId: call.resultId, result });
  }

  /** The parameters of every call with that name, as plain arrays. */
  const calls = (name) => invocations.filter((c) => c.name === name).map((c) => c.params);
  const settle = () => new Promise((resolve) => setImmediate(resolve));

  return { window, fire, answer, calls, invocations, errors, settle };
}

module.exports = { loadBridge };

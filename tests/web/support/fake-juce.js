'use strict';
/*
 * A stand-in for JUCE's web-view bridge inside a page, for the pages' fake native sides.
 *
 * installFakeJuce(functions) runs in the page (self-contained, passed to an init script as text):
 * it installs window.__JUCE__.backend, answers each "__juce__invoke" {name, params, resultId} with
 * functions[name](params), which returns { answer, after } (after() runs once the answer is on its
 * way) or nothing (no answer, as a native function that never completes), and returns
 * { deliver(name, payload), calls }: deliver() hands an event to the page's listeners as the real
 * bridge does (a JSON copy, asynchronously, in order of emission); calls lists { name, params }.
 *
 * Use in a page's fake (see calden-fake.js):
 *   function installMyFake(installFakeJuce, config) { const juce = installFakeJuce({ my_fn: (p) => ({ answer: 1 }) }); ... }
 *   const script = fakeJuceScript(installMyFake, config);   // for page.addInitScript({ content: script })
 */

/* Runs inside the page; must be self-contained. */
function installFakeJuce(functions) {
  const listeners = new Map();
  const calls = [];

  function deliver(name, payload) {
    const json = JSON.stringify(payload === undefined ? null : payload);
    Promise.resolve().then(() => {
      for (const fn of (listeners.get(name) || []).slice()) fn(JSON.parse(json));
    });
  }

  window.__JUCE__ = {
    backend: {
      addEventListener(name, fn) {
        if (!listeners.has(name)) listeners.set(name, []);
        listeners.get(name).push(fn);
        return [name, fn];
      },
      removeEventListener(token) {
        const list = listeners.get(token && token[0]) || [];
        const i = list.indexOf(token[1]);
        if (i >= 0) list.splice(i, 1);
      },
      emitEvent(name, payload) {
        if (name !== '__juce__invoke') return;
        const call = JSON.parse(JSON.stringify(payload));
        calls.push({ name: call.name, params: call.params });
        const fn = functions[call.name];
        const outcome = fn ? fn(call.params || []) : undefined;
        if (!outcome) return;
        deliver('__juce__complete', { promiseId: call.resultId, result: outcome.answer });
        if (outcome.after) outcome.after();
      }
    }
  };
  return { deliver, calls };
}

/** An init script that runs install(installFakeJuce, config) in the page. */
function fakeJuceScript(install, config) {
  return `(${install.toString()})(${installFakeJuce.toString()}, ${JSON.stringify(config)});`;
}

module.exports = { fakeJuceScript };

'use strict';
// The pages' shared holder of decorative CSS animations (web/shared/ui/decorations.js), in node:vm
// against a document whose animations are plain objects: each held animation is set where it would
// be running freely on the loop's clock, from where it had got to, and nothing else is touched.

const test = require('node:test');
const assert = require('node:assert/strict');
const path = require('node:path');
const { loadInVm } = require('./support/vm-bridge.js');

const SCRIPT = path.resolve(__dirname, '../../web/shared/ui/decorations.js');

/** A CSS animation as the page's document lists it, currentTime ms into its run. */
function animation(animationName, currentTime) {
  return { animationName, currentTime, playState: 'running', pause() { this.playState = 'paused'; } };
}

test('held decorations go on from where they had got to, on the loop\'s clock; other animations are left alone', () => {
  const page = [animation('drift', 1234), animation('blink', 0), animation('spin', 500)];
  const { window } = loadInVm({ scripts: [SCRIPT], withBackend: false, window: { document: { getAnimations: () => page } } });
  const held = window.BrevantDecorations.held(['drift', 'blink']);
  const [drift, blink, spin] = page;

  assert.equal(held.step(5000), true);
  assert.deepEqual([drift.playState, drift.currentTime], ['paused', 1234], 'no jump back to its start');
  assert.deepEqual([blink.playState, blink.currentTime], ['paused', 0]);
  assert.deepEqual([spin.playState, spin.currentTime], ['running', 500], 'not a decoration');

  assert.equal(held.step(5040), true);
  assert.deepEqual([drift.currentTime, blink.currentTime], [1274, 40]);

  // One that starts later (its element shown) begins at its start; one the stylesheet starts again
  // (running once more) goes on from where it is.
  const late = animation('drift', 0);
  page.push(late);
  blink.playState = 'running';
  blink.currentTime = 10;
  held.step(6000);
  assert.deepEqual([late.currentTime, drift.currentTime, blink.currentTime], [0, 2234, 10]);
  held.step(6100);
  assert.deepEqual([late.currentTime, drift.currentTime, blink.currentTime], [100, 2334, 110]);

  assert.equal(window.BrevantDecorations.held(['sweep']).step(7000), false, 'nothing of that name: nothing set');
});

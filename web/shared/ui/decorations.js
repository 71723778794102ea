/*
 * Brevant pages: the endless decorative CSS animations, moved by the page's own drawing loop.
 *
 * WebKit without compositing repaints a running CSS animation at every display frame, at moments of
 * its own, and paints all that changed in one display frame as one box around it: a footer
 * decoration moving in the frame that redraws a canvas far above it costs a repaint of most of the
 * page. So each page holds its decorations and moves them from its drawing loop, in display frames
 * that change nothing else (which ones is each page's rule, set by how its loop runs).
 *
 * BrevantDecorations.held(names) gives a holder of the page's animations with those names. Its
 * step(now) holds any of them still running and sets each to the time it would have reached running
 * freely, now being the loop's clock (an animation frame's time, ms): one that ran before its first
 * step goes on from where it got to, one that has just started begins at its start. It answers
 * whether any was set.
 *
 * Shared by the three pages (each lists this file in its asset table). Attaches the global
 * BrevantDecorations = { held }.
 */
(function (root) {
  'use strict';

  function held(names) {
    // Where on the loop's clock each held animation would have started, running freely.
    var origins = new WeakMap();
    return {
      step: function (now) {
        if (!document.getAnimations) return false;
        var moved = false;
        document.getAnimations().forEach(function (a) {
          if (names.indexOf(a.animationName) < 0) return;
          if (a.playState !== 'paused' || !origins.has(a)) {
            origins.set(a, now - (a.currentTime || 0));
            a.pause();
          }
          a.currentTime = now - origins.get(a);
          moved = true;
        });
        return moved;
      }
    };
  }

  root.BrevantDecorations = { held: held };
})(window);

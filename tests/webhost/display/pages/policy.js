// Reports which kinds of script the served policy let run: this file (the page's own), the inline
// script and handler attribute of policy.html, and a handler in markup injected later.
(function () {
  "use strict";
  var b = window.testBridge;

  // The load event comes after the broken image's error event (and its handler, if allowed).
  window.addEventListener("load", async function () {
    var box = document.createElement("div");
    box.innerHTML = '<img src="/no-such-image-either.png" onerror="window.injectedRan = true">';
    // Registered before the error can be dispatched; runs after the attribute's handler.
    await new Promise(function (resolve) { box.firstChild.addEventListener("error", resolve); });

    var page = await fetch("/policy.html");
    await b.report("csp", page.headers.get("content-security-policy"));
    await b.report("ran", {
      own: true,
      inline: window.inlineRan === true,
      handler: window.handlerRan === true,
      injected: window.injectedRan === true
    });
  });
})();

/*
 * Brevant pages: blurred box shadows drawn once.
 *
 * Left to the browser, a box's blurred outer shadow is blurred again whenever anything inside or
 * near the box is repainted, which without a GPU is work over the repainted area and a margin of
 * three blur radii around it, at every frame of whatever moves there. A box listed here has its
 * outer shadows drawn once into a canvas of its own (class "shadow-shade") for each size and scale:
 * the canvas lies just before the box, where the box's own shadow was painted, and is clear inside
 * the box's border, where an outer shadow never shows; the box keeps its inset shadows. A box whose
 * shadows cannot be read keeps them as they are.
 *
 * A box whose shadow follows a state of the page names the states in its style
 * (--shadow-states: "source-a source-b") and gives each one's shadows (--shadow-source-a, ...): it
 * gets a canvas for each, with the state's name as a class, and the page's stylesheet shows the one
 * that applies and fades between them.
 *
 * A round box over what moves (a disc's rim) has its inset shadows drawn likewise, once for each
 * size and scale, into a canvas of its own inside it (class "rim-shade"): as a box shadow the
 * browser blurs them again whenever what the box holds is repainted.
 *
 * Shared by the three pages (each lists this file in its asset table). Attaches the global
 * BrevantShadows = { split, parse, text, watch, bakeRim }.
 */
(function (root) {
  'use strict';

  /* A computed CSS list ("a(1, 2), b") split at its top-level commas, each part trimmed. */
  function split(text) {
    var parts = [], depth = 0, start = 0;
    for (var i = 0; i < text.length; i++) {
      if (text[i] === '(') depth++;
      else if (text[i] === ')') depth--;
      else if (text[i] === ',' && depth === 0) {
        parts.push(text.slice(start, i).trim());
        start = i + 1;
      }
    }
    parts.push(text.slice(start).trim());
    return parts;
  }

  /* A computed box-shadow list ("rgba(255, 255, 255, 0.18) 0px 0px 0px 2px inset, ...") as
     [{ color, x, y, blur, spread, inset }] in CSS pixels; [] for none, null for what it cannot read. */
  function parse(text) {
    if (!text || text === 'none') return [];
    var parts = split(text);
    var shadows = [];
    for (var j = 0; j < parts.length; j++) {
      var m = /^\s*(rgba?\([^)]*\)|#[0-9a-f]+|[a-z]+)\s+(-?[\d.]+)px\s+(-?[\d.]+)px\s+([\d.]+)px\s+(-?[\d.]+)px(\s+inset)?\s*$/i.exec(parts[j]);
      if (!m) return null;
      shadows.push({ color: m[1], x: Number(m[2]), y: Number(m[3]), blur: Number(m[4]), spread: Number(m[5]), inset: !!m[6] });
    }
    return shadows;
  }

  function text(sh) {
    return sh.color + ' ' + sh.x + 'px ' + sh.y + 'px ' + sh.blur + 'px ' + sh.spread + 'px' + (sh.inset ? ' inset' : '');
  }

  /* Shadows as a custom property gives them ("0 30px 70px rgba(...), ..."), read through the
     browser's own parser; null when there are none or they cannot be read. */
  function declared(box, value) {
    if (!value || !value.trim()) return null;
    var probe = document.createElement('i');
    probe.style.display = 'none';
    probe.style.boxShadow = value;
    box.parentNode.appendChild(probe);
    var list = probe.style.boxShadow ? parse(root.getComputedStyle(probe).boxShadow) : null;
    probe.remove();
    return list && list.length ? list : null;
  }

  /* What a box's shadows are, read once: the canvases it needs and the shadows it keeps. */
  function readBox(box) {
    var style = root.getComputedStyle(box);
    var all = parse(style.boxShadow) || [];
    var radius = style.borderTopLeftRadius;
    var uniform = ['borderTopRightRadius', 'borderBottomRightRadius', 'borderBottomLeftRadius']
      .every(function (k) { return style[k] === radius; }) && /^[\d.]+(px|%)$/.test(radius);
    var bakes = function (list) { return !!list && uniform && list.some(function (sh) { return !sh.inset && sh.blur > 0; }); };
    var outer = function (list) { return list.filter(function (sh) { return !sh.inset; }); };
    var memo = { radius: radius, zIndex: style.zIndex, shades: [], kept: all, key: '' };
    var states = style.getPropertyValue('--shadow-states').trim().split(/\s+/).filter(Boolean);
    var lists = states.map(function (name) { return declared(box, style.getPropertyValue('--shadow-' + name)); });
    if (states.length && lists.every(bakes)) {
      memo.shades = lists.map(function (list, i) { return { shadows: outer(list), name: states[i], canvas: null }; });
    } else if (!states.length && bakes(all)) {
      memo.shades = [{ shadows: outer(all), name: '', canvas: null }];
    }
    if (memo.shades.length) memo.kept = all.filter(function (sh) { return sh.inset; });
    return memo;
  }

  /* Draws a box's shadows for its present size, place and scale (ratio: device pixels per CSS pixel
     of the box); nothing when they are drawn for those already. */
  function bake(box, ratio) {
    var memo = box.shadowBake || (box.shadowBake = readBox(box));
    var ow = box.offsetWidth, oh = box.offsetHeight;
    if (!memo.shades.length || !ow || !oh) return;
    var key = [ow, oh, box.offsetLeft, box.offsetTop, ratio].join(' ');
    if (key === memo.key) return;
    memo.key = key;
    memo.shades.forEach(function (shade) { drawShade(box, memo, shade, ratio); });
    box.style.boxShadow = memo.kept.length ? memo.kept.map(text).join(', ') : 'none';
    // The canvases fade between the states; the box's own shadow, now gone, must not fade out.
    if (memo.shades.length > 1) box.style.transition = 'none';
  }

  function drawShade(box, memo, shade, ratio) {
    var margin = 0;
    shade.shadows.forEach(function (sh) {
      margin = Math.max(margin, Math.ceil(1.5 * sh.blur + Math.max(0, sh.spread) + Math.max(Math.abs(sh.x), Math.abs(sh.y))) + 2);
    });
    var ow = box.offsetWidth, oh = box.offsetHeight;
    var cv = shade.canvas;
    if (!cv) {
      cv = shade.canvas = document.createElement('canvas');
      cv.className = shade.name ? 'shadow-shade ' + shade.name : 'shadow-shade';
      cv.setAttribute('aria-hidden', 'true');
      cv.style.position = 'absolute';
      cv.style.pointerEvents = 'none';
      if (memo.zIndex !== 'auto') cv.style.zIndex = memo.zIndex;
      box.parentNode.insertBefore(cv, box);
    }
    var cw = ow + 2 * margin, ch = oh + 2 * margin;
    cv.style.left = (box.offsetLeft - margin) + 'px';
    cv.style.top = (box.offsetTop - margin) + 'px';
    cv.style.width = cw + 'px';
    cv.style.height = ch + 'px';
    cv.width = Math.max(1, Math.round(cw * ratio));
    cv.height = Math.max(1, Math.round(ch * ratio));
    // The box's place and size to the fraction of a pixel (offsets are whole pixels), in CSS
    // pixels of the canvas.
    var at = cv.getBoundingClientRect(), shape = box.getBoundingClientRect();
    var s = at.width / cw;
    var x0 = (shape.left - at.left) / s, y0 = (shape.top - at.top) / s;
    var w = shape.width / s, h = shape.height / s;
    var r = Math.min(w / 2, h / 2, /%$/.test(memo.radius) ? parseFloat(memo.radius) / 100 * w : parseFloat(memo.radius));
    var k = cv.width / cw;
    var ctx = cv.getContext('2d');
    // Each shadow is cast by the box moved far to the right, out of the canvas: only its shadow
    // lands (offsets and blur are in canvas pixels whatever the transform). The first is on top.
    var far = 2 * cw;
    // The box's own edge is drawn over the shadow there, as the browser does: one device pixel of
    // shadow under it keeps the edge's smoothed pixels from showing the page behind.
    var edge = 1 / k;
    for (var i = shade.shadows.length - 1; i >= 0; i--) {
      var sh = shade.shadows[i];
      ctx.save();
      ctx.setTransform(k, 0, 0, k, 0, 0);
      ctx.beginPath();
      ctx.rect(0, 0, cw, ch);
      ctx.roundRect(x0 + edge, y0 + edge, w - 2 * edge, h - 2 * edge, Math.max(0, r - edge));
      ctx.clip('evenodd');
      ctx.beginPath();
      ctx.roundRect(x0 + far - sh.spread, y0 - sh.spread, w + 2 * sh.spread, h + 2 * sh.spread, r > 0 ? Math.max(0, r + sh.spread) : 0);
      ctx.shadowColor = sh.color;
      ctx.shadowBlur = sh.blur * k;
      ctx.shadowOffsetX = (sh.x - far) * k;
      ctx.shadowOffsetY = sh.y * k;
      ctx.fillStyle = '#000';
      ctx.fill();
      ctx.restore();
    }
  }

  /* The boxes the selector finds, drawn now and again whenever one of them changes size; ratio()
     gives the device pixels per CSS pixel of the boxes. Returns the drawing of them all, for the
     page to call when its scale changes. */
  function watch(selector, ratio) {
    var bakeAll = function () {
      Array.prototype.forEach.call(document.querySelectorAll(selector), function (box) { bake(box, ratio()); });
    };
    if (root.ResizeObserver) {
      var resized = new root.ResizeObserver(bakeAll);
      Array.prototype.forEach.call(document.querySelectorAll(selector), function (box) { resized.observe(box); });
    }
    return bakeAll;
  }

  /* Inset shadows of a circle size CSS pixels wide, drawn into canvas px device pixels wide as the
     browser draws them (first shadow on top): each is cast by everything outside the circle, shrunk
     by its spread and moved by its offset, blurred, and seen only inside. The casting shape lies
     out of the canvas; only its shadow lands. */
  function paintInset(canvas, size, px, shadows) {
    canvas.width = px;
    canvas.height = px;
    var k = px / size;
    var far = 4 * size;
    var ctx = canvas.getContext('2d');
    for (var i = shadows.length - 1; i >= 0; i--) {
      var sh = shadows[i];
      ctx.save();
      ctx.setTransform(k, 0, 0, k, 0, 0);
      ctx.beginPath();
      ctx.arc(size / 2, size / 2, size / 2, 0, 2 * Math.PI);
      ctx.clip();
      ctx.beginPath();
      ctx.rect(far - 2 * size, -2 * size, 5 * size, 5 * size);
      ctx.arc(far + size / 2, size / 2, Math.max(0, size / 2 - sh.spread), 0, 2 * Math.PI);
      // Shadow blur and offset are in canvas pixels, whatever the transform.
      ctx.shadowColor = sh.color;
      ctx.shadowBlur = sh.blur * k;
      ctx.shadowOffsetX = (sh.x - far) * k;
      ctx.shadowOffsetY = sh.y * k;
      ctx.fillStyle = '#000';
      ctx.fill('evenodd');
      ctx.restore();
    }
  }

  /* Draws a round box's inset shadows into its canvas for its present size and ratio (device pixels
     per CSS pixel of the box); nothing when they are drawn for those already, or when the box has
     shadows other than inset ones, or none it can read (the browser keeps them then). */
  function bakeRim(box, ratio) {
    var memo = box.rimBake || (box.rimBake = { canvas: null, shadows: parse(root.getComputedStyle(box).boxShadow), size: 0, px: 0 });
    var shadows = memo.shadows;
    var size = box.offsetWidth;
    if (!shadows || !shadows.length || !shadows.every(function (sh) { return sh.inset; }) || !size) return;
    var px = Math.max(1, Math.round(size * ratio));
    if (size === memo.size && px === memo.px) return;
    if (!memo.canvas) {
      memo.canvas = document.createElement('canvas');
      memo.canvas.className = 'rim-shade';
      box.appendChild(memo.canvas);
    }
    paintInset(memo.canvas, size, px, shadows);
    memo.size = size;
    memo.px = px;
    box.style.boxShadow = 'none';
  }

  root.BrevantShadows = { split: split, parse: parse, text: text, watch: watch, bakeRim: bakeRim };
})(window);

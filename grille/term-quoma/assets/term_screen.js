// The terminal screen page's input: keys, mouse, wheel and window size of
// the screen element, sent through the live page client as "term-key",
// "term-mouse", "term-wheel" and "term-resize" messages. Cells are found by
// measuring the grid's invisible probe cell.
(function () {
  "use strict";
  if (window.__termScreen) return;
  window.__termScreen = true;

  var MOVE_EVERY_MS = 33;
  var RESIZE_AFTER_MS = 100;
  var FALLBACK_CELL_W = 8;
  var FALLBACK_CELL_H = 17;

  var lastMove = 0;
  var pressed = 0;
  var lastCell = null;
  var resizeTimer = null;

  function screenEl() {
    return document.querySelector(".term-screen");
  }

  // Sends a message; false when there is no live page client.
  function send(type, payload) {
    if (!window.quoma || typeof window.quoma.send !== "function") return false;
    window.quoma.send({ type: type, data: JSON.stringify(payload) });
    return true;
  }

  function mods(ev) {
    return { ctrl: !!ev.ctrlKey, alt: !!ev.altKey, shift: !!ev.shiftKey, meta: !!ev.metaKey };
  }

  function withMods(ev, payload) {
    var m = mods(ev);
    for (var k in m) payload[k] = m[k];
    return payload;
  }

  function gridSize(el) {
    return {
      cols: parseInt(el.getAttribute("data-cols"), 10) || 0,
      rows: parseInt(el.getAttribute("data-rows"), 10) || 0
    };
  }

  function cellSize(el) {
    var probe = el.querySelector(".term-probe");
    var w = 0, h = 0;
    if (probe) {
      var r = probe.getBoundingClientRect();
      w = r.width;
      h = r.height;
    }
    if (!(w > 0)) w = FALLBACK_CELL_W;
    if (!(h > 0)) h = FALLBACK_CELL_H;
    return { w: w, h: h };
  }

  // The cell under a point, or null; clamped into the grid when asked.
  function cellAt(el, clientX, clientY, clamp) {
    var grid = el.querySelector(".term-grid");
    if (!grid) return null;
    var rect = grid.getBoundingClientRect();
    var size = cellSize(el);
    var n = gridSize(el);
    var x = Math.floor((clientX - rect.left) / size.w);
    var y = Math.floor((clientY - rect.top) / size.h);
    if (!clamp) {
      if (x < 0 || y < 0) return null;
      if (n.cols > 0 && x >= n.cols) return null;
      if (n.rows > 0 && y >= n.rows) return null;
    }
    if (n.cols > 0) x = Math.max(0, Math.min(n.cols - 1, x));
    else x = Math.max(0, x);
    if (n.rows > 0) y = Math.max(0, Math.min(n.rows - 1, y));
    else y = Math.max(0, y);
    return { x: x, y: y };
  }

  function onScreen(el, target) {
    return !!el && !!target && (target === el || el.contains(target));
  }

  function focusScreen(force) {
    var el = screenEl();
    if (!el) return;
    var active = document.activeElement;
    if (!force && active && active !== document.body && active !== el) return;
    if (active === el) return;
    try {
      el.focus({ preventScroll: true });
    } catch (e) {
      el.focus();
    }
  }

  function sendSize() {
    var el = screenEl();
    if (!el || !el.querySelector(".term-probe") || !el.querySelector(".term-grid")) return;
    var size = cellSize(el);
    var cols = Math.max(1, Math.floor(el.clientWidth / size.w));
    var rows = Math.max(1, Math.floor(el.clientHeight / size.h));
    send("term-resize", { cols: cols, rows: rows });
  }

  function maskOf(buttons) {
    return (buttons || 0) & 7;
  }

  function release() {
    if (!pressed) return;
    pressed = 0;
    var cell = lastCell || { x: 0, y: 0 };
    send("term-mouse", {
      action: "up", x: cell.x, y: cell.y, button: 0, buttons: 0,
      ctrl: false, alt: false, shift: false, meta: false
    });
  }

  function sendMouse(ev, action, cell, withButton) {
    var payload = withMods(ev, { action: action, x: cell.x, y: cell.y, buttons: maskOf(ev.buttons) });
    if (withButton) payload.button = ev.button;
    lastCell = cell;
    return send("term-mouse", payload);
  }

  document.addEventListener("keydown", function (ev) {
    var el = screenEl();
    if (!el || document.activeElement !== el) return;
    if (ev.metaKey) return;  // the system's and the browser's own shortcuts
    var sent = send("term-key", withMods(ev, { key: ev.key, code: ev.code, repeat: !!ev.repeat }));
    if (sent && ev.key !== "F5" && ev.key !== "F11" && ev.key !== "F12") ev.preventDefault();
  }, true);

  document.addEventListener("mousedown", function (ev) {
    var el = screenEl();
    if (!onScreen(el, ev.target)) return;
    focusScreen(true);
    pressed = maskOf(ev.buttons) || 1;
    var cell = cellAt(el, ev.clientX, ev.clientY, false);
    if (!cell) return;
    sendMouse(ev, "down", cell, true);
    ev.preventDefault();
  }, true);

  document.addEventListener("mouseup", function (ev) {
    var el = screenEl();
    if (!el) return;
    var held = pressed !== 0;
    pressed = 0;
    if (!held && !onScreen(el, ev.target)) return;
    var cell = cellAt(el, ev.clientX, ev.clientY, true);
    if (!cell) return;
    sendMouse(ev, "up", cell, true);
  }, true);

  document.addEventListener("mousemove", function (ev) {
    var el = screenEl();
    if (!el) return;
    if (!onScreen(el, ev.target) && !pressed) return;
    if (!ev.buttons) {
      if (pressed) {
        release();  // released outside the window
        return;
      }
      if (el.getAttribute("data-mouse-hover") !== "1") return;
    }
    var now = Date.now();
    if (now - lastMove < MOVE_EVERY_MS) return;
    var cell = cellAt(el, ev.clientX, ev.clientY, pressed !== 0);
    if (!cell) return;
    lastMove = now;
    sendMouse(ev, "move", cell, false);
  }, true);

  window.addEventListener("blur", release);

  document.addEventListener("contextmenu", function (ev) {
    if (onScreen(screenEl(), ev.target)) ev.preventDefault();
  }, true);

  document.addEventListener("wheel", function (ev) {
    var el = screenEl();
    if (!onScreen(el, ev.target)) return;
    var cell = cellAt(el, ev.clientX, ev.clientY, false);
    if (!cell) return;
    var sent = send("term-wheel", withMods(ev, { x: cell.x, y: cell.y, deltaX: ev.deltaX, deltaY: ev.deltaY }));
    if (sent) ev.preventDefault();
  }, { capture: true, passive: false });

  window.addEventListener("resize", function () {
    if (resizeTimer) clearTimeout(resizeTimer);
    resizeTimer = setTimeout(function () {
      resizeTimer = null;
      sendSize();
    }, RESIZE_AFTER_MS);
  });

  window.addEventListener("quoma:open", function () {
    focusScreen(false);
    sendSize();
  });
  window.addEventListener("quoma:morph", function () {
    focusScreen(false);
  });

  function onLoad() {
    focusScreen(false);
    if (document.fonts && document.fonts.ready && document.fonts.ready.then) {
      document.fonts.ready.then(sendSize);
    }
  }
  if (document.readyState === "loading") {
    document.addEventListener("DOMContentLoaded", onLoad);
  } else {
    onLoad();
  }
})();

// The browser side of a live page: keeps the page's WebSocket, applies the
// html, diff and patch messages, checks their hashes, asks for a redraw when
// anything goes wrong, and forwards DOM events to handlers on the server.
(function () {
  "use strict";
  if (window.__quoma) return;
  window.__quoma = true;

  // Messages made while the socket is closed wait here; past this many the
  // oldest are dropped (with a console warning), so a tab left offline does
  // not grow without end.
  var MAX_QUEUED = 1000;
  // Binary messages kept while no receiver is set.
  var MAX_BINARY_QUEUED = 64;
  var THROTTLE_MS = 100;

  // The Unicode White_Space characters; the server uses the same set. (\s
  // would also match U+FEFF.)
  var BLANK = /^[\u0009-\u000d\u0020\u0085\u00a0\u1680\u2000-\u200a\u2028\u2029\u202f\u205f\u3000]*$/;
  var BOOLEAN_ATTRS = {
    async: 1, autofocus: 1, autoplay: 1, checked: 1, "default": 1, defer: 1, disabled: 1,
    hidden: 1, loop: 1, multiple: 1, muted: 1, open: 1, required: 1, reversed: 1, selected: 1
  };

  var script = document.currentScript;
  var wsPath = (script && script.getAttribute("data-ws")) || "/_quoma/ws";

  var queue = [];
  var ws = null;
  var retry = 0;
  var html = null;
  var redrawAsked = false;
  var domDirty = false;
  var binaryHandler = null;
  var binaryQueue = [];

  function fire(name) {
    window.dispatchEvent(new CustomEvent(name));
  }

  function isOpen() {
    return !!ws && ws.readyState === WebSocket.OPEN;
  }

  function sendRaw(data) {
    if (isOpen()) {
      ws.send(data);
      return;
    }
    if (queue.length >= MAX_QUEUED) {
      queue.shift();
      console.warn("quoma: offline queue full, oldest message dropped");
    }
    queue.push(data);
  }

  function send(payload) {
    sendRaw(JSON.stringify(payload));
  }

  // 32-bit FNV-1a over the UTF-8 bytes, lowercase hex.
  function fnv1a(text) {
    var bytes = new TextEncoder().encode(text);
    var h = 0x811c9dc5;
    for (var i = 0; i < bytes.length; i++) {
      h ^= bytes[i];
      h = Math.imul(h, 0x01000193) >>> 0;
    }
    return (h >>> 0).toString(16);
  }

  function isBlankText(node) {
    return node.nodeType === 3 && BLANK.test(node.data);
  }

  function listedChildren(node) {
    var out = [];
    var kids = node.childNodes;
    for (var i = 0; i < kids.length; i++) {
      var k = kids[i];
      if (k.nodeType === 1 || k.nodeType === 8 || (k.nodeType === 3 && !isBlankText(k)) ||
          k.nodeType === 4) {
        out.push(k);
      }
    }
    return out;
  }

  function findRoot() {
    return document.querySelector("[data-quoma-root]");
  }

  // Counts of listed children in pre-order from the root.
  function domHash(root) {
    var counts = [];
    var stack = [root];
    while (stack.length) {
      var node = stack.pop();
      var kids = node.nodeType === 1 ? listedChildren(node) : [];
      counts.push(kids.length);
      for (var i = kids.length - 1; i >= 0; i--) stack.push(kids[i]);
    }
    return fnv1a(counts.join(","));
  }

  function morph(text) {
    Idiomorph.morph(window.document, text);
    fire("quoma:morph");
  }

  function requestRedraw(cause) {
    if (redrawAsked) return;
    console.warn("quoma: redraw:", cause);
    redrawAsked = true;
    send({ type: "redraw" });
  }

  function rebuild(previous, ops) {
    var out = "";
    var c = 0;
    for (var i = 0; i < ops.length; i++) {
      var op = ops[i];
      var pos = op.pos || 0;
      if (pos > c) {
        out += previous.slice(c, pos);
        c = pos;
      }
      if (op.op === -1) c = pos + (op.len || 0);
      else if (op.op === 1) out += op.text || "";
    }
    return out + previous.slice(c);
  }

  function applyDiff(msg) {
    if (html === null) return requestRedraw("no full html baseline for a string diff");
    if (domDirty) return requestRedraw("dom was patched before a string diff");
    var next = rebuild(html, msg.ops || []);
    if (msg.hash && fnv1a(next) !== msg.hash) return requestRedraw("string diff hash mismatch");
    html = next;
    redrawAsked = false;
    morph(next);
  }

  function fragment(text) {
    var t = document.createElement("template");
    t.innerHTML = text || "";
    return t.content;
  }

  function patchNode(path) {
    var node = findRoot();
    if (!node) throw new Error("quoma: no root");
    for (var i = 0; i < (path || []).length; i++) {
      var kids = listedChildren(node);
      var index = path[i];
      if (index < 0 || index >= kids.length) throw new Error("quoma: bad path");
      node = kids[index];
    }
    return node;
  }

  function patchAttr(node, name, value) {
    if (name === "value") node.value = value;
    else if (BOOLEAN_ATTRS[name]) node[name] = value === "true";
    else node.setAttribute(name, value);
  }

  function applyPatch(msg) {
    if (html === null) return requestRedraw("no full html baseline for a dom patch");
    var ops = msg.ops || [];
    try {
      for (var i = 0; i < ops.length; i++) {
        var op = ops[i];
        var node = patchNode(op.path);
        switch (op.op) {
          case "text": node.textContent = op.value || ""; break;
          case "attr": patchAttr(node, op.name, op.value || ""); break;
          case "rmattr":
            node.removeAttribute(op.name);
            // A checkbox the user clicked no longer follows its attribute.
            if (BOOLEAN_ATTRS[op.name]) node[op.name] = false;
            break;
          case "replace": node.replaceWith(fragment(op.html)); break;
          case "remove": node.remove(); break;
          case "append": node.appendChild(fragment(op.html)); break;
          default: throw new Error("quoma: bad op " + op.op);
        }
      }
    } catch (e) {
      return requestRedraw("dom patch failed: " + (e && e.message ? e.message : e));
    }
    domDirty = true;
    var root = findRoot();
    if (msg.hash && (!root || domHash(root) !== msg.hash)) return requestRedraw("dom hash mismatch");
    redrawAsked = false;
    fire("quoma:morph");
  }

  function onText(data) {
    var msg;
    try {
      msg = JSON.parse(data);
    } catch (e) {
      return;
    }
    if (!msg || typeof msg !== "object") return;
    if (msg.type === "html") {
      html = msg.html;
      domDirty = false;
      redrawAsked = false;
      morph(msg.html);
    } else if (msg.type === "diff") {
      applyDiff(msg);
    } else if (msg.type === "patch") {
      applyPatch(msg);
    }
  }

  function onBinary(data) {
    if (binaryHandler) return binaryHandler(data);
    if (binaryQueue.length >= MAX_BINARY_QUEUED) binaryQueue.shift();
    binaryQueue.push(data);
  }

  function connect() {
    var proto = location.protocol === "https:" ? "wss:" : "ws:";
    var socket = new WebSocket(proto + "//" + location.host + wsPath);
    socket.binaryType = "arraybuffer";
    ws = socket;
    socket.onopen = function () {
      retry = 0;
      var pending = queue;
      queue = [];
      for (var i = 0; i < pending.length; i++) socket.send(pending[i]);
      fire("quoma:open");
    };
    socket.onmessage = function (ev) {
      if (typeof ev.data === "string") onText(ev.data);
      else onBinary(ev.data);
    };
    socket.onclose = function () {
      if (ws === socket) ws = null;
      fire("quoma:close");
      retry = Math.min(retry + 1, 10);
      setTimeout(connect, 250 * retry);
    };
  }

  function isHidden(el) {
    if (el.hasAttribute("hidden")) return true;
    var style = window.getComputedStyle ? window.getComputedStyle(el) : null;
    return !!style && (style.display === "none" || style.visibility === "hidden");
  }

  function domPath(target) {
    var parts = [];
    for (var el = target; el && el.nodeType === 1; el = el.parentElement) {
      var part = el.tagName.toLowerCase();
      if (el.id) part += "#" + el.id;
      var marks = [];
      if (isHidden(el)) marks.push("hidden");
      var tag = el.tagName.toLowerCase();
      if (tag === "a") {
        var href = el.getAttribute("href");
        if (href && href.indexOf("javascript:") !== 0 && href.indexOf("mailto:") !== 0) {
          marks.push('href="' + href + '"');
        }
      } else if (tag === "img") {
        var src = el.getAttribute("src");
        if (src && src.indexOf("blob:") !== 0 && src.indexOf("data:") !== 0) {
          marks.push('src="' + src + '"');
        }
      }
      if (marks.length) part += "[" + marks.join(",") + "]";
      parts.unshift(part);
      if (el === document.body) break;
    }
    return parts.join(" > ");
  }

  function handlerId(type, target) {
    if (!target || target.nodeType !== 1) return null;
    var holder = jQuery(target).closest("[data-quoma-" + type + "]");
    if (!holder.length) return null;
    return holder.attr("data-quoma-" + type);
  }

  function forward(type, ev) {
    var target = ev.target;
    var handler = handlerId(type, target);
    if (handler === null || handler === undefined) return false;
    var msg = {
      type: type,
      id: target.id,
      path: domPath(target),
      name: target.name,
      data: target.getAttribute("data-quoma"),
      handler: handler
    };
    if (target.nodeType === 1) msg.value = target.value;
    if (type === "keydown" || type === "keyup") {
      msg.key = ev.key;
      msg.code = ev.code;
    } else if (type === "wheel") {
      msg.deltaX = ev.deltaX;
      msg.deltaY = ev.deltaY;
    } else if (type === "scroll" && target.nodeType === 1) {
      msg.scrollTop = target.scrollTop;
      msg.scrollLeft = target.scrollLeft;
    } else if (type === "click" || type === "dblclick" || type === "contextmenu") {
      msg.button = ev.button;
      msg.clientX = ev.clientX;
      msg.clientY = ev.clientY;
    }
    send(msg);
    return true;
  }

  function listen(type, capture, passive, special) {
    var last = 0;
    document.addEventListener(type, function (ev) {
      if (type === "scroll" || type === "wheel") {
        var now = Date.now();
        if (last && now - last < THROTTLE_MS) return;
        last = now;
      }
      if (forward(type, ev) && special) ev.preventDefault();
    }, { capture: capture, passive: passive });
  }

  listen("click", false, false, false);
  listen("dblclick", true, false, false);
  listen("contextmenu", true, false, true);
  listen("change", false, false, false);
  listen("input", false, false, false);
  listen("keydown", true, false, false);
  listen("keyup", true, false, false);
  listen("focusin", true, false, false);
  listen("focusout", true, false, false);
  listen("scroll", true, true, false);
  listen("wheel", true, true, false);
  listen("submit", false, false, true);

  window.quoma = {
    send: send,
    morph: morph,
    sendBinary: function (data) { sendRaw(data); },
    setBinaryHandler: function (fn) {
      binaryHandler = fn;
      var pending = binaryQueue;
      binaryQueue = [];
      for (var i = 0; i < pending.length; i++) fn(pending[i]);
    },
    clearBinaryHandler: function (fn) {
      if (!fn || fn === binaryHandler) binaryHandler = null;
    },
    isOpen: isOpen,
    // For tests: the structure hash of the live document.
    domHash: function () { var r = findRoot(); return r ? domHash(r) : ""; }
  };

  connect();
})();

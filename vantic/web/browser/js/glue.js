// The agent pages' browser glue: keeps the message list at its end while
// the user has not scrolled away, keeps typed text across server updates,
// empties a field when its "data-reset" changes, and redraws the clock.
(function () {
  var stick = true;
  var unsent = new WeakMap();   // field -> the text typed and not yet sent
  var resets = new WeakMap();   // element -> the last "data-reset" seen

  function textLike(el) {
    if (!el || !el.tagName) return false;
    if (el.tagName === "TEXTAREA") return true;
    if (el.tagName !== "INPUT") return false;
    var type = (el.getAttribute("type") || "text").toLowerCase();
    return ["text", "password", "url", "email", "search", "tel", "number"].indexOf(type) >= 0;
  }

  document.addEventListener("scroll", function (e) {
    var list = e.target;
    if (!list || list.id !== "msgs") return;
    stick = list.scrollHeight - list.scrollTop - list.clientHeight < 40;
  }, true);

  function remember(e) {
    if (textLike(e.target)) unsent.set(e.target, e.target.value);
  }
  document.addEventListener("input", remember, true);
  document.addEventListener("change", remember, true);

  function fields() {
    document.querySelectorAll("[data-reset]").forEach(function (el) {
      var value = el.getAttribute("data-reset");
      if (resets.has(el) && resets.get(el) === value) return;
      var first = !resets.has(el);
      resets.set(el, value);
      if (first || value === "0") return;
      if ("value" in el) el.value = "";
      unsent.delete(el);
    });
    document.querySelectorAll("textarea, input").forEach(function (el) {
      if (!textLike(el) || !unsent.has(el)) return;
      var text = unsent.get(el);
      if (el.value !== text) el.value = text;
    });
  }

  function clock() {
    var canvas = document.getElementById("clockmoji");
    if (!canvas) return;
    var chart = window.clockmojiChart;
    if (!chart || chart.canvas !== canvas) {
      if (chart) chart.destroy();
      window.clockmojiChart = null;
      if (window.clockmojiInit) window.clockmojiInit();
    }
    var rows;
    try {
      rows = JSON.parse(canvas.getAttribute("data-diff"));
    } catch (err) {
      return;
    }
    if (Array.isArray(rows) && rows.length && window.clockmojiUpdate) window.clockmojiUpdate(rows);
  }

  window.addEventListener("quoma:morph", function () {
    var list = document.getElementById("msgs");
    if (list && stick) list.scrollTop = list.scrollHeight;
    fields();
    clock();
  });
  fields();
  clock();
})();

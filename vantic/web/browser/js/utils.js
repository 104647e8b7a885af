// Colour helpers of the agent pages' charts.
(function () {
  function parse(colour) {
    var named = { red: [255, 0, 0], green: [0, 128, 0], blue: [0, 0, 255], black: [0, 0, 0],
      white: [255, 255, 255] };
    if (named[colour]) return named[colour];
    var hex = /^#([0-9a-f]{3}|[0-9a-f]{6})$/i.exec(colour);
    if (hex) {
      var h = hex[1].length === 3 ? hex[1].replace(/(.)/g, "$1$1") : hex[1];
      return [parseInt(h.slice(0, 2), 16), parseInt(h.slice(2, 4), 16), parseInt(h.slice(4, 6), 16)];
    }
    var rgb = /^rgba?\(\s*(\d+)\s*,\s*(\d+)\s*,\s*(\d+)/i.exec(colour);
    if (rgb) return [Number(rgb[1]), Number(rgb[2]), Number(rgb[3])];
    return [128, 128, 128];
  }
  window.ChartUtils = {
    // The colour with `opacity` of transparency (0.5: half transparent).
    transparentize: function (colour, opacity) {
      var alpha = opacity === undefined ? 0.5 : 1 - opacity;
      var c = parse(colour);
      return "rgba(" + c[0] + ", " + c[1] + ", " + c[2] + ", " + alpha + ")";
    },
    rgb: parse,
  };
})();

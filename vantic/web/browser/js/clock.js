// The clock chart of the agent page: a radar chart of the agent's recent
// state activity, one coloured area per row of the clock data.
(function () {
  var colours = ["#4dc9f6", "#f67019", "#acc236", "red"];
  var transparent = function (colour) {
    return window.ChartUtils ? window.ChartUtils.transparentize(colour, 0.5) : colour;
  };

  window.clockmojiInit = function () {
    var canvas = document.getElementById("clockmoji");
    if (!canvas || !window.Chart) return;
    var labels = [];
    for (var i = 0; i < 15; i++) labels.push(String(i));
    window.clockmojiChart = new Chart(canvas, {
      type: "radar",
      data: {
        labels: labels,
        datasets: colours.map(function (colour) {
          return {
            data: [],
            borderColor: colour,
            backgroundColor: transparent(colour),
            fill: true,
            borderWidth: 3,
            borderJoinStyle: "round",
            borderCapStyle: "round",
            tension: 0.4,
            pointRadius: 0,
          };
        }),
      },
      options: {
        responsive: true,
        maintainAspectRatio: false,
        animation: false,
        layout: { padding: 0 },
        plugins: { legend: { display: false }, tooltip: { enabled: false } },
        scales: {
          x: { display: false },
          y: { display: false, min: 0, max: 16 },
          r: {
            pointLabels: { display: false },
            ticks: { display: false },
            angleLines: { display: false },
            grid: { display: false },
          },
        },
      },
    });
  };

  window.clockmojiUpdate = function (rows) {
    var chart = window.clockmojiChart;
    if (!chart) return;
    var max = 0;
    chart.data.datasets.forEach(function (set, i) {
      set.data = (rows[i] || []).map(function (value) {
        var v = Number(value) + 2;
        if (v > max) max = v;
        return v;
      });
    });
    chart.options.scales.y.max = max;
    chart.update("none");
  };
})();

#include "termchart/chart.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <limits>

#include "base/text/utf8.h"

namespace termchart {
namespace chart_detail {

using grille::screen::Screen;
using grille::screen::Style;

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

// One cell of the plot: a character, or a value label's whole text (a
// label is one cell of the plot, written over as many columns as it has
// characters). Characters need no text of their own: the plot is built
// anew on every draw, so it stays free of allocations but for labels.
struct Cell {
  char32_t rune = U' ';
  Color color;
  int label = -1;  // 0 and above: the cell is this entry of Plot::labels
  bool Blank() const { return rune == U' ' && label < 0; }
};
// Lines of `width` cells, stored one after the other; plot[line][column].
struct Plot {
  Plot(size_t lines, size_t width) : width(width), cells(lines * width) {}
  Cell* operator[](size_t line) { return &cells[line * width]; }
  const Cell* operator[](size_t line) const { return &cells[line * width]; }
  size_t width;
  std::vector<Cell> cells;
  std::vector<std::string> labels;
};

std::string FormatFixed(int width, unsigned precision, double value) {
  int n = std::snprintf(nullptr, 0, "%*.*f", width, static_cast<int>(precision), value);
  if (n <= 0) return "";
  std::string out(static_cast<size_t>(n) + 1, '\0');
  std::snprintf(out.data(), out.size(), "%*.*f", width, static_cast<int>(precision), value);
  out.resize(static_cast<size_t>(n));
  return out;
}

// Round for the scaled values of a plot, which the layout bounds by
// kMaxScaledValue: their whole part fits an integer, so the halves are
// found without a library call (the drawing rounds every value).
inline double RoundScaled(double v) {
  auto whole = static_cast<int64_t>(v);  // toward zero
  double fraction = v - static_cast<double>(whole);
  if (fraction >= 0.5) ++whole;
  if (fraction <= -0.5) --whole;
  return static_cast<double>(whole);
}

// What the drawing needs once the series and the settings are known.
struct Layout {
  Config cfg;
  // The series as drawn: the caller's own, or the copies in `owned` where
  // they had to change (infinities, Width).
  std::vector<std::span<const double>> series;
  std::vector<std::vector<double>> owned;
  size_t length = 0;  // L: the longest series
  double minimum = 0, maximum = 0, interval = 0, ratio = 1;
  int intmin2 = 0, intmax2 = 0, rows = 0;
  unsigned precision = 2;
  int max_width = 0;

  int LineOf(double v) const { return rows - (static_cast<int>(RoundScaled(v * ratio)) - intmin2); }
};

// Steps 1 to 9: settings, series, range, rows and label precision. None
// when there is nothing to draw; an error when it cannot be drawn.
base::Result<std::optional<Layout>> MakeLayout(int& x, std::span<const std::vector<double>> input,
                                               std::span<const Option> options) {
  Layout l;
  for (const Option& option : options) option.Apply(l.cfg);
  Config& cfg = l.cfg;
  if (cfg.HideAxisY) {
    if (cfg.Width > 0) cfg.Width += 3;
    x -= 3;
  }
  if (cfg.HideAxisX) cfg.Height += 1;
  // Infinities are gaps like NaN (they have no line): a series that holds
  // one is copied with NaN in their place; the caller's series stay as
  // they are.
  l.owned.reserve(input.size());
  for (const std::vector<double>& s : input) {
    if (s.empty()) return ErrEmptySlice;
    l.length = std::max(l.length, s.size());
    if (std::none_of(s.begin(), s.end(), [](double v) { return std::isinf(v); })) {
      l.series.emplace_back(s);
      continue;
    }
    std::vector<double>& copy = l.owned.emplace_back(s);
    for (double& v : copy) {
      if (std::isinf(v)) v = kNaN;
    }
    l.series.emplace_back(copy);
  }
  if (cfg.Width > 0) {
    for (std::span<const double>& s : l.series) {
      std::vector<double> padded(s.begin(), s.end());
      padded.resize(l.length, kNaN);
      s = l.owned.emplace_back(TRY(InterpolateArray(padded, cfg.Width)));
    }
    l.length = static_cast<size_t>(cfg.Width);
  }
  double minimum = std::numeric_limits<double>::infinity();
  double maximum = -minimum;
  for (std::span<const double> s : l.series) {
    auto [lo, hi] = TRY(MinMax(s));
    minimum = std::min(minimum, lo);
    maximum = std::max(maximum, hi);
  }
  if (minimum > maximum) return std::optional<Layout>();  // no number at all
  if (cfg.LowerBound && *cfg.LowerBound < minimum) minimum = *cfg.LowerBound;
  if (cfg.UpperBound && *cfg.UpperBound > maximum) maximum = *cfg.UpperBound;
  l.minimum = minimum;
  l.maximum = maximum;
  l.interval = std::fabs(maximum - minimum);
  if (!std::isfinite(l.interval)) return ErrChartTooLarge;
  if (cfg.Height < 1) cfg.Height = CalculateHeight(l.interval);
  if (cfg.Offset < 1) cfg.Offset = 3;
  l.ratio = l.interval == 0 ? 1 : cfg.Height / l.interval;
  double min2 = Round(minimum * l.ratio);
  double max2 = Round(maximum * l.ratio);
  if (!(std::fabs(min2) <= kMaxScaledValue && std::fabs(max2) <= kMaxScaledValue)) {
    return ErrChartTooLarge;
  }
  l.intmin2 = static_cast<int>(min2);
  l.intmax2 = static_cast<int>(max2);
  l.rows = std::abs(l.intmax2 - l.intmin2);
  double cells = (static_cast<double>(l.rows) + 1) * (static_cast<double>(l.length) + cfg.Offset);
  if (cells > static_cast<double>(kMaxPlotCells)) return ErrChartTooLarge;
  // Label precision.
  l.precision = std::min(cfg.Precision, kMaxPrecision);
  double magnitude = std::max(std::fabs(maximum), std::fabs(minimum));
  double log_maximum = magnitude == 0 ? -1 : std::log10(magnitude);
  if (log_maximum < 0) {
    double grow = std::fabs(log_maximum);
    l.precision += std::floor(log_maximum) == log_maximum ? static_cast<unsigned>(grow) - 1
                                                          : static_cast<unsigned>(grow);
  } else if (log_maximum > 2) {
    l.precision = 0;
  }
  l.precision = std::min(l.precision, kMaxPrecision);
  // The labels' width; only labels, the caption and the legends use it.
  if (!cfg.HideAxisY || !cfg.Caption.empty() || !cfg.SeriesLegends.empty()) {
    l.max_width = static_cast<int>(std::max(FormatFixed(0, l.precision, maximum).size(),
                                            FormatFixed(0, l.precision, minimum).size()));
  }
  return std::optional<Layout>(std::move(l));
}

// Step 10: labels and the value axis. A label is one cell holding its
// whole text, written one character per column so that it ends just left
// of the axis; what does not fit left of column 0 is cut off its front.
void DrawAxis(const Layout& l, Plot& plot) {
  const Config& cfg = l.cfg;
  for (int y = l.intmin2; y <= l.intmax2; ++y) {
    int line = y - l.intmin2;
    double magnitude =
        l.rows == 0 ? y : l.maximum - static_cast<double>(line) * l.interval / l.rows;
    std::string label = FormatFixed(l.max_width + 1, l.precision, magnitude);
    int column = cfg.Offset - 1 - static_cast<int>(label.size());
    if (column < 0) {
      label.erase(0, static_cast<size_t>(-column));
      column = 0;
    }
    if (!label.empty()) {
      plot[line][column] = Cell{U' ', cfg.LabelColor, static_cast<int>(plot.labels.size())};
      plot.labels.push_back(std::move(label));
    }
    plot[line][cfg.Offset - 1] = Cell{U'┤', cfg.AxisColor};
  }
}

// A line character replaces whatever the cell held, its colour stays.
void SetRune(Cell& cell, char32_t rune) {
  cell.rune = rune;
  cell.label = -1;
}

// Step 11: one series.
// `lines` is scratch space, kept by the caller between series.
void DrawSeries(const Layout& l, std::span<const double> s, Color color, Plot& plot,
                std::vector<int>& lines) {
  const Config& cfg = l.cfg;
  if (!std::isnan(s[0]) && !cfg.HideAxisY) {
    plot[l.LineOf(s[0])][cfg.Offset - 1] = Cell{U'┼', cfg.AxisColor};
  }
  // The line of every value, worked out once; a number's line is within
  // 0..rows (the range holds every number), so -1 marks a NaN.
  constexpr int kGap = -1;
  lines.resize(s.size());
  for (size_t k = 0; k < s.size(); ++k) lines[k] = std::isnan(s[k]) ? kGap : l.LineOf(s[k]);
  const size_t width = plot.width;
  Cell* cells = plot.cells.data();
  auto at = [&](int line, size_t column) -> Cell& {
    return cells[static_cast<size_t>(line) * width + column];
  };
  for (size_t k = 0; k + 1 < s.size(); ++k) {
    size_t column = k + static_cast<size_t>(cfg.Offset);
    int y0 = lines[k];
    int y1 = lines[k + 1];
    if (y0 == y1) {  // a level stretch, or two gaps
      if (y0 == kGap) continue;
      Cell& cell = at(y0, column);
      SetRune(cell, U'─');
      cell.color = color;
      continue;
    }
    if (y0 == kGap) {
      at(y1, column) = Cell{U'╶', color};
      continue;
    }
    if (y1 == kGap) {
      at(y0, column) = Cell{U'╴', color};
      continue;
    }
    SetRune(at(y0, column), y1 > y0 ? U'╮' : U'╯');
    SetRune(at(y1, column), y1 > y0 ? U'╰' : U'╭');
    int top = std::min(y0, y1);
    int bottom = std::max(y0, y1);
    for (int y = top + 1; y < bottom; ++y) SetRune(at(y, column), U'│');
    for (int y = top; y <= bottom; ++y) at(y, column).color = color;
  }
}

std::u32string Runes(std::string_view text) {
  std::u32string out;
  while (!text.empty()) {
    base::DecodedRune r = base::DecodeRune(text);
    out.push_back(r.valid ? r.rune : base::kRuneError);
    text.remove_prefix(r.width == 0 ? 1 : r.width);
  }
  return out;
}

// Step 12: the plot's lines, each up to its last cell that is not blank.
void WritePlot(Screen& screen, int x, int y, const Layout& l, const Plot& plot) {
  int lines = l.rows + 1 - (l.cfg.HideAxisX ? 1 : 0);
  for (int i = 0; i < lines; ++i) {
    const Cell* line = plot[i];
    int last = 0;
    for (int j = static_cast<int>(plot.width) - 1; j > 0; --j) {
      if (!line[j].Blank()) {
        last = j;
        break;
      }
    }
    int covered = -1;  // a label's characters reach this cell
    for (int j = 0; j <= last; ++j) {
      const Cell& cell = line[j];
      if (j <= covered && cell.Blank()) continue;
      Style style = Style{}.Foreground(cell.color).Background(grille::screen::ColorDefault);
      if (cell.label < 0) {
        screen.SetContent(x + j, y + i, cell.rune, {}, style);
        covered = j;
        continue;
      }
      int column = j;
      for (char32_t r : Runes(plot.labels[cell.label]))
        screen.SetContent(x + column++, y + i, r, {}, style);
      covered = column - 1;
    }
  }
}

// Steps 13 and 14: caption and legends.
void WriteCaptionAndLegends(Screen& screen, int x, int y, const Layout& l) {
  const Config& cfg = l.cfg;
  int length = static_cast<int>(l.length);
  int start = x + cfg.Offset + l.max_width;
  if (!cfg.Caption.empty()) {
    std::u32string caption = Runes(cfg.Caption);
    int column = start;
    if (static_cast<int>(caption.size()) < length) {
      column += (length - static_cast<int>(caption.size())) / 2;
    }
    Style style = Style{}.Foreground(cfg.CaptionColor).Background(grille::screen::ColorDefault);
    for (char32_t r : caption) screen.SetContent(column++, y + l.rows + 1, r, {}, style);
  }
  if (cfg.SeriesLegends.empty()) return;
  int row = y + l.rows + (cfg.Caption.empty() ? 1 : 3);
  std::vector<std::u32string> legends;
  int total = 0;
  for (const std::string& legend : cfg.SeriesLegends) {
    legends.push_back(Runes(legend));
    total += static_cast<int>(legends.back().size()) + 2;
  }
  total += 3 * (static_cast<int>(legends.size()) - 1);
  int column = start + (total < length ? (length - total) / 2 : 0);
  for (size_t i = 0; i < legends.size(); ++i) {
    Color color = i < cfg.SeriesColors.size() ? cfg.SeriesColors[i] : Color{};
    screen.SetContent(column++, row, U'■', {},
                      Style{}.Foreground(color).Background(grille::screen::ColorDefault));
    screen.SetContent(column++, row, U' ', {}, Style{});
    for (char32_t r : legends[i]) screen.SetContent(column++, row, r, {}, Style{});
    if (i + 1 < legends.size()) {
      for (int b = 0; b < 3; ++b) screen.SetContent(column++, row, U' ', {}, Style{});
    }
  }
}

}  // namespace chart_detail

Option Height(int height) {
  return Option([height](Config& c) { c.Height = height > 0 ? height : 0; });
}
Option Precision(unsigned precision) {
  return Option([precision](Config& c) { c.Precision = precision; });
}
Option HideAxisY(bool hide) {
  return Option([hide](Config& c) { c.HideAxisY = hide; });
}
Option HideAxisX(bool hide) {
  return Option([hide](Config& c) { c.HideAxisX = hide; });
}
Option SeriesColors(std::vector<Color> colors) {
  return Option([colors = std::move(colors)](Config& c) { c.SeriesColors = colors; });
}

Option Width(int width) {
  return Option([width](Config& c) { c.Width = width; });
}
Option Offset(int offset) {
  return Option([offset](Config& c) { c.Offset = offset; });
}
Option LowerBound(double bound) {
  return Option([bound](Config& c) { c.LowerBound = bound; });
}
Option UpperBound(double bound) {
  return Option([bound](Config& c) { c.UpperBound = bound; });
}
Option Caption(std::string caption) {
  return Option([caption = std::move(caption)](Config& c) { c.Caption = caption; });
}
Option SeriesLegends(std::vector<std::string> legends) {
  return Option([legends = std::move(legends)](Config& c) { c.SeriesLegends = legends; });
}

double Round(double value) { return std::round(value); }

base::Result<std::pair<double, double>> MinMax(std::span<const double> series) {
  if (series.empty()) return ErrEmptySlice;
  double lo = std::numeric_limits<double>::infinity();
  double hi = -lo;
  for (double v : series) {
    if (std::isnan(v)) continue;
    lo = std::min(lo, v);
    hi = std::max(hi, v);
  }
  return std::pair{lo, hi};
}

int CalculateHeight(double interval) {
  if (!(interval > 0) || !std::isfinite(interval)) return 1;
  if (interval >= 1) {
    return static_cast<int>(std::min(interval, static_cast<double>(kMaxPlotCells)));
  }
  double e = std::pow(10, std::floor(std::log10(interval)));
  double s = interval / e;
  return static_cast<int>(s < 2 ? std::ceil(s) : std::floor(s));
}

base::Result<std::vector<double>> InterpolateArray(std::span<const double> series, int count) {
  if (series.empty()) return ErrEmptySlice;
  std::vector<double> out;
  out.reserve(static_cast<size_t>(std::max(count, 2)));
  out.push_back(series.front());
  double n = static_cast<double>(series.size());
  for (int k = 1; k < count - 1; ++k) {
    double p = k * (n - 1) / (count - 1);
    size_t lo = static_cast<size_t>(std::floor(p));
    size_t hi = static_cast<size_t>(std::ceil(p));
    out.push_back(series[lo] + (series[hi] - series[lo]) * (p - std::floor(p)));
  }
  out.push_back(series.back());
  return out;
}

base::Error PlotManyToScreen(grille::screen::Screen& screen, int x, int y,
                             std::span<const std::vector<double>> series,
                             std::initializer_list<Option> options) {
  return PlotManyToScreen(screen, x, y, series,
                          std::span<const Option>(options.begin(), options.size()));
}

base::Error PlotManyToScreen(grille::screen::Screen& screen, int x, int y,
                             std::span<const std::vector<double>> series,
                             std::span<const Option> options) {
  using namespace chart_detail;
  base::Result<std::optional<Layout>> made = MakeLayout(x, series, options);
  if (!made.ok()) return made.error();
  if (!*made) return {};
  const Layout& l = **made;
  Plot plot(static_cast<size_t>(l.rows) + 1, l.length + static_cast<size_t>(l.cfg.Offset));
  if (!l.cfg.HideAxisY) DrawAxis(l, plot);
  std::vector<int> lines;
  for (size_t i = 0; i < l.series.size(); ++i) {
    Color color = i < l.cfg.SeriesColors.size() ? l.cfg.SeriesColors[i] : Color{};
    DrawSeries(l, l.series[i], color, plot, lines);
  }
  WritePlot(screen, x, y, l, plot);
  WriteCaptionAndLegends(screen, x, y, l);
  return {};
}

}  // namespace termchart

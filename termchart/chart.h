#pragma once
// The terminal line chart: one or more series of numbers drawn as line
// charts of box-drawing characters straight into a terminal screen's cells,
// each series in its own colour, with an optional value axis, caption and
// legends. It keeps nothing between calls: the caller decides where and
// when to draw.
//
//   termchart::PlotManyToScreen(screen, x, y, {{0, 1, 2}, {2, 1, 0}},
//                               {termchart::Height(4), termchart::HideAxisY(true),
//                                termchart::SeriesColors({red, blue})});
//
// NaN is a gap in a series. The picture is laid out on a grid of cells in
// memory first (the plot: the axis and labels on the left, one column per
// value), then written cell by cell with the screen's SetContent.
#include <functional>
#include <initializer_list>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "base/errors/error.h"
#include "base/errors/result.h"
#include "grille/screen/color.h"
#include "grille/screen/screen.h"

namespace termchart {

using Color = grille::screen::Color;

inline const base::Error& ErrEmptySlice = base::Error::Sentinel("Empty slice");
inline const base::Error& ErrChartTooLarge = base::Error::Sentinel("chart too large");

// The plot may hold this many cells; a range or width that needs more is
// refused (values spread over a billion rows would otherwise be a billion
// plot lines).
inline constexpr size_t kMaxPlotCells = size_t{1} << 22;
// Scaled values beyond this magnitude cannot be placed on lines.
inline constexpr double kMaxScaledValue = 1e9;
// Label decimals; more say nothing a double holds.
inline constexpr unsigned kMaxPrecision = 64;

// The drawing settings; a fresh one holds the defaults.
struct Config {
  int Width = 0;   // above 0: every series is stretched or squeezed to this many values
  int Height = 0;  // rows of the value range; below 1: derived from the data
  std::optional<double> LowerBound;
  std::optional<double> UpperBound;
  int Offset = 3;  // columns left of the data; below 1 it becomes 3
  std::string Caption;
  unsigned Precision = 2;
  Color CaptionColor;
  Color AxisColor;
  Color LabelColor;
  std::vector<Color> SeriesColors;  // series n gets entry n, else the default colour
  std::vector<std::string> SeriesLegends;
  bool HideAxisY = false;
  bool HideAxisX = false;
};

// One setting.
class Option {
 public:
  explicit Option(std::function<void(Config&)> apply) : apply_(std::move(apply)) {}
  void Apply(Config& config) const { apply_(config); }

 private:
  std::function<void(Config&)> apply_;
};

// `Height` becomes `height` when it is above 0, else 0.
Option Height(int height);
Option Precision(unsigned precision);
Option HideAxisY(bool hide);
Option HideAxisX(bool hide);
Option SeriesColors(std::vector<Color> colors);
// The remaining fields, for callers that want them.
Option Width(int width);
Option Offset(int offset);
Option LowerBound(double bound);
Option UpperBound(double bound);
Option Caption(std::string caption);
Option SeriesLegends(std::vector<std::string> legends);

// Draws the series with their top left corner at column x, row y. Writes
// only through SetContent; never clears or shows the screen. An empty
// series fails with ErrEmptySlice and a range too large for the plot with
// ErrChartTooLarge, and nothing is drawn; series without any number (none,
// or only NaN) draw nothing and fail nothing. Infinite values are gaps.
base::Error PlotManyToScreen(grille::screen::Screen& screen, int x, int y,
                             std::span<const std::vector<double>> series,
                             std::initializer_list<Option> options = {});
base::Error PlotManyToScreen(grille::screen::Screen& screen, int x, int y,
                             std::span<const std::vector<double>> series,
                             std::span<const Option> options);

// ---- the arithmetic, for the plot and its tests ----

// Half away from zero (2.5 gives 3, -2.5 gives -3); NaN stays NaN.
double Round(double value);
// The smallest and the largest value, NaN ignored (+inf and -inf when there
// is no number); ErrEmptySlice for an empty series.
base::Result<std::pair<double, double>> MinMax(std::span<const double> series);
// The rows for a value interval: whole intervals of 1 and above, else the
// leading digit of the interval rounded up below 2 and down from 2 (0.15
// gives 2, 0.05 gives 5); 1 for an interval of 0.
int CalculateHeight(double interval);
// `count` values by linear interpolation over `series`, first and last
// kept (two values when count is 1); ErrEmptySlice for an empty series.
base::Result<std::vector<double>> InterpolateArray(std::span<const double> series, int count);

}  // namespace termchart

#pragma once
// The transition sampler's plan record, its frame-boundary planners, the
// shared easing curves and the planners it runs (opacity and ink here; grid
// motion and the structural planners plug in through the hooks at the end).
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "base/context/context.h"
#include "base/errors/error.h"
#include "vela/v2irizoz/diagram.h"
#include "vela/velaast/node.h"
#include "vela/velagraph/graph.h"

namespace vela::textmeasure {
class Ruler;
}  // namespace vela::textmeasure

namespace vela::velalib::internal {

// ---- Easing and shared operations ----

double GridPhase(double x, double start, double end);
double GridEase(double p);
// (scale, opacity) of a shape popping in at p.
std::pair<double, double> GridPop(double p);
double BoardGlide(double p);
double BoardStroke(double p);
double BoardCorner(double r, double c, double w);
// Rounded to the nearest integer, halves away from zero.
int64_t GridLerpInt(int64_t a, int64_t b, double t);
// Shapes by id; of two with one id the later wins.
std::unordered_map<std::string, const v2irizoz::Shape*> GridEdgeShapeMap(
    const v2irizoz::Diagram& d);
struct FloatPoint {
  double x = 0;
  double y = 0;
};
FloatPoint GridEdgeCenter(const v2irizoz::Shape& s);
bool SameSlot(const v2irizoz::Shape& a, const v2irizoz::Shape& b);
bool IntegralBoardText(const v2irizoz::Shape& s);

// ---- Opacity ----

struct OpacityRange {
  double start = 0;
  double end = 0;
};

struct StepOpacity {
  const v2irizoz::Diagram* from = nullptr;
  std::map<std::string, OpacityRange> shapes;
  std::map<std::string, OpacityRange> edges;

  // A copy of `base` with the fading opacities at x (linear).
  v2irizoz::Diagram Sample(const v2irizoz::Diagram& base, double x) const;
};

struct OpacityEdgeOrigin {
  const velaast::Edge* declaration = nullptr;  // identity of the source declaration
  std::string src;
  std::string dst;
  friend auto operator<=>(const OpacityEdgeOrigin&, const OpacityEdgeOrigin&) = default;
};

std::map<OpacityEdgeOrigin, std::string> OpacityEdgeIDs(const velagraph::Graph& g);
std::shared_ptr<StepOpacity> PlanStepOpacity(const v2irizoz::Diagram& previous,
                                             const v2irizoz::Diagram& board,
                                             const velagraph::Graph* previous_graph,
                                             const velagraph::Graph* graph);

// ---- Ink ----

struct LabelInk {
  std::string label;  // empty: no ink
  bool underline = false;
  std::string strike_from;
  std::vector<std::pair<double, double>> plain_ranges;

  void Apply(v2irizoz::Text& text, double x) const;
};

struct ShapeInk {
  LabelInk label;
  std::optional<v2irizoz::SketchFillTransition> fill;
};

struct BoardInk {
  std::map<std::string, ShapeInk> shapes;
  std::map<std::string, LabelInk> edges;

  void Apply(v2irizoz::Diagram& frame, double x) const;
};

// Plans the label inks of one board against the one before it; makes a
// ruler on first use.
class LabelInkPlanner {
 public:
  explicit LabelInkPlanner(const v2irizoz::Diagram& board);
  ~LabelInkPlanner();
  LabelInk Plan(const v2irizoz::Text& previous, const v2irizoz::Text& next);
  std::vector<std::pair<double, double>> PlainStrikeRanges(
      const std::vector<std::pair<size_t, size_t>>& ranges, const v2irizoz::Text& plain);

 private:
  const v2irizoz::Diagram& board_;
  std::unique_ptr<textmeasure::Ruler> ruler_;
  bool ruler_failed_ = false;
};

std::shared_ptr<BoardInk> PlanBoardInk(const v2irizoz::Diagram* previous,
                                       const v2irizoz::Diagram& board, bool sketch,
                                       bool fills_only);
std::optional<v2irizoz::SketchFillTransition> PlanSketchFill(const v2irizoz::Shape& previous,
                                                             const v2irizoz::Shape& next,
                                                             const v2irizoz::Shape* tween);
bool SameSketchFill(std::string_view a, std::string_view b);

// ---- Grid motion (the fields the frame boundaries read) ----

struct GridMotionDetail;  // items, connections, folds, hand-offs (grid_motion_internal.h)

struct GridMotion {
  bool has_enter = false;
  bool has_exit = false;
  bool moves = false;
  // Shape id -> 0 no band, 1 a band was inserted, 2 a band was removed.
  std::map<std::string, int, std::less<>> bands;
  int64_t handoff_pairs = 0;
  bool has_handoffs = false;
  std::shared_ptr<const GridMotionDetail> detail;

  struct Window {
    int64_t start = 0;
    int64_t end = 0;
  };
  struct PopWindows {
    int64_t exit_end = 0;
    int64_t enter_start = 0;
    int64_t enter_end = 0;
    std::vector<Window> windows;
  };
  PopWindows Windows(int64_t duration) const;
  std::vector<int64_t> SampleBoundaries(int64_t duration, int64_t samples) const;
};

// ---- Structural plans (Ostrel layouts) ----

struct BoardReveal;
struct BoardOutline;
struct BoardTransfer;
struct SequenceTrace;

// SQL tables that gain (or lose) rows at their end while nothing else on
// the board changes: they grow (or shrink) one row height at a time.
struct SQLRowChange {
  v2irizoz::Shape short_table;  // copies of the two boards' tables
  v2irizoz::Shape full_table;
  bool removing = false;  // the new board has the shorter table
};
struct SQLRowRevealPlan {
  std::map<size_t, SQLRowChange> tables;  // by index in both boards' shape lists

  void Apply(v2irizoz::Diagram& frame, double x) const;
};

// ---- The plan of one board ----

struct BoardTransitionPlan {
  v2irizoz::Diagram* board = nullptr;
  const v2irizoz::Diagram* empty_after = nullptr;
  std::shared_ptr<const GridMotion> motion;
  std::shared_ptr<const BoardInk> ink;
  std::shared_ptr<const StepOpacity> opacity;
  const v2irizoz::Diagram* from = nullptr;
  std::shared_ptr<const BoardReveal> reveal;
  std::shared_ptr<const BoardOutline> outline;
  std::shared_ptr<const BoardTransfer> transfer;
  std::shared_ptr<const SQLRowRevealPlan> sql_rows;
  std::shared_ptr<const SequenceTrace> sequence;
  std::vector<int64_t> bounds;
  int64_t cost = 0;

  bool HasStructure() const { return reveal || outline || transfer || sql_rows || sequence; }
  base::Error Sample(const base::Context& ctx, int64_t duration_ms);
};

// ---- Frame boundaries and budgets ----

std::vector<int64_t> InkBoundaries(const v2irizoz::Diagram& board, int64_t duration,
                                   int64_t samples);
base::Error FitBoardSamples(std::vector<BoardTransitionPlan>& plans, int64_t boards_left,
                            int64_t element_limit);

// ---- Sampler steps ----

// A frame copied from `base`: sub-boards, tweens and grid motion cleared.
v2irizoz::Diagram FrameCopy(const v2irizoz::Diagram& base);
bool SameBoardCanvas(const v2irizoz::Diagram& a, const v2irizoz::Diagram& b);
double BoardArrowReach(const v2irizoz::Connection& c);

std::pair<std::shared_ptr<const GridMotion>, int64_t> PlanGridStep(
    const v2irizoz::Diagram& previous, const v2irizoz::Diagram& board,
    const velagraph::Graph* previous_graph, const velagraph::Graph* graph);
BoardTransitionPlan PlanStructuralStep(const v2irizoz::Diagram& previous,
                                       const v2irizoz::Diagram& board,
                                       const velagraph::Graph* previous_graph,
                                       const velagraph::Graph* graph, bool sketch);
base::Error SamplePlannedTransitions(
    const base::Context& ctx, v2irizoz::Diagram& root, int64_t duration_ms, int64_t board_limit,
    bool sketch, bool fills_only,
    std::unordered_map<const v2irizoz::Diagram*, BoardTransitionPlan>& plans);

// ---- Planner hooks (planners.cpp) ----

std::shared_ptr<const GridMotion> NewGridMotion(const v2irizoz::Diagram& previous,
                                                const v2irizoz::Diagram& board,
                                                const velagraph::Graph* previous_graph,
                                                const velagraph::Graph* graph);
v2irizoz::Diagram SampleGridMotion(const GridMotion& motion, const v2irizoz::Diagram& base,
                                   int64_t t, int64_t duration);
std::shared_ptr<const SequenceTrace> PlanSequenceTrace(const v2irizoz::Diagram& previous,
                                                       const v2irizoz::Diagram& board,
                                                       const velagraph::Graph* previous_graph,
                                                       const velagraph::Graph* graph);
std::shared_ptr<const SQLRowRevealPlan> PlanSQLRowReveal(const v2irizoz::Diagram& previous,
                                                         const v2irizoz::Diagram& board);
std::shared_ptr<const BoardReveal> BuildBoardReveal(const v2irizoz::Diagram& previous,
                                                    const v2irizoz::Diagram& board,
                                                    const velagraph::Graph* graph, bool fills_only);
std::shared_ptr<const BoardReveal> OrdinaryLeaves(const BoardReveal* reveal,
                                                  const v2irizoz::Diagram& previous,
                                                  const v2irizoz::Diagram& board,
                                                  const velagraph::Graph* graph);
std::shared_ptr<const BoardReveal> PlanBoardDeparture(const v2irizoz::Diagram& previous,
                                                      const v2irizoz::Diagram& board,
                                                      const velagraph::Graph* previous_graph);
std::shared_ptr<const BoardTransfer> NewBoardTransfer(const v2irizoz::Diagram& previous,
                                                      const v2irizoz::Diagram& board,
                                                      const velagraph::Graph* previous_graph,
                                                      const velagraph::Graph* graph);
std::shared_ptr<const BoardOutline> PlanBoardOutline(const v2irizoz::Diagram& previous,
                                                     const v2irizoz::Diagram& board,
                                                     const velagraph::Graph* previous_graph,
                                                     const velagraph::Graph* graph);
bool RevealDeparting(const BoardReveal& reveal);
bool OutlineNeedsReveal(const BoardOutline& outline);
v2irizoz::Diagram SampleBoardTransfer(const BoardTransfer& transfer, const v2irizoz::Diagram& base,
                                      double x);
void ApplyBoardReveal(const BoardReveal& reveal, v2irizoz::Diagram& frame, double x);
void ApplyBoardOutline(const BoardOutline& outline, v2irizoz::Diagram& frame, double x);
void ApplySQLRowReveal(const SQLRowRevealPlan& rows, v2irizoz::Diagram& frame, double x);
void ApplySequenceTrace(const SequenceTrace& trace, v2irizoz::Diagram& frame, double x);

}  // namespace vela::velalib::internal

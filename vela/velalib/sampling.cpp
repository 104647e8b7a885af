// The transition sampler: plan every step pair, collect the plans in
// document order under the board and element limits, then make the frames.
#include <algorithm>
#include <cmath>

#include "base/format/format.h"
#include "vela/v2irizoz/connection.h"
#include "vela/v2irizoz/shape_geometry.h"
#include "vela/velalib/transitions.h"
#include "vela/velalib/transitions_internal.h"

namespace vela::velalib {

using internal::BoardTransitionPlan;
using PlanMap = std::unordered_map<const v2irizoz::Diagram*, BoardTransitionPlan>;

namespace sampling_detail {

bool HasShapes(const v2irizoz::Diagram& d) { return d.shapes && !d.shapes->empty(); }

bool IsGridRoot(const velagraph::Graph* g) {
  return g != nullptr && g->root != nullptr && g->root->IsGridDiagram();
}

// The board (or the nested board under it) walked with its graph; the
// graph may be absent where the two trees part.
struct Planner {
  const base::Context& ctx;
  bool sketch;
  bool ostrel;
  // Keyed by board address, so boards must stay where they are until the collector has looked them
  // up.
  PlanMap& plans;

  base::Error Board(v2irizoz::Diagram& board, const velagraph::Graph* graph, int depth);
  void Step(v2irizoz::Diagram& previous, const velagraph::Graph* previous_graph,
            v2irizoz::Diagram& board, const velagraph::Graph* graph);
};

// The member pointer picks layers, scenarios or steps. A null graph or an index past the end gives
// null, and the walk goes on without a graph for that branch.
const velagraph::Graph* Nested(const velagraph::Graph* g,
                               std::vector<velagraph::Graph*> velagraph::Graph::*list, size_t i) {
  if (g == nullptr) return nullptr;
  const std::vector<velagraph::Graph*>& boards = g->*list;
  return i < boards.size() ? boards[i] : nullptr;
}

// Plans the change from previous to board and files it under board. Grid motion is tried first,
// then the structural planners for Ostrel; an opacity fade may join either. Steps must be planned
// in order, because the plan stored for previous tells whether that board is an emptied one.
void Planner::Step(v2irizoz::Diagram& previous, const velagraph::Graph* previous_graph,
                   v2irizoz::Diagram& board, const velagraph::Graph* graph) {
  auto found = plans.find(&previous);
  bool previous_empty = found != plans.end() && found->second.empty_after != nullptr;
  bool empty_target = board.is_folder_only && !HasShapes(board) && board.layers.empty() &&
                      board.scenarios.empty() && board.steps.empty();
  auto [motion, cost] = internal::PlanGridStep(previous, board, previous_graph, graph);
  if (motion != nullptr) {
    // The collector does not show folder-only boards, so both ends of a motion lose the flag here.
    // The opacity test further down reads the changed flags too.
    previous.is_folder_only = false;
    board.is_folder_only = false;
    BoardTransitionPlan plan;
    plan.motion = std::move(motion);
    plan.cost = cost;
    plans[&board] = std::move(plan);
  } else if (ostrel && (!previous.is_folder_only || previous_empty) &&
             (!board.is_folder_only || empty_target)) {
    BoardTransitionPlan plan =
        internal::PlanStructuralStep(previous, board, previous_graph, graph, sketch);
    // An empty target qualifies when the old content departs in the reveal, or when previous was
    // itself empty on the same canvas. The second case carries the mark along a run of empty
    // steps.
    if (empty_target && ((plan.reveal != nullptr && internal::RevealDeparting(*plan.reveal)) ||
                         (previous_empty && internal::SameBoardCanvas(previous, board)))) {
      plan.empty_after = &previous;
    }
    if (plan.from != nullptr || plan.empty_after != nullptr) plans[&board] = std::move(plan);
  }
  if (!previous.is_folder_only && !board.is_folder_only) {
    auto it = plans.find(&board);
    if (it == plans.end() || it->second.sequence == nullptr) {
      if (auto opacity = internal::PlanStepOpacity(previous, board, previous_graph, graph)) {
        plans[&board].opacity = std::move(opacity);
      }
    }
  }
}

base::Error Planner::Board(v2irizoz::Diagram& board, const velagraph::Graph* graph, int depth) {
  if (base::Error err = ctx.Err()) return err;
  if (depth >= v2irizoz::kMaxHashBoardDepth) {
    return base::Errorf("boards nest deeper than %d levels", v2irizoz::kMaxHashBoardDepth);
  }
  // The first step changes from the board itself and each later one from the step before it: steps
  // A and B give the pairs board to A and A to B. These pairs are planned before any nested board
  // is entered.
  v2irizoz::Diagram* previous = &board;
  const velagraph::Graph* previous_graph = graph;
  for (size_t i = 0; i < board.steps.size(); ++i) {
    v2irizoz::Diagram& step = *board.steps[i];
    const velagraph::Graph* step_graph = Nested(graph, &velagraph::Graph::steps, i);
    Step(*previous, previous_graph, step, step_graph);
    previous = &step;
    previous_graph = step_graph;
  }
  for (size_t i = 0; i < board.layers.size(); ++i) {
    if (base::Error err =
            Board(*board.layers[i], Nested(graph, &velagraph::Graph::layers, i), depth + 1))
      return err;
  }
  for (size_t i = 0; i < board.scenarios.size(); ++i) {
    if (base::Error err =
            Board(*board.scenarios[i], Nested(graph, &velagraph::Graph::scenarios, i), depth + 1))
      return err;
  }
  for (size_t i = 0; i < board.steps.size(); ++i) {
    if (base::Error err =
            Board(*board.steps[i], Nested(graph, &velagraph::Graph::steps, i), depth + 1))
      return err;
  }
  return base::Error();
}

// The second pass: walks the boards in the order shown, checks each plan against the board that
// really came before, adds ink and gathers what is to be sampled.
struct Collector {
  const base::Context& ctx;
  int64_t duration;
  bool sketch;
  bool fills_only;
  PlanMap& plans;
  int64_t boards_left = 0;
  const v2irizoz::Diagram* previous = nullptr;
  std::vector<BoardTransitionPlan> list;

  base::Error Board(v2irizoz::Diagram& board, int depth);
};

base::Error Collector::Board(v2irizoz::Diagram& board, int depth) {
  if (base::Error err = ctx.Err()) return err;
  if (depth >= v2irizoz::kMaxHashBoardDepth) {
    return base::Errorf("boards nest deeper than %d levels", v2irizoz::kMaxHashBoardDepth);
  }
  int64_t frames = static_cast<int64_t>(board.tween_frames.size());
  // The board and its present tween frames count against the limit, even for a folder-only board.
  // With 10 left and three frames this leaves 6; if a plan replaces the frames they are given back
  // below, and 9 remain.
  boards_left -= 1 + frames;
  BoardTransitionPlan plan;
  if (auto it = plans.find(&board); it != plans.end()) plan = it->second;
  if (board.is_folder_only && plan.empty_after != nullptr && plan.empty_after == previous) {
    board.is_folder_only = false;
  }
  if (!board.is_folder_only) {
    // A plan made against a board other than the one shown just before
    // would start from the wrong picture.
    if (plan.from != nullptr && plan.from != previous) plan = BoardTransitionPlan{};
    if (plan.opacity != nullptr && plan.opacity->from != previous) plan.opacity = nullptr;
    plan.ink = internal::PlanBoardInk(previous, board, sketch, fills_only);
    if (plan.motion || plan.ink || plan.opacity || plan.from) {
      plan.board = &board;
      int64_t n;
      // A structural plan asks for 60 frames a second, rounded up: 500 ms gives 30999 / 1000 = 30.
      // Ink and opacity use TweenFrameCount, 13 for the same time. Motion on its own keeps the
      // number of tween frames the board has.
      if (plan.from != nullptr) {
        n = std::min<int64_t>((duration * 60 + 999) / 1000, kMaxTransitionFrames);
      } else if (plan.ink || plan.opacity) {
        n = TweenFrameCount(duration);
      } else {
        n = frames;
      }
      if (plan.motion != nullptr) {
        plan.bounds = plan.motion->SampleBoundaries(duration, n);
      } else {
        // The largest picture sets the cost, since the board or any of its tween frames may be the
        // base of a sample.
        int64_t cost = std::max(plan.cost, GridFrameElements(board));
        for (const v2irizoz::DiagramRef& frame : board.tween_frames) {
          cost = std::max(cost, GridFrameElements(*frame));
        }
        plan.cost = cost;
        plan.bounds = internal::InkBoundaries(board, duration, n);
      }
      list.push_back(std::move(plan));
      boards_left += frames;  // the compiler's frames are replaced
    }
    // Also reached without a plan: a board that is shown but not animated is still what the next
    // one follows.
    previous = &board;
  }
  for (const std::vector<v2irizoz::DiagramRef>* boards :
       {&board.layers, &board.scenarios, &board.steps}) {
    for (const v2irizoz::DiagramRef& nested : *boards)
      if (base::Error err = Board(*nested, depth + 1)) return err;
  }
  return base::Error();
}

// The compiler's tween frame on screen at t, or the board itself.
const v2irizoz::Diagram& OnScreen(const v2irizoz::Diagram& board, int64_t t) {
  const std::vector<v2irizoz::DiagramRef>& frames = board.tween_frames;
  if (frames.empty()) return board;
  size_t index;
  // Ends are exclusive: with two frames ending at 100 and 200, t = 99 shows frame 0, t = 100 frame
  // 1 and t = 200 the board.
  if (!board.tween_frame_ends_ms.empty()) {
    index = frames.size();
    for (size_t i = 0; i < board.tween_frame_ends_ms.size() && i < frames.size(); ++i) {
      if (board.tween_frame_ends_ms[i] > t) {
        index = i;
        break;
      }
    }
  } else {
    if (board.tween_duration_ms <= 0) return board;
    int64_t count = static_cast<int64_t>(frames.size());
    // Splits the duration evenly. With 3 frames over 100 ms, t = 32 gives 98 / 100 = 0 and t = 33
    // gives 101 / 100 = 1, so frames start at 0, 33 and 66. At t = 100 the result is 3, past the
    // last frame, and the board is shown.
    int64_t at = (count * (t + 1) - 1) / board.tween_duration_ms;
    if (at < 0 || at >= count) return board;
    index = static_cast<size_t>(at);
  }
  return index < frames.size() ? *frames[index] : board;
}

}  // namespace sampling_detail

// Two shapes, one of them with 3 columns, and one connection with 4 route points count as 2 + 3 +
// 1 + 4 = 10.
int64_t GridFrameElements(const v2irizoz::Diagram& board) {
  int64_t n = 0;
  if (board.shapes) {
    n += static_cast<int64_t>(board.shapes->size());
    for (const v2irizoz::Shape& s : *board.shapes) {
      if (s.columns) n += static_cast<int64_t>(s.columns->size());
    }
  }
  if (board.connections) {
    n += static_cast<int64_t>(board.connections->size());
    for (const v2irizoz::Connection& c : *board.connections) {
      n += static_cast<int64_t>(c.route.size());
    }
  }
  return n;
}

// One frame per 40 ms, rounded up: 100 ms gives 139 / 40 = 3, and 0 ms gives none.
int64_t TweenFrameCount(int64_t duration_ms) {
  return std::min<int64_t>((duration_ms + 39) / 40, kMaxTransitionFrames);
}

namespace internal {

// A frame is a single picture, so nested boards and playback data are dropped; otherwise each
// frame would carry the tree below its board.
v2irizoz::Diagram FrameCopy(const v2irizoz::Diagram& base) {
  v2irizoz::Diagram frame = base;
  frame.layers.clear();
  frame.scenarios.clear();
  frame.steps.clear();
  frame.tween_frames.clear();
  frame.tween_duration_ms = 0;
  frame.tween_frame_ends_ms.clear();
  frame.grid_motion = false;
  return frame;
}

// Root labels are blanked on copies, so boards that differ only in that label still match.
bool SameBoardCanvas(const v2irizoz::Diagram& a, const v2irizoz::Diagram& b) {
  v2irizoz::Shape root_a = a.root;
  v2irizoz::Shape root_b = b.root;
  root_a.label.clear();
  root_b.label.clear();
  if (!(root_a == root_b)) return false;
  if (a.legend.has_value() != b.legend.has_value()) return false;
  if (a.legend) {
    if (a.legend->label != b.legend->label || a.legend->shapes != b.legend->shapes) return false;
    const auto& ca = a.legend->connections;
    const auto& cb = b.legend->connections;
    if (ca.size() != cb.size()) return false;
    for (size_t i = 0; i < ca.size(); ++i) {
      std::string ja = MUST(base::EncodeJson(ca[i]));
      std::string jb = MUST(base::EncodeJson(cb[i]));
      if (ja != jb) return false;
    }
  }
  return a.font_family == b.font_family && a.mono_font_family == b.mono_font_family;
}

// The diagonal of the larger arrowhead: 3 by 4 at one end and 6 by 8 at the other give 10.
double BoardArrowReach(const v2irizoz::Connection& c) {
  double stroke = v2irizoz::RenderedStrokeWidth(c);
  auto [sw, sh] = v2irizoz::Dimensions(c.src_arrow, stroke);
  auto [dw, dh] = v2irizoz::Dimensions(c.dst_arrow, stroke);
  return std::max(std::hypot(sw, sh), std::hypot(dw, dh));
}

std::pair<std::shared_ptr<const GridMotion>, int64_t> PlanGridStep(
    const v2irizoz::Diagram& previous, const v2irizoz::Diagram& board,
    const velagraph::Graph* previous_graph, const velagraph::Graph* graph) {
  using sampling_detail::HasShapes;
  // A folder-only previous board takes part only when it has no shapes and its graph's root is a
  // grid, which makes it an empty grid to start from.
  if (previous.is_folder_only &&
      (HasShapes(previous) || !sampling_detail::IsGridRoot(previous_graph))) {
    return {nullptr, 0};
  }
  if (board.is_folder_only && HasShapes(board)) return {nullptr, 0};
  std::shared_ptr<const GridMotion> motion = NewGridMotion(previous, board, previous_graph, graph);
  if (motion == nullptr) return {nullptr, 0};
  // Computed before motion is moved out below. With 10 and 12 elements and two handoff pairs it is
  // 10 + 12 + 6 = 28.
  int64_t cost = GridFrameElements(previous) + GridFrameElements(board) + 3 * motion->handoff_pairs;
  return {std::move(motion), cost};
}

// Tries the cases in order: first content, then shrinking, then a continued layout. A board with
// tween frames of its own gets none of them. SQL rows are tried only without a sequence trace, and
// either one rules out the last two cases. A transfer excludes reveal and outline.
BoardTransitionPlan PlanStructuralStep(const v2irizoz::Diagram& previous,
                                       const v2irizoz::Diagram& board,
                                       const velagraph::Graph* previous_graph,
                                       const velagraph::Graph* graph, bool sketch) {
  using sampling_detail::HasShapes;
  BoardTransitionPlan plan;
  if (!sketch) plan.sequence = PlanSequenceTrace(previous, board, previous_graph, graph);
  bool no_tweens = board.tween_frames.empty();
  if (plan.sequence == nullptr && no_tweens) plan.sql_rows = PlanSQLRowReveal(previous, board);
  auto count = [](const auto& list) { return list ? list->size() : 0; };
  bool shrinking = count(previous.shapes) > count(board.shapes) ||
                   count(previous.connections) > count(board.connections);
  bool root_special = graph != nullptr && graph->root != nullptr &&
                      (graph->root->IsGridDiagram() || graph->root->IsSequenceDiagram());
  bool first_content = !HasShapes(previous) && HasShapes(board) && no_tweens && !root_special &&
                       SameBoardCanvas(previous, board);
  bool plain = plan.sql_rows == nullptr && plan.sequence == nullptr;
  if (first_content) {
    std::shared_ptr<const BoardReveal> reveal = BuildBoardReveal(previous, board, graph, false);
    plan.reveal = OrdinaryLeaves(reveal.get(), previous, board, graph);
  } else if (shrinking && no_tweens && plain) {
    plan.reveal = PlanBoardDeparture(previous, board, previous_graph);
  } else if (board.layout_continuity && no_tweens && plain) {
    plan.transfer = NewBoardTransfer(previous, board, previous_graph, graph);
    if (plan.transfer == nullptr) {
      plan.reveal = BuildBoardReveal(previous, board, graph, false);
      if (!sketch) plan.outline = PlanBoardOutline(previous, board, previous_graph, graph);
      // An outline that depends on a reveal is dropped when no reveal could be built.
      if (plan.outline != nullptr && OutlineNeedsReveal(*plan.outline) && plan.reveal == nullptr) {
        plan.outline = nullptr;
      }
    }
  }
  if (plan.HasStructure()) {
    // Kept by address and copied later as the frame at t = 0, so previous must outlive the plan.
    plan.from = &previous;
    plan.cost = GridFrameElements(previous) + GridFrameElements(board);
    return plan;
  }
  return BoardTransitionPlan{};
}

// There is one more bound than there are frames: frame i is drawn for the moment bounds[i] and
// stays until bounds[i + 1]. Bounds 0, 40, 80, 100 give frames at 0, 40 and 80 that end at 40, 80
// and 100.
base::Error BoardTransitionPlan::Sample(const base::Context& ctx, int64_t duration_ms) {
  std::vector<v2irizoz::DiagramRef> frames;
  size_t count = bounds.empty() ? 0 : bounds.size() - 1;
  frames.reserve(count);
  for (size_t i = 0; i < count; ++i) {
    if (base::Error err = ctx.Err()) return err;
    int64_t t = bounds[i];
    double x = static_cast<double>(t) / static_cast<double>(duration_ms);
    // Reads the tween frames that are about to be replaced, so the new list is stored only after
    // the loop. An early error therefore leaves this board as it was.
    const v2irizoz::Diagram* base = &sampling_detail::OnScreen(*board, t);
    if (from != nullptr && t == 0) {
      frames.push_back(std::make_shared<v2irizoz::Diagram>(FrameCopy(*from)));
      continue;
    }
    std::optional<v2irizoz::Diagram> faded;
    if (opacity != nullptr) {
      faded = opacity->Sample(*base, x);
      base = &*faded;
    }
    v2irizoz::Diagram frame;
    if (motion != nullptr) {
      frame = SampleGridMotion(*motion, *base, t, duration_ms);
    } else if (transfer != nullptr) {
      frame = SampleBoardTransfer(*transfer, *base, x);
    } else {
      // Departing content is on the previous board and not on the new one, so the frame is built
      // from the old picture.
      if (reveal != nullptr && RevealDeparting(*reveal)) base = from;
      frame = FrameCopy(*base);
      if (reveal != nullptr) ApplyBoardReveal(*reveal, frame, x);
      if (outline != nullptr) ApplyBoardOutline(*outline, frame, x);
      if (sql_rows != nullptr) ApplySQLRowReveal(*sql_rows, frame, x);
      if (sequence != nullptr) ApplySequenceTrace(*sequence, frame, x);
    }
    if (ink != nullptr) ink->Apply(frame, x);
    frames.push_back(std::make_shared<v2irizoz::Diagram>(std::move(frame)));
  }
  board->tween_frames = std::move(frames);
  board->tween_duration_ms = duration_ms;
  // Leaves out bounds[0], which is a start and not an end.
  board->tween_frame_ends_ms.assign(bounds.begin() + (bounds.empty() ? 0 : 1), bounds.end());
  if (motion != nullptr) board->grid_motion = true;
  if (from != nullptr) board->layout_continuity = true;
  return base::Error();
}

base::Error SamplePlannedTransitions(const base::Context& ctx, v2irizoz::Diagram& root,
                                     int64_t duration_ms, int64_t board_limit, bool sketch,
                                     bool fills_only, PlanMap& plans) {
  sampling_detail::Collector collector{ctx, duration_ms, sketch, fills_only, plans};
  collector.boards_left = board_limit;
  if (base::Error err = collector.Board(root, 0)) return err;
  std::vector<BoardTransitionPlan>& list = collector.list;
  if (list.empty()) return base::Error();
  // Each plan needs room for at least one frame: 5 boards left for 6 plans is an error. The tween
  // frames to be replaced have already been given back to boards_left.
  if (collector.boards_left < static_cast<int64_t>(list.size())) {
    return base::Errorf(
        "animation needs at least one sample per transition within the limit of %d total boards",
        board_limit);
  }
  if (base::Error err = FitBoardSamples(list, collector.boards_left, kMaxSampledElements))
    return err;
  for (BoardTransitionPlan& plan : list) {
    if (base::Error err = plan.Sample(ctx, duration_ms)) return err;
    plan = BoardTransitionPlan{};  // the frames are the board's now
  }
  return base::Error();
}

}  // namespace internal

// Both passes share one plan map: the planner fills it and the collector reads it. Planning can
// already clear folder flags, and sampling goes board by board, so root may have changed even when
// an error comes back.
base::Error SampleBoardTransitions(const base::Context& ctx, v2irizoz::Diagram& root,
                                   velagraph::Graph& root_graph, int64_t duration_ms,
                                   int64_t board_limit, bool sketch, bool ostrel) {
  PlanMap plans;
  sampling_detail::Planner planner{ctx, sketch, ostrel, plans};
  if (base::Error err = planner.Board(root, &root_graph, 0)) return err;
  return internal::SamplePlannedTransitions(ctx, root, duration_ms, board_limit, sketch, false,
                                            plans);
}

}  // namespace vela::velalib

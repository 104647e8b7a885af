#pragma once
// The Dagre layered layout engine (npm @dagrejs/dagre, bundled and run in
// base/js): one typed call per layout.
//
//   veladagrelayout::EngineInput in{.rank_dir = veladagrelayout::RankDir::kLeftRight, ...};
//   in.nodes.push_back({.id = "0", .parent = -1, .width = 100, .height = 40});
//   veladagrelayout::EngineOutput out;
//   TRY(veladagrelayout::RunEngine(ctx, in, out));
//
// The input is checked before the engine sees it: node ids non-empty and
// distinct, parents and edge ends within the node list, no parent cycles,
// no repeated (source, target, name) edge, every number finite. The engine
// runs in the calling thread's shared JavaScript engine (base::ThreadEngine,
// heap limit base::kThreadEngineHeapBytes), so any thread may call; a call
// stops at kEngineTimeLimit or when the context is done. What the engine
// answers is checked too: a box or point that is not a finite number is an
// error naming its node or edge.
#include <chrono>
#include <string>
#include <string_view>
#include <vector>

#include "base/context/context.h"
#include "base/errors/error.h"
#include "base/errors/result.h"

namespace vela::veladagrelayout {

// Far above what a graph within the layout guard takes (a second or so);
// this only ends a call that would not.
inline constexpr std::chrono::seconds kEngineTimeLimit{60};

enum class RankDir { kTopBottom, kBottomTop, kLeftRight, kRightLeft };

struct EngineNode {
  std::string id;
  int parent = -1;  // position in EngineInput::nodes; -1 for none
  double width = 0;
  double height = 0;
};

struct EngineEdge {
  int source = 0;  // positions in EngineInput::nodes
  int target = 0;
  std::string name;  // always given to the engine, also when empty
  double min_length = 1;
  double weight = 1;
  double label_width = 0;
  double label_height = 0;
  double label_offset = 10;
  std::string label_position = "c";  // "l", "c" or "r"
};

struct EngineInput {
  RankDir rank_dir = RankDir::kTopBottom;
  double rank_sep = 50;
  double edge_sep = 20;
  double node_sep = 50;
  double margin_x = 0;
  double margin_y = 0;
  std::vector<EngineNode> nodes;
  std::vector<EngineEdge> edges;
};

struct EnginePoint {
  double x = 0;
  double y = 0;
  bool operator==(const EnginePoint&) const = default;
};

struct EngineBox {
  double x = 0;  // centre
  double y = 0;
  double width = 0;
  double height = 0;
  bool operator==(const EngineBox&) const = default;
};

struct EngineOutput {
  std::vector<EngineBox> nodes;                 // in the order of the input nodes
  std::vector<std::vector<EnginePoint>> edges;  // source to target, per input edge
};

// Lays out `in`, filling `out` (its vectors are reused). On error `out` is
// left empty.
base::Result<void> RunEngine(const base::Context& ctx, const EngineInput& in, EngineOutput& out);

namespace internal {
// The input's checks alone (what RunEngine refuses before the engine runs).
base::Result<void> CheckEngineInput(const EngineInput& in);
// The JSON text the bundle's entry takes.
std::string EngineInputJson(const EngineInput& in);
// Reads the entry's answer for `in` into `out`.
base::Result<void> ReadEngineOutput(std::string_view reply, const EngineInput& in,
                                    EngineOutput& out);
// The embedded bundle (a script for base/js).
std::string_view DagreBundle();
}  // namespace internal

}  // namespace vela::veladagrelayout

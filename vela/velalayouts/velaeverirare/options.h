#pragma once
// The options of an ELK layout: what a caller passes to Layout, and what a
// board's "elk-" data keys change on top of it.
//
//   velaeverirare::ConfigurableOpts opts = velaeverirare::DefaultOptions();
//   TRY(opts.SetOption("elk-algorithm", "Stress"));     // "stress"
//   TRY(opts.SetOption("elk-edgeRouting", "polyline"));  // "POLYLINE"
//   auto effective = TRY(velaeverirare::GraphOptions(graph, &opts));
//
// Values are checked as they are read; a bad one is an error naming the
// key and the value, and leaves the record as it was.
#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "base/errors/result.h"

namespace vela::velagraph {
struct Graph;
}  // namespace vela::velagraph

namespace vela::velaeverirare {

// Options of the layered algorithm.
struct LayeredOptions {
  std::optional<double> node_node;  // "elk.spacing.nodeNode"
  std::optional<double> edge_node;  // "elk.spacing.edgeNode"
  std::optional<double> edge_edge;  // "elk.spacing.edgeEdge"
  std::string edge_routing;         // "ORTHOGONAL", "POLYLINE" or empty
  std::string wrapping_strategy;    // "OFF", "SINGLE_EDGE", "MULTI_EDGE" or empty
  bool force_node_model_order = false;
  bool feedback_edges = false;
  bool merge_edges = false;
  bool operator==(const LayeredOptions&) const = default;
};

// Options of the other algorithms.
struct AlgorithmOptions {
  std::string force_model;  // "FRUCHTERMAN_REINGOLD", "EADES" or empty
  std::optional<double> force_repulsion;
  std::optional<double> stress_desired_edge_length;
  std::string mrtree_search_order;  // "DFS", "BFS" or empty
  std::string mrtree_weighting;     // "MODEL_ORDER", "DESCENDANTS", "FAN" or empty
  std::optional<double> radial_radius;
  std::string radial_wedge_criteria;  // "NODE_SIZE", "LEAF_NUMBER" or empty
  std::string radial_compactor;       // "NONE", "RADIAL_COMPACTION", "WEDGE_COMPACTION" or empty
  bool operator==(const AlgorithmOptions&) const = default;
};

inline constexpr std::string_view kDefaultPadding = "[top=50,left=50,bottom=50,right=50]";

// The tunable options; empty and absent fields leave the engine's defaults.
struct ConfigurableOpts {
  LayeredOptions layered;
  AlgorithmOptions algorithm_options;
  std::string algorithm;  // lower case, "layered" by default
  int64_t node_spacing = 0;
  std::string padding;  // a padding text ("[top=…,left=…,bottom=…,right=…]")
  int64_t edge_node_spacing = 0;
  std::optional<int64_t> edge_edge_spacing;
  int64_t self_loop_spacing = 0;

  // Sets the option of an "elk-" key from its text. The record changes only
  // on success; the error is `key="value": reason`.
  base::Result<void> SetOption(std::string_view key, std::string_view value);
  bool operator==(const ConfigurableOpts&) const = default;
};

// "layered", 70, kDefaultPadding, 40, 50, 50.
const ConfigurableOpts& DefaultOptions();

// The graph option keys, in the order they are read.
inline constexpr std::array<std::string_view, 22> kGraphOptionKeys = {
    "elk-algorithm",
    "elk-forceModel",
    "elk-forceRepulsion",
    "elk-stressDesiredEdgeLength",
    "elk-mrtreeSearchOrder",
    "elk-mrtreeWeighting",
    "elk-radialRadius",
    "elk-radialWedgeCriteria",
    "elk-radialCompactor",
    "elk-nodeNode",
    "elk-edgeNode",
    "elk-edgeEdge",
    "elk-edgeRouting",
    "elk-wrappingStrategy",
    "elk-forceNodeModelOrder",
    "elk-feedbackEdges",
    "elk-mergeEdges",
    "elk-nodeNodeBetweenLayers",
    "elk-edgeNodeBetweenLayers",
    "elk-edgeEdgeBetweenLayers",
    "elk-nodeSelfLoop",
    "elk-padding",
};

// Texts longer than this (summed over a record's text options) are not
// remembered by GraphOptionsMemo.
inline constexpr size_t kMaxMemoTextBytes = 1024;

// The effective options of `graph`: `base` (DefaultOptions() when null)
// with the graph's "elk-" data keys applied, every value checked and the
// enumerations normalised.
base::Result<ConfigurableOpts> GraphOptions(const velagraph::Graph& graph,
                                            const ConfigurableOpts* base);

// GraphOptions with the last result kept: a graph without "elk-" keys laid
// out with the same base again gets the kept result without reading.
class GraphOptionsMemo {
 public:
  struct Effective {
    const ConfigurableOpts* options;  // the memo's own record or `fresh`
    uint64_t generation;              // the memo's generation on a hit, else 0
  };
  // `fresh` holds a freshly computed result; the answer points at it or at
  // the memo's record, valid until the next call.
  base::Result<Effective> Of(const velagraph::Graph& graph, const ConfigurableOpts* base,
                             ConfigurableOpts& fresh);
  uint64_t generation() const { return generation_; }
  bool valid() const { return valid_; }

 private:
  bool valid_ = false;
  ConfigurableOpts input_;
  ConfigurableOpts result_;
  uint64_t generation_ = 0;
};

// The four sides of a container's padding.
struct ShapePadding {
  double top = 0;
  double left = 0;
  double bottom = 0;
  double right = 0;
  // "[top=10,left=5,bottom=0,right=0]", numbers in their shortest form.
  std::string String() const;
  bool operator==(const ShapePadding&) const = default;
};

// Reads a padding text: "top", "left", "bottom" and "right" with
// non-negative numbers, separated by commas or semicolons, optionally in
// brackets; missing sides are 0.
base::Result<ShapePadding> ReadPadding(std::string_view text);

// The text forms of the last 8 paddings asked for, by exact bits.
class PaddingTexts {
 public:
  const std::string& Text(const ShapePadding& padding);
  int formatted() const { return formatted_; }  // misses so far

 private:
  struct Entry {
    std::array<uint64_t, 4> bits{};
    std::string text;
  };
  std::array<Entry, 8> entries_;
  int next_ = 0;
  int formatted_ = 0;
};

// "(a, b)".
std::string NodeSizeMinimum(int64_t a, int64_t b);

namespace internal {
// A number as the option readers take it, with their messages.
base::Result<double> ParseNumber(std::string_view text);
base::Result<bool> ParseFlag(std::string_view text);
// The algorithm name lower-cased, with the spore algorithms' last part in
// their own case.
std::string AlgorithmName(std::string_view text);
}  // namespace internal

}  // namespace vela::velaeverirare

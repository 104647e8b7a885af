/*
 * Turns an ElkGraph into one JSON text, hands it to the layout engine and copies the resulting
 * boxes and edge routes back into the same graph. Run drives it: the Append methods write the text
 * and, in the same walk, record nodes and edges in node_list_ and edge_list_; ReadBack later
 * matches results to those lists purely by position. Option records become key and value pairs,
 * then JSON text, and Prepared looks for an already encoded text before making one. Values that
 * JSON cannot hold only raise marshal_may_fail_ during the walk; CheckWritable then walks the
 * graph again to name the first of them.
 */
#include "vela/velalayouts/velaeverirare/request.h"

#include <bit>
#include <cmath>
#include <cstdlib>

#include "base/format/format.h"
#include "base/text/quote.h"
#include "base/text/utf8.h"

namespace vela::velaeverirare {
namespace request_detail {  // this file's helpers; a unity batch keeps them apart

// JSON strings must escape control characters, the quote and the backslash. The cast matters where
// char is signed: a UTF-8 byte such as 0xC3 would be negative there, pass the test against 0x20
// and be escaped as if it were a control character.
bool NeedsEscape(char ch) {
  auto c = static_cast<unsigned char>(ch);
  return c < 0x20 || c == '"' || c == '\\';
}

// Writes the text quoted and expects valid UTF-8, since bytes from 0x80 up are copied as they are.
// For a"b it appends the run a, then the escaped quote, then the run b.
void AppendJsonString(std::string& out, std::string_view text) {
  static constexpr char kHex[] = "0123456789abcdef";
  out += '"';
  // Runs without escapes (nearly every id and label) go in whole.
  while (!text.empty()) {
    size_t run = 0;
    while (run < text.size() && !NeedsEscape(text[run])) ++run;
    out.append(text.data(), run);
    text.remove_prefix(run);
    if (text.empty()) break;
    auto c = static_cast<unsigned char>(text.front());
    text.remove_prefix(1);
    switch (c) {
      case '"':
        out += "\\\"";
        break;
      case '\\':
        out += "\\\\";
        break;
      case '\n':
        out += "\\n";
        break;
      case '\r':
        out += "\\r";
        break;
      case '\t':
        out += "\\t";
        break;
      default:
        out += "\\u00";
        out += kHex[c >> 4];
        out += kHex[c & 15];
    }
  }
  out += '"';
}

// `text` as JsonText makes it, quoted; valid UTF-8 is not copied first.
void AppendJsonText(std::string& out, std::string_view text) {
  if (base::ValidUtf8(text)) {
    AppendJsonString(out, text);
  } else {
    AppendJsonString(out, JsonText(text));
  }
}

// A finite number, in the shortest form that reads back as the same double.
void AppendNumber(std::string& out, double v) { out += base::FormatFloat(v); }

void AppendKey(std::string& out, std::string_view key) {
  AppendJsonString(out, key);
  out += ':';
}

bool Finite(std::initializer_list<double> values) {
  for (double v : values) {
    if (!std::isfinite(v)) return false;
  }
  return true;
}

double FiniteOr(double v, double fallback) { return std::isfinite(v) ? v : fallback; }

// The one sentinel that every CheckWritable error wraps with %w, so callers can recognise this
// kind of failure whatever node, port or label the message names.
const base::Error& NotWritable() {
  static const base::Error& error =
      base::Error::Sentinel("the ELK graph cannot be written as JSON");
  return error;
}

// The optional floats of a record, for the writability check.
bool FloatsFinite(const ElkOpts& o) {
  const LayeredOptions& l = o.configurable.layered;
  const AlgorithmOptions& a = o.configurable.algorithm_options;
  // These six must stay the same fields that AppendOptionPairs passes to its number helper. A
  // field added there but not here would be left out of the JSON without CheckWritable reporting
  // an error.
  for (const std::optional<double>* v :
       {&l.node_node, &l.edge_node, &l.edge_edge, &a.force_repulsion, &a.stress_desired_edge_length,
        &a.radial_radius}) {
    if (v->has_value() && !std::isfinite(**v)) return false;
  }
  return true;
}

bool Matches(const ElkOpts& a, const ElkOpts& b) { return a == b; }

}  // namespace request_detail

// The index test comes first, so std::get below cannot meet another alternative. Doubles are
// compared by their bits: 0.0 and -0.0 differ, and a NaN equals itself when the bits match. Cached
// root texts are found through this comparison, so a text is reused only for exactly the same
// numbers.
bool OptionPair::operator==(const OptionPair& o) const {
  if (key != o.key || value.index() != o.value.index()) return false;
  if (const double* d = std::get_if<double>(&value)) {
    return std::bit_cast<uint64_t>(*d) == std::bit_cast<uint64_t>(std::get<double>(o.value));
  }
  return value == o.value;
}

std::string JsonText(std::string_view text) { return base::ToValidUtf8(text); }

// Appends the options as pairs in a fixed order, which is also their order in the JSON. It does
// not clear the vector, so callers pass an empty one. The result is false if a number was not
// finite; that pair is left out and the rest are still written.
bool AppendOptionPairs(std::vector<OptionPair>& pairs, const ElkOpts& o) {
  bool clean = true;
  // Empty texts are skipped, leaving the engine its own default, unless always is set. JsonText
  // runs here so that EncodePairs can write the string without checking its UTF-8 again.
  auto text = [&](std::string_view key, const std::string& value, bool always = false) {
    if (!value.empty() || always) pairs.push_back({key, JsonText(value)});
  };
  // Zero counts as unset unless always is set. The value becomes a double, which is exact for
  // magnitudes up to 2^53.
  auto integer = [&](std::string_view key, int64_t value, bool always = false) {
    if (value != 0 || always) pairs.push_back({key, double(value)});
  };
  // Only a true flag makes a pair, so false cannot be sent explicitly. EncodePairs depends on this
  // when it writes every bool as true.
  auto flag = [&](std::string_view key, bool value) {
    if (value) pairs.push_back({key, true});
  };
  auto number = [&](std::string_view key, const std::optional<double>& value) {
    if (!value.has_value()) return;
    if (!std::isfinite(*value)) {
      clean = false;
      return;
    }
    pairs.push_back({key, *value});
  };
  const ConfigurableOpts& c = o.configurable;
  const LayeredOptions& l = c.layered;
  const AlgorithmOptions& a = c.algorithm_options;
  text("elk.layered.nodePlacement.bk.fixedAlignment", o.fixed_alignment);
  integer("elk.layered.thoroughness", o.thoroughness);
  text("elk.direction", o.direction, true);
  text("elk.hierarchyHandling", o.hierarchy_handling);
  flag("elk.edgeLabels.inline", o.inline_edge_labels);
  // route_self_loops and route_cross_container_edges have no option of the
  // published engine: the adapter routes what it leaves (layout.cpp).
  text("elk.layered.considerModelOrder.strategy", o.consider_model_order);
  text("elk.layered.cycleBreaking.strategy", o.cycle_breaking_strategy);
  text("elk.layered.edgeRouting.selfLoopDistribution", o.self_loop_distribution);
  text("elk.layered.layering.layerConstraint", o.layer_constraint);
  text("elk.nodeSize.constraints", o.node_size_constraints);
  text("elk.contentAlignment", o.content_alignment);
  text("elk.nodeSize.minimum", o.node_size_minimum);
  text("elk.port.side", o.port_side);
  text("elk.portConstraints", o.port_constraints);
  number("elk.spacing.nodeNode", l.node_node);
  number("elk.spacing.edgeNode", l.edge_node);
  number("elk.spacing.edgeEdge", l.edge_edge);
  text("elk.edgeRouting", l.edge_routing);
  text("elk.layered.wrapping.strategy", l.wrapping_strategy);
  flag("elk.layered.crossingMinimization.forceNodeModelOrder", l.force_node_model_order);
  flag("elk.layered.feedbackEdges", l.feedback_edges);
  flag("elk.layered.mergeEdges", l.merge_edges);
  text("elk.force.model", a.force_model);
  number("elk.force.repulsion", a.force_repulsion);
  number("elk.stress.desiredEdgeLength", a.stress_desired_edge_length);
  text("elk.mrtree.searchOrder", a.mrtree_search_order);
  text("elk.mrtree.weighting", a.mrtree_weighting);
  number("elk.radial.radius", a.radial_radius);
  text("elk.radial.wedgeCriteria", a.radial_wedge_criteria);
  text("elk.radial.compactor", a.radial_compactor);
  text("elk.algorithm", c.algorithm);
  integer("spacing.nodeNodeBetweenLayers", c.node_spacing);
  text("elk.padding", c.padding);
  integer("spacing.edgeNodeBetweenLayers", c.edge_node_spacing);
  // An optional, unlike the spacings around it: an explicit 0 is written, and only an absent value
  // is left out. With node_spacing the number 0 itself means absent.
  if (c.edge_edge_spacing.has_value()) {
    pairs.push_back({"spacing.edgeEdgeBetweenLayers", double(*c.edge_edge_spacing)});
  }
  integer("elk.spacing.nodeSelfLoop", c.self_loop_spacing, true);
  return clean;
}

// Built on first use and shared by all requests. The position of a set is its identity:
// PreparedStaticSets encodes by the same index, and pointers into shared_ are resolved by it, so
// the order must agree with whoever picks sets by number.
const std::array<ElkOpts, kStaticSets>& StaticOptionSets() {
  static const std::array<ElkOpts, kStaticSets> sets = [] {
    std::array<ElkOpts, kStaticSets> s;
    s[0].self_loop_distribution = "EQUALLY";
    s[1].inline_edge_labels = true;
    s[2].port_side = "EAST";
    s[3].port_side = "WEST";
    s[4].port_side = "SOUTH";
    s[5].port_side = "NORTH";
    s[6].self_loop_distribution = "EQUALLY";
    s[6].port_constraints = "FIXED_POS";
    for (const ElkOpts& set : s) {
      std::vector<OptionPair> pairs;
      // Prepared compares a record with these sets only when fixed_alignment is empty and
      // thoroughness is 0. A static set that broke this could not be found by value, so the
      // process stops at once, as it does for a number that is not finite.
      if (!AppendOptionPairs(pairs, set) || !set.fixed_alignment.empty() || set.thoroughness != 0) {
        std::fprintf(stderr, "static ELK option set rejected\n");
        std::abort();
      }
    }
    return s;
  }();
  return sets;
}

namespace internal {

std::string EncodePairs(const std::vector<OptionPair>& pairs) {
  std::string out = "{";
  for (const OptionPair& pair : pairs) {
    // The text is one character long only while it holds just the opening brace, so the first pair
    // gets no comma. An empty list gives {}.
    if (out.size() > 1) out += ',';
    request_detail::AppendKey(out, pair.key);
    if (const std::string* s = std::get_if<std::string>(&pair.value)) {
      request_detail::AppendJsonString(out, *s);
    } else if (const double* d = std::get_if<double>(&pair.value)) {
      request_detail::AppendNumber(out, *d);
    } else {
      out += "true";
    }
  }
  out += '}';
  return out;
}

// The encoded static sets, made once.
const std::array<std::shared_ptr<const std::string>, kStaticSets>& PreparedStaticSets() {
  static const auto prepared = [] {
    std::array<std::shared_ptr<const std::string>, kStaticSets> p;
    for (int i = 0; i < kStaticSets; ++i) {
      std::vector<OptionPair> pairs;
      AppendOptionPairs(pairs, StaticOptionSets()[i]);
      p[i] = std::make_shared<const std::string>(EncodePairs(pairs));
    }
    return p;
  }();
  return prepared;
}

}  // namespace internal

// Each request holds its own copy of the static sets. Records that point into this copy are
// recognised by address in Prepared, so the copy must keep the values it was built with.
ElkEngineRequest::ElkEngineRequest() : shared_(StaticOptionSets()) {}
ElkEngineRequest::~ElkEngineRequest() = default;

// Returns the encoded options, or null for null options, in which case callers write no
// layoutOptions. The lookups run from cheap to costly: address in shared_, static sets by value,
// recent records, then for the root its own cache. Only after all of them miss is the record
// turned into pairs.
std::shared_ptr<const std::string> ElkEngineRequest::Prepared(const ElkOpts* opts, bool root) {
  if (opts == nullptr) return nullptr;
  const auto& prepared = internal::PreparedStaticSets();
  // The offset in shared_ is the index of the prepared text. No field is compared on this path and
  // no counter moves.
  if (opts >= shared_.data() && opts < shared_.data() + kStaticSets) {
    return prepared[opts - shared_.data()];
  }
  if (opts->fixed_alignment.empty() && opts->thoroughness == 0) {
    const auto& sets = StaticOptionSets();
    for (int i = 0; i < kStaticSets; ++i) {
      if (request_detail::Matches(*opts, sets[i])) {
        ++counters_.static_hits;
        return prepared[i];
      }
    }
  }
  // Searched from the newest entry, since neighbouring nodes and labels tend to repeat options.
  // The node_size_minimum test is a cheap filter ahead of the full comparison, as that text often
  // differs between nodes.
  for (auto it = recent_.rbegin(); it != recent_.rend(); ++it) {
    if (it->source.node_size_minimum == opts->node_size_minimum &&
        request_detail::Matches(it->source, *opts)) {
      ++counters_.recent_hits;
      return it->text;
    }
  }
  RootCache& cache = root_sets_;
  if (root) {
    // A matching key stands for the whole record, so nothing is compared field by field.
    // Generation 0 never matches here and falls through to the comparison below.
    if (root_key_.generation != 0 && cache.keyed != nullptr && cache.by_root == root_key_) {
      ++counters_.root_key_hits;
      return cache.keyed;
    }
    // Same options under another key: the cached text is kept and filed under the new key, so the
    // next call with that key can take the shorter path above.
    if (cache.keyed != nullptr && cache.key.has_value() && *cache.key == *opts) {
      cache.by_root = root_key_;
      ++counters_.root_key_hits;
      return cache.keyed;
    }
  }
  pairs_.clear();
  bool clean = AppendOptionPairs(pairs_, *opts);
  if (!clean) marshal_may_fail_ = true;
  // Only string values count towards the limit. A sum of exactly kMaxMemoTextBytes, 1024, is still
  // cached; at 1025 the root is encoded without entering the root cache.
  size_t text_bytes = 0;
  for (const OptionPair& pair : pairs_) {
    if (const std::string* s = std::get_if<std::string>(&pair.value)) text_bytes += s->size();
  }
  std::shared_ptr<const std::string> text;
  if (root && clean && text_bytes <= kMaxMemoTextBytes) {
    // Slots are matched by pairs rather than by record, so two records that differ only in fields
    // without a pair, such as route_self_loops, share one text. A null text marks a slot not used
    // yet.
    for (const Slot& slot : cache.slots) {
      if (slot.text != nullptr && slot.pairs == pairs_) {
        text = slot.text;
        ++counters_.root_slot_hits;
        break;
      }
    }
    if (text == nullptr) {
      text = std::make_shared<const std::string>(internal::EncodePairs(pairs_));
      // Slots are replaced in turn: next moves on by one and wraps to 0 after the last, so the
      // oldest filled slot is overwritten first.
      Slot& slot = cache.slots[cache.next];
      slot.pairs = pairs_;
      slot.text = text;
      cache.next = (cache.next + 1) % int(cache.slots.size());
      ++counters_.encoded_root;
    }
    cache.key = *opts;
    cache.keyed = text;
    cache.by_root = root_key_;
  } else {
    text = std::make_shared<const std::string>(internal::EncodePairs(pairs_));
    ++counters_.encoded_other;
  }
  // Holds at most four records, in order of insertion. After A, B, C and D, adding E drops A; a
  // hit does not move an entry, so a record in use can still age out.
  if (recent_.size() >= 4) recent_.erase(recent_.begin());
  recent_.push_back({*opts, text});
  return text;
}

// Writes a node and its subtree depth first, parent before children. Children of the graph have
// depth 1.
void ElkEngineRequest::AppendNode(const ElkNode& node, int depth) {
  using namespace request_detail;
  if (depth > kMaxNodeDepth) marshal_may_fail_ = true;
  if (!Finite({node.x, node.y, node.width, node.height})) marshal_may_fail_ = true;
  // The position in this list is the node's number: ReadBack pairs entry h with engine box h - 1.
  // The entry must therefore be added before the recursion and for each node written, or all later
  // boxes would land on the wrong nodes. The const_cast serves ReadBack, which writes through the
  // pointer; Run holds the graph as mutable.
  node_list_.push_back(const_cast<ElkNode*>(&node));
  std::string& out = json_;
  out += "{\"id\":";
  AppendJsonText(out, node.id);
  auto box = [&](double x, double y, double w, double h) {
    out += ",\"x\":";
    AppendNumber(out, FiniteOr(x, 0));
    out += ",\"y\":";
    AppendNumber(out, FiniteOr(y, 0));
    out += ",\"width\":";
    AppendNumber(out, FiniteOr(w, 0));
    out += ",\"height\":";
    AppendNumber(out, FiniteOr(h, 0));
  };
  box(node.x, node.y, node.width, node.height);
  if (auto prepared = Prepared(node.options, false)) {
    out += ",\"layoutOptions\":";
    out += *prepared;
  }
  // Ports and labels: each a boxed record with its name or text and options.
  auto boxed = [&](const char* list, const auto& items, const char* key, auto text_of) {
    // An empty list writes no member at all, while a list holding only null entries writes an
    // empty array.
    if (items.empty()) return;
    out += ",\"";
    out += list;
    out += "\":[";
    bool first = true;
    for (const auto* item : items) {
      // Null entries are skipped, so the comma depends on a flag and not on the index; otherwise a
      // null first entry would leave a leading comma.
      if (item == nullptr) continue;
      if (!Finite({item->x, item->y, item->width, item->height})) marshal_may_fail_ = true;
      if (!first) out += ',';
      first = false;
      out += "{\"";
      out += key;
      out += "\":";
      AppendJsonText(out, text_of(*item));
      box(item->x, item->y, item->width, item->height);
      if (auto prepared = Prepared(item->options, false)) {
        out += ",\"layoutOptions\":";
        out += *prepared;
      }
      out += '}';
    }
    out += ']';
  };
  boxed(
      "ports", node.ports, "id", [](const ElkPort& port) -> const auto& { return port.id; });
  boxed(
      "labels", node.labels, "text",
      [](const ElkLabel& label) -> const auto& { return label.text; });
  if (!node.children.empty()) {
    out += ",\"children\":[";
    bool first = true;
    for (const ElkNode* child : node.children) {
      if (child == nullptr) continue;
      if (!first) out += ',';
      first = false;
      AppendNode(*child, depth + 1);
    }
    out += ']';
  }
  out += '}';
}

// Writes one edge and records it, so that edge i of the engine's result belongs to edge_list_[i].
// Edges carry no options of their own here, only their labels do.
void ElkEngineRequest::AppendEdge(const ElkEdge& edge) {
  using namespace request_detail;
  edge_list_.push_back(const_cast<ElkEdge*>(&edge));
  std::string& out = json_;
  out += "{\"id\":";
  AppendJsonText(out, edge.id);
  // Both members are written even when empty. The ids go through the same UTF-8 conversion as node
  // and port ids, so a reference with invalid bytes still matches the id it names.
  for (const auto& [key, ids] : {std::pair{"sources", &edge.sources}, {"targets", &edge.targets}}) {
    out += ",\"";
    out += key;
    out += "\":[";
    for (size_t i = 0; i < ids->size(); ++i) {
      if (i > 0) out += ',';
      AppendJsonText(out, (*ids)[i]);
    }
    out += ']';
  }
  if (!edge.labels.empty()) {
    out += ",\"labels\":[";
    bool first = true;
    for (const ElkLabel* label : edge.labels) {
      if (label == nullptr) continue;
      if (!Finite({label->x, label->y, label->width, label->height})) marshal_may_fail_ = true;
      if (!first) out += ',';
      first = false;
      out += "{\"text\":";
      AppendJsonText(out, label->text);
      out += ",\"x\":";
      AppendNumber(out, FiniteOr(label->x, 0));
      out += ",\"y\":";
      AppendNumber(out, FiniteOr(label->y, 0));
      out += ",\"width\":";
      AppendNumber(out, FiniteOr(label->width, 0));
      out += ",\"height\":";
      AppendNumber(out, FiniteOr(label->height, 0));
      if (auto prepared = Prepared(label->options, false)) {
        out += ",\"layoutOptions\":";
        out += *prepared;
      }
      out += '}';
    }
    out += ']';
  }
  out += '}';
}

// Repeats the walk to find the first value that raised marshal_may_fail_: graph options, then
// nodes depth first, then edge labels. Each condition that raises the flag needs its counterpart
// here. If the walk finds nothing, Run goes on and sends the text.
base::Result<void> ElkEngineRequest::CheckWritable(const ElkGraph& graph) const {
  using namespace request_detail;
  // The walk the JSON text took, with what it left out named.
  struct Walk {
    const ElkEngineRequest* self;
    base::Result<void> Opts(const ElkOpts* o) const {
      if (o != nullptr && !FloatsFinite(*o)) {
        return base::Errorf("%w: an option is not a finite number", NotWritable());
      }
      return {};
    }
    base::Result<void> Node(const ElkNode& node, int depth) const {
      // Tested before the children are visited, so this walk stops one level below the limit.
      if (depth > kMaxNodeDepth) {
        return base::Errorf("%w: nodes nest deeper than %d", NotWritable(), kMaxNodeDepth);
      }
      if (!Finite({node.x, node.y, node.width, node.height})) {
        return base::Errorf("%w: node %s has a box that is not finite", NotWritable(),
                            base::Quote(node.id));
      }
      TRY(Opts(node.options));
      for (const ElkPort* port : node.ports) {
        if (port == nullptr) continue;
        if (!Finite({port->x, port->y, port->width, port->height})) {
          return base::Errorf("%w: port %s has a box that is not finite", NotWritable(),
                              base::Quote(port->id));
        }
        TRY(Opts(port->options));
      }
      for (const ElkLabel* label : node.labels) {
        if (label == nullptr) continue;
        if (!Finite({label->x, label->y, label->width, label->height})) {
          return base::Errorf("%w: a label of node %s is not finite", NotWritable(),
                              base::Quote(node.id));
        }
        TRY(Opts(label->options));
      }
      for (const ElkNode* child : node.children) {
        if (child != nullptr) TRY(Node(*child, depth + 1));
      }
      return {};
    }
  };
  Walk walk{this};
  TRY(walk.Opts(graph.options));
  for (const ElkNode* child : graph.children) {
    if (child != nullptr) TRY(walk.Node(*child, 1));
  }
  for (const ElkEdge* edge : graph.edges) {
    if (edge == nullptr) continue;
    for (const ElkLabel* label : edge->labels) {
      if (label == nullptr) continue;
      if (!Finite({label->x, label->y, label->width, label->height})) {
        return base::Errorf("%w: a label of edge %s is not finite", NotWritable(),
                            base::Quote(edge->id));
      }
      TRY(walk.Opts(label->options));
    }
  }
  return {};
}

// Expects the lists and result_ from the same Run, since results are matched only by index.
void ElkEngineRequest::ReadBack(ElkGraph& graph) {
  (void)graph;
  // Entry 0 is the null placeholder for the root, so h starts at 1. With three nodes the list has
  // four entries and h = 3 reads box 2. The second bound stops the loop if the engine returned
  // fewer boxes; a coordinate that is not finite leaves the node's old value.
  for (size_t h = 1; h < node_list_.size() && h - 1 < result_.nodes.size(); ++h) {
    ElkNode& node = *node_list_[h];
    const EngineBox& box = result_.nodes[h - 1];
    if (std::isfinite(box.x)) node.x = box.x;
    if (std::isfinite(box.y)) node.y = box.y;
    if (std::isfinite(box.width)) node.width = box.width;
    if (std::isfinite(box.height)) node.height = box.height;
  }
  // Route points have no earlier value to keep, so a coordinate that is not finite becomes 0.
  auto point = [](double x, double y) {
    return ElkPoint{std::isfinite(x) ? x : 0, std::isfinite(y) ? y : 0};
  };
  container_refs_.clear();
  for (size_t i = 0; i < edge_list_.size(); ++i) {
    ElkEdge& edge = *edge_list_[i];
    // Cleared before looking for a result, so an edge the engine did not answer for ends without
    // sections instead of keeping an old route.
    edge.sections.clear();
    int ref = -1;
    if (i < result_.edges.size()) {
      const EngineEdge& got = result_.edges[i];
      edge.sections.reserve(got.sections.size());
      for (const EngineSection& s : got.sections) {
        ElkEdgeSection& section = edge.sections.emplace_back();
        section.start = point(s.start_x, s.start_y);
        section.end = point(s.end_x, s.end_y);
        section.bends.reserve(s.bends.size() / 2);
        // Bends come flat as x, y, x, y. The test on b + 1 drops an unpaired last value: five
        // numbers give two points.
        for (size_t b = 0; b + 1 < s.bends.size(); b += 2) {
          section.bends.push_back(point(s.bends[b], s.bends[b + 1]));
        }
      }
      // The container uses the numbering of node_list_: 0 is the root, higher numbers are nodes.
      // Any other number leaves edge.container alone and records -1.
      if (got.container == 0) {
        edge.container = root_id_;
        ref = 0;
      } else if (got.container > 0 && size_t(got.container) < node_list_.size()) {
        const std::string& id = node_list_[got.container]->id;
        std::string passed = JsonText(id);
        // The engine saw the id only in its valid UTF-8 form. If that form differs from the node's
        // id, the edge gets the converted text and the reference falls back to 0 rather than the
        // node's index.
        if (passed == id) {
          edge.container = id;
          ref = got.container;
        } else {
          edge.container = passed;
          ref = 0;
        }
      }
    }
    // Added for each edge, with or without a result, so container_refs_[i] stays in step with
    // edge_list_[i].
    container_refs_.push_back(ref);
  }
}

// Lays out the graph in place. Every error return comes before ReadBack, so a failed or cancelled
// run leaves the graph's boxes and routes as they were. The node and edge pointers recorded here
// stay until the next Run or Release.
base::Result<void> ElkEngineRequest::Run(const base::Context& ctx, ElkGraph& graph) {
  marshal_may_fail_ = false;
  node_list_.clear();
  edge_list_.clear();
  json_.clear();
  root_id_ = JsonText(graph.id);
  // Takes number 0 for the root, which is an ElkGraph and not an ElkNode. This keeps node numbers
  // in step with the container numbers that ReadBack receives.
  node_list_.push_back(nullptr);
  json_ += "{\"id\":";
  request_detail::AppendJsonString(json_, root_id_);
  if (auto prepared = Prepared(graph.options, true)) {
    json_ += ",\"layoutOptions\":";
    json_ += *prepared;
  }
  if (!graph.children.empty()) {
    json_ += ",\"children\":[";
    bool first = true;
    for (const ElkNode* child : graph.children) {
      if (child == nullptr) continue;
      if (!first) json_ += ',';
      first = false;
      AppendNode(*child, 1);
    }
    json_ += ']';
  }
  if (!graph.edges.empty()) {
    json_ += ",\"edges\":[";
    bool first = true;
    for (const ElkEdge* edge : graph.edges) {
      if (edge == nullptr) continue;
      if (!first) json_ += ',';
      first = false;
      AppendEdge(*edge);
    }
    json_ += ']';
  }
  json_ += '}';
  // Emptied before the checks, so a run that stops early does not leave the previous graph's
  // result behind.
  result_.nodes.clear();
  result_.edges.clear();
  if (marshal_may_fail_) TRY(CheckWritable(graph));
  if (base::Error err = ctx.Err()) return err;
  base::Result<void> run = RunEngine(ctx, json_, result_);
  if (!run.ok()) {
    // A cancelled context often shows up as an engine failure. Asking it first lets the caller see
    // the cancellation instead of a layout error.
    if (base::Error err = ctx.Err()) return err;
    return base::Errorf("native ELK layout failed: %w", run.error());
  }
  if (base::Error err = ctx.Err()) return err;
  ReadBack(graph);
  return {};
}

// Drops the pointers into the caller's graph and the recent records. The root cache is kept on
// purpose of reuse: the next Run can still find its root text there by comparing options. Clearing
// keeps vector capacity, which RetainedBytes counts.
void ElkEngineRequest::Release() {
  node_list_.clear();
  edge_list_.clear();
  recent_.clear();
  pairs_.clear();
  root_id_.clear();
  root_key_ = RootOptionsKey{};
}

// An estimate based on capacity, not size, because cleared buffers still hold their memory.
// Strings inside the pairs and the texts of recent records are not added.
size_t ElkEngineRequest::RetainedBytes() const {
  size_t bytes = recent_.capacity() * sizeof(Recent) + node_list_.capacity() * sizeof(ElkNode*) +
                 edge_list_.capacity() * sizeof(ElkEdge*) + pairs_.capacity() * sizeof(OptionPair) +
                 container_refs_.capacity() * sizeof(int) + json_.capacity() +
                 result_.nodes.capacity() * sizeof(EngineBox) +
                 result_.edges.capacity() * sizeof(EngineEdge);
  // The last result stays for last_result(), with every edge's sections.
  for (const EngineEdge& edge : result_.edges) {
    bytes += edge.sections.capacity() * sizeof(EngineSection);
    for (const EngineSection& section : edge.sections) {
      bytes += section.bends.capacity() * sizeof(double);
    }
  }
  for (const Slot& slot : root_sets_.slots) {
    bytes += slot.pairs.capacity() * sizeof(OptionPair) + (slot.text ? slot.text->capacity() : 0);
  }
  return bytes;
}

// The request belongs to the caller. Passing the same one again lets its buffers and root cache
// serve the next layout.
base::Result<void> RunElk(const base::Context& ctx, ElkGraph& graph, ElkEngineRequest& request) {
  base::Result<void> run = request.Run(ctx, graph);
  return run;
}

}  // namespace vela::velaeverirare

/*
 * Sends an ELK JSON graph to a script function in the calling thread's JavaScript engine and turns
 * the JSON text that comes back into node boxes and edge sections. RunEngine fetches the engine,
 * makes the call under a time limit and hands the reply to ReadEngineReply, which checks the shape
 * of each value before using it. Replies of the wrong shape give errors built on one shared
 * sentinel, while an error text inside the reply is passed on unchanged.
 */
#include "vela/velalayouts/velaeverirare/engine.h"

#include <cmath>
#include <limits>
#include <nlohmann/json.hpp>

#include "base/format/format.h"
#include "base/js/js_engine.h"

namespace vela::velaeverirare {
namespace engine_detail {  // this file's helpers; a unity batch keeps them apart

// The name of the function the bundle defines (js/bundle_entry.js).
constexpr std::string_view kLayoutFunction = "velaElkLayout";

// A number of the answer; null (NaN or an infinity in the engine) is NaN.
bool ReadNumber(const nlohmann::json& value, double& out) {
  if (value.is_null()) {
    out = std::numeric_limits<double>::quiet_NaN();
    return true;
  }
  if (!value.is_number()) return false;
  out = value.get<double>();
  return true;
}

base::Result<base::JsEngine*> ThreadElk() {
  return base::ThreadEngine("elk", [](base::JsEngine& engine) -> base::Result<void> {
    TRY(engine.Evaluate(internal::ElkBundle(), "elk_bundle.js"));
    return {};
  });
}

// The static reference is set on the first call, so later calls return the same error object; the
// node and edge messages wrap it and add an index.
const base::Error& BadReply() {
  static const base::Error& error = base::Error::Sentinel("the ELK engine answered no layout");
  return error;
}

}  // namespace engine_detail

namespace internal {

base::Result<void> ReadEngineReply(std::string_view reply, EngineResult& out) {
  using engine_detail::ReadNumber;
  out.nodes.clear();
  out.edges.clear();
  // With exceptions turned off, broken text parses to a discarded value, which is no object and so
  // fails the next check.
  nlohmann::json parsed = nlohmann::json::parse(reply, nullptr, false);
  if (!parsed.is_object()) return engine_detail::BadReply();
  // Looked up before the lists, so an engine failure keeps its own text even when the reply has no
  // nodes or edges.
  if (auto error = parsed.find("error"); error != parsed.end()) {
    if (error->is_string()) return base::Error::New(error->get<std::string>());
    return base::Error::New("the ELK engine failed");
  }
  auto nodes = parsed.find("nodes");
  auto edges = parsed.find("edges");
  if (nodes == parsed.end() || !nodes->is_array() || edges == parsed.end() || !edges->is_array()) {
    return engine_detail::BadReply();
  }
  out.nodes.resize(nodes->size());
  for (size_t i = 0; i < nodes->size(); ++i) {
    const nlohmann::json& node = (*nodes)[i];
    EngineBox& box = out.nodes[i];
    if (!node.is_array() || node.size() != 4 || !ReadNumber(node[0], box.x) ||
        !ReadNumber(node[1], box.y) || !ReadNumber(node[2], box.width) ||
        !ReadNumber(node[3], box.height)) {
      return base::Errorf("%w: node %d", engine_detail::BadReply(), i);
    }
  }
  out.edges.resize(edges->size());
  for (size_t i = 0; i < edges->size(); ++i) {
    const nlohmann::json& edge = (*edges)[i];
    EngineEdge& into = out.edges[i];
    if (!edge.is_array() || edge.size() != 2 || !edge[0].is_number_integer() ||
        !edge[1].is_array()) {
      return base::Errorf("%w: edge %d", engine_detail::BadReply(), i);
    }
    int64_t container = edge[0].get<int64_t>();
    // The upper bound is inclusive because i stands for nodes[i - 1]: with 3 nodes, 0 to 3 are
    // kept and 4 becomes -1. The range is tested in 64 bits, before narrowing to int.
    into.container = container >= 0 && container <= int64_t(out.nodes.size()) ? int(container) : -1;
    into.sections.resize(edge[1].size());
    for (size_t s = 0; s < edge[1].size(); ++s) {
      const nlohmann::json& section = edge[1][s];
      EngineSection& sec = into.sections[s];
      // Bends are flat x, y pairs, so 4 numbers make two bends, none is valid and 3 are refused.
      if (!section.is_array() || section.size() != 5 || !ReadNumber(section[0], sec.start_x) ||
          !ReadNumber(section[1], sec.start_y) || !ReadNumber(section[2], sec.end_x) ||
          !ReadNumber(section[3], sec.end_y) || !section[4].is_array() ||
          section[4].size() % 2 != 0) {
        return base::Errorf("%w: edge %d", engine_detail::BadReply(), i);
      }
      sec.bends.resize(section[4].size());
      for (size_t b = 0; b < section[4].size(); ++b) {
        if (!ReadNumber(section[4][b], sec.bends[b])) {
          return base::Errorf("%w: edge %d", engine_detail::BadReply(), i);
        }
      }
    }
  }
  return {};
}

base::Result<base::JsEngine::Collections> EngineCollections() {
  base::JsEngine* engine = TRY(engine_detail::ThreadElk());
  return engine->CollectionCounts();
}

}  // namespace internal

base::Result<void> RunEngine(const base::Context& ctx, std::string_view graph, EngineResult& out) {
  out.nodes.clear();
  out.edges.clear();
  base::JsEngine* engine = TRY(engine_detail::ThreadElk());
  auto [call_ctx, cancel] = base::WithTimeout(ctx, kEngineTimeLimit);
  std::string reply = TRY(engine->CallWithString(call_ctx, engine_detail::kLayoutFunction, graph));
  // Held instead of returned at once, because a failure midway leaves resized, partly filled
  // vectors that must be emptied first.
  base::Result<void> read = internal::ReadEngineReply(reply, out);
  if (!read.ok()) {
    out.nodes.clear();
    out.edges.clear();
  }
  return read;
}

}  // namespace vela::velaeverirare

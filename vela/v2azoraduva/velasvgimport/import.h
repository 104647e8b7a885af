#pragma once
// The SVG importer: a strict subset of SVG turned into a scene node tree
// under limits that the caller supplies. It fetches nothing and runs nothing;
// every refusal names the (redacted) source and, for reading errors, a byte
// offset. The scene builder also uses the path-data parser directly.
//
//   velasvgimport::Limits limits{.max_bytes = 1 << 20, .max_depth = 64, ...};
//   velasvgimport::Result r = TRY(velasvgimport::ImportNodeWithOptions(
//       base::Background(), "icons/a.svg", document, std::nullopt, limits));
//   // place r.root with r.viewport_transform inside r.width x r.height
//
// An import runs entirely on the caller's thread and shares nothing mutable.
#include <cstdint>
#include <map>
#include <optional>
#include <string_view>
#include <vector>

#include "base/context/context.h"
#include "base/errors/result.h"
#include "vela/v2azoraduva/velaodara/scene.h"

namespace vela::velasvgimport {

// The caller's bounds of one import. Every field but
// max_decoded_raster_bytes must be positive; max_decoded_raster_bytes may be
// 0, which makes max_bytes bound the decoded raster bytes too.
struct Limits {
  int64_t max_bytes = 0;  // document, style text, one text, one path, rasters
  int64_t max_decoded_raster_bytes = 0;
  int64_t max_depth = 0;                // element nesting
  int64_t max_elements = 0;             // start tags read; scene nodes emitted
  int64_t max_attributes = 0;           // attributes in the whole document
  int64_t max_attribute_bytes = 0;      // attribute bytes; one transform list
  int64_t max_path_commands = 0;        // parsed and emitted path commands
  int64_t max_transform_functions = 0;  // transform functions parsed
  int64_t max_use_depth = 0;            // nested use expansion; clip chains
  int64_t max_resources = 0;            // ids declared, rasters, use instances
};

// The work one successful import did.
struct Metrics {
  int64_t source_bytes = 0;  // without the byte-order mark
  int64_t parsed_elements = 0;
  int64_t parsed_attributes = 0;
  int64_t parsed_attribute_bytes = 0;
  int64_t parsed_path_commands = 0;
  int64_t parsed_transform_funcs = 0;
  int64_t declared_resources = 0;
  int64_t expanded_use_instances = 0;
  int64_t emitted_elements = 0;
  int64_t emitted_path_commands = 0;
  int64_t embedded_raster_assets = 0;
  int64_t embedded_raster_bytes = 0;
  int64_t decoded_raster_bytes = 0;
};

struct Result {
  velaodara::NodePtr root;  // never null on success
  velaodara::Box view_box;
  double width = 0, height = 0;
  velaodara::AspectRatio aspect;
  velaodara::Matrix viewport_transform = velaodara::Identity();
  std::map<velaodara::AssetID, velaodara::Asset> assets;
  Metrics metrics;

  Result() = default;
  Result(const Result&) = default;
  Result(Result&&) = default;
  Result& operator=(const Result&) = default;
  Result& operator=(Result&&) = default;
  // Releases the tree with ReleaseTree: a document may nest as deep as the
  // caller's MaxDepth allows.
  ~Result();
};

// Releases the nodes of a tree that nothing else holds, with an explicit
// stack: destroying a deep tree through its owners would recurse once per
// level. Nodes shared with another owner are left to it.
void ReleaseTree(velaodara::NodePtr root);

// Imports `document` (the raw file, optionally with a UTF-8 byte-order
// mark). `source` names the document in messages only; `current_color` is
// what currentColor paints resolve to (opaque black when absent). A
// cancelled context yields the context's own error.
base::Result<Result> ImportNodeWithOptions(const base::Context& ctx, std::string_view source,
                                           std::string_view document,
                                           std::optional<velaodara::Color> current_color,
                                           const Limits& limits);

// Only the strict reading step of an import (the same checks, limits and
// messages), without compiling or drawing; for measuring the reader.
base::Result<Metrics> ReadDocument(const base::Context& ctx, std::string_view source,
                                   std::string_view document, const Limits& limits);

// The printable form of a source locator: no query, fragment or user
// information, opaque URLs reduced to their scheme.
std::string RedactImportSource(std::string_view source);

struct ParsedPath {
  velaodara::PathCommands commands;  // absolute coordinates
  int64_t count = 0;                 // commands charged; can exceed commands.size()
};

// SVG path data into absolute scene path commands, refusing data longer than
// max_bytes and more than max_commands command groups. Messages read
// "velasvgimport: <source> path byte <offset>: <message>".
base::Result<ParsedPath> ParsePathWithCount(const base::Context& ctx, std::string_view source,
                                            std::string_view data, int64_t max_bytes,
                                            int64_t max_commands);

struct ParsedTransform {
  velaodara::Matrix matrix = velaodara::Identity();
  int64_t count = 0;  // transform functions read
};

// An SVG transform list into one matrix (the first function applies last, as
// SVG requires). Messages read
// "velasvgimport: <source> transform byte <offset>: <message>".
base::Result<ParsedTransform> ParseTransformWithCount(const base::Context& ctx,
                                                      std::string_view source,
                                                      std::string_view data, int64_t max_bytes,
                                                      int64_t max_functions);

}  // namespace vela::velasvgimport

#pragma once
// Restyling a rendered machine diagram for the transition under the
// debugger's cursor: states take the active or inactive look, error, Start
// and Ready states their fills, dimmed, hidden and selected states and
// relations their opacity, visibility and colours. Only attributes change;
// no element is added, removed or moved, and every managed attribute is set
// afresh (or removed) on each call, so the document shows the latest
// filters only.
//
//   std::unique_ptr<pugi::xml_document> doc = TRY(ParseDiagram(svg_text));
//   Filters filters{.MachId = "m1", .Index = index, .Active = S{"Start"}};
//   TRY(UpdateCache(ctx, dir + "/mach.svg", *doc, filters));
//
// The diagram is the SVG that the Vela pipeline writes for a machine
// diagram: a state is a group of class `state` holding its shape group and,
// right after it, a label text holding the state's name; a relation is a
// group with the classes M_<machine id>, F_<from state>, T_<to state> and
// one of req, add, rem, rem2 (rel-zoom when zoomed). Names reach the
// document's queries only as values: a name that no element carries, or one
// that cannot be a class name, is skipped, and no name can select anything
// but its own labels and relations.
//
// Not thread-safe: one document is restyled or read by one task at a time.
#include <array>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/context/context.h"
#include "base/errors/result.h"
#include "morvex/pkg/machine/state_list.h"
#include "morvex/tools/visualizer/vela_diagram.h"

namespace pugi {
class xml_document;
}  // namespace pugi

namespace morvex::tools::visualizer {

// The restyle's own colours; the others are the machine diagrams'
// (vela_diagram.h).
inline constexpr std::string_view kColorError = "red";
inline constexpr std::string_view kColorSelected = "limegreen";

// A diagram larger than this is refused by ParseDiagram.
inline constexpr size_t kMaxDiagramBytes = 256u << 20;

// What a restyle shows. A list is absent or present; a present list counts
// even when empty.
struct Filters {
  std::string MachId;
  machine::S Index;  // every state, in schema order
  std::optional<machine::S> Active;
  std::optional<machine::S> Highlighted;
  std::optional<machine::S> Visible;
  std::optional<machine::S> Selected;
  // (from state, to state, kind): kind "add", "remove" or "require".
  std::optional<std::vector<std::array<std::string, 3>>> HighlightedRels;

  // True when Active, Highlighted, Visible, Selected and HighlightedRels are
  // all absent.
  bool Empty() const;
};

// Parses an SVG text into the document that UpdateCache restyles.
base::Result<std::unique_ptr<pugi::xml_document>> ParseDiagram(std::string_view svg);
// The whole document as markup.
std::string SerializeDiagram(const pugi::xml_document& doc);

// Restyles `doc` in place for `filters` and writes it to `path` (0644).
// A cancelled context returns no error and writes nothing; otherwise the
// write's error.
base::Result<void> UpdateCache(const base::Context& ctx, const std::string& path,
                               pugi::xml_document& doc, const Filters& filters);
// UpdateCache without the file: restyles only; false when the context ended
// first (the document may be partly restyled).
bool Restyle(const base::Context& ctx, pugi::xml_document& doc, const Filters& filters);

}  // namespace morvex::tools::visualizer

/*
 * Rewrites presentation attributes on a parsed SVG so that its states and relations show a given
 * set of filters. ParseDiagram makes the document, Restyle indexes the state labels once, restyles
 * each name of filters.Index through that index and then handles the relation groups, and
 * UpdateCache does the same and writes the serialized result to a path. The node handles gathered
 * on the way point into the document and stay valid because attributes change while elements stay
 * in place. Lookups go by label text and by the classes of state and relation groups, which are
 * not rewritten, so one document can be restyled repeatedly.
 */
#include "morvex/tools/visualizer/restyle.h"

#include <algorithm>
#include <pugixml.hpp>
#include <unordered_map>

#include "base/file/atomic_write.h"
#include "base/format/format.h"
#include "morvex/pkg/states/state_sets.h"
#include "morvex/tools/visualizer/selector.h"

namespace morvex::tools::visualizer {
namespace restyle_detail {

using Nodes = std::vector<pugi::xml_node>;

constexpr std::string_view kLabelStyle = "text-anchor: middle; font-size: 30px;";
constexpr std::string_view kZoomLabelStyle = "text-anchor: middle; font-size: 50px;";
constexpr std::string_view kZoomShapeStyle = "stroke-width:10;";

bool Contains(const machine::S& names, std::string_view name) {
  return std::find(names.begin(), names.end(), name) != names.end();
}
// An absent list contains nothing, so without Active each state is drawn inactive. Where absence
// must mean "no restriction" instead, as for Highlighted and Visible, the caller tests the
// optional first.
bool Contains(const std::optional<machine::S>& names, std::string_view name) {
  return names && Contains(*names, name);
}

void SetAttr(const Nodes& nodes, const char* name, std::string_view value) {
  // pugixml takes a C string, and a string_view need not end in a NUL, so the value is copied once
  // for the whole node list.
  std::string text(value);
  for (pugi::xml_node node : nodes) {
    if (node.type() != pugi::node_element) continue;
    pugi::xml_attribute attribute = node.attribute(name);
    if (!attribute) attribute = node.append_attribute(name);
    attribute.set_value(text.c_str());
  }
}

void RemoveAttr(const Nodes& nodes, const char* name) {
  for (pugi::xml_node node : nodes) node.remove_attribute(name);
}

// Steps over text and comment nodes, because whitespace between elements is kept as nodes by
// ParseDiagram. Returns a null node when no element comes before.
pugi::xml_node PreviousElement(pugi::xml_node node) {
  for (node = node.previous_sibling(); node; node = node.previous_sibling()) {
    if (node.type() == pugi::node_element) return node;
  }
  return node;
}

bool HasClass(const pugi::xml_node& node, std::string_view name) {
  return HasClassToken(node.attribute("class").value(), name);
}

// g.M_<id>.F_<from>.T_<to>.<kind>, with every name a value.
SelectorChain RelationChain(const Filters& filters, std::string_view from, std::string_view to,
                            std::string_view kind) {
  return SelectorChain{
      {SelectorCompound::Classes("g", {"M_" + filters.MachId, "F_" + std::string(from),
                                       "T_" + std::string(to), std::string(kind)})},
      {}};
}

// g.M_<id>.<side><name>
SelectorChain EndChain(const Filters& filters, std::string_view side, std::string_view name) {
  // `side` is "F_" or "T_". The result is a single compound, which RestyleRelations extends with a
  // path child.
  return SelectorChain{{SelectorCompound::Classes(
                           "g", {"M_" + filters.MachId, std::string(side) + std::string(name)})},
                       {}};
}

const Selector& AllRelations() {
  // Allocated once and never freed, so the selector stays usable during program exit, whatever the
  // order in which statics are destroyed.
  static const Selector* relations =
      new Selector(MUST(Selector::Parse("g.add, g.rem, g.rem2, g.req")));
  return *relations;
}

struct Colour {
  Selector selector;
  std::string_view stroke;  // empty: unchanged
  std::string_view style;
};

// The order of rows matters, since each writes the whole style. A path in a g.rem group that also
// has rel-zoom first gets width 2 and then width 10, and keeps the remove colour because the zoom
// row has no stroke.
const std::vector<Colour>& Colours() {
  static const auto* colours = new std::vector<Colour>{
      {MUST(Selector::Parse("g.rem2 > path")), kColorRemove, "stroke-width: 4"},
      {MUST(Selector::Parse("g.rem > path")), kColorRemove, "stroke-width: 2"},
      {MUST(Selector::Parse("g.req > path")), kColorRequire, "stroke-width: 2"},
      {MUST(Selector::Parse("g.add > path")), kColorAdd, "stroke-width: 2"},
      {MUST(Selector::Parse("g.rel-zoom > path")), "", "stroke-width: 10"}};
  return *colours;
}

// The state labels of the document by their whole text: texts right below
// a state group, right after its shape group, in document order. One query
// (g.state > text) serves every state of the index, where a query per
// state would read the whole document once per state. The state-group test
// keeps relation labels ("add", "remove") and machine labels from passing
// for a state of the same name.
using LabelIndex = std::unordered_map<std::string, Nodes>;

LabelIndex IndexLabels(const pugi::xml_document& doc) {
  static const Selector* labels = new Selector(MUST(Selector::Parse("g.state > text")));
  LabelIndex index;
  for (const pugi::xml_node& label : labels->Select(doc)) {
    pugi::xml_node shape = PreviousElement(label);
    // Labels without a shape group before them are left out, so RestyleState can use
    // PreviousElement on an indexed label without a null check.
    if (!shape || std::string_view(shape.name()) != "g") continue;
    // The key is the exact text, whitespace included: "Started" is not found under "Start". Labels
    // with equal text share one entry.
    index[NodeText(label)].push_back(label);
  }
  return index;
}

// Applies the complete look of one state to each label filed under its name. Attributes are
// written even when their value is empty, because that is what clears the look left by the
// previous call.
void RestyleState(const LabelIndex& index, const Filters& filters, const std::string& name) {
  // Classify.
  bool active = Contains(filters.Active, name);
  bool ready = name == states::BasicStates.Ready;
  bool start = name == states::BasicStates.Start;
  // Error states are recognised by name alone: "Exception", or a prefix such as in "ErrNetwork".
  bool error = name == "Exception" || name.starts_with("Err");
  bool selected = Contains(filters.Selected, name);

  // Find the labels, their shape groups and those groups' children.
  auto found = index.find(name);
  // A name in the index list that the diagram does not show is skipped without an error.
  if (found == index.end()) return;
  const Nodes& labels = found->second;
  Nodes shapes, children, groups;
  for (const pugi::xml_node& label : labels) {
    pugi::xml_node shape = PreviousElement(label);
    shapes.push_back(shape);
    for (pugi::xml_node child : shape.children()) {
      if (child.type() == pugi::node_element) children.push_back(child);
    }
    pugi::xml_node group = label.parent();
    // Two labels can have the same parent, so a group is recorded once.
    if (std::find(groups.begin(), groups.end(), group) == groups.end()) groups.push_back(group);
  }
  if (labels.empty()) return;

  // Values by activity, styles by selection and zoom.
  std::string label_style(kLabelStyle), shape_style;
  if (selected) {
    label_style += "fill: black;";
    shape_style = base::Sprintf("fill: %s;", kColorSelected);
  }
  // Zoom replaces the styles built above instead of adding to them, so for a zoomed state neither
  // the black label fill nor the selected fill remains in the style attributes.
  if (std::any_of(groups.begin(), groups.end(),
                  [](const pugi::xml_node& group) { return HasClass(group, "state-zoom"); })) {
    label_style = kZoomLabelStyle;
    shape_style = kZoomShapeStyle;
  }
  std::string_view first_fill = "#45475A";
  // The first match wins: Ready, then Start, then error, then the plain active colour. An inactive
  // state keeps the grey whatever its name, so an inactive "ErrNetwork" is not red.
  if (active)
    first_fill = ready ? kColorReady : start ? kColorStart : error ? kColorError : kColorActive;

  SetAttr(labels, "fill", active ? "black" : "#CDD6F4");
  SetAttr(labels, "class", active ? "text-bold" : "text-bold fill-N1");
  SetAttr(labels, "style", label_style);
  SetAttr(children, "stroke", active ? "#5F5C5C" : "white");
  SetAttr(children, "class", active ? "stroke-B1" : "fill-B5");
  SetAttr(children, "style", shape_style);
  // Of the collected shape children just the first in document order takes the state's fill
  // attribute; the others got stroke, class and style above.
  if (!children.empty()) SetAttr({children.front()}, "fill", first_fill);

  // The group: dimmed when not highlighted, hidden when not visible.
  std::string group_style;
  // Both rules can apply to one state, giving "opacity: 0.4;display: none;". A present but empty
  // list matches no name, so it dims or hides each state handled here.
  if (filters.Highlighted && !Contains(*filters.Highlighted, name)) group_style += "opacity: 0.4;";
  if (filters.Visible && !Contains(*filters.Visible, name)) group_style += "display: none;";
  SetAttr(groups, "style", group_style);
}

// Sets `attribute` to `value` on every relation, then removes it from those
// that join two different states of `names`.
// Every group element, in document order. The relation passes select
// groups ("g.add") and the paths right below them ("g.add > path"), so
// matching their selectors against the groups (and the groups' path
// children) finds what a query of the whole document would, reading the
// document once instead of once per query.
Nodes Groups(const pugi::xml_document& doc) {
  static const Selector* groups = new Selector(MUST(Selector::Parse("g")));
  return groups->Select(doc);
}

Nodes Among(const Selector& selector, const Nodes& groups) {
  Nodes out;
  for (const pugi::xml_node& group : groups) {
    // Matches also looks at ancestors where the selector has combinators, so testing a group from
    // the list gives the same answer as a query over the document.
    if (selector.Matches(group)) out.push_back(group);
  }
  return out;
}

// `selector` selects paths whose parent is a group.
Nodes PathsAmong(const Selector& selector, const Nodes& groups) {
  Nodes out;
  for (const pugi::xml_node& group : groups) {
    for (pugi::xml_node child = group.first_child(); child; child = child.next_sibling()) {
      if (child.type() == pugi::node_element && selector.Matches(child)) out.push_back(child);
    }
  }
  return out;
}

// Marks the relations first and then clears those whose two ends are both in `names`. With names A
// and B, the relation A to B is cleared, while A to C and the self-relation A to A keep the value.
// An empty list leaves each relation marked.
void PairRelations(const Nodes& groups, const Filters& filters, const machine::S& names,
                   const char* attribute, std::string_view value) {
  // This covers relations whatever their machine id, while the loop below clears by M_<id>, so
  // relations of another machine keep the value.
  SetAttr(Among(AllRelations(), groups), attribute, value);
  for (const std::string& name : names) {
    Selector ends = Selector::Of({EndChain(filters, "F_", name), EndChain(filters, "T_", name)});
    for (pugi::xml_node relation : Among(ends, groups)) {
      for (const std::string& other : names) {
        if (other == name) continue;
        // The relation already has `name` at one end; finding a different listed name at either
        // end shows that both ends are listed.
        if (HasClass(relation, "F_" + other) || HasClass(relation, "T_" + other)) {
          relation.remove_attribute(attribute);
          break;
        }
      }
    }
  }
}

void RestyleRelations(pugi::xml_document& doc, const Filters& filters) {
  Nodes groups = Groups(doc);
  // Strength.
  if (filters.HighlightedRels) {
    SetAttr(Among(AllRelations(), groups), "opacity", "0.2");
    for (const auto& [from, to, kind] : *filters.HighlightedRels) {
      std::vector<SelectorChain> chains;
      if (kind == "add") {
        chains = {RelationChain(filters, from, to, "add")};
      } else if (kind == "remove") {
        chains = {RelationChain(filters, from, to, "rem"),
                  RelationChain(filters, from, to, "rem2")};
      } else if (kind == "require") {
        chains = {RelationChain(filters, from, to, "req")};
      }
      if (!chains.empty()) RemoveAttr(Among(Selector::Of(std::move(chains)), groups), "opacity");
    }
  } else if (filters.Highlighted) {
    PairRelations(groups, filters, *filters.Highlighted, "opacity", "0.2");
  } else {
    // With no highlight the attribute is removed, which undoes the dimming of an earlier call.
    RemoveAttr(Among(AllRelations(), groups), "opacity");
  }

  // Visibility.
  if (filters.Visible) {
    PairRelations(groups, filters, *filters.Visible, "visibility", "hidden");
  } else {
    RemoveAttr(Among(AllRelations(), groups), "visibility");
  }

  // Colours; later rows overwrite the style of earlier ones.
  for (const Colour& colour : Colours()) {
    Nodes paths = PathsAmong(colour.selector, groups);
    if (!colour.stroke.empty()) SetAttr(paths, "stroke", colour.stroke);
    SetAttr(paths, "style", colour.style);
  }

  // Selected states' relations.
  if (filters.Selected) {
    for (const std::string& name : *filters.Selected) {
      SelectorChain from = EndChain(filters, "F_", name), to = EndChain(filters, "T_", name);
      from.compounds.push_back(SelectorCompound{"path", {}, {}});
      // Each added compound needs one combinator, keeping the combinators one fewer than the
      // compounds, as matching expects.
      from.combinators.push_back(Combinator::kChild);
      to.compounds.push_back(SelectorCompound{"path", {}, {}});
      to.combinators.push_back(Combinator::kChild);
      Nodes paths = PathsAmong(Selector::Of({std::move(from), std::move(to)}), groups);
      SetAttr(paths, "stroke", kColorSelected);
      SetAttr(paths, "style", "stroke-width: 5");
    }
  }
}

}  // namespace restyle_detail

bool Filters::Empty() const {
  using namespace restyle_detail;
  // Tests presence, not content: an empty Active list still makes the filters non-empty. MachId
  // and Index do not count.
  return !Active && !Highlighted && !Visible && !Selected && !HighlightedRels;
}

base::Result<std::unique_ptr<pugi::xml_document>> ParseDiagram(std::string_view svg) {
  using namespace restyle_detail;
  if (svg.size() > kMaxDiagramBytes) {
    return base::Errorf("diagram: %d bytes, more than the limit of %d", svg.size(),
                        kMaxDiagramBytes);
  }
  auto doc = std::make_unique<pugi::xml_document>();
  // parse_full with parse_ws_pcdata keeps comments, declarations and whitespace-only text, so
  // saving does not drop them. load_buffer works on its own copy, so `svg` need not outlive the
  // call.
  pugi::xml_parse_result parsed = doc->load_buffer(
      svg.data(), svg.size(), pugi::parse_full | pugi::parse_ws_pcdata, pugi::encoding_utf8);
  if (!parsed) {
    return base::Errorf("diagram: %s at offset %d", parsed.description(),
                        static_cast<int64_t>(parsed.offset));
  }
  return doc;
}

std::string SerializeDiagram(const pugi::xml_document& doc) {
  struct StringWriter : pugi::xml_writer {
    std::string out;
    // pugixml delivers the output in pieces, so each call appends.
    void write(const void* data, size_t size) override {
      out.append(static_cast<const char*>(data), size);
    }
  } writer;
  // format_raw adds no indentation or line breaks, which could alter the text layout.
  // format_no_declaration stops pugixml from adding a default declaration; one that was parsed is
  // still written.
  doc.save(writer, "", pugi::format_raw | pugi::format_no_declaration, pugi::encoding_utf8);
  // The string is a member of a local object, so without the explicit move it would be copied.
  return std::move(writer.out);
}

bool Restyle(const base::Context& ctx, pugi::xml_document& doc, const Filters& filters) {
  using namespace restyle_detail;
  LabelIndex labels = IndexLabels(doc);
  for (const std::string& name : filters.Index) {
    // Cancellation is checked between states, not within the relation pass. A stop here leaves
    // some states with the old look, which the next complete call overwrites.
    if (ctx.Err()) return false;
    RestyleState(labels, filters, name);
  }
  RestyleRelations(doc, filters);
  return !ctx.Err();
}

base::Result<void> UpdateCache(const base::Context& ctx, const std::string& path,
                               pugi::xml_document& doc, const Filters& filters) {
  // Returning before the write keeps a partly restyled document out of the file; whatever was at
  // `path` stays.
  if (!Restyle(ctx, doc, filters)) return base::Ok();
  return base::WriteFileAtomic(path, SerializeDiagram(doc), 0644);
}

}  // namespace morvex::tools::visualizer

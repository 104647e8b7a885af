// Instantiation: the compiled tree into scene nodes, with local use
// references expanded and nested viewports placed, every node, command and
// expansion charged before it is made.
#include <string>
#include <utility>
#include <vector>

#include "vela/v2azoraduva/velasvgimport/importer_internal.h"

namespace vela::velasvgimport {

namespace {

// A nested viewport's clip: the rectangle (0, 0, w, h) as five commands.
std::shared_ptr<const vo::Clip> NestedViewportClip(double w, double h) {
  auto clip = std::make_shared<vo::Clip>();
  using K = vo::PathCommandKind;
  // The length of this list must stay equal to kViewportClipCommands, because Instantiate charges
  // that constant against the path limit and never counts the commands themselves.
  clip->path.commands = {{.kind = K::kPathMove, .p1 = {0, 0}},
                         {.kind = K::kPathLine, .p1 = {w, 0}},
                         {.kind = K::kPathLine, .p1 = {w, h}},
                         {.kind = K::kPathLine, .p1 = {0, h}},
                         {.kind = K::kPathClose}};
  return clip;
}

// Commands of a nested viewport clip.
constexpr int64_t kViewportClipCommands = 5;

// An entry starts as kNew and moves once: to kUseInstance, where it waits for its target's single
// result, or to kChildren, where it collects one result per child. An entry that yields nothing is
// popped while still kNew.
enum class EntryState : uint8_t { kNew, kChildren, kUseInstance };

// One level of the explicit stack that stands in for recursion, so deep nesting does not consume
// the call stack.
struct Entry {
  SvgElement* element = nullptr;
  SvgStyle parent_style;
  SvgStyle style;
  std::string prefix;
  EntryState state = EntryState::kNew;
  size_t next_child = 0;
  vo::NodePtr node;
  // Borrowed pointer to the node that receives children: `node` itself, or the inner node of a
  // nested viewport, which `node` owns.
  vo::Node* container = nullptr;
  SvgElement* target = nullptr;
};

// A mask is walked only when it is the start element; one met on the way down yields nothing. The
// other names are skipped even as the start.
bool SkippedInPlace(const SvgElement* element, const SvgElement* start) {
  const std::string& n = element->name;
  return IsNonRenderingElement(n) || n == "linearGradient" || n == "radialGradient" ||
         n == "stop" || n == "filter" || n == "feGaussianBlur" || n == "clipPath" ||
         (n == "mask" && element != start);
}

}  // namespace

// Validates a use and stores its target id and offset in Res() for Instantiate, which does the
// expansion. No node is made here.
base::Result<void> SvgImporter::CompileUse(SvgElement* element) {
  const std::string_view* href = element->Attr("href");
  if (href == nullptr) return Errorf("element <use> is missing href");
  std::string_view h = *href;
  // The size test comes first, so h[0] and substr(1) are reached only with two or more characters;
  // a lone "#" is refused.
  if (h.size() < 2 || h[0] != '#' || !TRY(ValidSvgId(ctx_, h.substr(1)))) {
    return Errorf(
        "element <use> href must be one local #id reference; external references are "
        "forbidden");
  }
  std::string id(h.substr(1));
  auto it = elements_by_id_.find(id);
  if (it == elements_by_id_.end()) return Errorf("element <use> references an unknown local id");
  // A null map entry marks an id that cannot be resolved to one element.
  if (it->second == nullptr) return Errorf("element <use> references an ambiguous local id");
  const std::string& target = it->second->name;
  // Another use is not in this list, so uses may chain.
  if (target == "svg" || target == "defs" || target == "mask" || target == "filter" ||
      target == "feGaussianBlur" || target == "linearGradient" || target == "radialGradient" ||
      target == "stop" || target == "clipPath" || IsNonRenderingElement(target)) {
    return Errorf("element <use> references unsupported <%s> resource", DisplayXmlName(target));
  }
  // Kept without the "#", in the form of the map's keys, so the at() lookup in Instantiate finds
  // it.
  element->Res().href = std::move(id);
  element->Res().use_x = TRY(LengthAttribute(element, "x", false, 0));
  element->Res().use_y = TRY(LengthAttribute(element, "y", false, 0));
  if (const std::string_view* overflow = element->Attr("overflow")) {
    std::string_view v = TRY(TrimSvgSpace(ctx_, *overflow));
    if (v != "visible") return Errorf("element <use> supports only overflow=\"visible\"");
  }
  return {};
}

// Walks depth first and closes each entry after its children. Returns null when the start element
// renders nothing.
base::Result<vo::NodePtr> SvgImporter::Instantiate(SvgElement* start, const std::string& prefix,
                                                   const SvgStyle& parent) {
  std::vector<Entry> stack;
  stack.push_back(Entry{.element = start, .parent_style = parent, .prefix = prefix});
  vo::NodePtr result;  // the last finished entry's node
  // On a failure, what was built is released without recursing per level.
  struct Release {
    std::vector<Entry>& stack;
    vo::NodePtr& result;
    ~Release() {
      for (Entry& e : stack) ReleaseTree(std::move(e.node));
      ReleaseTree(std::move(result));
    }
  } release{stack, result};
  bool have_result = false;  // a finished entry waits to be handed down

  while (!stack.empty()) {
    TRY(PollContext());
    // This reference dies with any push or pop on the stack, so every branch that changes the
    // stack continues at once.
    Entry& top = stack.back();
    // The flag is separate from `result` because null is a valid outcome: it tells the parent that
    // the child finished without a node.
    if (have_result) {
      have_result = false;
      if (top.state == EntryState::kChildren) {
        if (result != nullptr) top.container->children.push_back(std::move(result));
        result = nullptr;
        continue;
      }
      // A use instance: wrap the target's node in the use group.
      vo::NodePtr group;
      if (result != nullptr) {
        group = TRY(NewNode(vo::Primitive()));
        group->id = top.prefix + std::string(top.element->id);
        group->SetClasses(top.element->classes);
        group->opacity = top.style.opacity;
        // The offset is the right-hand factor. Matrix products do not commute, so swapping the two
        // would move the target whenever the transform scales or rotates.
        group->SetTransform(top.element->transform.get().Mul(
            vo::Translate(top.element->Res().use_x, top.element->Res().use_y)));
        group->children.push_back(std::move(result));
        group = TRY(ApplySvgEffects(std::move(group), top.style));
      }
      result = std::move(group);
      have_result = true;
      stack.pop_back();
      continue;
    }
    if (top.state == EntryState::kChildren) {
      if (top.next_child == top.element->children.size()) {
        // Effects wait until the last child is attached, so they receive the complete subtree, and
        // inner effects are applied before outer ones.
        result = TRY(ApplySvgEffects(std::move(top.node), top.style));
        have_result = true;
        stack.pop_back();
        continue;
      }
      SvgElement* child = top.element->children[top.next_child++];
      Entry entry{.element = child, .parent_style = top.style, .prefix = top.prefix};
      stack.push_back(std::move(entry));
      continue;
    }
    // A new entry.
    SvgElement* element = top.element;
    auto finish_empty = [&]() {
      result = nullptr;
      have_result = true;
      stack.pop_back();
    };
    if (SkippedInPlace(element, start)) {
      finish_empty();
      continue;
    }
    top.style = TRY(ComputeStyle(element, top.parent_style));
    TRY(ValidateDegenerateStrokeCaps(element, top.style));
    // A defs element still has its style computed and checked, so a bad style there fails the
    // import. This test precedes the use branch, so a use that is not displayed costs no
    // expansion.
    if (!top.style.display || element->name == "defs") {
      finish_empty();
      continue;
    }
    if (element->name == "use") {
      top.target = elements_by_id_.at(element->Res().href);
      // The count is not lowered when an instance ends, so it bounds total expansions, not depth.
      // Two uses per level over ten levels make 2 + 4 + ... + 1024 = 2046.
      if (expanded_use_instances_ >= limits_.max_resources) {
        return Errorf("expanded local-use resource count exceeds limit %d", limits_.max_resources);
      }
      ++expanded_use_instances_;
      std::string instance = !element->id.empty()
                                 ? std::string(element->id)
                                 : base::Sprintf("@use%d", expanded_use_instances_);
      top.state = EntryState::kUseInstance;
      // The target inherits from the use, not from its own document parent. Prefixes nest: use "a"
      // of a group holding use "b" of "r" gives the id "a/b/r".
      Entry entry{
          .element = top.target, .parent_style = top.style, .prefix = top.prefix + instance + "/"};
      stack.push_back(std::move(entry));
      continue;
    }
    BuiltPrimitive built;
    if (std::as_const(*element).Geometry().kind == SvgGeometryKind::kText) {
      SvgGeometry text = TRY(TextGeometry(element, top.style));
      built = TRY(BuildPrimitive(text, ctx_, top.style, &shared_strokes_, true));
    } else {
      built = TRY(BuildPrimitive(element->Geometry(), ctx_, top.style, &shared_strokes_,
                                 release_instantiated_geometry_));
      if (release_instantiated_geometry_) {
        vo::PathCommands().swap(element->Geometry().commands);
      }
    }
    // Nothing reads a leaf again once its node is built when no use, mask
    // or clipPath can instantiate it a second time (text reads its
    // ancestors' metadata, so only leaves are released).
    bool release = release_instantiated_geometry_ && element->children.empty();
    // The id, name, classes and transform are left alone here because they are still read below.
    if (release) {
      element->attrs = {};
      element->declarations = SharedDeclarations();
      element->metadata.clear();
      element->text.clear();
    }
    const std::string& name = element->name;
    bool container = name == "svg" || name == "g" || name == "mask" || name == "text";
    // A container keeps its node without a primitive, since children hang from it.
    if (!container && std::holds_alternative<std::monostate>(built.primitive)) {
      finish_empty();
      continue;
    }
    // Comparing with the remainder avoids overflow in a sum. With a limit of 100 and 98 emitted, 2
    // more commands pass and 3 fail.
    if (built.commands > limits_.max_path_commands - emitted_path_commands_) {
      return Errorf("emitted path command count exceeds limit %d", limits_.max_path_commands);
    }
    emitted_path_commands_ += built.commands;
    top.node = TRY(NewNode(std::move(built.primitive)));
    top.node->id = top.prefix + std::string(element->id);
    if (release) {
      top.node->SetClasses(std::move(element->classes));
    } else {
      top.node->SetClasses(element->classes);
    }
    top.node->opacity = top.style.opacity;
    // A nested viewport takes two nodes: the outer holds position and clip, the inner the viewport
    // transform and the children. The clip is given in viewport width and height, so it must not
    // share a node with that transform.
    if (name == "svg" && !element->is_root) {
      if (limits_.max_path_commands - emitted_path_commands_ < kViewportClipCommands) {
        return Errorf("emitted path command count exceeds limit %d", limits_.max_path_commands);
      }
      vo::NodePtr inner = TRY(NewNode(vo::Primitive()));
      emitted_path_commands_ += kViewportClipCommands;
      top.node->SetTransform(vo::Translate(element->Res().viewport_x, element->Res().viewport_y));
      top.node->SetClip(
          NestedViewportClip(element->Res().viewport->width, element->Res().viewport->height));
      inner->SetTransform(element->Res().viewport->transform);
      top.container = inner.get();
      top.node->children.push_back(std::move(inner));
    } else {
      top.node->SetTransform(element->transform);
      top.container = top.node.get();
    }
    top.state = EntryState::kChildren;
    top.next_child = 0;
  }
  return result;  // moved out before `release` runs
}

}  // namespace vela::velasvgimport

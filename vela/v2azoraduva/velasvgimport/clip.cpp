// Clip paths: one basic shape, or one local use chain ending in one, in user
// space; compiled once, instantiated (and charged) at every reference.
#include <string>

#include "base/text/quote.h"
#include "vela/v2azoraduva/velaodara/primitive.h"
#include "vela/v2azoraduva/velasvgimport/importer_internal.h"

namespace vela::velasvgimport {
namespace {

// Commands are copied in blocks of this many, with a poll before each.
constexpr size_t kCopyBlock = 256;

bool SupportedClipGeometry(std::string_view name) {
  return name == "line" || name == "path" || name == "rect" || name == "circle" ||
         name == "ellipse" || name == "polygon" || name == "polyline";
}

bool IsZero(double v) { return v == 0; }  // NaN counts as non-zero

}  // namespace

// Checks shape and placement before elements are compiled. CompileClipPathResource takes the first
// child without looking, and it can do so because this walk has ensured that there is exactly one.
base::Result<void> SvgImporter::ValidateClipTree(SvgElement* root) {
  return WalkElements(root, [&](SvgElement* element, SvgElement* parent) -> base::Result<void> {
    if (element->name != "clipPath") return {};
    if (parent == nullptr ||
        (parent->name != "svg" && parent->name != "g" && parent->name != "defs")) {
      return Errorf("element <clipPath> is only supported under <svg>, <g>, or <defs>");
    }
    if (const std::string_view* units = element->Attr("clipPathUnits")) {
      std::string_view u = TRY(TrimSvgSpace(ctx_, *units));
      if (u != "userSpaceOnUse") {
        return Errorf("element <clipPath> supports only clipPathUnits=\"userSpaceOnUse\"");
      }
    }
    if (element->children.size() != 1) {
      return Errorf(
          "element <clipPath> must contain exactly one supported geometry or local <use>");
    }
    const std::string& child = element->children[0]->name;
    // Looks at the direct child alone. Where a use finally leads is checked later, when the chain
    // is followed.
    if (child != "use" && !SupportedClipGeometry(child)) {
      return Errorf("element <clipPath> has unsupported child <%s>", DisplayXmlName(child));
    }
    return {};
  });
}

// Applied to the clipPath itself and to each element along its use chain. A property outside this
// short list, such as fill, is an error rather than being ignored. A clip-path is accepted on the
// clipPath alone, where it links to the next clip; overflow is accepted on use alone.
base::Result<void> SvgImporter::ValidateClipDeclarations(const SvgElement* element) {
  for (const auto& [property, value] : element->declarations) {
    TRY(PollContext());
    bool accepted = property == "transform" || property == "clip-rule" ||
                    (property == "clip-path" && element->name == "clipPath") ||
                    (property == "overflow" && element->name == "use");
    if (!accepted) {
      return Errorf("element <%s> has unsupported clipping-resource property %s", element->name,
                    base::Quote(property));
    }
  }
  return {};
}

// Rewrites a compiled shape as path commands, so that clips of different shapes share one
// representation. The element's geometry is copied and left unchanged, because the same element
// may also be drawn or used by another clip.
base::Result<vo::PathCommands> SvgImporter::ClipCommands(const SvgElement* element) {
  using K = vo::PathCommandKind;
  const SvgGeometry& g = element->Geometry();
  auto arc = [](double rx, double ry, vo::Point end) {
    return vo::PathCommand{.kind = K::kPathArc,
                           .large_arc = false,
                           .sweep = true,
                           .p1 = end,
                           .radius_x = rx,
                           .radius_y = ry};
  };
  if (g.kind == SvgGeometryKind::kRect) {
    double x = g.box.x, y = g.box.y, w = g.box.width, h = g.box.height;
    double rx = g.radius_x, ry = g.radius_y;
    // A rectangle without area gives an empty command list, which is a valid result and not an
    // error.
    if (IsZero(w) || IsZero(h)) return vo::PathCommands{};
    // One zero radius is enough to make the corners square.
    if (IsZero(rx) || IsZero(ry)) {
      return vo::PathCommands{{.kind = K::kPathMove, .p1 = {x, y}},
                              {.kind = K::kPathLine, .p1 = {x + w, y}},
                              {.kind = K::kPathLine, .p1 = {x + w, y + h}},
                              {.kind = K::kPathLine, .p1 = {x, y + h}},
                              {.kind = K::kPathClose}};
    }
    // Runs from the top edge around through the right, bottom and left edges. With x=0, y=0, w=10,
    // h=6, rx=2, ry=1 it starts at (2,0), goes to (8,0), arcs to (10,1), then (10,5), (8,6),
    // (2,6), (0,5), (0,1) and arcs back to (2,0).
    return vo::PathCommands{{.kind = K::kPathMove, .p1 = {x + rx, y}},
                            {.kind = K::kPathLine, .p1 = {x + w - rx, y}},
                            arc(rx, ry, {x + w, y + ry}),
                            {.kind = K::kPathLine, .p1 = {x + w, y + h - ry}},
                            arc(rx, ry, {x + w - rx, y + h}),
                            {.kind = K::kPathLine, .p1 = {x + rx, y + h}},
                            arc(rx, ry, {x, y + h - ry}),
                            {.kind = K::kPathLine, .p1 = {x, y + ry}},
                            arc(rx, ry, {x + rx, y}),
                            {.kind = K::kPathClose}};
  }
  if (g.kind == SvgGeometryKind::kEllipse) {
    double cx = g.center.x, cy = g.center.y, rx = g.radius_x, ry = g.radius_y;
    if (IsZero(rx) || IsZero(ry)) return vo::PathCommands{};
    // Two half arcs are needed because a single arc whose end equals its start draws nothing.
    // Centre (5,5) with radii 3 and 2 goes from (8,5) to (2,5) and back.
    return vo::PathCommands{{.kind = K::kPathMove, .p1 = {cx + rx, cy}},
                            arc(rx, ry, {cx - rx, cy}),
                            arc(rx, ry, {cx + rx, cy}),
                            {.kind = K::kPathClose}};
  }
  if (g.kind == SvgGeometryKind::kPath && !g.commands.empty()) {
    vo::PathCommands out;
    out.reserve(g.commands.size());
    for (size_t i = 0; i < g.commands.size(); i += kCopyBlock) {
      TRY(PollContext());
      size_t end = std::min(g.commands.size(), i + kCopyBlock);
      out.insert(out.end(), g.commands.begin() + static_cast<ptrdiff_t>(i),
                 g.commands.begin() + static_cast<ptrdiff_t>(end));
    }
    TRY(PollContext());
    return out;
  }
  return base::Errorf("velasvgimport: internal unsupported clip geometry <%s>", element->name);
}

// Follows the clip's child through its use elements to a basic shape and stores that shape with
// the composed transform. Needs the trees checked, the elements compiled and the use graph known
// to be free of cycles, since the loop ends only at a shape or an error.
base::Result<CompiledClipPath> SvgImporter::CompileClipPathResource(SvgElement* clip) {
  TRY(ValidateClipDeclarations(clip));
  // Computed from the initial style, not from the clip's ancestors. A clip-path on the clipPath
  // itself is kept as parent_id, which ApplyClipPaths later follows.
  SvgStyle clip_style = TRY(ComputeStyle(clip, InitialStyle(vo::Color{0, 0, 0, 255})));
  CompiledClipPath out;
  out.parent_id = clip_style.clip_path_id;
  SvgElement* element = clip->children[0];
  SvgStyle parent = clip_style;
  vo::Matrix accumulated = clip->transform;
  int64_t hops = 0;
  while (true) {
    TRY(PollContext());
    TRY(ValidateClipDeclarations(element));
    SvgStyle style = TRY(ComputeStyle(element, parent));
    // Outer transforms stay on the left: the clip's own, then that of a use, then the use's x and
    // y translation, then that of its target. Changing the order of these products would move the
    // clip.
    accumulated = accumulated.Mul(element->transform);
    if (!accumulated.IsFinite()) return Errorf("clip-path has a non-finite composed transform");
    if (SupportedClipGeometry(element->name)) {
      vo::PathCommands commands = TRY(ClipCommands(element));
      // This bounds a single clip. The running total over all references is charged in
      // InstantiateClipPath.
      if (static_cast<int64_t>(commands.size()) > limits_.max_path_commands) {
        return Errorf("clip-path command count exceeds limit %d", limits_.max_path_commands);
      }
      out.path.commands = std::move(commands);
      out.path.fill_rule = style.clip_rule;
      // Bounds are taken under the full transform, since finite coordinates can overflow once
      // transformed. A failed computation and a non-finite result become the same answer, and the
      // poll below lets a cancellation be reported ahead of the geometry message.
      base::Result<bool> finite = [&]() -> base::Result<bool> {
        base::Result<vo::Bounds> bounds = vo::PrimitiveBounds(out.path, accumulated);
        return bounds.ok() && bounds->IsFinite();
      }();
      if (!finite.ok() || !*finite) {
        TRY(PollContext());
        return Errorf("clip-path has invalid or non-finite geometry");
      }
      out.transform = accumulated;
      out.use_instances = hops;
      return out;
    }
    if (element->name == "use") {
      // Counted before the test, so with a limit of 2 the third use in the chain fails.
      if (++hops > limits_.max_resources) {
        return Errorf("expanded local-use resource count exceeds limit %d", limits_.max_resources);
      }
      accumulated = accumulated.Mul(vo::Translate(element->Res().use_x, element->Res().use_y));
      if (!accumulated.IsFinite()) return Errorf("clip-path has a non-finite composed transform");
      // The target is styled as a child of the use that refers to it, not by its place in the
      // document.
      parent = style;
      element = elements_by_id_.at(element->Res().href);
      continue;
    }
    return Errorf("clip-path local <use> resolves to unsupported <%s> resource",
                  DisplayXmlName(element->name));
  }
}

// Stores the result as a shared constant on the clipPath element, so that references copy from it
// and do not alter it.
base::Result<void> SvgImporter::CompileClipPathResources(SvgElement* root) {
  return WalkElements(root, [&](SvgElement* element, SvgElement*) -> base::Result<void> {
    if (element->name != "clipPath") return {};
    CompiledClipPath compiled = TRY(CompileClipPathResource(element));
    element->Res().clip_path = std::make_shared<const CompiledClipPath>(std::move(compiled));
    return {};
  });
}

// Makes a fresh clip from the compiled one and charges it to the document's totals. An empty id
// gives a null clip and costs nothing.
base::Result<std::shared_ptr<vo::Clip>> SvgImporter::InstantiateClipPath(const std::string& id) {
  TRY(PollContext());
  if (id.empty()) return std::shared_ptr<vo::Clip>();
  const CompiledClipPath& compiled = *elements_by_id_.at(id)->Res().clip_path;
  // Compares what is left with what is needed, which avoids adding two large counts. With a limit
  // of 100 and 90 used, 10 remain, so a clip with 20 uses is refused before anything is copied.
  if (limits_.max_resources - expanded_use_instances_ < compiled.use_instances) {
    return Errorf("expanded local-use resource count exceeds limit %d", limits_.max_resources);
  }
  int64_t count = static_cast<int64_t>(compiled.path.commands.size());
  if (limits_.max_path_commands - emitted_path_commands_ < count) {
    return Errorf("emitted path command count exceeds limit %d", limits_.max_path_commands);
  }
  auto clip = std::make_shared<vo::Clip>();
  clip->path.fill_rule = compiled.path.fill_rule;
  clip->path.commands.reserve(compiled.path.commands.size());
  const auto& source = compiled.path.commands;
  for (size_t i = 0; i < source.size(); i += kCopyBlock) {
    TRY(PollContext());
    size_t end = std::min(source.size(), i + kCopyBlock);
    clip->path.commands.insert(clip->path.commands.end(),
                               source.begin() + static_cast<ptrdiff_t>(i),
                               source.begin() + static_cast<ptrdiff_t>(end));
  }
  TRY(PollContext());
  clip->transform = compiled.transform;
  // Charged after the copy is complete, so a call that is cancelled on the way leaves the totals
  // as they were.
  expanded_use_instances_ += compiled.use_instances;
  emitted_path_commands_ += count;
  return clip;
}

// Attaches the first clip and then follows parent_id from clip to clip. A node holds one clip, so
// a further one goes on a wrapper node around it. With an empty first id the node comes back
// unchanged.
base::Result<vo::NodePtr> SvgImporter::ApplyClipPaths(vo::NodePtr node, const std::string& first) {
  vo::Matrix chain = vo::Identity();
  int64_t links = 0;
  std::string id = first;
  while (!id.empty()) {
    // Also what ends a cycle: two clips that refer to each other keep the loop going until the
    // link limit is reached, and that is reported as an error.
    if (links >= limits_.max_use_depth) {
      return Errorf("clip-path chain exceeds depth limit %d or contains a cycle",
                    limits_.max_use_depth);
    }
    std::shared_ptr<vo::Clip> clip = TRY(InstantiateClipPath(id));
    // The compiled transform already includes this clip's own; chain adds those of the clips
    // passed earlier. For clip a referring to clip b, a gets its own transform, and b gets a's
    // multiplied by its own.
    clip->transform = chain.Mul(clip->transform);
    if (node->Clip() != nullptr) {
      // Made through NewNode, so each added wrapper counts towards the element limit.
      vo::NodePtr wrapper = TRY(NewNode(vo::Primitive()));
      // The transform moves to the wrapper and the node is reset to identity; leaving it on both
      // would apply it twice.
      wrapper->SetTransform(node->Transform());
      node->SetTransform(vo::Identity());
      wrapper->children.push_back(std::move(node));
      node = std::move(wrapper);
    }
    node->SetClip(std::move(clip));
    const SvgElement* element = elements_by_id_.at(id);
    chain = chain.Mul(element->transform);
    id = element->Res().clip_path->parent_id;
    ++links;
  }
  return node;
}

}  // namespace vela::velasvgimport

// Layout input signatures, geometry capture and reuse.
#include "vela/velalib/layout_reuse.h"

#include <cstring>

#include "base/json/codec.h"

namespace vela::velalib {
namespace layout_reuse_detail {

// Numbers are 8 little-endian bytes; texts and lists carry their length
// first, optional values a presence byte, so no two inputs write the same
// bytes.
class LayoutSignatureBuilder {
 public:
  // Moves the buffer out, so the builder is finished after this call.
  std::string Take() { return std::move(buffer_); }

  // Shifting instead of copying memory fixes the byte order whatever the machine's own is: 258
  // becomes 02 01 and then six zero bytes.
  void WriteUint64(uint64_t v) {
    for (int i = 0; i < 8; ++i) scratch_[i] = static_cast<char>((v >> (8 * i)) & 0xff);
    buffer_.append(scratch_, 8);
  }
  void WriteInt(int64_t v) { WriteUint64(static_cast<uint64_t>(v)); }
  // Copies the bit pattern, so nothing is rounded and two numbers match only when their bits do:
  // 0.0 and -0.0 give different signatures.
  void WriteFloat(double v) {
    uint64_t bits = 0;
    std::memcpy(&bits, &v, sizeof bits);
    WriteUint64(bits);
  }
  void WriteBool(bool v) { buffer_.push_back(v ? 1 : 0); }
  // The length in front keeps neighbouring texts apart: "ab" then "c" and "a" then "bc" would
  // otherwise both append "abc".
  void WriteBytes(std::string_view bytes) {
    WriteUint64(bytes.size());
    buffer_.append(bytes);
  }
  void WriteString(std::string_view text) { WriteBytes(text); }
  void WriteStrings(const std::vector<std::string>& texts) {
    WriteUint64(texts.size());
    for (const std::string& t : texts) WriteBytes(t);
  }
  // The presence byte tells a missing value from a real zero: no value writes a single 0 byte,
  // while 0.0 writes a 1 and then eight zero bytes.
  void WriteOptionalFloat(const std::optional<double>& v) {
    WriteBool(v.has_value());
    if (v) WriteFloat(*v);
  }
  void WriteOptionalInt(const std::optional<int>& v) {
    WriteBool(v.has_value());
    if (v) WriteInt(*v);
  }
  void WriteOptionalString(const std::optional<std::string>& v) {
    WriteBool(v.has_value());
    if (v) WriteString(*v);
  }
  void WriteOptionalScalar(const velagraph::OptionalScalar& v) {
    WriteBool(v.has_value());
    if (v) WriteBytes(v->value);
  }
  void WritePoint(const geo::PointRef& p) {
    WriteBool(p != nullptr);
    if (p) {
      WriteFloat(p->x);
      WriteFloat(p->y);
    }
  }
  void WriteBox(const geo::BoxRef& box) {
    WriteBool(box != nullptr);
    if (box) {
      WritePoint(box->top_left);
      WriteFloat(box->width);
      WriteFloat(box->height);
    }
  }
  // An empty route is an absent one: nothing has routed the edge yet.
  void WritePoints(const geo::Route& points) {
    WriteBool(!points.empty());
    if (points.empty()) return;
    WriteUint64(points.size());
    // A null point stays in the list as a 0 byte, so the count written above matches the entries
    // that follow.
    for (const geo::PointRef& p : points) WritePoint(p);
  }
  // `record` is an optional record (std::optional or base::HeapOptional).
  template <typename Optional>
  base::Result<void> WriteJSON(const Optional& record) {
    // A missing record becomes the text null with its length. If encoding fails, the error returns
    // before any byte of this record reaches the buffer.
    if (!record) {
      WriteBytes("null");
      return base::Ok();
    }
    std::string json = TRY(base::EncodeJson(*record));
    WriteBytes(json);
    return base::Ok();
  }

  // Values go out in a fixed order without names, so position alone tells them apart; adding,
  // dropping or moving one changes the signature format. The label adds only a flag and its
  // measured size.
  void WriteAttributes(const velagraph::Attributes& a) {
    WriteBool(!a.label.value.empty());
    WriteInt(a.label_dimensions.width);
    WriteInt(a.label_dimensions.height);
    WriteString(a.shape.value);
    WriteString(a.direction().value);
    WriteStrings(a.constraint());
    WriteString(a.language());
    for (const velagraph::OptionalScalar* v :
         {&a.width_attr, &a.height_attr, &a.top, &a.left, &a.grid_rows, &a.grid_columns,
          &a.grid_gap, &a.vertical_gap, &a.horizontal_gap, &a.label_position, &a.icon_position}) {
      WriteOptionalScalar(*v);
    }
    WriteBool(a.near_key != nullptr);
    if (a.near_key != nullptr) WriteStrings(velagraph::GraphKey(*a.near_key, false));
  }

  // Relations are written as absolute ids, not pointers, so boards built separately can still
  // compare equal. A failed record leaves the buffer half written, and the caller must then drop
  // the builder.
  base::Result<void> WriteObject(const velagraph::Object& o) {
    WriteString(o.AbsID());
    std::optional<std::string> parent;
    if (o.parent() != nullptr) parent = o.parent()->AbsID();
    WriteOptionalString(parent);
    WriteUint64(o.children_array().size());
    // Order counts: the same children listed in another order give other bytes.
    for (const velagraph::Object* child : o.children_array()) WriteString(child->AbsID());
    WriteUint64(o.children().size());
    WriteBool(o.IsContainer());
    WriteBox(o.box());
    WriteOptionalString(o.label_position());
    WriteOptionalString(o.icon_position());
    WriteOptionalFloat(o.content_aspect_ratio());
    WriteBool(o.HasLabel());
    WriteBool(o.HasIcon());
    WriteBool(o.attributes().icon.has_value());
    WriteBool(o.Is3D());
    WriteBool(o.IsMultiple());
    TRY(WriteJSON(o.class_members()));
    TRY(WriteJSON(o.sql_table()));
    WriteAttributes(o.attributes());
    return base::Ok();
  }

  // A missing endpoint is written as an empty id. The route already on the edge is part of the
  // input, so take the signature before the layout runs; new routes would change it.
  void WriteEdge(const velagraph::Edge& e) {
    WriteString(e.AbsID());
    WriteString(e.src() != nullptr ? e.src()->AbsID() : "");
    WriteString(e.dst() != nullptr ? e.dst()->AbsID() : "");
    WriteInt(e.index);
    WriteOptionalInt(e.src_table_column_index);
    WriteOptionalInt(e.dst_table_column_index);
    WriteBool(e.src_arrow);
    WriteBool(e.dst_arrow);
    WriteBool(e.is_curve);
    WritePoints(e.route());
    WriteOptionalString(e.label_position());
    WriteOptionalFloat(e.label_percentage);
    WriteAttributes(e.attributes());
    // Source head first, then the target's. The flag keeps a head on one end from reading like the
    // same head on the other.
    for (const velagraph::Attributes* head : {e.src_arrowhead(), e.dst_arrowhead()}) {
      WriteBool(head != nullptr);
      if (head != nullptr) WriteAttributes(*head);
    }
  }

 private:
  std::string buffer_;
  char scratch_[8] = {};
};

// A null box stays null, and a box without a corner keeps that gap, so applying the copy restores
// just what was captured.
geo::BoxRef CopyBox(const geo::BoxRef& box) {
  if (box == nullptr) return nullptr;
  return geo::NewBox(box->top_left != nullptr ? box->top_left->Copy() : nullptr, box->width,
                     box->height);
}

// Null points keep their place, so the copy has the same length and indexes as the source.
geo::Route CopyRoute(const geo::Route& route) {
  geo::Route copy;
  copy.reserve(route.size());
  for (const geo::PointRef& p : route) copy.push_back(p != nullptr ? p->Copy() : nullptr);
  return copy;
}

}  // namespace layout_reuse_detail

using layout_reuse_detail::CopyBox;
using layout_reuse_detail::CopyRoute;

// One special object rules out the whole board, and so does a special root, which is tested apart
// from g.objects.
bool SupportsLayoutReuse(const velagraph::Graph& g, std::string_view engine) {
  if (engine != "dagre" && engine != "elk") return false;
  auto special = [](const velagraph::Object* o) {
    return o->IsSequenceDiagram() || o->IsGridDiagram() || o->IsConstantNear();
  };
  if (g.root != nullptr && special(g.root)) return false;
  for (const velagraph::Object* o : g.objects) {
    if (special(o)) return false;
  }
  return true;
}

// An unsupported board yields no bytes and usable false. Check usable before comparing: two
// unsupported boards have equal bytes although nothing about them was compared. The engine name is
// written first, so a dagre board cannot match an elk one.
base::Result<LayoutSignature> NewLayoutInputSignature(const velagraph::Graph& g,
                                                      std::string_view engine) {
  if (!SupportsLayoutReuse(g, engine)) return LayoutSignature{};
  layout_reuse_detail::LayoutSignatureBuilder builder;
  builder.WriteString(engine);
  builder.WriteInt(g.root_level);
  TRY(builder.WriteObject(*g.root));
  builder.WriteUint64(g.objects.size());
  for (const velagraph::Object* o : g.objects) TRY(builder.WriteObject(*o));
  builder.WriteUint64(g.edges.size());
  for (const velagraph::Edge* e : g.edges) builder.WriteEdge(*e);
  return LayoutSignature{.bytes = builder.Take(), .usable = true};
}

ObjectGeometry CaptureObjectGeometry(const velagraph::Object& o) {
  return ObjectGeometry{.box = CopyBox(o.box()),
                        .label_position = o.label_position(),
                        .icon_position = o.icon_position()};
}

EdgeGeometry CaptureEdgeGeometry(const velagraph::Edge& e) {
  return EdgeGeometry{.route = CopyRoute(e.route()),
                      .label_position = e.label_position(),
                      .label_percentage = e.label_percentage,
                      .is_curve = e.is_curve};
}

void ApplyObjectGeometry(velagraph::Object& o, const ObjectGeometry& geometry) {
  o.SetBox(CopyBox(geometry.box));
  o.SetLabelPosition(geometry.label_position);
  o.SetIconPosition(geometry.icon_position);
}

void ApplyEdgeGeometry(velagraph::Edge& e, const EdgeGeometry& geometry) {
  e.MutableRoute() = CopyRoute(geometry.route);
  e.SetLabelPosition(geometry.label_position);
  e.label_percentage = geometry.label_percentage;
  e.is_curve = geometry.is_curve;
}

// Call this after the layout, with the signature taken before it. If objects share an id, the map
// ends up smaller than the board, and the size check in ApplyLayoutGeometry refuses the record:
// three objects with two distinct ids give 2 against 3.
std::shared_ptr<const LayoutGeometry> CaptureLayoutGeometry(const velagraph::Graph& g,
                                                            std::string signature) {
  auto geometry = std::make_shared<LayoutGeometry>();
  geometry->signature_ = std::move(signature);
  geometry->root_ = CaptureObjectGeometry(*g.root);
  for (const velagraph::Object* o : g.objects) {
    geometry->objects_.insert_or_assign(o->AbsID(), CaptureObjectGeometry(*o));
  }
  for (const velagraph::Edge* e : g.edges) {
    geometry->edges_.insert_or_assign(e->AbsID(), CaptureEdgeGeometry(*e));
  }
  return geometry;
}

bool ApplyLayoutGeometry(const LayoutGeometry* geometry, velagraph::Graph& g,
                         std::string_view signature) {
  if (geometry == nullptr || geometry->Signature() != signature) return false;
  // The root is in neither map, so it plays no part in these counts.
  if (geometry->Objects().size() != g.objects.size() ||
      geometry->Edges().size() != g.edges.size()) {
    return false;
  }
  // Every entry is found before anything changes.
  std::vector<const ObjectGeometry*> objects;
  objects.reserve(g.objects.size());
  for (const velagraph::Object* o : g.objects) {
    auto it = geometry->Objects().find(o->AbsID());
    if (it == geometry->Objects().end()) return false;
    // Collected in the order of g.objects, so the apply loop can pair them by index. The pointers
    // stay valid because nothing here changes the record's map.
    objects.push_back(&it->second);
  }
  std::vector<const EdgeGeometry*> edges;
  edges.reserve(g.edges.size());
  for (const velagraph::Edge* e : g.edges) {
    auto it = geometry->Edges().find(e->AbsID());
    if (it == geometry->Edges().end()) return false;
    edges.push_back(&it->second);
  }
  // Nothing returns early from here on, which is what keeps a refused board untouched.
  ApplyObjectGeometry(*g.root, geometry->Root());
  for (size_t i = 0; i < g.objects.size(); ++i) ApplyObjectGeometry(*g.objects[i], *objects[i]);
  for (size_t i = 0; i < g.edges.size(); ++i) ApplyEdgeGeometry(*g.edges[i], *edges[i]);
  return true;
}

}  // namespace vela::velalib

// The board sizing pass: every object's label and box, the labels of
// edges and arrowheads, and the texts of a board and its nested boards.
#include <algorithm>
#include <array>
#include <deque>
#include <limits>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "base/format/format.h"
#include "vela/lib/shape/shape.h"
#include "vela/lib/textmeasure/ruler.h"
#include "vela/v2azoraduva/r2iraza/r2iraza.h"
#include "vela/v2azoraduva/v2udura/font.h"
#include "vela/velagraph/dimensions.h"
#include "vela/velagraph/dimensions_internal.h"
#include "vela/velagraph/graph.h"
#include "vela/velagraph/graph_internal.h"

namespace vela::velagraph {

namespace dimensions_detail {

// A measured size as the graph keeps it; sizes past the 32-bit range are
// held at its end.
inline LabelDimensions LabelDimensionsOf(const TextDimensions& size) {
  auto narrow = [](int64_t v) {
    return static_cast<int>(
        std::clamp<int64_t>(v, std::numeric_limits<int>::min(), std::numeric_limits<int>::max()));
  };
  return {narrow(size.width), narrow(size.height)};
}

// The shape keyword in lower case: `shape` itself when it has no capitals
// (the usual case), else the lowered text kept in `storage`.
std::string_view LowerShape(std::string_view shape, std::string& storage) {
  for (char c : shape) {
    if ((c >= 'A' && c <= 'Z') || static_cast<unsigned char>(c) >= 0x80) {
      storage = Lower(shape);
      return storage;
    }
  }
  return shape;
}

std::string UpperCase(std::string_view text) { return internal::CasedText(text, "uppercase"); }

bool CapsApplies(const Graph& graph, const Attributes& attributes) {
  return graph.theme.has_value() && graph.theme->special_rules.caps_lock &&
         !attributes.style.NoneTextTransform();
}

// The label as it is sized: upper-cased where caps lock applies, then
// rewritten by text-transform; written only when that changes it.
template <typename Record>
void CaseLabel(Record& record, bool caps) {
  const Attributes& a = record.attributes();
  if (!caps && !a.style.text_transform.has_value()) return;
  std::string text = caps ? UpperCase(a.label.value) : a.label.value;
  SetLabelText(record, a.TextTransformed(std::move(text)));
}

// The outlines of one sizing pass by shape keyword as written, each made
// once on a scratch box at the origin that is sized for each object in
// turn, with what sizing asks of the keyword.
class Outlines {
 public:
  struct Outline {
    std::string keyword;
    ShapeKeyword kind;  // of the keyword in lower case
    shape::Shape shape;
    OutlineTraits traits;
  };

  Outlines() : scratch_(geo::NewBox(geo::NewPoint(0, 0), 0, 0)) {}

  // The outline of `keyword`; neither it nor its traits depend on the size.
  const Outline& Of(std::string_view keyword) {
    // Boards use a few shapes: the first ones are searched in order.
    for (size_t i = 0; i < searched_; ++i) {
      if (SameText(first_[i]->keyword, keyword)) return *first_[i];
    }
    if (made_.size() > kSearched) {
      auto found = index_.find(keyword);
      if (found != index_.end()) return *found->second;
    }
    std::string lower;
    ShapeKeyword kind = ShapeKeywordOf(LowerShape(keyword, lower));
    shape::Shape shape = shape::NewShape(internal::OutlineType(keyword), scratch_);
    OutlineTraits traits = OutlineTraits::Of(shape);
    Outline& made =
        made_.emplace_back(Outline{std::string(keyword), kind, std::move(shape), traits});
    if (searched_ < kSearched) {
      first_[searched_++] = &made;
    } else {
      index_.emplace(made.keyword, &made);
    }
    return made;
  }

  // `outline`'s shape over the scratch box, sized width by height.
  const shape::Shape& Sized(const Outline& outline, double width, double height) {
    scratch_->top_left->x = scratch_->top_left->y = 0;
    scratch_->width = width;
    scratch_->height = height;
    return outline.shape;
  }

 private:
  static constexpr size_t kSearched = 8;
  geo::BoxRef scratch_;
  std::deque<Outline> made_;  // entries stay put as it grows
  std::array<const Outline*, kSearched> first_{};
  size_t searched_ = 0;                                         // entries of first_
  std::unordered_map<std::string_view, const Outline*> index_;  // past the first kSearched
};

// Asks for the memory of the fields SizeObject reads, ahead of sizing `o`:
// waiting on each line in turn costs more than measuring a short label.
// They lie in two runs (see Object and Attributes): the object's first
// fields up to its pointer to the attributes, and the attributes (a block of
// their own, shared with the object's copies) from the icon to the first
// style values.
void PrefetchSizedFields(const Object& o) {
  auto fetch = [](const void* begin, const void* end) {
    const char* last = static_cast<const char*>(end) - 1;
    for (const char* at = static_cast<const char*>(begin); at < last; at += 64) {
      __builtin_prefetch(at);
    }
    __builtin_prefetch(last);
  };
  const Attributes& a = o.attributes();
  fetch(&o, &o.id());
  fetch(&a.icon, &a.style.text_transform + 1);
}

// Asks for the box of `o` and its count, which lie apart from the object.
void PrefetchBox(const Object& o) {
  auto box = reinterpret_cast<uintptr_t>(o.box().get());
  if (box == 0) return;
  // The count lies just before the box when both were made together; a
  // prefetch of any address is harmless.
  __builtin_prefetch(reinterpret_cast<const void*>(box - 16), 1);
  __builtin_prefetch(reinterpret_cast<const void*>(box + sizeof(geo::Box) - 1), 1);
}

base::Error SizeObject(const Graph& g, Object& o, Outlines& outlines, const MeasuredTexts& texts,
                       textmeasure::Ruler* ruler, const FontFamilyOpt& family,
                       const FontFamilyOpt& mono_family) {
  // Read here; the label and its size are written below only where they
  // change, since the attributes may be shared with copies of the object.
  const Attributes& a = o.attributes();
  // A fresh box; one that nothing else holds is cleared in place instead.
  if (o.box() != nullptr && o.box().use_count() == 1) {
    *o.box() = geo::Box{};
  } else {
    o.SetBox(geo::NewBox(nullptr, 0, 0));
  }
  if (a.label_position.has_value() && o.HasLabel()) {
    o.SetLabelPosition(LabelPositionOf(a.label_position->value));
  }
  bool with_icon = o.HasIcon();
  if (with_icon && a.icon_position.has_value()) {
    o.SetIconPosition(LabelPositionOf(a.icon_position->value));
  }
  const FitFacts facts = FitFacts::Of(o);
  bool with_link_icon = a.link.has_value() && a.tooltip.has_value();
  int64_t dw = facts.width;
  int64_t dh = facts.height;
  for (auto [name, value] : {std::pair{"width", dw}, std::pair{"height", dh}}) {
    if (value > kMaxObjectDimension || value < -kMaxObjectDimension) {
      return base::Errorf("%s: %s %d exceeds the maximum of %d", o.AbsID(), name, value,
                          kMaxObjectDimension);
    }
  }
  const Outlines::Outline& outline = outlines.Of(a.shape.value);
  ShapeKeyword shape = outline.kind;

  // Unlabelled shapes keep the default size.
  if (a.label.value.empty() && shape != ShapeKeyword::kImage && shape != ShapeKeyword::kSqlTable &&
      shape != ShapeKeyword::kClass) {
    if (shape == ShapeKeyword::kCircle || shape == ShapeKeyword::kSquare) {
      int64_t side = std::max(dw, dh);
      if (side == 0) side = kDefaultObjectSize;
      o.box()->width = o.box()->height = static_cast<double>(side);
    } else {
      o.box()->width = static_cast<double>(dw != 0 ? dw : kDefaultObjectSize);
      o.box()->height = static_cast<double>(dh != 0 ? dh : kDefaultObjectSize);
    }
    return base::Error();
  }

  CaseLabel(o, CapsApplies(g, a) && shape != ShapeKeyword::kCode && a.language() != "latex");
  base::Result<TextDimensions> label =
      LabelSizeOf(o, shape, LabelKey(o), texts, ruler, family, mono_family);
  if (!label.ok()) return label.error();
  SetLabelDimensions(o, LabelDimensionsOf(*label));
  // `a` may name attributes the writes above left: read them afresh.
  const Attributes& measured = o.attributes();
  bool with_padding =
      dw == 0 && dh == 0 && shape != ShapeKeyword::kText && !measured.label.value.empty();
  base::Result<TextDimensions> size =
      DefaultSizeOf(o, shape, texts, ruler, family, mono_family, *label, with_padding);
  if (!size.ok()) return size.error();

  if (shape == ShapeKeyword::kImage) {
    o.box()->width = static_cast<double>(std::max<int64_t>(dw != 0 ? dw : size->width, 5));
    o.box()->height = static_cast<double>(std::max<int64_t>(dh != 0 ? dh : size->height, 5));
    return base::Error();
  }
  auto default_width = static_cast<double>(size->width);
  auto default_height = static_cast<double>(size->height);
  const shape::Shape& sized = outlines.Sized(outline, default_width, default_height);
  const OutlineTraits& traits = outline.traits;
  double padding_x = dw != 0 ? 0 : traits.padding_x;
  double padding_y = dh != 0 ? 0 : traits.padding_y;
  bool plain_type = !traits.rows;
  if (with_icon && plain_type && !traits.text) {
    double room = static_cast<double>(measured.label_dimensions.height) + kInnerLabelPadding;
    if (dw == 0) padding_x += room;
    if (dh == 0) padding_y += room;
  }
  if (dw == 0 && plain_type && with_link_icon) {
    padding_x += kMaxIconSize;
  }
  SizeToContentWith(o, sized, traits, facts, default_width, default_height, padding_x, padding_y);
  return base::Error();
}

base::Error MeasureEdge(const Graph& g, Edge& e, const MeasuredTexts& texts,
                        textmeasure::Ruler* ruler, const FontFamilyOpt& board_family,
                        const FontFamilyOpt& mono_family) {
  const Attributes& a = e.attributes();
  FontFamilyOpt storage;
  const FontFamilyOpt& family = FamilyFor(a.style, board_family, storage);
  for (bool src : {true, false}) {
    const Attributes* arrowhead = src ? e.src_arrowhead() : e.dst_arrowhead();
    if (arrowhead == nullptr || arrowhead->label.value.empty()) continue;
    MText t = e.Text();
    t.text = arrowhead->label.value;
    // An arrowhead label that cannot be measured keeps 0 by 0.
    if (auto size = GetTextDimensionsWithMono(texts, ruler, t, family, std::nullopt)) {
      (src ? e.MutableSrcArrowhead() : e.MutableDstArrowhead()).label_dimensions =
          LabelDimensionsOf(*size);
    }
  }
  if (a.label.value.empty()) return base::Error();
  bool caps = CapsApplies(g, a);
  std::string language = a.language();
  CaseLabel(e, caps);  // `a` may be stale from here
  MText t = e.Text();
  std::optional<TextDimensions> size;
  if (language == "latex") {
    base::Result<r2iraza::Size> latex = r2iraza::Measure(t.text);
    if (!latex.ok()) return latex.error();
    size = TextDimensions{latex->width, latex->height};
  } else if (language == "markdown") {
    base::Result<TextDimensions> md = GetMarkdownDimensions(texts, ruler, t, family, mono_family);
    if (!md.ok()) return md.error();
    size = *md;
  } else {
    size = GetTextDimensionsWithMono(texts, ruler, t, family, std::nullopt);
  }
  if (!size) return base::Errorf("dimensions for edge label %s not found", MTextLiteral(t));
  SetLabelDimensions(e, LabelDimensionsOf(*size));
  return base::Error();
}

// The board's own texts (not its nested boards').
void AppendBoardTexts(Graph& g, MeasuredTexts& out) {
  bool caps = g.theme.has_value() && g.theme->special_rules.caps_lock;
  for (Object* o : g.objects) {
    if (!o->attributes().label.value.empty()) CaseLabel(*o, false);
    const Attributes& a = o->attributes();
    if (!a.label.value.empty()) {
      MText t = o->Text();
      if (caps && Lower(a.shape.value) != "code" && a.language() != "latex" &&
          !a.style.NoneTextTransform()) {
        t.text = UpperCase(t.text);
      }
      out.Add(t);
    }
    int64_t row_font_size = IntegerOf(a.style.font_size, 20);
    if (o->class_members().has_value()) {
      for (const auto& field :
           o->class_members()->fields.value_or(std::vector<v2irizoz::ClassField>{}))
        out.Add(field.Text(row_font_size));
      for (const auto& method :
           o->class_members()->methods.value_or(std::vector<v2irizoz::ClassMethod>{}))
        out.Add(method.Text(row_font_size));
    } else if (o->sql_table().has_value() && o->sql_table()->columns.has_value()) {
      for (const v2irizoz::SQLColumn& column : *o->sql_table()->columns) {
        for (const MText& t : column.Texts(row_font_size)) out.Add(t);
      }
    }
  }
  for (Edge* e : g.edges) {
    if (!e->attributes().label.value.empty()) CaseLabel(*e, false);
    const Attributes& a = e->attributes();
    if (!a.label.value.empty()) {
      MText t = e->Text();
      if (caps && !a.style.NoneTextTransform()) t.text = UpperCase(t.text);
      out.Add(t);
    }
    for (const Attributes* arrowhead : {e->src_arrowhead(), e->dst_arrowhead()}) {
      if (arrowhead == nullptr || arrowhead->label.value.empty()) continue;
      MText t = e->Text();
      t.text = arrowhead->label.value;
      out.Add(t);
    }
  }
}

}  // namespace dimensions_detail

using v2irizoz::MText;

base::Error Graph::SetDimensions(const MeasuredTexts& texts, textmeasure::Ruler* ruler,
                                 const FontFamilyOpt& family, const FontFamilyOpt& mono_family) {
  if (ruler != nullptr && family.has_value() && !ruler->HasFontFamilyLoaded(*family)) {
    return base::Errorf("ruler does not have entire font family %s loaded, is a style missing?",
                        *family);
  }
  if (ruler != nullptr && mono_family.has_value() && !ruler->HasFontFamilyLoaded(*mono_family)) {
    return base::Errorf(
        "ruler does not have entire mono font family %s loaded, is a style missing?", *mono_family);
  }
  FontFamilyOpt board_family = family;
  if (theme.has_value() && theme->special_rules.mono) {
    board_family = std::string(v2udura::kSourceCodePro);
  }
  dimensions_detail::Outlines outlines;
  for (size_t i = 0; i < objects.size(); ++i) {
    // Two objects ahead, then the box of the next one, whose fields came in
    // during the last round.
    if (i + 2 < objects.size()) dimensions_detail::PrefetchSizedFields(*objects[i + 2]);
    if (i + 1 < objects.size()) dimensions_detail::PrefetchBox(*objects[i + 1]);
    if (base::Error err = dimensions_detail::SizeObject(*this, *objects[i], outlines, texts, ruler,
                                                        board_family, mono_family)) {
      return err;
    }
  }
  for (Edge* e : edges) {
    if (base::Error err =
            dimensions_detail::MeasureEdge(*this, *e, texts, ruler, board_family, mono_family)) {
      return err;
    }
  }
  return base::Error();
}

std::vector<MText> Graph::Texts() {
  MeasuredTexts out;
  // Boards in order: this one, then each nested board with its own nested
  // boards before the next (an explicit stack: nesting follows the input).
  std::vector<Graph*> pending{this};
  while (!pending.empty()) {
    Graph* g = pending.back();
    pending.pop_back();
    dimensions_detail::AppendBoardTexts(*g, out);
    for (const std::vector<Graph*>* list :
         {&g->tween_frames, &g->steps, &g->scenarios, &g->layers}) {
      for (auto it = list->rbegin(); it != list->rend(); ++it) pending.push_back(*it);
    }
  }
  return out.All();
}

}  // namespace vela::velagraph

// Class and table rows, strike-through rules and the text corpus.
#include "vela/v2irizoz/diagram.h"

namespace vela::v2irizoz {
namespace {

// A value other than exactly "private" or "protected", the empty string included, counts as public
// and gives "+".
std::string Visibility(const std::string& visibility) {
  if (visibility == "private") return "-";
  if (visibility == "protected") return "#";
  return "+";
}

MText ClassText(std::string text, int64_t font_size, bool underline) {
  MText m;
  m.text = std::move(text);
  m.font_size = font_size;
  m.is_underline = underline;
  m.shape = "class";
  return m;
}

MText TableText(std::string text, int64_t font_size) {
  MText m;
  m.text = std::move(text);
  m.font_size = font_size;
  m.shape = "sql_table";
  return m;
}

}  // namespace

// Name and type are joined without a separator, so name "id" and type "int" give "idint". The
// visibility token is not part of the text; AppendCorpus adds it separately.
MText ClassField::Text(int64_t font_size) const {
  return ClassText(name + type, font_size, underline);
}

std::string ClassField::VisibilityToken() const { return Visibility(visibility); }

MText ClassMethod::Text(int64_t font_size) const {
  return ClassText(name + return_type, font_size, underline);
}

std::string ClassMethod::VisibilityToken() const { return Visibility(visibility); }

// Joins the abbreviations in list order and passes unknown entries through as written:
// {"primary_key", "foo"} gives "PK, foo". An absent list and an empty one both give an empty
// string.
std::string SQLColumn::ConstraintAbbr() const {
  std::string out;
  if (!constraint) return out;
  for (size_t i = 0; i < constraint->size(); ++i) {
    const std::string& entry = (*constraint)[i];
    if (i > 0) out += ", ";
    if (entry == "primary_key") {
      out += "PK";
    } else if (entry == "foreign_key") {
      out += "FK";
    } else if (entry == "unique") {
      out += "UNQ";
    } else {
      out += entry;
    }
  }
  return out;
}

// Returns three cells in the order name, type, constraint. The third is there even when its text
// is empty, so callers can index by position.
std::vector<MText> SQLColumn::Texts(int64_t font_size) const {
  return {TableText(name.label, font_size), TableText(type.label, font_size),
          TableText(ConstraintAbbr(), font_size)};
}

// True when this table is the previous one with rows added at the end and the row height
// unchanged. The + 1 below counts the header as a row: 2 columns at height 108 and 3 columns at
// height 144 both give 36.
bool SQLTable::AppendsRowsTo(const SQLTable* previous, int64_t previous_height,
                             int64_t height) const {
  if (previous == nullptr) return false;
  size_t n = columns ? columns->size() : 0;
  size_t m = previous->columns ? previous->columns->size() : 0;
  if (m >= n || previous_height <= 0) return false;
  double previous_row = static_cast<double>(previous_height) / static_cast<double>(m + 1);
  double row = static_cast<double>(height) / static_cast<double>(n + 1);
  // The comparison is exact, with no tolerance: 100 / 3 against 133 / 4 is refused.
  if (previous_row != row) return false;
  // This must return before the width check, where widest would still be 0 and a new column with a
  // positive label width would be refused.
  if (m == 0) return true;
  int64_t widest = 0;
  for (size_t i = 0; i < m; ++i) {
    if (!((*previous->columns)[i] == (*columns)[i])) return false;
    widest = std::max(widest, (*previous->columns)[i].name.label_width);
  }
  // An added name may be as wide as the widest old one but not wider, which keeps the table's
  // widest name unchanged.
  for (size_t i = m; i < n; ++i) {
    if ((*columns)[i].name.label_width > widest) return false;
  }
  return true;
}

// The left end of a rule stays put while its right end draws back as progress rises. With x 10,
// width 200, range {0.25, 0.75} and progress 0.5, the rule starts at 60 and is 50 long.
void MarkdownStrikeTransition::PlainRules(
    double x, double y, double width, double font_size,
    const std::function<void(double x, double y, double width, double thickness)>& draw) const {
  if (progress >= 1) return;
  double line_y = y - 0.3 * font_size;
  double thickness = std::max(1.0, font_size / 16);
  for (const PlainRange& range : plain_ranges) {
    if (range.size() != 2) continue;  // validation refuses such ranges
    draw(x + range[0] * width, line_y, width * (range[1] - range[0]) * (1 - progress), thickness);
  }
}

// Appends to out without clearing it. One counter runs over tooltips and links across the shapes,
// so a first shape with both contributes its tooltip followed by 1 and its link followed by 2.
void Diagram::AppendCorpus(std::string& out) const {
  int counter = 0;
  if (shapes) {
    for (const Shape& shape : *shapes) {
      out += shape.label;
      if (!shape.tooltip.empty()) {
        out += shape.tooltip;
        out += std::to_string(++counter);
      }
      if (!shape.link.empty()) {
        out += shape.link;
        out += std::to_string(++counter);
      }
      out += shape.pretty_link;
      if (shape.type == "class") {
        if (shape.fields) {
          for (const ClassField& field : *shape.fields) {
            // Size 0 will do because just the text is read, not the font size.
            out += field.Text(0).text;
            out += field.VisibilityToken();
          }
        }
        if (shape.methods) {
          for (const ClassMethod& method : *shape.methods) {
            out += method.Text(0).text;
            out += method.VisibilityToken();
          }
        }
      } else if (shape.type == "sql_table" && shape.columns) {
        for (const SQLColumn& column : *shape.columns) {
          for (const MText& text : column.Texts(0)) out += text.text;
        }
      }
    }
  }
  if (connections) {
    for (const Connection& connection : *connections) {
      out += connection.label;
      if (connection.src_label) out += connection.src_label->label;
      if (connection.dst_label) out += connection.dst_label->label;
    }
  }
  if (legend) {
    out += legend->label.empty() ? std::string("Legend") : legend->label;
    // Legend shapes add their label alone, so the counter does not move here.
    for (const Shape& shape : legend->shapes) out += shape.label;
    for (const Connection& connection : legend->connections) out += connection.label;
  }
}

}  // namespace vela::v2irizoz

/*
 * Appends SVG text to a shared buffer and tallies, object by object, the characters per font face
 * and the theme classes. Typed writes queue glyph runs and add classes at once, while anything
 * that can't be recorded that way sets `raw_`. Finish then either commits the queued runs or adds
 * the object's bytes to a pending raw region. FlushRaw scans that region before later runs are
 * committed, which keeps the corpora in document order. A failed scan sets `usage_` to null, after
 * which writing goes on without accounting. Finish has to follow the last object before
 * TakeMetadata is called.
 */
#include "vela/v2azoraduva/velasvg/object_writer.h"

#include <cmath>

#include "base/format/format.h"
#include "base/text/quote.h"
#include "base/text/utf8.h"
#include "vela/lib/svg/markup.h"

namespace vela::velasvg {
namespace object_writer_detail {

bool IsBlank(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f'; }

// Visits the blank-separated words as views into `text`, without allocating. Runs of blanks count
// as one separator.
template <typename Visit>
void ForEachField(std::string_view text, Visit visit) {
  size_t at = 0;
  while (at < text.size()) {
    while (at < text.size() && IsBlank(text[at])) ++at;
    size_t end = at;
    while (end < text.size() && !IsBlank(text[end])) ++end;
    // Trailing blanks leave `at` and `end` both at the end of the text; without this test they
    // would produce an empty word.
    if (end > at) visit(text.substr(at, end - at));
    at = end;
  }
}

std::vector<std::string_view> Fields(std::string_view text) {
  std::vector<std::string_view> out;
  ForEachField(text, [&](std::string_view field) { out.push_back(field); });
  return out;
}

// The result has at least one entry, so callers can divide a height by its size: "" gives one
// empty line and "a\n" gives "a" and an empty line.
std::vector<std::string_view> SplitLines(std::string_view text) {
  std::vector<std::string_view> lines;
  size_t at = 0;
  while (true) {
    size_t cut = text.find('\n', at);
    if (cut == std::string_view::npos) {
      lines.push_back(text.substr(at));
      return lines;
    }
    lines.push_back(text.substr(at, cut - at));
    at = cut + 1;
  }
}

// Letters, marks, numbers, punctuation, symbols, the blank and line feeds;
// no U+FFFD, which is what an invalid sequence decodes to.
bool GlyphTextAccountable(std::string_view text) {
  while (!text.empty()) {
    base::DecodedRune rune = base::DecodeRune(text);
    text.remove_prefix(rune.width);
    if (rune.rune == base::kRuneError) return false;
    // A line feed isn't printable, so it has to be let through before the IsPrint test. Other
    // control characters, such as a tab, make the text unaccountable.
    if (rune.rune == '\n') continue;
    if (!base::IsPrint(rune.rune)) return false;
  }
  return true;
}

// `what` must not be empty: find would match at the same place again and again, and the loop would
// not end.
void RemoveAll(std::string& text, std::string_view what) {
  for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at)) {
    text.erase(at, what.size());
  }
}

}  // namespace object_writer_detail

// The index is also the slot in SvgUsage::fonts. Words that name no face give -1, which lets
// Glyphs take a plain maximum.
int FaceNumber(std::string_view class_name) {
  for (size_t i = 0; i < kFontFaceClasses.size(); ++i) {
    if (kFontFaceClasses[i] == class_name) return static_cast<int>(i);
  }
  return -1;
}

std::string RenderText(std::string_view text, double x, double height) {
  using namespace object_writer_detail;
  if (text.find('\n') == std::string_view::npos) return svg::EscapeText(text);
  std::vector<std::string_view> lines = SplitLines(text);
  std::string out;
  // dy is relative to the line before, so the first line gets 0 and the others the full step:
  // height 60 with three lines gives 0, 20, 20.
  double step = height / static_cast<double>(lines.size());
  for (size_t i = 0; i < lines.size(); ++i) {
    // A tspan without characters would not apply its dy, and the lines below would move up, hence
    // the blank.
    std::string_view line = lines[i].empty() ? std::string_view(" ") : lines[i];
    out += base::Sprintf("<tspan x=\"%s\" dy=\"%s\">%s</tspan>", svg::FormatFloat(x),
                         svg::FormatFloat(i == 0 ? 0 : step), svg::EscapeText(line));
  }
  return out;
}

void ObjectWriter::Write(std::string_view bytes) {
  // An empty write adds nothing to scan, so the object stays tracked.
  if (!bytes.empty()) raw_ = true;
  buf_->append(bytes);
}

base::Error ObjectWriter::Sketch(std::string_view svg, base::Error err) {
  // On an error nothing is appended and the tracking state stays as it was.
  if (err) return err;
  if (!svg.empty()) raw_ = true;
  buf_->append(svg);
  return {};
}

void ObjectWriter::Classes(std::string_view class_list) {
  // Classes go straight into the set rather than waiting for Finish. If the object turns raw
  // later, the scan may add them again without harm.
  if (usage_ == nullptr || !usage_->classes || raw_) return;
  for (unsigned char c : class_list) {
    // Control and non-ASCII characters are left to the scan of the written text. This covers tabs
    // and line feeds too, although ForEachField would split at them.
    if (c < 0x20 || c >= 0x80) {
      raw_ = true;
      return;
    }
  }
  ClassSet& classes = *usage_->classes;
  object_writer_detail::ForEachField(class_list, [&](std::string_view field) {
    if (IsThemeClass(field) && !classes.contains(field)) classes.emplace(field);
  });
}

void ObjectWriter::OpenGroup(const std::vector<std::string>& class_names, std::string_view extra) {
  std::string joined;
  for (const std::string& name : class_names) {
    if (!joined.empty()) joined += ' ';
    joined += name;
  }
  WriteGroup(joined, extra);
}

void ObjectWriter::OpenGroup(std::string first, const std::vector<std::string>& more,
                             std::string_view extra) {
  for (const std::string& name : more) {
    if (!first.empty()) first += ' ';
    first += name;
  }
  WriteGroup(first, extra);
}

void ObjectWriter::OpenMaskGroup(const svg::ID& mask) {
  *buf_ += svg::OpenElement("g", {svg::Attr("mask", svg::LocalIRI(mask))});
}

void ObjectWriter::CloseGroup() { *buf_ += "</g>"; }

void ObjectWriter::WriteGroup(std::string_view joined, std::string_view extra) {
  // Only the joined class list is accounted for. `extra` is copied as it stands, so a class or
  // text inside it would go uncounted.
  Classes(joined);
  svg::AppendTag(*buf_, "<", "g", {svg::AttributeView("class", joined)}, "");
  buf_->append(extra);
  *buf_ += '>';
}

// The class callback is passed only while the object is tracked; for a raw object the later scan
// finds the classes.
void ObjectWriter::Element(r2ezeziv::ThemableElement& element) {
  if (Tracking()) {
    element.AppendWithClasses(*buf_, [this](std::string_view classes) { Classes(classes); });
  } else {
    element.AppendWithClasses(*buf_, nullptr);
  }
}

// Queues `text` for the face that its class list selects. The first word must name a face; among
// all the words the highest face number wins, so face 0 followed by a word for face 2 counts as
// face 2.
void ObjectWriter::Glyphs(std::string_view class_list, std::string_view text) {
  if (!Tracking() || text.empty()) return;
  size_t first_end = class_list.find(' ');
  std::string_view first = class_list.substr(0, first_end);
  int face = FaceNumber(first);
  if (face < 0 || !object_writer_detail::GlyphTextAccountable(text)) {
    raw_ = true;
    return;
  }
  bool first_word = true;
  object_writer_detail::ForEachField(class_list, [&](std::string_view word) {
    if (!first_word) face = std::max(face, FaceNumber(word));
    first_word = false;
  });
  // The run waits for Finish because the object may still turn raw, and its characters would then
  // be counted a second time by the scan.
  runs_.push_back(GlyphRun{face, std::string(text)});
}

void ObjectWriter::Text(r2ezeziv::ThemableElement& element, std::string_view text) {
  // Glyphs comes first: if it marks the object raw, Element already skips the class callback.
  Glyphs(element.class_name, text);
  element.SetText(text);
  Element(element);
}

void ObjectWriter::Label(r2ezeziv::ThemableElement& element, std::string_view text, double height) {
  bool single_line = text.find('\n') == std::string_view::npos;
  if (Tracking()) {
    if (single_line) {
      Glyphs(element.class_name, text);
    } else {
      // Lines are recorded one by one so that the line feeds, which are not drawn, stay out of the
      // corpus.
      for (std::string_view line : object_writer_detail::SplitLines(text)) {
        Glyphs(element.class_name, line);
      }
    }
  }
  // One line is the text escaped, as RenderText writes it.
  if (single_line) {
    element.SetText(text);
  } else {
    // RenderText returns finished markup with its text already escaped, so it is set as inner SVG
    // and not as text.
    element.SetInnerSVG(RenderText(text, element.x, height));
  }
  Element(element);
}

void ObjectWriter::AnimatedUnderline(r2ezeziv::ThemableElement& element, std::string_view text,
                                     std::optional<double> progress, double height) {
  if (!progress) {
    Label(element, text, height);
    return;
  }
  // Removing the class first means that it appears once at full progress and not at all at zero.
  // The leading blank is part of the match, so a list that starts with this class keeps it.
  object_writer_detail::RemoveAll(element.class_name, " text-underline");
  double p = *progress;
  if (p >= 1) {
    element.class_name += " text-underline";
    Label(element, text, height);
    return;
  }
  if (p <= 0) {
    Label(element, text, height);
    return;
  }
  // Between 0 and 1 the text is drawn twice, plain and underlined, each copy clipped to its own
  // part.
  svg::UnderlineClipPair clips = svg::UnderlineClips(p);
  r2ezeziv::ThemableElement plain = element.Copy();
  r2ezeziv::ThemableElement underlined = element.Copy();
  plain.style += ";clip-path:" + clips.right;
  underlined.class_name += " text-underline";
  // The second copy is kept out of selection and, through aria-hidden, out of the accessibility
  // tree, so the text is selected and read once.
  underlined.style += ";clip-path:" + clips.left + ";user-select:none";
  underlined.AddAttributes({svg::Attr("aria-hidden", "true")});
  std::vector<std::string_view> lines = object_writer_detail::SplitLines(text);
  double step = height / static_cast<double>(lines.size());
  for (std::string_view line : lines) {
    Text(plain, line);
    Text(underlined, line);
    // Each line is an element of its own here, so y is advanced directly: height 40 with two lines
    // moves the second down by 20.
    plain.y += step;
    underlined.y += step;
  }
}

void ObjectWriter::PlainStrike(const r2ezeziv::ThemableElement& element,
                               const r2ezeziv::Theme* theme, bool is_link,
                               const v2irizoz::Text& label) {
  if (!label.markdown_strike) return;
  double width = static_cast<double>(label.label_width);
  // element.x is taken as the middle of the label: x = 100 with a width of 60 starts the rules at
  // 70. They are rectangles, so they add classes but no glyphs.
  label.markdown_strike->PlainRules(element.x - width / 2, element.y, width,
                                    static_cast<double>(label.font_size),
                                    [&](double x, double y, double rule_width, double thickness) {
                                      r2ezeziv::ThemableElement rule("rect", theme);
                                      rule.x = x;
                                      rule.y = y;
                                      rule.width = rule_width;
                                      rule.height = thickness;
                                      rule.fill = element.fill;
                                      if (is_link) rule.class_name = "text-link";
                                      Element(rule);
                                    });
}

void ObjectWriter::Finish() {
  if (usage_ == nullptr) return;
  size_t length = buf_->size();
  if (raw_) {
    // Equal bounds mean that no region is pending, so one starts at this object. Otherwise the
    // region grows: raw objects at 100 to 150 and 150 to 180 are scanned together as 100 to 180.
    if (raw_start_ == raw_end_) raw_start_ = start_;
    raw_end_ = length;
  } else if (start_ != length) {
    // Earlier raw bytes are scanned before this object's runs are added, to keep document order.
    // The scan may drop the accounting, so `usage_` is tested again.
    FlushRaw();
    if (usage_ != nullptr) {
      for (const GlyphRun& run : runs_) usage_->fonts[static_cast<size_t>(run.face)] += run.text;
    }
  }
  start_ = length;
  raw_ = false;
  // For a raw object the queued runs are discarded here, as the scan collects its characters.
  runs_.clear();
}

void ObjectWriter::FlushRaw() {
  if (raw_start_ == raw_end_ || usage_ == nullptr) return;
  std::string_view region = std::string_view(*buf_).substr(raw_start_, raw_end_ - raw_start_);
  // The region is marked as done before the scan, so a second call returns at once. `region` still
  // views the buffer, which must not grow until the scan returns.
  raw_start_ = raw_end_;
  std::optional<ScanResult> scan = ScanFontCorporaAndClasses(region, default_stylesheet_);
  if (!scan) {
    // This lasts for the rest of the render. The caller's SvgUsage may then hold partial data, so
    // the result of TakeMetadata is what counts.
    usage_ = nullptr;
    return;
  }
  for (size_t face = 0; face < kFontFaceClasses.size(); ++face) {
    auto found = scan->corpora.find(kFontFaceClasses[face]);
    if (found != scan->corpora.end()) usage_->fonts[face] += found->second;
  }
  if (!scan->classes) {
    // Class accounting can end on its own while the fonts go on. Once reset, the set is not
    // created again.
    usage_->classes.reset();
  } else if (usage_->classes) {
    usage_->classes->insert(scan->classes->begin(), scan->classes->end());
  }
}

std::optional<ScanResult> ObjectWriter::TakeMetadata(std::string_view document) {
  return TakeMetadata(FontTriggers(document));
}

std::optional<ScanResult> ObjectWriter::TakeMetadata(const FontTriggers& triggers) {
  FlushRaw();
  if (usage_ == nullptr) return std::nullopt;
  FontCorpora corpora;
  for (size_t face = 0; face < kFontFaceClasses.size(); ++face) {
    // Faces that draw nothing get no entry in the corpora.
    if (!usage_->fonts[face].empty()) {
      corpora.emplace(std::string(kFontFaceClasses[face]), usage_->fonts[face]);
    }
  }
  if (!RegularFaceTriggered(corpora, triggers)) return std::nullopt;
  // The classes are copied and may be absent even when the corpora are returned.
  return ScanResult{std::move(corpora), usage_->classes};
}

}  // namespace vela::velasvg

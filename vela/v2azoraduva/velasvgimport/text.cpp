// Positioned SVG text: a text element with its own characters, or its
// explicitly placed tspan children, shaped with one built-in face and
// turned into glyph outlines at import time, so that no live text reaches
// the scene.
#include <algorithm>
#include <cmath>
#include <span>
#include <string>

#include "vela/v2azoraduva/internal/fontface/face.h"
#include "vela/v2azoraduva/internal/fontface/registry.h"
#include "vela/v2azoraduva/internal/fontface/shaping.h"
#include "vela/v2azoraduva/v2udura/font.h"
#include "vela/v2azoraduva/velasvgimport/importer_internal.h"

namespace vela::velasvgimport {

namespace {

// One text element shapes at most this many code points (and runs and
// glyphs): the shaper's scratch and the outlines of one element stay small
// whatever the import's own budget.
constexpr int64_t kMaxTextShapingRunes = 4096;
// The face list handed to the shaper names the face by this id in its
// messages.
constexpr std::string_view kSvgTextFaceId = "SVG text";

// Names are compared exactly, prefix included, so the same element under another prefix is not
// recognised and counts as content.
bool IsTextMetadataChild(std::string_view name) {
  return name == "desc" || name == "title" || name == "metadata" || name == "cc:Work" ||
         name == "dc:type" || name == "rdf:RDF" || name == "dc:title" || name == "dc:format" ||
         name == "sodipodi:namedview";
}

// Just these four ASCII characters collapse or turn into spaces; a no-break space stays in the
// text as a character.
bool IsTextSpace(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

// The family a font-family value chooses: the first entry the table knows,
// SourceSansPro otherwise.
std::string_view TextFamily(std::string_view value) {
  // Commas split the value even inside quotes. For "Arial, 'Source Code Pro'" the first entry is
  // unknown and the second selects the code face.
  size_t start = 0;
  while (start <= value.size()) {
    size_t end = value.find(',', start);
    if (end == std::string_view::npos) end = value.size();
    std::string_view entry = TrimUnicodeSpace(value.substr(start, end - start));
    // Advancing here lets the loop end after the last entry: end is then value.size(), so start
    // becomes one more than that. An empty value still makes one pass with an empty entry and
    // falls through to the default.
    start = end + 1;
    while (!entry.empty() && (entry.front() == '"' || entry.front() == '\'')) {
      entry.remove_prefix(1);
    }
    while (!entry.empty() && (entry.back() == '"' || entry.back() == '\'')) entry.remove_suffix(1);
    // Lowering makes the match ignore ASCII case, so "Monospace" and "monospace" choose the same
    // face.
    std::string lower = LowerAscii(entry);
    if (lower == "cursive" || lower == "handdrawn" || lower == "hand drawn") {
      return v2udura::kHandDrawn;
    }
    if (lower == "monospace" || lower == "sourcecodepro" || lower == "source code pro") {
      return v2udura::kSourceCodePro;
    }
    if (lower == "sans-serif" || lower == "sourcesanspro" || lower == "source sans pro") {
      return v2udura::kSourceSansPro;
    }
  }
  return v2udura::kSourceSansPro;
}

}  // namespace

// The faces and the shaping scratch of one import's text.
struct SvgTextFonts {
  // Keyed by the resolved family, not by the raw font-family value, so different lists that choose
  // the same family share one face. Map nodes do not move, so pointers handed out by Face stay
  // valid when another family is added.
  std::map<std::string, fontface::ParsedFace, std::less<>> faces;
  fontface::ShapingWorkspace shaping;

  // Returns the cached face, or looks up the bundled bytes, finds their registered source and
  // stores a clone of it. The pointer belongs to this object. Failures are not cached, so a later
  // call tries again.
  base::Result<const fontface::ParsedFace*> Face(const SvgImporter& importer,
                                                 std::string_view font_family) {
    std::string_view family = TextFamily(font_family);
    if (auto it = faces.find(family); it != faces.end()) return &it->second;
    // The regular style is requested whatever the element asks for; the real size is applied
    // later, during shaping and outlining.
    auto [bytes, found] =
        v2udura::FontBytes().Lookup(v2udura::MakeFont(family, 0, v2udura::kFontStyleRegular));
    if (!found || bytes == nullptr) return importer.Errorf("bundled SVG text face is unavailable");
    fontface::BundledLookup bundled = fontface::RegisteredBundledFace(*bytes, 0);
    if (bundled.error) return bundled.error;
    if (bundled.source == nullptr) return importer.Errorf("bundled SVG text face is unavailable");
    fontface::ParsedFace face = TRY(bundled.source->CloneReadOnly());
    auto [it, inserted] = faces.emplace(std::string(family), std::move(face));
    return &it->second;
  }
};

// Looks at one element and its direct children without descending, so the position of a tspan is
// checked when that tspan itself is passed in. A text element may hold its own characters or tspan
// children, not both; metadata children are ignored in either case.
base::Result<void> SvgImporter::ValidatePositionedText(const SvgElement* element) {
  const std::string& name = element->name;
  if (name == "tspan") {
    const std::string_view* x = element->Attr("x");
    const std::string_view* y = element->Attr("y");
    if (element->parent == nullptr || element->parent->name != "text" || x == nullptr ||
        x->empty() || y == nullptr || y->empty()) {
      return Errorf("a <tspan> must be an explicitly positioned child of <text>");
    }
  }
  for (const SvgElement* child : element->children) {
    TRY(PollContext());
    if (IsTextMetadataChild(child->name)) continue;
    bool positioned_span = name == "text" && child->name == "tspan";
    if (positioned_span) {
      // White space between tspans, such as indentation, is tolerated. In "Hi <tspan ...>" the H
      // clears the flag, which ends the scan and leads to the refusal below.
      for (size_t i = 0; i < element->text.size() && positioned_span; ++i) {
        if (i % kPollBytes == 0) TRY(PollContext());
        positioned_span = IsTextSpace(element->text[i]);
      }
    }
    if (!positioned_span) return Errorf("mixed or flowing SVG text is unsupported");
  }
  return {};
}

// Normalises white space, resolves position and face, shapes the text within a budget and joins
// the glyph outlines into one path. Text that would draw nothing yields the default geometry, not
// an error.
base::Result<SvgGeometry> SvgImporter::TextGeometry(const SvgElement* element,
                                                    const SvgStyle& style) {
  SvgGeometry none;
  if (!style.visible || style.font_size == 0 || element->text.empty()) return none;

  bool preserve = false;
  // The nearest element that carries xml:space decides. Any value other than "preserve" there
  // switches preservation off, even if an outer ancestor asks for it.
  for (const SvgElement* e = element; e != nullptr; e = e->parent) {
    auto it = e->metadata.find("xml:space");
    if (it != e->metadata.end()) {
      preserve = it->second == "preserve";
      break;
    }
  }
  std::string text;
  text.reserve(element->text.size());
  const std::string& raw = element->text;
  // Each byte maps to one byte, so a carriage return followed by a newline becomes two spaces.
  if (preserve) {
    for (size_t i = 0; i < raw.size(); ++i) {
      if (i % kPollBytes == 0) TRY(PollContext());
      char c = raw[i];
      text.push_back(c == '\n' || c == '\r' || c == '\t' ? ' ' : c);
    }
  } else {
    // A space is held back until a further character arrives, which drops trailing space; the test
    // for empty text drops leading space. "  a \n b " becomes "a b".
    bool pending_space = false;
    for (size_t i = 0; i < raw.size(); ++i) {
      if (i % kPollBytes == 0) TRY(PollContext());
      char c = raw[i];
      if (IsTextSpace(c)) {
        pending_space = !text.empty();
        continue;
      }
      if (pending_space) text.push_back(' ');
      pending_space = false;
      text.push_back(c);
    }
  }
  if (text.empty()) return none;

  double x = TRY(LengthAttribute(element, "x", false, 0));
  double y = TRY(LengthAttribute(element, "y", false, 0));
  // Created for the first text that needs a face and then kept, so later elements reuse the parsed
  // faces and the shaping scratch.
  if (text_fonts_ == nullptr) text_fonts_ = std::make_shared<SvgTextFonts>();
  const fontface::ParsedFace* face = TRY(text_fonts_->Face(*this, style.font_family));

  // Font sizes are at most 32767 units (the style check), so the 26.6 size
  // fits 32 bits.
  auto size = static_cast<int32_t>(std::llround(64 * style.font_size));
  // A positive font size below 1/128 of a unit rounds to zero here, for example 0.005 * 64 = 0.32,
  // and draws nothing.
  if (size == 0) return none;

  // Shaping work accumulates over the import. With a command limit of 5000 and 3000 runes already
  // shaped, this element gets 2000 and not 4096.
  int64_t budget =
      std::min<int64_t>(kMaxTextShapingRunes, limits_.max_path_commands - text_shaping_work_);
  if (budget <= 0) return Errorf("text shaping exceeds import budget");
  auto b = static_cast<int>(budget);
  // With a single face in the list there is no other face to fall back to for a missing character.
  fontface::ShapeFace faces[] = {{kSvgTextFaceId, face}};
  base::Result<fontface::ShapedText> shaped =
      text_fonts_->shaping.ShapeTextTransient(&ctx_, text, size, faces,
                                              {.max_runes = b,
                                               .max_faces = 1,
                                               .max_coverage_checks = 2 * b,
                                               .max_runs = b,
                                               .max_glyphs = b});
  if (!shaped.ok()) {
    // Polled first so that a cancelled import returns its own error instead of one wrapped as a
    // shaping failure.
    TRY(PollContext());
    return Errorf("SVG text shaping: %v", shaped.error());
  }
  text_shaping_work_ += shaped->runes;

  SvgGeometry g;
  g.kind = SvgGeometryKind::kPath;
  // The outlines also have to fit beside the path commands already emitted. That counter is just
  // read here; the commands of this element are counted through g.commands.
  int64_t room = limits_.max_path_commands - emitted_path_commands_;
  for (const fontface::ShapedGlyph& glyph : shaped->glyphs) {
    TRY(PollContext());
    // Each glyph carries its own position, so skipping a space does not shift the glyphs after it.
    if (glyph.empty || !glyph.has_ink) continue;
    vo::Path outline =
        TRY(fontface::GlyphPath(*face, glyph.id, size, x + glyph.position_x, y + glyph.position_y));
    // Tested before the insertion, so the joined path stays within the room left.
    if (static_cast<int64_t>(g.commands.size() + outline.commands.size()) > room) {
      return Errorf("glyph outlines exceed import path command limit");
    }
    g.commands.insert(g.commands.end(), outline.commands.begin(), outline.commands.end());
  }
  return g;
}

}  // namespace vela::velasvgimport

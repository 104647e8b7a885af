// Which of the eight faces a document needs, with which characters, and the
// font style block that carries their WOFF subsets; and the XML scan that
// recovers face corpora and theme classes from text written without
// accounting.
#include <re2/re2.h>

#include <algorithm>
#include <array>
#include <bitset>
#include <cstring>
#include <functional>
#include <set>

#include "base/format/format.h"
#include "base/text/ascii.h"
#include "base/text/trim.h"
#include "base/text/utf8.h"
#include "vela/internal/htmlentity/htmlentity.h"
#include "vela/v2azoraduva/v2udura/font.h"
#include "vela/v2azoraduva/velasvg/render_internal.h"
#include "vela/v2azoraduva/velasvg/xml_scan.h"

namespace vela::velasvg {
namespace font_embed_detail {

bool StartsWith(std::string_view text, std::string_view prefix) {
  return text.substr(0, prefix.size()) == prefix;
}

// What makes an attribute value unsafe for class tracking: event handlers,
// class animation, external use references and script links.
bool AttributeDropsClasses(std::string_view element_local, std::string_view lower_name,
                           std::string_view value) {
  // A prefix test, so onclick and onload both match. The name must arrive in lower case, as the
  // caller passes it.
  if (StartsWith(lower_name, "on")) return true;
  std::string_view trimmed = base::TrimSpace(value);
  // An animation aimed at the class attribute can change an element's classes after the scan has
  // read them.
  if (lower_name == "attributename" && base::EqualFoldAscii(trimmed, "class")) return true;
  if (lower_name == "href") {
    if (base::EqualFoldAscii(element_local, "use")) return !StartsWith(trimmed, "#");
    return StartsWith(base::LowerAscii(trimmed), "javascript:");
  }
  return false;
}

// State of one open element. A child starts from a copy of its parent's frame, so the face and
// both flags are inherited. The font is an index into the face classes, with -1 while no ancestor
// has named one.
struct Frame {
  int font = -1;
  bool text = false;
  bool ignore = false;
};

// Collects drawn characters per face and the theme classes in use. There are two degrees of
// failure: returning false from a callback refuses the whole fragment, while clearing
// classes_valid_ gives up the class set and leaves the corpora usable.
class CorpusScanner : public XMLTokenSink {
 public:
  bool Start(std::string_view space, std::string_view local,
             const std::vector<XMLAttribute>& attributes) override {
    if (base::EqualFoldAscii(local, "script")) classes_valid_ = false;
    if (!space.empty() && space != kSVGNamespace) return false;
    // Taken by value: the changes below belong to the child and must not reach the parent's frame,
    // which serves its later children too.
    Frame frame = stack_.back();
    static const std::vector<std::string_view> kRefused = {
        "set",     "use",      "tref",          "style",         "script",
        "animate", "textPath", "animateMotion", "foreignObject", "animateTransform"};
    // These can draw, restyle or change text in ways that the characters between the tags do not
    // show, so a per-face count would not hold.
    if (std::find(kRefused.begin(), kRefused.end(), local) != kRefused.end()) return false;
    if (local == "text") {
      frame.text = true;
    } else if (local == "desc" || local == "title" || local == "metadata") {
      frame.ignore = true;
    } else if (local != "a" && local != "tspan") {
      // Outside text, other elements such as groups and rectangles pass. Inside it, an element
      // that is not handled above refuses the fragment, unless its content is ignored anyway.
      if (frame.text && !frame.ignore) return false;
    }
    int face = -1;
    bool seen_class = false;
    for (const XMLAttribute& attribute : attributes) {
      std::string lower = base::LowerAscii(attribute.local);
      if (AttributeDropsClasses(local, lower, attribute.value)) classes_valid_ = false;
      const std::string& name = attribute.local;
      if (StartsWith(name, "font-variant")) return false;
      if (name == "direction" || name == "font-family" || name == "unicode-bidi" ||
          name == "text-transform") {
        return false;
      }
      if (name == "class") {
        // A second class attribute or one with a namespace leaves it unclear which classes apply.
        if (!attribute.space.empty() || seen_class) return false;
        seen_class = true;
        ReadClasses(attribute.value, face);
      } else if (name == "style") {
        if (!attribute.space.empty() || !FontCorpusStyleSafe(attribute.value)) return false;
      } else if (StartsWith(name, "on")) {
        return false;
      }
    }
    // Without a face class of its own the element keeps the face it inherited.
    if (face >= 0) frame.font = face;
    stack_.push_back(frame);
    return true;
  }

  bool End() override {
    // The bottom frame stays for the scanner's whole life, so back() is valid in every callback;
    // an end tag without a start is refused here.
    if (stack_.size() == 1) return false;
    stack_.pop_back();
    return true;
  }

  bool CharacterData(std::string_view data) override {
    const Frame& top = stack_.back();
    if (!top.text || top.ignore || data.empty()) return true;
    // Drawn text without a face would be missing from every corpus and so from the embedded
    // subsets.
    if (top.font < 0) return false;
    corpora_[static_cast<size_t>(top.font)].append(data);
    return true;
  }

  std::optional<ScanResult> Result() const {
    // More than the bottom frame means that an element is still open.
    if (stack_.size() != 1) return std::nullopt;
    ScanResult result;
    for (size_t face = 0; face < corpora_.size(); ++face) {
      // A face without characters gets no entry, and AppendFontOnTrigger writes no rule for a
      // missing entry.
      if (!corpora_[face].empty()) {
        result.corpora.emplace(std::string(kFontFaceClasses[face]), corpora_[face]);
      }
    }
    if (classes_valid_) result.classes = classes_;
    return result;
  }

 private:
  void AddField(std::string_view field, int& face) {
    if (field.empty()) return;
    if (IsThemeClass(field)) classes_.emplace(field);
    // The highest face number wins, whatever the order in the attribute: fields numbered 0 and 2
    // give 2 either way round.
    face = std::max(face, FaceNumber(field));
  }

  // Splits at ASCII blanks; other white space keeps the field whole and
  // makes the class set untrustworthy.
  void ReadClasses(std::string_view value, int& face) {
    // For "text text-bold" the fields are bytes 0 to 3 and 5 to 13. Runs of blanks produce empty
    // fields, which AddField skips.
    size_t field_start = 0;
    size_t at = 0;
    while (at < value.size()) {
      char c = value[at];
      if (c == '\t' || c == '\n' || c == '\r' || c == ' ' || c == '\f') {
        AddField(value.substr(field_start, at - field_start), face);
        field_start = ++at;
        continue;
      }
      if (static_cast<unsigned char>(c) >= 0x80) {
        base::DecodedRune rune = base::DecodeRune(value.substr(at));
        if (base::IsWhiteSpace(rune.rune)) classes_valid_ = false;
        at += rune.width;
        continue;
      }
      ++at;
    }
    // The last field has no blank after it. After a trailing blank field_start equals the size,
    // which substr accepts and turns into an empty field.
    AddField(value.substr(field_start), face);
  }

  std::vector<Frame> stack_{Frame{}};
  std::array<std::string, 8> corpora_;
  ClassSet classes_;
  bool classes_valid_ = true;
};

// How one face is written and recognised. The class name is both the CSS selector and the key into
// the corpora; the suffix follows the diagram hash to form the font family name; the triggers
// decide when there are no corpora.
struct FaceRule {
  std::string_view class_name;
  bool mono;
  std::string_view style;
  std::string_view suffix;
  std::vector<std::string_view> triggers;
};

// The order matters: entry 0 must stay the regular face, which other functions fetch by index, and
// EmbedFonts writes the rules in this order. The regular triggers include the attribute name and a
// closing quote or blank, because a bare "text" would also match the names of the other faces.
const std::vector<FaceRule>& FaceRules() {
  static const std::vector<FaceRule> kRules = {
      {"text",
       false,
       "regular",
       "-font-regular",
       {"class=\"text\"", "class=\"text ", "class=\"md\"", "class=\"md "}},
      {"text-semibold", false, "semibold", "-font-semibold", {"text-semibold"}},
      {"text-bold", false, "bold", "-font-bold", {"text-bold", "<b>", "<strong>"}},
      {"text-italic", false, "italic", "-font-italic", {"text-italic", "<em>", "<dfn>"}},
      {"text-mono",
       true,
       "regular",
       "-font-mono",
       {"text-mono", "<pre>", "<code>", "<kbd>", "<samp>"}},
      {"text-mono-semibold", true, "semibold", "-font-mono-semibold", {"text-mono-semibold"}},
      {"text-mono-bold", true, "bold", "-font-mono-bold", {"text-mono-bold"}},
      {"text-mono-italic", true, "italic", "-font-mono-italic", {"text-mono-italic"}},
  };
  return kRules;
}

// Where the trigger texts of a set are looked for: each only where its
// rarest byte (its anchor) occurs, one memchr pass per anchor byte instead
// of a search per trigger.
struct TriggerIndex {
  // The bytes that may come just before and just after an anchor byte in
  // one of its group's triggers (any byte where a trigger starts or ends
  // with it).
  struct Neighbours {
    std::bitset<256> before, after;
  };
  // The text is a view, so the strings given to the index must outlive it; the triggers here are
  // literals.
  struct Anchored {
    std::string_view text;
    size_t offset;  // of the anchor byte within the text
  };
  std::array<std::vector<Anchored>, 256> by_anchor;
  std::array<Neighbours, 256> neighbours;
  std::vector<unsigned char> anchors;  // the bytes with a group

  // Picks the least common byte of each text as its anchor, the earliest one on a tie. If x is the
  // rarest byte of "text-bold", the offset is 2, with e allowed before it and t after it. Texts
  // must not be empty, since byte 0 is read without a check.
  explicit TriggerIndex(const std::vector<std::string_view>& texts) {
    for (std::string_view text : texts) {
      size_t offset = 0;
      for (size_t at = 1; at < text.size(); ++at) {
        if (ByteCommonness(static_cast<unsigned char>(text[at])) <
            ByteCommonness(static_cast<unsigned char>(text[offset]))) {
          offset = at;
        }
      }
      auto anchor = static_cast<unsigned char>(text[offset]);
      if (by_anchor[anchor].empty()) anchors.push_back(anchor);
      by_anchor[anchor].push_back(Anchored{text, offset});
      Neighbours& around = neighbours[anchor];
      // The sets are unions over the group, so they can rule a hit out but not confirm a match.
      if (offset == 0) {
        around.before.set();
      } else {
        around.before.set(static_cast<unsigned char>(text[offset - 1]));
      }
      if (offset + 1 == text.size()) {
        around.after.set();
      } else {
        around.after.set(static_cast<unsigned char>(text[offset + 1]));
      }
    }
  }
};

// The triggers of the regular face and of the other rules.
const TriggerIndex& CommonTriggers() {
  static const TriggerIndex* index = [] {
    std::vector<std::string_view> texts = FaceRules()[0].triggers;
    // Each extra trigger that EmbedFonts asks about must be listed here. FontTriggers answers from
    // what its indexes found, so an unlisted text counts as absent even when the document contains
    // it.
    for (std::string_view trigger :
         {"text-underline", "text-link", "animated-connection", "animated-shape", "appendix-icon",
          "sketch-overlay-bright", "sketch-overlay-normal", "sketch-overlay-dark",
          "sketch-overlay-darker", "md-text"}) {
      texts.push_back(trigger);
    }
    return new TriggerIndex(texts);
  }();
  return *index;
}

// The triggers of the other faces.
const TriggerIndex& FaceTriggers() {
  static const TriggerIndex* index = [] {
    std::vector<std::string_view> texts;
    // Starts at 1 because the regular face is already among the common triggers.
    for (size_t face = 1; face < FaceRules().size(); ++face) {
      for (std::string_view trigger : FaceRules()[face].triggers) texts.push_back(trigger);
    }
    return new TriggerIndex(texts);
  }();
  return *index;
}

bool AnyTrigger(const FontTriggers& triggers, const std::vector<std::string_view>& wanted) {
  return triggers.Any(wanted);
}

void AppendOnTrigger(std::string& out, const FontTriggers& document,
                     const std::vector<std::string_view>& triggers, std::string_view text) {
  if (AnyTrigger(document, triggers)) out += text;
}

// The text is produced after the trigger test, so no font subset is made for a face the document
// does not use.
void AppendOnTriggerLazy(std::string& out, const FontTriggers& document,
                         const std::vector<std::string_view>& triggers,
                         const std::function<std::string()>& produce) {
  if (AnyTrigger(document, triggers)) out += produce();
}

// With hash "d1" and the bold face, the selector is ".d1 .text-bold" and the family is
// "d1-font-bold". The hash in both keeps the subsets of several diagrams on one page apart.
std::string FaceRuleText(std::string_view diagram_hash, const FaceRule& face,
                         std::string_view family, std::string_view corpus) {
  std::string uri = v2udura::MakeFont(family, 0, face.style).GetEncodedSubset(corpus);
  return base::Sprintf(
      "\n.%s .%s {\n\tfont-family: \"%s%s\";\n}\n@font-face {\n\tfont-family: %s%s;\n\tsrc: "
      "url(\"%s\");\n}",
      diagram_hash, face.class_name, diagram_hash, face.suffix, diagram_hash, face.suffix, uri);
}

void AppendFontOnTrigger(std::string& out, const FontTriggers& document, const FaceRule& face,
                         const std::optional<FontCorpora>& corpora, std::string_view corpus,
                         std::string_view diagram_hash, std::string_view family) {
  // Known corpora decide alone: a face missing from them gets no rule, even if one of its triggers
  // occurs in the document.
  if (corpora) {
    auto found = corpora->find(face.class_name);
    if (found != corpora->end()) out += FaceRuleText(diagram_hash, face, family, found->second);
    return;
  }
  AppendOnTriggerLazy(out, document, face.triggers,
                      [&] { return FaceRuleText(diagram_hash, face, family, corpus); });
}

// Accepts printable ASCII and newlines; a tab or any byte of a multi-byte character fails.
bool AsciiCorpus(std::string_view text) {
  for (unsigned char c : text) {
    if (c != '\n' && (c < 0x20 || c > 0x7E)) return false;
  }
  return true;
}

}  // namespace font_embed_detail

// Looks for the common triggers at once. Those of the other faces need FindFaceTriggers first, and
// until then Any reports them as absent unless a common trigger has the same text.
FontTriggers::FontTriggers(std::string_view document) : document_(document) {
  Find(font_embed_detail::CommonTriggers());
}

void FontTriggers::FindFaceTriggers() {
  if (faces_found_) return;
  faces_found_ = true;
  Find(font_embed_detail::FaceTriggers());
}

bool FontTriggers::Any(const std::vector<std::string_view>& triggers) const {
  for (std::string_view trigger : triggers) {
    if (found_.contains(trigger)) return true;
  }
  return false;
}

void FontTriggers::Find(const font_embed_detail::TriggerIndex& index) {
  using Anchored = font_embed_detail::TriggerIndex::Anchored;
  const char* begin = document_.data();
  const char* end = begin + document_.size();
  for (unsigned char anchor : index.anchors) {
    // The group's triggers still to find; a found one leaves it.
    std::vector<Anchored> group = index.by_anchor[anchor];
    const font_embed_detail::TriggerIndex::Neighbours& neighbours = index.neighbours[anchor];
    for (const char* at = begin; !group.empty() && at < end; ++at) {
      at = static_cast<const char*>(memchr(at, anchor, static_cast<size_t>(end - at)));
      if (at == nullptr) break;
      // Most hits are ruled out by the bytes around the anchor.
      if ((at > begin && !neighbours.before[static_cast<unsigned char>(at[-1])]) ||
          (at + 1 < end && !neighbours.after[static_cast<unsigned char>(at[1])])) {
        continue;
      }
      // One hit can complete several triggers, as "text-mono-bold" also contains "text-mono", so
      // the whole group is tried.
      for (size_t i = 0; i < group.size();) {
        const Anchored& candidate = group[i];
        const char* start = at - candidate.offset;
        // The first and last bytes rule out most candidates cheaply.
        if (start < begin || end - start < static_cast<ptrdiff_t>(candidate.text.size()) ||
            *start != candidate.text.front() ||
            start[candidate.text.size() - 1] != candidate.text.back() ||
            memcmp(start, candidate.text.data(), candidate.text.size()) != 0) {
          ++i;
          continue;
        }
        // The insertion comes before the overwrite because candidate refers to group[i]. The last
        // entry then moves into this slot, so i stays put to test it next.
        found_.insert(candidate.text);
        group[i] = group.back();
        group.pop_back();
      }
    }
  }
}

std::optional<ScanResult> ScanFontCorporaAndClasses(std::string_view fragment,
                                                    bool default_stylesheet) {
  // The scan relies on what the default stylesheet does with each class; with another one the
  // caller gets no result.
  if (!default_stylesheet) return std::nullopt;
  font_embed_detail::CorpusScanner scanner;
  if (!ScanXMLFragment(fragment, scanner)) return std::nullopt;
  return scanner.Result();
}

std::optional<ScanResult> CollectFontCorporaAndClasses(std::string_view document,
                                                       bool default_stylesheet) {
  return CollectFontCorporaAndClasses(document, default_stylesheet, FontTriggers(document));
}

std::optional<ScanResult> CollectFontCorporaAndClasses(std::string_view document,
                                                       bool default_stylesheet,
                                                       const FontTriggers& triggers) {
  std::optional<ScanResult> scan = ScanFontCorporaAndClasses(document, default_stylesheet);
  // A scan is dropped when it found regular text that no regular trigger shows. With class="label
  // text" the scanner sees the class "text", yet none of the trigger texts matches.
  if (!scan || !RegularFaceTriggered(scan->corpora, triggers)) return std::nullopt;
  return scan;
}

bool RegularFaceTriggered(const FontCorpora& corpora, std::string_view document) {
  if (!corpora.contains("text")) return true;
  for (std::string_view trigger : font_embed_detail::FaceRules()[0].triggers) {
    if (Contains(document, trigger)) return true;
  }
  return false;
}

bool RegularFaceTriggered(const FontCorpora& corpora, const FontTriggers& triggers) {
  return !corpora.contains("text") || triggers.Any(font_embed_detail::FaceRules()[0].triggers);
}

bool FontCorpusStyleSafe(std::string_view style) {
  using namespace font_embed_detail;
  // Escapes, comments and braces could hide a property from the plain split below. The slash also
  // turns away harmless values that contain one.
  if (style.find_first_of("\\/{}") != std::string_view::npos) return false;
  size_t at = 0;
  // For "fill:red;font-family:x" the first declaration passes and the second returns false. An
  // empty style or a trailing semicolon gives an empty declaration, which is skipped.
  while (at <= style.size()) {
    size_t cut = style.find(';', at);
    if (cut == std::string_view::npos) cut = style.size();
    std::string_view declaration = style.substr(at, cut - at);
    at = cut + 1;
    if (base::TrimSpace(declaration).empty()) continue;
    size_t colon = declaration.find(':');
    if (colon == std::string_view::npos) return false;
    std::string property = base::LowerAscii(base::TrimSpace(declaration.substr(0, colon)));
    if (StartsWith(property, "font-variant")) return false;
    static const std::vector<std::string_view> kUnsafe = {
        "all", "font", "content", "direction", "font-family", "unicode-bidi", "text-transform"};
    // Whole names are compared here, so font-size and font-weight pass although "font" is refused.
    if (std::find(kUnsafe.begin(), kUnsafe.end(), property) != kUnsafe.end()) return false;
  }
  return true;
}

std::optional<FontCorpora> RestrictFontCorpora(std::optional<FontCorpora> corpora,
                                               std::string_view corpus) {
  if (!corpora) return std::nullopt;
  // Beyond ASCII one byte is no longer one character, and the byte table below could not tell
  // which characters are present.
  if (!font_embed_detail::AsciiCorpus(corpus)) return std::nullopt;
  std::array<bool, 256> present{};
  for (unsigned char c : corpus) present[c] = true;
  for (auto& [face, text] : *corpora) {
    bool inside = true;
    for (unsigned char c : text) {
      if (c >= 0x80 || !present[c]) {
        inside = false;
        break;
      }
    }
    // With the corpus "abc" a face text "ab" stays as it is, while "abd" is replaced by "abc". No
    // face thus asks for a character outside the corpus.
    if (!inside) text = std::string(corpus);
  }
  return corpora;
}

void EmbedFonts(std::string& out, std::string_view diagram_hash, std::string_view document,
                const std::optional<v2udura::FontFamily>& sans,
                const std::optional<v2udura::FontFamily>& mono, std::string corpus,
                std::optional<FontCorpora> corpora) {
  FontTriggers triggers(document);
  EmbedFonts(out, diagram_hash, document, sans, mono, std::move(corpus), std::move(corpora),
             triggers);
}

void EmbedFonts(std::string& out, std::string_view diagram_hash, std::string_view document,
                const std::optional<v2udura::FontFamily>& sans,
                const std::optional<v2udura::FontFamily>& mono, std::string corpus,
                std::optional<FontCorpora> corpora, FontTriggers& triggers) {
  using namespace font_embed_detail;
  // An empty family name counts as none and falls back to the default.
  std::string sans_family = sans && !sans->empty() ? *sans : std::string(v2udura::kSourceSansPro);
  std::string mono_family = mono && !mono->empty() ? *mono : std::string(v2udura::kSourceCodePro);

  // Markdown text is drawn in text elements the diagram corpus never saw.
  if (triggers.Any({"md-text"})) {
    static const re2::RE2 kMarkdownText(
        "<text\\b[^>]*\\bclass=\"[^\"]*\\bmd-text\\b[^\"]*\"[^>]*>([^<]*)</text>");
    // FindAndConsume moves the input past each match, which ends the loop. The pattern captures
    // text without nested elements.
    re2::StringPiece input(document.data(), document.size());
    std::string captured;
    while (re2::RE2::FindAndConsume(&input, kMarkdownText, &captured)) {
      // Entities are decoded first, because the subset needs the character that is drawn and not
      // the letters of its escape.
      corpus += htmlentity::Unescape(captured);
    }
  }
  // Must follow the Markdown step: compared with the shorter corpus, a face holding Markdown text
  // could be judged to lie outside it.
  corpora = RestrictFontCorpora(std::move(corpora), corpus);
  // Without the faces' corpora, their rules go by their triggers.
  if (!corpora) triggers.FindFaceTriggers();

  // Two marks: out may already hold text that must stay, and the second one shows later whether
  // any rule was added.
  size_t before = out.size();
  out += "<style type=\"text/css\"><![CDATA[";
  size_t opened = out.size();
  const std::vector<FaceRule>& faces = FaceRules();
  auto font = [&](size_t face) {
    AppendFontOnTrigger(out, triggers, faces[face], corpora, corpus, diagram_hash,
                        faces[face].mono ? mono_family : sans_family);
  };
  // The face selectors have equal weight in CSS, so the later rule wins: an element with both
  // "text" and "text-bold" is drawn bold because the regular rule comes first.
  font(0);
  font(1);
  AppendOnTrigger(out, triggers, {"text-underline"},
                  "\n.text-underline {\n\ttext-decoration: underline;\n}");
  AppendOnTrigger(out, triggers, {"text-link"},
                  "\n.text-link {\n\tfill: blue;\n}\n\n.text-link:visited {\n\tfill: purple;\n}");
  AppendOnTrigger(out, triggers, {"animated-connection"},
                  base::Sprintf("\n@keyframes dashdraw {\n\tfrom {\n\t\tstroke-dashoffset: "
                                "0;\n\t}\n}\n@media (prefers-reduced-motion: reduce) {\n\t.%s "
                                ".animated-connection {\n\t\tanimation: none "
                                "!important;\n\t}\n}\n",
                                diagram_hash));
  AppendOnTrigger(
      out, triggers, {"animated-shape"},
      "\n@keyframes shapeappear {\n    0%, 100% { transform: translateY(0); filter: "
      "drop-shadow(0px 0px 0px rgba(0,0,0,0)); }\n    50% { transform: translateY(-4px); filter: "
      "drop-shadow(0px 12.6px 25.2px rgba(50,50,93,0.25)) drop-shadow(0px 7.56px 15.12px "
      "rgba(0,0,0,0.1)); }\n}\n.animated-shape {\n\tanimation: shapeappear 1s linear "
      "infinite;\n}\n");
  AppendOnTrigger(
      out, triggers, {"appendix-icon"},
      "\n.appendix-icon {\n\tfilter: drop-shadow(0px 0px 32px rgba(31, 36, 58, 0.1));\n}");
  // Faces 0 and 1 are already written above.
  for (size_t face = 2; face < faces.size(); ++face) font(face);
  struct Overlay {
    std::string_view name, blend;
  };
  // Triggers match as substrings, so a document with "sketch-overlay-darker" also gets the rule
  // for "dark". Each fill refers to a streaks id that ends in the diagram hash.
  for (const Overlay& overlay : {Overlay{"bright", "darken"}, Overlay{"normal", "color-burn"},
                                 Overlay{"dark", "overlay"}, Overlay{"darker", "lighten"}}) {
    std::string trigger = base::Sprintf("sketch-overlay-%s", overlay.name);
    AppendOnTrigger(out, triggers, {trigger},
                    base::Sprintf("\n.sketch-overlay-%s {\n\tfill: url(#streaks-%s-%s);\n\t"
                                  "mix-blend-mode: %s;\n}",
                                  overlay.name, overlay.name, diagram_hash, overlay.blend));
  }
  // No rule was added, so the opening of the style element is taken back and out ends as it was on
  // entry.
  if (out.size() == opened) {
    out.resize(before);
    return;
  }
  out += "]]></style>";
}

}  // namespace vela::velasvg

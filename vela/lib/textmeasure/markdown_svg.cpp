// A laid-out Markdown label as one SVG group, and the link checks that every
// link passes before it is written anywhere.
#include <algorithm>
#include <cmath>
#include <cstdio>

#include "base/text/utf8.h"
#include "vela/internal/htmlentity/htmlentity.h"
#include "vela/lib/svg/markup.h"
#include "vela/lib/textmeasure/markdown_internal.h"

namespace vela::textmeasure {
namespace {

// Ink roles such as text and borders fall back to currentColor when the page does not define the
// CSS variable, while surface roles fall back to none. An unthemed page therefore shows text in
// its own color with no filled boxes behind it. SVG() copies this table and lays the caller's
// entries over the copy.
const std::map<std::string, MarkdownSVGPaint>& DefaultRolePaint() {
  static const std::map<std::string, MarkdownSVGPaint> table = {
      {"foreground", {"md-color-fg", "currentColor"}},
      {"foreground-stroke", {"md-stroke-fg", "currentColor"}},
      {"muted", {"md-color-muted", "var(--color-fg-muted, currentColor)"}},
      {"muted-stroke", {"md-stroke-muted", "var(--color-fg-muted, currentColor)"}},
      {"accent", {"md-color-accent", "var(--color-accent-fg, currentColor)"}},
      {"border", {"md-color-border", "var(--color-border-default, currentColor)"}},
      {"border-muted", {"md-color-border-muted", "var(--color-border-muted, currentColor)"}},
      {"canvas", {"md-color-canvas", "var(--color-canvas-default, none)"}},
      {"canvas-subtle", {"md-color-canvas-subtle", "var(--color-canvas-subtle, none)"}},
      {"neutral-muted", {"md-color-neutral-muted", "var(--color-neutral-muted, none)"}},
  };
  return table;
}

// Keys are matched against the font name of a text primitive. A name that is not in the table, or
// that the caller overrides with an empty class, leaves the text with md-text and its role
// classes.
const std::map<std::string, std::string>& DefaultFontClasses() {
  static const std::map<std::string, std::string> table = {
      {"regular", "text"},
      {"semibold", "text-semibold"},
      {"bold", "text-bold"},
      {"italic", "text-italic"},
      {"mono", "text-mono"},
      {"mono-semibold", "text-mono-semibold"},
      {"mono-bold", "text-mono-bold"},
      {"mono-italic", "text-mono-italic"},
  };
  return table;
}

bool IsUnicodeSpace(char32_t r) { return base::IsWhiteSpace(r); }

// The result is a view into the caller's bytes, so it must not outlive them. Trimming stops at an
// invalid sequence, which is kept as it is.
std::string_view TrimUnicodeSpace(std::string_view s) {
  while (!s.empty()) {
    base::DecodedRune d = base::DecodeRune(s);
    if (!d.valid || !IsUnicodeSpace(d.rune)) break;
    s.remove_prefix(d.width);
  }
  while (!s.empty()) {
    // Find the start of the last rune.
    size_t start = s.size() - 1;
    // Steps back over continuation bytes, at most to the start of a four-byte sequence. For a
    // trailing U+3000, stored as E3 80 80, start moves from the last 80 to the E3.
    while (start > 0 && s.size() - start < 4 && (static_cast<uint8_t>(s[start]) & 0xC0) == 0x80) {
      --start;
    }
    base::DecodedRune d = base::DecodeRune(s.substr(start));
    // The decoded rune must end exactly where the string ends. Otherwise it is not the last rune,
    // and cutting its width off would split other text.
    if (!d.valid || d.width != s.size() - start || !IsUnicodeSpace(d.rune)) break;
    s.remove_suffix(d.width);
  }
  return s;
}

// Returns -1 for a character that is not a hex digit, so callers test for >= 0 before using the
// value.
int HexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Only s is lowered, so the prefix has to be passed in lower case or it can never match.
bool StartsWithFold(std::string_view s, std::string_view prefix) {
  if (s.size() < prefix.size()) return false;
  for (size_t i = 0; i < prefix.size(); ++i) {
    if (std::tolower(static_cast<unsigned char>(s[i])) != prefix[i]) return false;
  }
  return true;
}

}  // namespace

// Coordinates are written with three decimals. NaN and infinity become 0.000 because neither is a
// number in an SVG attribute, and values that would round to zero lose their sign: -0.0004 gives
// 0.000, not -0.000.
std::string MdFloat(double number) {
  if (!std::isfinite(number) || std::fabs(number) < 0.0005) return "0.000";
  char buffer[64];
  std::snprintf(buffer, sizeof buffer, "%.3f", number);
  std::string out = buffer;
  if (out == "-0.000") return "0.000";
  return out;
}

// Decodes one layer only: %2541 becomes %41, not A. Malformed or cut-off escapes are copied as
// they stand, and the result may hold bytes that are not valid UTF-8.
std::string DecodeLinkPercentEscapes(std::string_view text) {
  if (text.find('%') == std::string_view::npos) return std::string(text);
  std::string out;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '%' && i + 2 < text.size() && HexValue(text[i + 1]) >= 0 &&
        HexValue(text[i + 2]) >= 0) {
      out += static_cast<char>(HexValue(text[i + 1]) * 16 + HexValue(text[i + 2]));
      i += 2;
      continue;
    }
    out += text[i];
  }
  return out;
}

// The scheme must start with a letter and hold only letters, digits, plus, minus or dot up to the
// first colon. In a/b:c the slash comes first, so that link counts as relative.
bool HasURLScheme(std::string_view text) {
  size_t colon = text.find(':');
  if (colon == std::string_view::npos || colon == 0) return false;
  if (!std::isalpha(static_cast<unsigned char>(text[0]))) return false;
  for (size_t i = 0; i < colon; ++i) {
    unsigned char c = static_cast<unsigned char>(text[i]);
    if (!std::isalnum(c) && c != '+' && c != '-' && c != '.') return false;
  }
  return true;
}

// Repeats unescaping and stripping until the link shows a scheme or stops changing. For
// java%2573cript:x the first pass gives java%73cript:x, where the percent sign rules out a scheme,
// and the second gives javascript:x. The flag is false when neither happened within the allowed
// passes.
std::pair<std::string, bool> NormalizeLinkForSafety(std::string_view link) {
  // Each pass can reveal another layer of escapes; after this many the link
  // is refused rather than decoded further.
  constexpr int kMaxDecodePasses = 8;
  std::string s(TrimUnicodeSpace(link));
  for (int pass = 0; pass < kMaxDecodePasses; ++pass) {
    // HTML entities are resolved before percent escapes, so an entity that spells a percent sign
    // is still decoded in the same pass.
    std::string decoded = DecodeLinkPercentEscapes(htmlentity::Unescape(s));
    std::string n;
    n.reserve(decoded.size());
    for (std::string_view rest = decoded; !rest.empty();) {
      base::DecodedRune d = base::DecodeRune(rest);
      rest.remove_prefix(d.width);
      char32_t r = d.rune;
      // Control characters and spaces are dropped everywhere, not just at the ends, because
      // browsers ignore tabs and newlines inside a URL and would still see the scheme around them.
      if (r <= 0x1F || (r >= 0x7F && r <= 0x9F) || IsUnicodeSpace(r)) continue;
      base::AppendRune(n, r);
    }
    // A visible scheme is all the caller judges, so decoding can end there. An unchanged string
    // means that further passes would give the same result.
    if (HasURLScheme(n) || n == s) return {n, true};
    s = std::move(n);
  }
  return {s, false};
}

// True when normalizing would return the link unchanged: no spaces or controls to strip, and no
// entity or percent escape to decode. Bytes from 0x7F up take the slow path, since they may encode
// Unicode spaces or control characters.
bool NormalizesToItself(std::string_view link) {
  for (char ch : link) {
    const auto byte = static_cast<unsigned char>(ch);
    if (byte <= 0x20 || byte >= 0x7F || byte == '&' || byte == '%') return false;
  }
  return true;
}

// Judges the normalized form of the link. Links without a scheme, and schemes not named below, are
// accepted.
bool IsDangerousLink(std::string_view link) {
  // Most links are plain ASCII with nothing to trim, unescape or strip, and
  // are read as written.
  std::string normalized;
  // The normalized string is declared outside this block because link is pointed at it and read
  // after the block ends.
  if (!NormalizesToItself(link)) {
    auto [n, ok] = NormalizeLinkForSafety(link);
    // A link that is still changing after the last pass counts as dangerous, because its final
    // form is unknown.
    if (!ok) return true;
    normalized = std::move(n);
    link = normalized;
  }
  std::string_view n = link;
  // The listed image types must be followed by a semicolon, so data:image/png;base64,... is
  // accepted while data:image/svg+xml and data:image/png,... are refused. This test has to come
  // before the scheme loop, which refuses everything else under data:.
  if (StartsWithFold(n, "data:image/")) {
    std::string_view rest = std::string_view(n).substr(11);
    for (std::string_view safe : {"png;", "gif;", "jpeg;", "webp;"}) {
      if (StartsWithFold(rest, safe)) return false;
    }
    return true;
  }
  for (std::string_view scheme : {"javascript:", "vbscript:", "file:", "data:"}) {
    if (StartsWithFold(n, scheme)) return true;
  }
  return false;
}

// An empty result means no link should be written. Otherwise the link comes back as the author
// spelled it, only trimmed; the normalized form serves the check and is not written out.
std::string SafeMarkdownLink(std::string_view link) {
  std::string_view trimmed = TrimUnicodeSpace(link);
  if (trimmed.empty() || IsDangerousLink(trimmed)) return "";
  return std::string(trimmed);
}

// Turns the progress across the whole label into the progress within one run. At 0.5 of a label
// 200 wide, a run at x 80 with width 40 gives (100 - 80) / 40 = 0.5. Runs wholly to the left clamp
// to 1 and those to the right to 0. Values at or beyond the ends pass through unchanged, as they
// do for a run without width.
double MarkdownLayout::RunUnderlineProgress(double progress, const MarkdownPrimitive& run) const {
  if (progress > 0 && progress < 1 && run.width > 0) {
    double local = (progress * static_cast<double>(width) - run.x) / run.width;
    return std::clamp(local, 0.0, 1.0);
  }
  return progress;
}

namespace {

// class_attr arrives already escaped and with its leading space, or empty. An empty clip draws the
// whole run.
void WriteText(std::string& out, const MarkdownPrimitive& p, const std::string& class_attr,
               const std::string& fill, bool underline, const std::string& clip) {
  out += "<text x=\"" + MdFloat(p.x) + "\" y=\"" + MdFloat(p.y) + "\"" + class_attr + " fill=\"" +
         svg::EscapeAttribute(fill.empty() ? "currentColor" : fill) + "\" font-size=\"" +
         MdFloat(p.font_size) + "\" xml:space=\"preserve\"";
  if (!clip.empty()) {
    // The clip values are built here from numbers, never from input.
    if (underline) {
      // A partly underlined run is drawn twice. The underlined copy is hidden from screen readers
      // and from selection, so the text is read and copied once.
      out += " aria-hidden=\"true\" style=\"clip-path:" + clip + ";user-select:none\"";
    } else {
      out += " style=\"clip-path:" + clip + "\"";
    }
  }
  std::string decoration = p.decoration;
  // Keeps the run's own decoration beside the underline: line-through becomes underline
  // line-through.
  if (underline) decoration = decoration.empty() ? "underline" : "underline " + decoration;
  if (!decoration.empty()) out += " text-decoration=\"" + svg::EscapeAttribute(decoration) + "\"";
  if (p.synthetic_bold) out += " font-weight=\"bold\"";
  if (p.synthetic_italic) out += " font-style=\"italic\"";
  // Makes the viewer fit the text into the measured width even if its font differs from the one
  // measured, so neighboring runs neither overlap nor drift apart.
  if (p.text_length) {
    out += " textLength=\"" + MdFloat(p.width) + "\" lengthAdjust=\"spacingAndGlyphs\"";
  }
  out += ">" + svg::EscapeText(p.text) + "</text>";
}

}  // namespace

// Draws primitives in list order, and in SVG later elements cover earlier ones, so backgrounds
// must come before the text that sits on them.
std::string MarkdownLayout::SVG(const MarkdownSVGOptions& options) const {
  std::map<std::string, MarkdownSVGPaint> roles = DefaultRolePaint();
  for (const auto& [role, paint] : options.role_paint) roles[role] = paint;
  std::map<std::string, std::string> fonts = DefaultFontClasses();
  for (const auto& [role, name] : options.font_classes) fonts[role] = name;
  // Returns null for an unknown role. Color lookups then give an empty string, and the places that
  // draw choose their own fallback.
  auto role_of = [&](const std::string& role) -> const MarkdownSVGPaint* {
    auto found = roles.find(role);
    return found == roles.end() ? nullptr : &found->second;
  };
  auto color_of = [&](const std::string& role) {
    const MarkdownSVGPaint* paint = role_of(role);
    return paint == nullptr ? std::string() : paint->color;
  };

  std::string out =
      "<g class=\"" +
      svg::EscapeAttribute(options.class_name.empty() ? "md md-native" : options.class_name) +
      "\">";
  for (const MarkdownPrimitive& p : primitives) {
    std::vector<std::string> classes;
    if (p.kind == "text") {
      classes.push_back("md-text");
      if (auto found = fonts.find(p.font); found != fonts.end() && !found->second.empty()) {
        classes.push_back(found->second);
      }
    }
    // The fill class comes before the stroke class. Both may be present, for instance on a rect
    // with a border.
    for (const std::string* role : {&p.fill_role, &p.stroke_role}) {
      if (const MarkdownSVGPaint* paint = role_of(*role); paint && !paint->class_name.empty()) {
        classes.push_back(paint->class_name);
      }
    }
    std::string class_attr;
    if (!classes.empty()) {
      std::string joined;
      for (size_t i = 0; i < classes.size(); ++i) joined += (i ? " " : "") + classes[i];
      class_attr = " class=\"" + svg::EscapeAttribute(joined) + "\"";
    }
    // The link check runs for each primitive at the point of writing, so a refused link still
    // draws its content, just without an anchor.
    std::string target = SafeMarkdownLink(p.link);
    bool anchor = !target.empty() && !options.disable_links;
    if (anchor) {
      std::string escaped = svg::EscapeAttribute(target);
      // The target is written under both names because older SVG viewers understand only
      // xlink:href.
      out += "<a href=\"" + escaped + "\" xlink:href=\"" + escaped + "\">";
      if (!p.link_title.empty()) out += "<title>" + svg::EscapeText(p.link_title) + "</title>";
    }
    if (p.kind == "line") {
      std::string stroke = color_of(p.stroke_role);
      out += "<line x1=\"" + MdFloat(p.x) + "\" y1=\"" + MdFloat(p.y) + "\" x2=\"" + MdFloat(p.x2) +
             "\" y2=\"" + MdFloat(p.y2) + "\"" + class_attr + " stroke=\"" +
             svg::EscapeAttribute(stroke.empty() ? "currentColor" : stroke) + "\" stroke-width=\"" +
             MdFloat(p.stroke_width) + "\"/>";
    } else if (p.kind == "rect") {
      std::string fill = color_of(p.fill_role);
      out += "<rect x=\"" + MdFloat(p.x) + "\" y=\"" + MdFloat(p.y) + "\" width=\"" +
             MdFloat(p.width) + "\" height=\"" + MdFloat(p.height) + "\" rx=\"" +
             MdFloat(p.radius) + "\"" + class_attr;
      // A rect without a known fill stays hollow, whereas lines and text fall back to currentColor
      // so that they remain visible.
      out += " fill=\"" + svg::EscapeAttribute(fill.empty() ? "none" : fill) + "\"";
      std::string stroke = color_of(p.stroke_role);
      // A border needs both a color and a positive width; otherwise the stroke attributes are left
      // out.
      if (!stroke.empty() && p.stroke_width > 0) {
        out += " stroke=\"" + svg::EscapeAttribute(stroke) + "\" stroke-width=\"" +
               MdFloat(p.stroke_width) + "\"";
      }
      out += "/>";
    } else if (p.kind == "text") {
      std::string fill = color_of(p.fill_role);
      // When a progress value is set it decides the underline alone, and options.underline is not
      // consulted.
      if (!options.underline_progress) {
        WriteText(out, p, class_attr, fill, options.underline, "");
      } else {
        double local = RunUnderlineProgress(*options.underline_progress, p);
        // Written as a negated comparison so that NaN also lands here and draws the run without an
        // underline.
        if (!(local > 0)) {
          WriteText(out, p, class_attr, fill, false, "");
        } else if (local >= 1) {
          WriteText(out, p, class_attr, fill, true, "");
        } else {
          svg::UnderlineClipPair clips = svg::UnderlineClips(local);
          // The two copies use complementary clips: the left part carries the underline and the
          // right part does not.
          WriteText(out, p, class_attr, fill, true, clips.left);
          WriteText(out, p, class_attr, fill, false, clips.right);
        }
      }
    }
    if (anchor) out += "</a>";
  }
  out += "</g>";
  return out;
}

}  // namespace vela::textmeasure

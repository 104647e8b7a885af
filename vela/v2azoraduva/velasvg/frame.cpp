// The document frame's arithmetic and fixed fragments: padding and box
// growth under 64-bit overflow checks, the short id hash, and the shadow
// filter and fill-pattern templates.
#include <algorithm>
#include <cstring>
#include <functional>
#include <limits>

#include "base/format/format.h"
#include "vela/v2azoraduva/velasvg/render_internal.h"

namespace vela::velasvg {

// The builtin stores the wrapped sum and reports overflow as true. The flag is inverted here, so
// second is true when first is the exact result; on false, first must not be used.
std::pair<int64_t, bool> CheckedIntAdd(int64_t a, int64_t b) {
  int64_t out = 0;
  bool overflow = __builtin_add_overflow(a, b, &out);
  return {out, !overflow};
}

std::pair<int64_t, bool> CheckedIntSub(int64_t a, int64_t b) {
  int64_t out = 0;
  bool overflow = __builtin_sub_overflow(a, b, &out);
  return {out, !overflow};
}

base::Error InvalidPaddingError(int64_t padding) {
  return base::Errorf("padding %d produces invalid SVG dimensions", padding);
}

// Proves that the padded frame can be computed in 64 bits, for x and then for y: the low edge
// minus padding, the span, and the span plus padding on both sides. With edges 10 and 110 and
// padding 20 these are -10, 100 and 140, so 20 is returned unchanged.
base::Result<int64_t> ValidatePadding(int64_t tl_x, int64_t tl_y, int64_t br_x, int64_t br_y,
                                      int64_t padding) {
  auto [twice, twice_ok] = CheckedIntAdd(padding, padding);
  if (!twice_ok) return InvalidPaddingError(padding);
  for (auto [low, high] : {std::pair{tl_x, br_x}, std::pair{tl_y, br_y}}) {
    auto [start, start_ok] = CheckedIntSub(low, padding);
    auto [span, span_ok] = CheckedIntSub(high, low);
    if (!start_ok || !span_ok) return InvalidPaddingError(padding);
    auto [size, size_ok] = CheckedIntAdd(span, twice);
    if (!size_ok) return InvalidPaddingError(padding);
    (void)start;
    (void)size;
  }
  return padding;
}

// Moves the corner up and left by margin and grows each side by twice that, which keeps the box
// centred: 100 by 50 at (0, 0) with margin 8 becomes 116 by 66 at (-8, -8). One overflow in the
// five results discards the whole box, so a partly wrapped one never gets out.
std::optional<FrameBox> ExpandDimensions(const FrameBox& box, int64_t margin) {
  auto [twice, twice_ok] = CheckedIntAdd(margin, margin);
  auto [left, left_ok] = CheckedIntSub(box.left, margin);
  auto [top, top_ok] = CheckedIntSub(box.top, margin);
  auto [width, width_ok] = CheckedIntAdd(box.width, twice);
  auto [height, height_ok] = CheckedIntAdd(box.height, twice);
  if (!twice_ok || !left_ok || !top_ok || !width_ok || !height_ok) return std::nullopt;
  return FrameBox{left, top, width, height};
}

// 32-bit FNV-1a over the text followed by a fixed suffix, printed in decimal. Changing the suffix
// or the constants changes every id built from it. It is short and not collision-proof.
std::string Hash(std::string_view text) {
  uint32_t hash = 2166136261u;
  auto mix = [&](std::string_view bytes) {
    // Bytes are read unsigned, since a signed char above 127 would sign-extend and flip the upper
    // bits of the hash too.
    for (unsigned char c : bytes) {
      hash ^= c;
      hash *= 16777619u;
    }
  };
  mix(text);
  mix("vebrund");
  return std::to_string(hash);
}

std::string CrossingMaskID(std::string_view isolated_hash, int64_t index) {
  return base::Sprintf("crossings-%s-%d", isolated_hash, index);
}

// A legend that is present but holds neither shapes nor connections counts as none. RenderLegend
// relies on this test before it dereferences the optional.
bool HasLegend(const v2irizoz::Diagram& diagram) {
  return diagram.legend &&
         (!diagram.legend->shapes.empty() || !diagram.legend->connections.empty());
}

// The flood colour is cut to the source's alpha, shifted by (3, 5) and blended with the source on
// top. The filter region is twice the element's size and starts half a size before it, which
// leaves room for the shifted shadow.
std::string ShadowFilterDefinition() {
  return "<defs>\n"
         "\t<filter id=\"shadow-filter\" width=\"200%\" height=\"200%\" x=\"-50%\" y=\"-50%\">\n"
         "\t\t<feGaussianBlur stdDeviation=\"1.7 \" in=\"SourceGraphic\"></feGaussianBlur>\n"
         "\t\t<feFlood flood-color=\"#3d4574\" flood-opacity=\"0.4\" result=\"ShadowFeFlood\" "
         "in=\"SourceGraphic\"></feFlood>\n"
         "\t\t<feComposite in=\"ShadowFeFlood\" in2=\"SourceAlpha\" operator=\"in\" "
         "result=\"ShadowFeComposite\"></feComposite>\n"
         "\t\t<feOffset dx=\"3\" dy=\"5\" result=\"ShadowFeOffset\" "
         "in=\"ShadowFeComposite\"></feOffset>\n"
         "\t\t<feBlend in=\"SourceGraphic\" in2=\"ShadowFeOffset\" mode=\"normal\" "
         "result=\"ShadowFeBlend\"></feBlend>\n"
         "\t</filter>\n"
         "</defs>";
}

std::string DotsPattern(std::string_view diagram_hash) {
  std::string out = base::Sprintf(
      "<pattern id=\"dots-%s\" x=\"0\" y=\"0\" width=\"15\" height=\"15\" "
      "patternUnits=\"userSpaceOnUse\">\n",
      diagram_hash);
  // Dots sit at 2, 7 and 12 on both axes. The next tile's first dot lands at 17, again 5 further
  // on, so the grid shows no seam.
  static constexpr int kDots[9][2] = {{2, 2},  {12, 2}, {12, 12}, {2, 12}, {2, 7},
                                      {12, 7}, {7, 2},  {7, 12},  {7, 7}};
  for (const auto& dot : kDots) {
    out += "<g style=\"mix-blend-mode:multiply\" opacity=\"0.1\">\n";
    out += base::Sprintf("<rect x=\"%d\" y=\"%d\" width=\"1\" height=\"1\" fill=\"#0A0F25\"/>\n",
                         dot[0], dot[1]);
    out += "</g>\n";
  }
  out += "</pattern>\n";
  return out;
}

std::string LinesPattern(std::string_view diagram_hash) {
  std::string out = base::Sprintf(
      "<pattern id=\"lines-%s\" x=\"0\" y=\"0\" width=\"15\" height=\"15\" "
      "patternUnits=\"userSpaceOnUse\">\n",
      diagram_hash);
  out += "<g style=\"mix-blend-mode:multiply\">\n";
  // Each line spans the full tile width of 15, so neighbouring tiles join into unbroken lines.
  for (int y : {2, 7, 12}) {
    out += "<g style=\"mix-blend-mode:multiply\" opacity=\"0.05\">\n";
    out += base::Sprintf("<rect y=\"%d\" width=\"15\" height=\"1\" fill=\"#0A0F25\"/>\n", y);
    out += "</g>\n";
  }
  out += "</g>\n";
  out += "</pattern>\n";
  return out;
}

// Replaces every placeholder with the hash by plain search, not by formatting, so other percent
// signs in the template stay as they are. "a%[1]sb" with hash "7" gives "a7b". The scan runs over
// the template and not the output, so inserted text is never expanded again.
std::string BuiltInPattern(std::string_view pattern_template, std::string_view diagram_hash) {
  static constexpr std::string_view kSuffix = "%[1]s";
  std::string out;
  out.reserve(pattern_template.size());
  size_t from = 0;
  for (size_t at = pattern_template.find(kSuffix); at != std::string_view::npos;
       at = pattern_template.find(kSuffix, from)) {
    out.append(pattern_template, from, at - from);
    out += diagram_hash;
    from = at + kSuffix.size();
  }
  out.append(pattern_template, from);
  return out;
}

// Ranks a byte by its place in kOrder, rarest first: '@' gives 1 and the double quote the highest
// rank. A byte not listed gives 0 and counts as rarest of all. The ranking affects only the speed
// of Contains, not its answer.
size_t ByteCommonness(unsigned char c) {
  // As counted in a large board's document.
  static constexpr std::string_view kOrder =
      "@?![,]{}P+RqJWS.jOGETUVCZLbHAKI()QuvYDMzX;pF98wN:Bm#7/y5gf6k<>nd4hxrco1-a3i02s=let \"";
  size_t at = kOrder.find(static_cast<char>(c));
  return at == std::string_view::npos ? 0 : at + 1;
}

bool Contains(std::string_view text, std::string_view needle) {
  if (needle.empty()) return true;
  // Candidates are where the needle's rarest byte occurs.
  size_t offset = 0;
  for (size_t at = 1; at < needle.size(); ++at) {
    // The strict comparison keeps the earliest offset on a tie.
    if (ByteCommonness(static_cast<unsigned char>(needle[at])) <
        ByteCommonness(static_cast<unsigned char>(needle[offset]))) {
      offset = at;
    }
  }
  // Must precede the subtraction below, which is unsigned and would wrap for a needle longer than
  // the text.
  if (text.size() < needle.size()) return false;
  const char* begin = text.data() + offset;
  // One past the last place the chosen byte can take in a full match. With 10 bytes of text, a
  // needle of 3 and offset 1, matches start at 0 to 7, the byte lies at 1 to 8, and end is 9. This
  // keeps the memcmp inside the text.
  const char* end = text.data() + (text.size() - needle.size()) + offset + 1;
  for (const char* at = begin; at < end; ++at) {
    at = static_cast<const char*>(memchr(at, needle[offset], static_cast<size_t>(end - at)));
    if (at == nullptr) return false;
    if (memcmp(at - offset, needle.data(), needle.size()) == 0) return true;
  }
  return false;
}

// Spaces become no-break spaces, and a tab four of them, so that indentation is not collapsed. The
// numeric form is used because XML predefines no named entity for that character. Other bytes,
// UTF-8 sequences included, pass through.
std::string EscapeCodeText(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (char c : text) {
    switch (c) {
      case '&':
        out += "&amp;";
        break;
      case '<':
        out += "&lt;";
        break;
      case '>':
        out += "&gt;";
        break;
      case '"':
        out += "&quot;";
        break;
      case ' ':
        out += "&#160;";
        break;
      case '\t':
        out += "&#160;&#160;&#160;&#160;";
        break;
      default:
        out += c;
    }
  }
  return out;
}

}  // namespace vela::velasvg

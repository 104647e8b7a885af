// Link regions: the links and tooltips of shapes and connections, checked
// and charged against the link budget, kept beside the drawing.
#include <charconv>
#include <cmath>
#include <string>

#include "base/text/utf8.h"
#include "vela/lib/textmeasure/markdown.h"
#include "vela/v2azoraduva/velaodarabuild/extras_internal.h"
#include "vela/v2irizoz/shape_geometry.h"
#include "vela/velaast/node.h"
#include "vela/velagraph/urls.h"
#include "vela/velaparser/parser.h"

namespace vela::velaodarabuild {
namespace links_detail {

// Bytes of a metadata string walked between two polls of the context.
constexpr size_t kLinkStringPollBytes = 4096;

// Tab, line feed and carriage return are the control characters let through below 0x20.
// Surrogates, 0xFFFE and 0xFFFF fall in the gaps between the ranges.
bool IsXMLCharacter(char32_t r) {
  return r == 0x9 || r == 0xA || r == 0xD || (r >= 0x20 && r <= 0xD7FF) ||
         (r >= 0xE000 && r <= 0xFFFD) || (r >= 0x10000 && r <= 0x10FFFF);
}

// A pretty link counts even when alone, so that the shape reaches CheckRegionFields and is refused
// there instead of being passed over.
bool HasMetadata(const v2irizoz::Shape& s) {
  return !s.link.empty() || !s.tooltip.empty() || !s.pretty_link.empty();
}
bool HasMetadata(const v2irizoz::Connection& c) {
  return !c.link.empty() || !c.tooltip.empty() || !c.pretty_link.empty();
}

// Whether a key path read from the text could start at "root": the key
// parser takes a key's characters from the text or from an escape sequence,
// so without a backslash the letters r, o, o, t must appear in this order.
// A text that cannot is a URL without being parsed.
bool MayNameRoot(std::string_view text) {
  // An escape could spell a letter that the plain scan does not see, so the parser has to decide.
  if (text.find('\\') != std::string_view::npos) return true;
  constexpr std::string_view kRoot = "root";
  size_t matched = 0;
  for (char ch : text) {
    if (ch == kRoot[matched] && ++matched == kRoot.size()) return true;
  }
  return false;
}

// Shared by the check before a region and the charge for it, so both report the limit in the same
// words.
base::Error StringBytesExceeded(int64_t limit) {
  return base::Errorf("scene: link metadata string bytes exceed limit %d", limit);
}

// Which strings of a shape the appendix preflight has found valid already:
// none until it has passed; then the tooltip, and the link when it is the
// link row (no pretty link).
struct CheckedTexts {
  // False by default, which means a full check. A set flag spares the character walk alone; the
  // byte budget still counts the string.
  bool link = false, tooltip = false;
};

// ValidateLinkFields, leaving out the string checks of `checked`.
base::Error CheckLinkFields(Builder& builder, std::string_view label, std::string_view link,
                            std::string_view tooltip, CheckedTexts checked);
// AddAppendixItem, leaving out the string check when `checked`.
base::Error OfferAppendixItem(Builder& builder, std::string_view owner, std::string_view field,
                              std::string_view text, bool checked);

// "shape[%d] %q" of a shape's place and id, written into one string.
std::string ShapeOwner(int64_t index, std::string_view id) {
  // A signed 64-bit number takes at most 20 characters, so the conversion fits and its error code
  // needs no look.
  char digits[24];
  const auto [end, error] = std::to_chars(std::begin(digits), std::end(digits), index);
  std::string out;
  // The 32 covers the fixed text, the longest index and two quotes. Escapes in the id may need
  // more, and the string then grows by itself.
  out.reserve(id.size() + 32);
  out += "shape[";
  out.append(digits, end);
  out += "] ";
  base::AppendQuoted(out, id);
  return out;
}

// The pretty-link, field and security checks every owner of a region runs.
base::Error CheckRegionFields(Builder& builder, std::string_view label, std::string_view link,
                              std::string_view pretty_link, std::string_view tooltip,
                              CheckedTexts checked = {}) {
  // A pretty link is the text shown for a link, so it means nothing without one.
  if (!pretty_link.empty() && link.empty()) {
    return InvalidField(label, "prettyLink", pretty_link, "requires a non-empty link");
  }
  // Budget and characters are checked first; the security rules then work on text that is known to
  // be well formed and within the limit.
  if (base::Error err = CheckLinkFields(builder, label, link, tooltip, checked)) return err;
  return ValidateLinkTooltipSecurity(label, link, tooltip);
}

// The tooltip is a view into the diagram's string, so a request must not outlive the diagram. The
// destination owns its strings.
struct RegionRequest {
  LinkDestination destination;
  std::string_view tooltip;
  double x = 0, y = 0, width = 0, height = 0;
};

base::Result<RegionRequest> ShapeLinkRegion(Builder& builder, std::string_view label,
                                            const v2irizoz::Shape& s, CheckedTexts checked) {
  if (base::Error err =
          CheckRegionFields(builder, label, s.link, s.pretty_link, s.tooltip, checked)) {
    return err;
  }
  // Widens the box by the stroke on all sides. For x 100, width 50 and a stroke of 2 without
  // offset, the region starts at 98 and is 54 wide.
  const double grow = static_cast<double>(s.stroke_width) + s.stroke_width_offset;
  RegionRequest region;
  region.destination = LinkDestinationOf(s.link);
  region.tooltip = s.tooltip;
  region.x = static_cast<double>(s.pos.x) - grow;
  region.y = static_cast<double>(s.pos.y) - grow;
  region.width = static_cast<double>(s.width) + 2 * grow;
  region.height = static_cast<double>(s.height) + 2 * grow;
  return region;
}

// The region of a connection is its label's box, not its route. A label width or height of 0
// passes here and is refused by AddLinkRegion.
base::Result<RegionRequest> ConnectionLinkRegion(Builder& builder, std::string_view label,
                                                 const v2irizoz::Connection& c) {
  if (base::Error err = CheckRegionFields(builder, label, c.link, c.pretty_link, c.tooltip)) {
    return err;
  }
  geo::PointRef top_left = v2irizoz::GetLabelTopLeft(c);
  if (!top_left) {
    return InvalidField(label, "labelPosition", c.label_position,
                        "does not resolve to a finite metadata hit region");
  }
  RegionRequest region;
  region.destination = LinkDestinationOf(c.link);
  region.tooltip = c.tooltip;
  // Rounds to whole units, halves away from zero: 10.5 becomes 11 and -10.5 becomes -11.
  region.x = std::round(top_left->x);
  region.y = std::round(top_left->y);
  region.width = static_cast<double>(c.label_width);
  region.height = static_cast<double>(c.label_height);
  return region;
}

base::Error AddRegion(Builder& builder, std::string_view label, const RegionRequest& r) {
  return AddLinkRegion(builder, label, r.destination.url, r.tooltip, r.destination.target, r.x, r.y,
                       r.width, r.height);
}

// Adds regions and appendix rows in diagram order, shapes before connections. It stops at the
// first error with the earlier entries still in place; CompileLinkRegions takes them out again.
base::Error CompileRegions(Builder& builder) {
  const v2irizoz::Diagram& diagram = builder.Diagram();
  const base::Context& ctx = builder.Context();
  if (diagram.shapes) {
    // The appendix preflight has checked the strings it offers the rows:
    // they are not walked again.
    const bool preflighted = builder.Metadata().appendix_texts_checked;
    int64_t i = 0;
    for (const v2irizoz::Shape& s : *diagram.shapes) {
      if (base::Error err = ctx.Err()) return err;
      // Advances before the metadata test, so the index in an owner text is the shape's place in
      // the whole list.
      const int64_t index = i++;
      if (!HasMetadata(s)) continue;
      // The link was walked earlier only if it served as the link row. With a pretty link set,
      // that one was offered instead and the link still needs its check.
      const CheckedTexts checked{preflighted && s.pretty_link.empty(), preflighted};
      const ShapeSubject label(s);
      RegionRequest region = TRY(ShapeLinkRegion(builder, label, s, checked));
      if (base::Error err = AddRegion(builder, label, region)) return err;
      std::string owner = ShapeOwner(index, s.id);
      if (base::Error err = OfferAppendixItem(builder, owner, "tooltip", s.tooltip, preflighted)) {
        return err;
      }
      // The row shows the pretty link, or the link itself without one. An empty view yields no
      // row.
      std::string_view link_row =
          s.link.empty() ? std::string_view{} : (s.pretty_link.empty() ? s.link : s.pretty_link);
      if (base::Error err =
              OfferAppendixItem(builder, owner, "prettyLink", link_row, preflighted)) {
        return err;
      }
    }
  }
  if (diagram.connections) {
    int64_t i = 0;
    for (const v2irizoz::Connection& c : *diagram.connections) {
      if (base::Error err = ctx.Err()) return err;
      const int64_t index = i++;
      if (!HasMetadata(c)) continue;
      std::string label = ConnectionLabel(c);
      RegionRequest region = TRY(ConnectionLinkRegion(builder, label, c));
      if (base::Error err = AddRegion(builder, label, region)) return err;
      std::string owner = base::Sprintf("connection[%d] %s", index, Quote(c.id));
      if (base::Error err = AddAppendixItem(builder, owner, "tooltip", c.tooltip)) return err;
      // Unlike a shape, a connection without a pretty link gets no link row. Its strings are also
      // checked afresh, as the preflight flag is used for shapes alone.
      if (base::Error err = AddAppendixItem(builder, owner, "prettyLink", c.pretty_link)) {
        return err;
      }
    }
  }
  return {};
}

}  // namespace links_detail

using namespace links_detail;

// Walks the string once, refusing malformed UTF-8 and characters that XML cannot hold. An empty
// string passes unless the context has ended.
base::Error ValidateLinkString(const base::Context& ctx, std::string_view label,
                               std::string_view field, std::string_view value) {
  // Zero makes the first byte trigger a poll. Later polls come at the first character starting
  // 4096 or more bytes on, so long strings can be interrupted.
  size_t next_poll = 0;
  for (size_t at = 0; at < value.size();) {
    if (at >= next_poll) {
      if (base::Error err = ctx.Err()) return err;
      next_poll = at + kLinkStringPollBytes;
    }
    // ASCII, most of what links and tooltips hold, is valid UTF-8 by itself.
    if (const auto byte = static_cast<unsigned char>(value[at]); byte < 0x80) {
      if (!IsXMLCharacter(byte)) {
        return InvalidField(label, field,
                            "contains a character forbidden by XML 1.0 metadata consumers");
      }
      ++at;
      continue;
    }
    // Validity is tested before the decoded character is used, since malformed bytes yield no
    // meaningful one.
    base::DecodedRune decoded = base::DecodeRune(value.substr(at));
    if (!decoded.valid) return InvalidField(label, field, "must be valid UTF-8");
    if (!IsXMLCharacter(decoded.rune)) {
      return InvalidField(label, field,
                          "contains a character forbidden by XML 1.0 metadata consumers");
    }
    at += decoded.width;
  }
  return ctx.Err();
}

base::Error ValidateLinkTooltipSecurity(std::string_view label, std::string_view link,
                                        std::string_view tooltip) {
  if (textmeasure::IsDangerousLink(link)) {
    return InvalidField(label, "link", link, "uses an unsafe URL scheme");
  }
  // A tooltip that is a URL is accepted on its own; it is refused beside a link, where two
  // addresses would compete.
  if (!link.empty() && !tooltip.empty() && velagraph::IsAbsoluteURLWithHost(tooltip)) {
    return InvalidField(label, "tooltip", tooltip, "must not be a URL when link is also set");
  }
  return {};
}

// Fills at most one of URL and target, as AddLinkRegion demands. "root.layers.x" becomes a target
// with its whole text kept, while "rooted.x" has another first element and stays a URL. Text that
// does not parse as a key is a URL as well.
LinkDestination LinkDestinationOf(std::string_view link) {
  if (link.empty()) return {};
  if (!MayNameRoot(link)) return {std::string(link), ""};
  auto path = velaparser::ParseKey(link);
  // The order matters: the parse result, the pointer and the element count are tested before the
  // first element is read.
  if (path.ok() && *path && !(*path)->path.empty() &&
      velaast::ScalarString((*path)->path[0]) == "root") {
    return {"", std::string(link)};
  }
  return {std::string(link), ""};
}

base::Error ValidateLinkFields(Builder& builder, std::string_view label, std::string_view link,
                               std::string_view tooltip) {
  return CheckLinkFields(builder, label, link, tooltip, {});
}

// Tests whether link and tooltip would fit in what is left of the budget, but charges nothing;
// AddLinkRegion does that.
base::Error links_detail::CheckLinkFields(Builder& builder, std::string_view label,
                                          std::string_view link, std::string_view tooltip,
                                          CheckedTexts checked) {
  const int64_t limit = builder.Options().link_budget.max_string_bytes;
  int64_t used = builder.Metadata().link_bytes;
  struct Field {
    std::string_view name, value;
    bool checked;
  };
  for (const Field& f :
       {Field{"link", link, checked.link}, {"tooltip", tooltip, checked.tooltip}}) {
    const int64_t size = static_cast<int64_t>(f.value.size());
    // Subtracting avoids an overflowing sum, and an oversized string is turned away before it is
    // walked. With limit 100 and 90 bytes used, a link of 6 leaves 4, so a tooltip of 5 fails.
    if (limit - used < size) return StringBytesExceeded(limit);
    if (!f.checked) {
      if (base::Error err = ValidateLinkString(builder.Context(), label, f.name, f.value)) {
        return err;
      }
    }
    used += size;
  }
  return {};
}

// Makes all its checks before touching the state, so a refused region leaves the list and the byte
// count unchanged.
base::Error AddLinkRegion(Builder& builder, std::string_view label, std::string_view url,
                          std::string_view tooltip, std::string_view target, double x, double y,
                          double width, double height) {
  const LinkBudget& budget = builder.Options().link_budget;
  MetadataState& state = builder.Metadata();
  if (static_cast<int64_t>(state.links.size()) >= budget.max_regions) {
    return base::Errorf("scene: link region count exceeds limit %d", budget.max_regions);
  }
  // Finiteness is tested for all four numbers, so infinite sizes are refused along with zero and
  // negative ones.
  if (!std::isfinite(x) || !std::isfinite(y) || !std::isfinite(width) || !std::isfinite(height) ||
      !(width > 0) || !(height > 0)) {
    return InvalidField(label, "linkRegion", base::Sprintf("{%v %v %v %v}", x, y, width, height),
                        "must be a finite box with positive dimensions");
  }
  if (!url.empty() && !target.empty()) {
    return base::Errorf("scene: %s link metadata has both URL and target destinations", label);
  }
  if (url.empty() && tooltip.empty() && target.empty()) {
    return base::Errorf("scene: %s link metadata is empty", label);
  }
  // Works on a local remainder. URL, tooltip and target all draw on the same budget, and one of
  // them being over rejects the region.
  int64_t remaining = budget.max_string_bytes - state.link_bytes;
  for (std::string_view value : {url, tooltip, target}) {
    const int64_t size = static_cast<int64_t>(value.size());
    if (remaining < size) return StringBytesExceeded(budget.max_string_bytes);
    remaining -= size;
  }
  if (base::Error err = builder.Cancelled()) return err;
  velaodara::LinkRegion region;
  region.box = {x, y, width, height};
  region.url = std::string(url);
  region.tooltip = std::string(tooltip);
  region.target = std::string(target);
  state.links.push_back(std::move(region));
  // Equals the old count plus the sizes just added: with limit 100, 90 used and 6 new bytes, the
  // remainder is 4 and the count 96.
  state.link_bytes = budget.max_string_bytes - remaining;
  return {};
}

base::Error AddAppendixItem(Builder& builder, std::string_view owner, std::string_view field,
                            std::string_view text) {
  return OfferAppendixItem(builder, owner, field, text, false);
}

// Does nothing, without an error, when the appendix is off, the text is empty or the budget is not
// positive. The other limits are errors.
base::Error links_detail::OfferAppendixItem(Builder& builder, std::string_view owner,
                                            std::string_view field, std::string_view text,
                                            bool checked) {
  const LinkBudget& budget = builder.Options().link_budget;
  if (!builder.Options().appendix || text.empty() || budget.max_regions < 1 ||
      budget.max_string_bytes < 1) {
    return {};
  }
  MetadataState& state = builder.Metadata();
  // Half the item limit, so doubling it cannot overflow.
  if (budget.max_regions > INT64_MAX / 2) {
    return InvalidField("options", "linkBudget", "MaxRegions doubled overflows");
  }
  // Allows two rows per region, a tooltip and a link: 10 regions permit 20 items.
  const int64_t item_limit = 2 * budget.max_regions;
  if (static_cast<int64_t>(state.appendix_items.size()) >= item_limit) {
    return base::Errorf("scene: appendix item count exceeds limit %d", item_limit);
  }
  if (!checked) {
    if (base::Error err = ValidateLinkString(builder.Context(), owner, field, text)) return err;
  }
  const int64_t size = static_cast<int64_t>(text.size());
  // Appendix bytes have their own counter but the same limit as the region strings, so a text used
  // in both is counted once in each.
  if (budget.max_string_bytes - state.appendix_bytes < size) {
    return base::Errorf("scene: appendix string bytes exceed limit %d", budget.max_string_bytes);
  }
  state.appendix_items.push_back({std::string(owner), std::string(field), std::string(text)});
  state.appendix_bytes += size;
  return {};
}

// Looks for metadata before it looks at the budget, so a diagram without links or tooltips
// compiles under a zero budget. Either all regions and rows are added or none are.
base::Error CompileLinkRegions(Builder& builder) {
  const v2irizoz::Diagram& diagram = builder.Diagram();
  const base::Context& ctx = builder.Context();
  bool found = false;
  if (diagram.shapes) {
    for (const v2irizoz::Shape& s : *diagram.shapes) {
      if (base::Error err = ctx.Err()) return err;
      if (HasMetadata(s)) {
        found = true;
        break;
      }
    }
  }
  // Skipped once a shape has settled the question.
  if (!found && diagram.connections) {
    for (const v2irizoz::Connection& c : *diagram.connections) {
      if (base::Error err = ctx.Err()) return err;
      if (HasMetadata(c)) {
        found = true;
        break;
      }
    }
  }
  if (!found) return ctx.Err();
  const LinkBudget& budget = builder.Options().link_budget;
  if (budget.max_regions < 1 || budget.max_string_bytes < 1) {
    return InvalidField("options", "linkBudget",
                        base::Sprintf("{%d %d}", budget.max_regions, budget.max_string_bytes),
                        "must provide positive MaxRegions and MaxStringBytes for link/tooltip "
                        "metadata");
  }
  MetadataState& state = builder.Metadata();
  // Sizes and byte counts as they stand before the pass, kept for the rollback.
  const size_t regions = state.links.size(), items = state.appendix_items.size();
  const int64_t link_bytes = state.link_bytes, appendix_bytes = state.appendix_bytes;
  base::Error err = CompileRegions(builder);
  if (err) {
    // New entries are appended at the end, so cutting the lists to their old sizes removes what
    // this pass added and keeps what was there. The byte counts must go back too, or later regions
    // would be charged for dropped strings.
    state.links.resize(regions);
    state.appendix_items.resize(items);
    state.link_bytes = link_bytes;
    state.appendix_bytes = appendix_bytes;
  }
  return err;
}

// Leaves link markers out of the box, so that it measures the drawing alone.
v2irizoz::IntBounds VisualBoundingBox(Builder& builder) {
  return v2irizoz::BoundingBox(builder.Diagram(), v2irizoz::LinkMarkers::kLeftOut);
}

}  // namespace vela::velaodarabuild

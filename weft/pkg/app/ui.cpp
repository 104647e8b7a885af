/*
 * Converts between values and text, builds raw-HTML nodes, flattens child lists and frees node
 * trees without deep recursion. The ToString and StringTo templates choose a routine here by type,
 * and the loose parsers report no errors: text they cannot read becomes 0. Raw relies on TrimSpace
 * and RawRootTagName to decide whether markup has a root. Only ReleaseTree keeps state between
 * calls, in two thread-local variables shared by its nested calls on one thread.
 */
#include "weft/pkg/app/ui.h"

#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <limits>
#include <stdexcept>

namespace weft::app {

std::string TypeString(Type type) {
  // Switching on the integer lets a number outside the enum, such as 8, pass every case and reach
  // the throw.
  switch (static_cast<int>(type)) {
    case 0:
      return "undefined";
    case 1:
      return "null";
    case 2:
      return "boolean";
    case 3:
      return "number";
    case 4:
      return "string";
    case 5:
      return "symbol";
    case 6:
      return "object";
    case 7:
      return "function";
  }
  throw std::logic_error("bad type");
}

#if defined(__x86_64__)
constexpr const char* kHostArchitecture = "amd64";
#elif defined(__aarch64__)
constexpr const char* kHostArchitecture = "arm64";
#elif defined(__i386__)
constexpr const char* kHostArchitecture = "386";
#else
constexpr const char* kHostArchitecture = "unknown";
#endif

Type Value::TypeOf() const {
  throw errors::Panic(errors::New("unsupported instruction")
                          .WithTag("required-architecture", "wasm")
                          .WithTag("current-architecture", kHostArchitecture));
}

namespace {
// Destructor levels a release runs nested before it defers: a few hundred
// bytes of stack each, sanitizer builds included.
constexpr int kMaxNestedReleases = 32;
// Counts the ReleaseTree calls now active on this thread. Being per thread, it needs no lock when
// several threads drop trees at once.
thread_local int nested_releases = 0;
thread_local std::vector<UIPtr>* deferred_releases = nullptr;  // the outermost release's
}  // namespace

void UI::ReleaseTree(std::vector<UIPtr>&& nodes) {
  if (nodes.empty()) return;
  // Taking the nodes into a local leaves the caller's list empty, so nothing is left there for its
  // own destructor to free recursively.
  std::vector<UIPtr> owned = std::move(nodes);
  if (nested_releases >= kMaxNestedReleases) {
    // At the limit the pointers move to the outermost call's list, leaving only nulls in owned.
    // Returning therefore destroys no node and the stack stops growing.
    for (UIPtr& node : owned) deferred_releases->push_back(std::move(node));
    return;
  }
  std::vector<UIPtr> deferred;
  bool outermost = nested_releases == 0;
  if (outermost) deferred_releases = &deferred;
  ++nested_releases;
  owned.clear();
  if (outermost) {
    while (!deferred.empty()) {
      // The node leaves the list before it is destroyed, because its destructor may push onto the
      // same list and reallocate it. The level count is still 1 here, so those nested calls do not
      // take themselves for the outermost.
      UIPtr node = std::move(deferred.back());
      deferred.pop_back();
      node.reset();  // may defer more
    }
    // Cleared before the local list goes out of scope, so the pointer never dangles.
    deferred_releases = nullptr;
  }
  --nested_releases;
}

std::string_view TrimSpace(std::string_view text) {
  constexpr std::string_view kSpace = " \t\n\v\f\r";
  size_t begin = text.find_first_not_of(kSpace);
  if (begin == std::string_view::npos) return {};
  size_t end = text.find_last_not_of(kSpace);
  return text.substr(begin, end - begin + 1);
}

std::string FormatFixed4(double value) {
  if (std::isnan(value)) return "NaN";
  if (std::isinf(value)) return value > 0 ? "+Inf" : "-Inf";
  // The largest double has 309 digits before the point; with a sign, the point, four decimals and
  // the terminator it needs 316 bytes.
  char buffer[400];
  int length = std::snprintf(buffer, sizeof buffer, "%.4f", value);
  return std::string(buffer, static_cast<size_t>(length));
}

std::string ToStringAny(const base::Any& value) {
  if (value.IsNil()) return "";
  if (const std::string* text = value.Get<std::string>()) return *text;
  if (const bool* flag = value.Get<bool>()) return *flag ? "true" : "false";
  if (const double* number = value.Get<double>()) return FormatFixed4(*number);
  if (const std::vector<uint8_t>* bytes = value.Get<std::vector<uint8_t>>()) {
    return std::string(bytes->begin(), bytes->end());
  }
  return base::Sprintf("%v", value);
}

// from_chars rejects a leading plus sign, so it is removed first. Out-of-range text clamps towards
// its sign: twenty nines give the maximum, and the same with a minus give the minimum.
int64_t ParseInt64Loose(std::string_view text) {
  if (!text.empty() && text[0] == '+') text.remove_prefix(1);
  int64_t value = 0;
  auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (error == std::errc::result_out_of_range) {
    return text[0] == '-' ? std::numeric_limits<int64_t>::min()
                          : std::numeric_limits<int64_t>::max();
  }
  // The whole text must be consumed: "12x" parses as 12 but stops at the x, so the result is 0.
  if (error != std::errc() || end != text.data() + text.size()) return 0;
  return value;
}

// from_chars takes no minus sign for unsigned types, so "-1" gives 0 rather than wrapping around.
uint64_t ParseUint64Loose(std::string_view text) {
  if (!text.empty() && text[0] == '+') text.remove_prefix(1);
  uint64_t value = 0;
  auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (error == std::errc::result_out_of_range) return std::numeric_limits<uint64_t>::max();
  if (error != std::errc() || end != text.data() + text.size()) return 0;
  return value;
}

double ParseDoubleLoose(std::string_view text) {
  if (!text.empty() && text[0] == '+') text.remove_prefix(1);
  double value = 0;
  auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  // An out-of-range number also counts as an error here, so "1e999" gives 0 where the integer
  // parsers would clamp.
  if (error != std::errc() || end != text.data() + text.size()) return 0;
  return value;
}

float ParseFloatLoose(std::string_view text) {
  if (!text.empty() && text[0] == '+') text.remove_prefix(1);
  // Parsed directly as a float, which avoids rounding twice by way of double.
  float value = 0;
  auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (error != std::errc() || end != text.data() + text.size()) return 0;
  return value;
}

std::string RawRootTagName(std::string_view markup) {
  markup = TrimSpace(markup);
  if (markup.starts_with("</") || !markup.starts_with("<")) return "";
  // The search starts after the opening bracket. For "<svg width>" it stops at index 4, giving the
  // three characters "svg"; for "<>" it stops at 1, giving an empty name.
  size_t end = markup.find_first_of(" \t\n>", 1);
  if (end == std::string_view::npos) return "";
  return std::string(markup.substr(1, end - 1));
}

std::shared_ptr<RawNode> Raw(std::string_view markup) {
  std::string_view trimmed = TrimSpace(markup);
  std::string tag = RawRootTagName(trimmed);
  if (tag.empty()) return std::make_shared<RawNode>("", "<div></div>");
  return std::make_shared<RawNode>(std::move(tag), std::string(trimmed));
}

std::vector<UIPtr> FilterUIElems(std::vector<UIPtr> nodes) {
  auto transient = [](const UIPtr& node) {
    return node && (node->Kind() == NodeKind::kCondition || node->Kind() == NodeKind::kRangeLoop);
  };
  bool has_transient = false;
  for (const UIPtr& node : nodes) has_transient = has_transient || transient(node);
  // Without conditions or loops, the list is compacted in its own storage and no second vector is
  // needed.
  if (!has_transient) {
    std::erase_if(nodes, [](const UIPtr& node) { return node == nullptr; });
    return nodes;
  }
  // A body was filtered when its condition or loop was built, so it is
  // spliced in as it stands.
  std::vector<UIPtr> result;
  result.reserve(nodes.size());
  for (UIPtr& node : nodes) {
    if (node == nullptr) continue;
    if (transient(node)) {
      // The cast requires that every node reporting one of these two kinds is a TransientNode. Its
      // body is const, so the pointers are copied and the transient node keeps its own references.
      const auto& body = static_cast<const TransientNode&>(*node).Body();
      result.insert(result.end(), body.begin(), body.end());
    } else {
      result.push_back(std::move(node));
    }
  }
  return result;
}

}  // namespace weft::app

#pragma once
// The Vela parser: source text to a syntax tree whose root is the map of the
// whole file. It never stops at the first error: each error is recorded with
// its range in a collector, the construct at fault is closed by a fixed
// recovery rule, and every parse returns a tree.
//
//   velaparser::ParseOutput out = velaparser::ParseContext(ctx, "a.vela", text);
//   if (out.err) {
//     // Every message reads "a.vela:3:7: maps must be terminated with }".
//     for (const auto& e : velaparser::CollectorOf(out.err)->errors) ...
//   }
//   auto path = velaparser::ParseKey("a.b");  // Result<velaast::Ptr<KeyPath>>
//
// Input is UTF-8 (invalid bytes read as U+FFFD), or UTF-16 little-endian
// when it begins with the bytes FF FE; columns then count UTF-16 units.
//
// A tree's nodes, lists and string texts live in one block of memory per
// parse, with where each line of the input begins (nodes keep offsets and
// find their lines and columns there), freed when the tree's last node is
// released: a node kept from a tree keeps all of it (velaast::CopyString
// copies a string node out). A
// freed tree's largest blocks wait for the next parse, at most 256 MiB that
// the kernel may take back.
#include <cstddef>
#include <functional>
#include <memory>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/context/context.h"
#include "base/errors/result.h"
#include "base/format/format.h"
#include "vela/velaast/node.h"
#include "vela/velaast/position.h"

namespace vela::velaparser {

// Maps and arrays open inside one another, the file's own map not counted.
inline constexpr int kMaxNesting = 128;
// Bytes of one key-path element.
inline constexpr size_t kMaxKeyLength = 518;
// Bytes of input read; the rest of a larger file is left unread with one
// error. Node positions keep 32 bits a field (velaast::Position).
inline constexpr size_t kMaxInputBytes = static_cast<size_t>(velaast::kMaxPositionValue);
// Errors one parse records; past it one "too many errors" entry is added and
// reading stops, so hostile input cannot grow the collector without end.
inline constexpr size_t kMaxErrors = 1000;
// How often (in characters read) the cancellation check is polled.
inline constexpr uint64_t kCancelPollInterval = 256;

// Matches the error that ParseContext returns for a non-empty collector.
inline const base::Error ErrParse = base::Error::New("vela parse error");

// The error collector, shared by the parses of a file and its imports.
struct ParseError {
  // For callers that record each error once; the parser neither reads nor
  // fills it.
  std::set<velaast::Error> errors_lookup;
  // In the order found. Each message begins with its location.
  std::vector<velaast::Error> errors;

  // Every message, joined with "\n".
  std::string Error() const;
  bool Empty() const { return errors.empty(); }
};
// True when the collector is absent or holds no error.
inline bool Empty(const ParseError* collector) {
  return collector == nullptr || collector->Empty();
}
// The collector as JSON: {"errs":[{"range":"...","errmsg":"..."}]}.
std::string ToJson(const ParseError& collector);
// The collector an error returned by ParseContext carries, or null.
std::shared_ptr<ParseError> CollectorOf(const base::Error& err);

struct ParseOptions {
  // Count columns and offsets in UTF-16 units even for UTF-8 input.
  bool utf16_positions = false;
  // Receives the errors; a new collector is made when null.
  std::shared_ptr<ParseError> collector;
};

// A byte stream read in chunks; Read returns 0 at the end.
class ByteSource {
 public:
  virtual ~ByteSource() = default;
  virtual base::Result<size_t> Read(std::span<char> buffer) = 0;
};

// Polled while reading; a non-empty error cancels the parse.
using CancelCheck = std::function<base::Error()>;

struct ParseOutput {
  velaast::Ptr<velaast::Map> map;  // always present, maybe partial
  // The cancellation error when cancelled; else, when the collector holds
  // errors (also ones it held before the call), the collector as an error
  // (matches ErrParse, CollectorOf gives it back); else empty.
  base::Error err;
};

// Parses a whole file; `ctx` is polled while reading.
ParseOutput ParseContext(const base::Context& ctx, std::string_view path, ByteSource& input,
                         const ParseOptions& options = {});
ParseOutput ParseContext(const base::Context& ctx, std::string_view path, std::string_view input,
                         const ParseOptions& options = {});
// The same with a plain check; an empty one never cancels.
ParseOutput ParseContext(const CancelCheck& cancelled, std::string_view path, ByteSource& input,
                         const ParseOptions& options = {});
ParseOutput ParseContext(const CancelCheck& cancelled, std::string_view path,
                         std::string_view input, const ParseOptions& options = {});

// One key path, one map statement, one value, read from UTF-8 text with an
// empty path: messages start with "line:column: ".
base::Result<velaast::Ptr<velaast::KeyPath>> ParseKey(std::string_view text);
base::Result<velaast::Ptr<velaast::Key>> ParseMapKey(std::string_view text);
base::Result<velaast::NodePtr> ParseValue(std::string_view text);

// A located error at the node's range, worded as the parser words its own.
template <typename... Args>
velaast::Error Errorf(const velaast::Node& node, std::string_view tmpl, const Args&... args) {
  return velaast::Error{node.range, node.range.String() + ": " + base::Sprintf(tmpl, args...)};
}

}  // namespace vela::velaparser

/*
 * Carries a parse from its entry points to its result, and supplies the polling, white-space,
 * nesting and error steps used while reading. The ParseContext overloads wrap their input in a
 * CharSource and end in Run, which reads the whole input as one map and returns it beside an error
 * value. ParseKey, ParseMapKey and ParseValue go through ParseText, which reads one construct and
 * then requires that nothing but white space follows it. Characters are peeked first, then
 * consumed by Commit or handed back. Once a cancellation or an abort is set, ErrorAt records
 * nothing more.
 */
#include "vela/velaparser/parser.h"

#include <nlohmann/json.hpp>

#include "base/text/quote.h"
#include "base/text/utf8.h"
#include "vela/velaast/text.h"
#include "vela/velaparser/internal/parser_internal.h"

namespace vela::velaparser {

std::string ParseError::Error() const {
  std::string out;
  for (size_t i = 0; i < errors.size(); ++i) {
    if (i > 0) out += '\n';
    out += errors[i].message;
  }
  return out;
}

// ordered_json keeps insertion order, so "range" is written before "errmsg". An empty collector
// gives {"errs":[]}, since errs starts as an array and not as null.
std::string ToJson(const ParseError& collector) {
  nlohmann::ordered_json errs = nlohmann::ordered_json::array();
  for (const velaast::Error& e : collector.errors) {
    errs.push_back({{"range", e.range.MarshalText()}, {"errmsg", e.message}});
  }
  nlohmann::ordered_json out;
  out["errs"] = std::move(errs);
  return out.dump();
}

namespace {

// The collector as an error value; it stays reachable through CollectorOf.
base::Error CollectorError(const std::shared_ptr<ParseError>& collector) {
  // The message is joined now, while the payload shares the collector: errors added later show
  // through CollectorOf but not in this message.
  return base::Error::WithPayload(collector->Error(), collector, {ErrParse});
}

}  // namespace

std::shared_ptr<ParseError> CollectorOf(const base::Error& err) {
  const auto* held = base::As<std::shared_ptr<ParseError>>(err);
  // Copies the shared pointer, so the collector can outlive `err`.
  return held != nullptr ? *held : nullptr;
}

namespace internal {

// `errors` and `cancelled` are borrowed and must outlive the parser. An empty check is stored as
// null, because calling an empty std::function throws; the rest of the parser then tests just the
// pointer.
Parser::Parser(CharSource& source, std::string_view path, velaast::Units units, ParseError* errors,
               const CancelCheck* cancelled)
    : source_(source),
      path_(path),
      units_(units),
      errors_(errors),
      cancelled_(cancelled != nullptr && *cancelled ? cancelled : nullptr) {
  pos_off_ = peek_off_ = source_off_ = source_.Start();
  // The source gets the address of pos_off_, not its value, so it can follow the consumed position
  // as it advances.
  source_.KeepFrom(&pos_off_);
}

// Needs cancelled_ to be non-null. The error is kept in cancel_err_, which makes the buffered fast
// paths give up and ErrorAt drop later errors.
bool Parser::PollCancel() {
  base::Error err;
  {
    // The check's own code builds nothing in the parse's memory.
    const velaast::ListMemoryScope outside_parse(nullptr);
    err = (*cancelled_)();
  }
  if (!err) return false;
  cancel_err_ = std::move(err);
  return true;
}

void Parser::SourceEnded() {
  source_ended_ = true;
  if (source_.too_large()) {
    ErrorAt(source_pos_, source_pos_,
            base::Sprintf("file is larger than the limit of %d bytes; the rest is not read",
                          kMaxInputBytes));
  }
  if (source_.failure()) {
    // Pushed directly and not through ErrorAt, so a read failure is recorded even after an abort
    // or a cancellation, and does not count towards kMaxErrors.
    errors_->errors.push_back(velaast::Error{velaast::Range{path_, source_pos_, source_pos_},
                                             "io error: " + source_.failure().Message()});
  }
}

// On false, `text` holds the characters found before the end. Either way they stay peeked, so the
// caller has to commit or rewind.
bool Parser::PeekN(int n, std::string& text) {
  text.clear();
  for (int i = 0; i < n; ++i) {
    char32_t c;
    if (!Peek(c)) return false;
    base::AppendRune(text, c);
  }
  return true;
}

bool Parser::ReadNotSpace(char32_t& c) {
  int newlines = 0;
  if (SkipSpaces(c, newlines)) {
    Commit();
    return true;
  }
  while (true) {
    bool found = PeekSpacesFast(c, newlines);
    // Commit comes before the test: a scan that found nothing may still have passed white space,
    // and Read must go on after it. Read then takes the one character the scan could not handle,
    // such as a non-ASCII one.
    Commit();
    if (found) return true;
    if (!Read(c)) return false;
    if (!velaast::IsSpace(c)) return true;
  }
}

bool Parser::PeekNotSpaceSlow(char32_t& c, int& newlines) {
  while (true) {
    if (PeekSpacesFast(c, newlines)) return true;
    if (!Peek(c)) return false;
    if (!velaast::IsSpace(c)) return true;
    if (c == U'\n') ++newlines;
  }
}

// Remembers a successful scan with its start, end, line breaks and read count. On false nothing is
// remembered, but the peek position and `newlines` may have advanced, so a slower scan can
// continue from there.
bool Parser::ScanSpaces(char32_t& c, int& newlines) {
  size_t from = peek_off_;
  uint64_t reads_before = reads_;
  newlines = 0;
  if (!PeekSpacesFast(c, newlines)) return false;
  space_scan_ = SpaceScan{from, peek_off_, peek_pos_, reads_ - reads_before, newlines, c};
  return true;
}

// False means either no progress or white space alone; what was passed stays peeked and counted in
// `newlines`. For "  \n x" from column 0, five bytes are passed, one line break is added, the
// column before it is 2, and the column ends at 2 with c = 'x'.
bool Parser::PeekSpacesFast(char32_t& c, int& newlines) {
  if (aborted_ || cancel_err_) return false;
  std::string_view bytes = source_.BufferedFrom(peek_off_);
  size_t limit = LimitToPoll(bytes.size());
  int64_t line = peek_pos_.line;
  int64_t column = peek_pos_.column;
  int64_t column_before_newline = 0;
  size_t n = 0;
  bool found = false;
  while (n < limit) {
    auto byte = static_cast<unsigned char>(bytes[n]);
    if (byte >= 0x80) break;
    ++n;
    if (byte == '\n') {
      ++newlines;
      ++line;
      column_before_newline = column;
      column = 0;
      continue;
    }
    ++column;
    if (byte != ' ' && (byte < 0x09 || byte > 0x0D)) {
      c = byte;
      found = true;
      break;
    }
  }
  if (n == 0) return false;
  AdvancePeekOverLines(bytes, n, line, column, column_before_newline);
  return found;
}

void Parser::ErrorAt(Position start, Position end, std::string_view message) {
  if (aborted_ || cancel_err_) return;
  velaast::Range range{path_, start, end};
  std::string text = range.String();
  text += ": ";
  // error_count_ belongs to this parser, so errors already in a shared collector do not use up the
  // limit. Call 1001 records the "too many errors" text in place of its own message and aborts.
  if (++error_count_ > kMaxErrors) {
    text += base::Sprintf("too many errors (more than %d); stopped reading", kMaxErrors);
    aborted_ = true;
  } else {
    text += message;
  }
  errors_->errors.push_back(velaast::Error{std::move(range), std::move(text)});
}

bool Parser::EnterNesting(Position start) {
  if (depth_ < kMaxNesting) {
    ++depth_;
    return true;
  }
  // The error has to be recorded before aborted_ is set, or ErrorAt would drop it. depth_ is not
  // raised on this path.
  ErrorAt(start, pos_, base::Sprintf("maximum nesting depth of %d exceeded", kMaxNesting));
  aborted_ = true;
  return false;
}

void Parser::RequireEnd(std::string_view what) {
  // After an earlier error, leftover text is probably its consequence, so it is not reported
  // again.
  if (!errors_->errors.empty()) return;
  char32_t c;
  while (Read(c)) {
    if (velaast::IsSpace(c)) continue;
    ErrorAt(Before(c), pos_, base::Sprintf("unexpected %s after %s", base::QuoteRune(c), what));
    return;
  }
}

}  // namespace internal

namespace {

ParseOutput Run(const CancelCheck& cancelled, std::string_view path, internal::CharSource& source,
                const ParseOptions& options) {
  // The mark test stands left of || so that it runs even when the option is set, and it comes
  // before the parser is built, whose constructor asks the source for its start.
  bool utf16 = source.DetectUtf16Mark() || options.utf16_positions;
  std::shared_ptr<ParseError> collector =
      options.collector != nullptr ? options.collector : std::make_shared<ParseError>();
  internal::Parser parser(source, path, utf16 ? velaast::Units::kUtf16 : velaast::Units::kUtf8,
                          collector.get(), &cancelled);
  ParseOutput out;
  out.map = parser.ParseMap(/*file=*/true);
  // A cancellation wins over collected errors; the partial map is returned in both cases.
  if (parser.cancel_error()) {
    out.err = parser.cancel_error();
  } else if (!collector->Empty()) {
    out.err = CollectorError(collector);
  }
  return out;
}

// The text entry points: UTF-8, empty path, byte positions, a fresh collector.
template <typename T, typename ParseFunction>
base::Result<T> ParseText(std::string_view text, std::string_view what, ParseFunction parse) {
  internal::CharSource source(text);
  auto collector = std::make_shared<ParseError>();
  internal::Parser parser(source, "", velaast::Units::kUtf8, collector.get(), nullptr);
  T result = parse(parser);
  if (result != nullptr) parser.RequireEnd(what);
  // Errors are tested before the null result, so a failed construct is reported with its cause,
  // and "empty" is left for text in which nothing was found or recorded.
  if (!collector->Empty()) {
    return base::Errorf("failed to parse %s %s: %w", what, base::Quote(text),
                        CollectorError(collector));
  }
  if (result == nullptr) return base::Errorf("empty %s: %s", what, base::Quote(text));
  return result;
}

}  // namespace

ParseOutput ParseContext(const CancelCheck& cancelled, std::string_view path, ByteSource& input,
                         const ParseOptions& options) {
  internal::CharSource source(&input);
  return Run(cancelled, path, source, options);
}

ParseOutput ParseContext(const CancelCheck& cancelled, std::string_view path,
                         std::string_view input, const ParseOptions& options) {
  internal::CharSource source(input);
  return Run(cancelled, path, source, options);
}

ParseOutput ParseContext(const base::Context& ctx, std::string_view path, ByteSource& input,
                         const ParseOptions& options) {
  // The explicit CancelCheck selects the other overload. Capturing ctx by reference is enough
  // because the check is used just during this call.
  return ParseContext(CancelCheck([&ctx] { return ctx.Err(); }), path, input, options);
}

ParseOutput ParseContext(const base::Context& ctx, std::string_view path, std::string_view input,
                         const ParseOptions& options) {
  return ParseContext(CancelCheck([&ctx] { return ctx.Err(); }), path, input, options);
}

base::Result<velaast::Ptr<velaast::KeyPath>> ParseKey(std::string_view text) {
  return ParseText<velaast::Ptr<velaast::KeyPath>>(
      text, "key", [](internal::Parser& p) { return p.ParseKeyPath(false, true, false, nullptr); });
}

base::Result<velaast::Ptr<velaast::Key>> ParseMapKey(std::string_view text) {
  return ParseText<velaast::Ptr<velaast::Key>>(text, "map key",
                                               [](internal::Parser& p) { return p.ParseMapKey(); });
}

base::Result<velaast::NodePtr> ParseValue(std::string_view text) {
  return ParseText<velaast::NodePtr>(
      text, "value", [](internal::Parser& p) { return p.ParseValue(false).Unbox(); });
}

}  // namespace vela::velaparser

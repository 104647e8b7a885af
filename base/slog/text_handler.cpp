/*
 * Turns a log record into one line of text and passes it to a sink. Handle calls FormatLine, which
 * has CollectLine gather the record's items under the handler's state, then flattens them into a
 * single string. Keys and values are quoted separately, so the '=' between them stays outside the
 * quotes. The state is const and shared by pointer; WithAttrs and WithGroup build a new handler
 * over a derived state and leave this one unchanged.
 */
#include "base/slog/text_handler.h"

#include "base/slog/line_handler_internal.h"
#include "base/text/quote.h"
#include "base/text/utf8.h"
#include "base/timex/duration.h"

namespace base::slog {
namespace {

// Quoting is needed for empty text and for anything that would not read
// back as one bare word; a backslash alone is left as it is.
bool NeedsQuoting(std::string_view text) {
  if (text.empty()) return true;
  while (!text.empty()) {
    unsigned char byte = static_cast<unsigned char>(text[0]);
    if (byte < 0x80) {
      if (byte < 0x20 || byte == ' ' || byte == '=' || byte == '"') return true;
      text.remove_prefix(1);
      continue;
    }
    DecodedRune decoded = DecodeRune(text);
    // Non-ASCII spaces do not print either.
    if (!decoded.valid || !IsPrint(decoded.rune)) return true;
    // A valid rune is skipped whole, so its continuation bytes are never tested alone: "é" moves
    // the view by two bytes.
    text.remove_prefix(decoded.width);
  }
  return false;
}

void AppendWord(std::string& out, std::string_view text) {
  if (NeedsQuoting(text)) {
    AppendQuoted(out, text);
  } else {
    out += text;
  }
}

void AppendValue(std::string& out, const base::Any& value) {
  if (const std::string* text = value.Get<std::string>()) {
    AppendWord(out, *text);
  } else if (const auto* time = value.Get<std::chrono::system_clock::time_point>()) {
    out += internal::LocalRfc3339(*time, internal::TimePrecision::kMilliseconds);
  } else if (const auto* duration = value.Get<std::chrono::nanoseconds>()) {
    out += base::FormatDuration(*duration);
  } else if (value.Is<int64_t>() || value.Is<uint64_t>() || value.Is<double>() ||
             value.Is<bool>()) {
    // Numbers and booleans hold nothing that needs quoting, so they go straight into the line.
    value.FormatTo(out, base::FormatSpec{'v', false});
  } else {
    // Formatted apart first, because the quoting decision needs the whole text.
    std::string text;
    value.FormatTo(text, base::FormatSpec{'v', true});
    AppendWord(out, text);
  }
}

// Recursion carries the dotted path down: group "req" holding "id" passes "req." and writes
// "req.id". A group without members writes nothing.
void AppendItems(std::string& out, const std::string& prefix,
                 const std::vector<internal::Item>& items) {
  for (const internal::Item& item : items) {
    if (item.is_group) {
      AppendItems(out, prefix + item.key + ".", item.members);
      continue;
    }
    // The test is on the whole line, so spacing stays right across nested groups and both calls in
    // FormatLine; `out` must start empty.
    if (!out.empty()) out += ' ';
    // Prefix and key are quoted as one word, giving "req.my id" inside a single pair of quotes.
    AppendWord(out, prefix + item.key);
    out += '=';
    AppendValue(out, item.value);
  }
}

}  // namespace

TextHandler::TextHandler(Sink sink, HandlerOptions options)
    : state_(std::make_shared<const internal::HandlerState>(
          internal::HandlerState{std::move(sink), std::move(options)})) {}

TextHandler::TextHandler(int fd, HandlerOptions options)
    : TextHandler(FdSink(fd), std::move(options)) {}

TextHandler::TextHandler(std::shared_ptr<const internal::HandlerState> state)
    : state_(std::move(state)) {}

bool TextHandler::Enabled(const base::Context&, slog::Level level) const {
  return level >= state_->options.level.Level();
}

std::string TextHandler::FormatLine(const Record& record) const {
  internal::Line line = internal::CollectLine(*state_, record);
  std::string out;
  AppendItems(out, "", line.built_ins);
  AppendItems(out, "", line.items);
  out += '\n';
  return out;
}

// The level is not checked here; a caller that wants filtering asks Enabled first. The sink's
// error is returned as it is.
base::Error TextHandler::Handle(const base::Context&, const Record& record) const {
  return state_->sink(FormatLine(record));
}

std::shared_ptr<Handler> TextHandler::WithAttrs(std::vector<Attr> attrs) const {
  return std::make_shared<TextHandler>(internal::StateWithAttrs(*state_, std::move(attrs)));
}

std::shared_ptr<Handler> TextHandler::WithGroup(std::string name) const {
  return std::make_shared<TextHandler>(internal::StateWithGroup(*state_, std::move(name)));
}

std::shared_ptr<TextHandler> NewTextHandler(Sink sink, HandlerOptions options) {
  return std::make_shared<TextHandler>(std::move(sink), std::move(options));
}

std::shared_ptr<TextHandler> NewTextHandler(int fd, HandlerOptions options) {
  return std::make_shared<TextHandler>(fd, std::move(options));
}

}  // namespace base::slog

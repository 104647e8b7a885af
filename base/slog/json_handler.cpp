#include "base/slog/json_handler.h"

#include <charconv>
#include <cmath>

#include "base/json/escape.h"
#include "base/slog/line_handler_internal.h"

namespace base::slog {
namespace {

// As Go's encoding/json: no HTML escapes, but the two line separators that
// end a JavaScript line.
constexpr base::JsonEscapeOptions kEscapes{.html = false, .line_separators = true};

void AppendString(std::string& out, std::string_view text) {
  out += '"';
  base::AppendJsonString(out, text, kEscapes);
  out += '"';
}

// Go's encoding/json number form: plain decimals from 1e-6 to below 1e21,
// exponents outside ("1e+21", "1e-7").
void AppendFloat(std::string& out, double value) {
  if (std::isnan(value) || std::isinf(value)) {
    AppendString(out, "!ERROR:json: unsupported value: " + base::FormatFloat(value));
    return;
  }
  double magnitude = std::fabs(value);
  bool exponent = magnitude != 0 && (magnitude < 1e-6 || magnitude >= 1e21);
  char buffer[64];
  std::to_chars_result result =
      std::to_chars(buffer, buffer + sizeof buffer, value,
                    exponent ? std::chars_format::scientific : std::chars_format::fixed);
  std::string text(buffer, result.ptr);
  size_t size = text.size();
  if (exponent && size >= 4 && text[size - 4] == 'e' && text[size - 3] == '-' &&
      text[size - 2] == '0') {
    text.erase(size - 2, 1);  // "e-07" -> "e-7"
  }
  out += text;
}

void AppendValue(std::string& out, const base::Any& value) {
  if (value.IsNil()) {
    out += "null";
  } else if (const std::string* text = value.Get<std::string>()) {
    AppendString(out, *text);
  } else if (const double* number = value.Get<double>()) {
    AppendFloat(out, *number);
  } else if (value.Is<int64_t>() || value.Is<uint64_t>() || value.Is<bool>()) {
    value.FormatTo(out, base::FormatSpec{'v', false});
  } else if (const auto* time = value.Get<std::chrono::system_clock::time_point>()) {
    AppendString(out, internal::LocalRfc3339(*time, internal::TimePrecision::kNanoseconds));
  } else if (const auto* duration = value.Get<std::chrono::nanoseconds>()) {
    out += std::to_string(duration->count());
  } else {
    std::string text;
    value.FormatTo(text, base::FormatSpec{'v', false});
    AppendString(out, text);
  }
}

void AppendItems(std::string& out, const std::vector<internal::Item>& items, bool& first) {
  for (const internal::Item& item : items) {
    if (!first) out += ',';
    first = false;
    AppendString(out, item.key);
    out += ':';
    if (item.is_group) {
      out += '{';
      bool first_member = true;
      AppendItems(out, item.members, first_member);
      out += '}';
    } else {
      AppendValue(out, item.value);
    }
  }
}

}  // namespace

JsonHandler::JsonHandler(Sink sink, HandlerOptions options)
    : state_(std::make_shared<const internal::HandlerState>(
          internal::HandlerState{std::move(sink), std::move(options)})) {}

JsonHandler::JsonHandler(int fd, HandlerOptions options)
    : JsonHandler(FdSink(fd), std::move(options)) {}

JsonHandler::JsonHandler(std::shared_ptr<const internal::HandlerState> state)
    : state_(std::move(state)) {}

bool JsonHandler::Enabled(const base::Context&, slog::Level level) const {
  return level >= state_->options.level.Level();
}

std::string JsonHandler::FormatLine(const Record& record) const {
  internal::Line line = internal::CollectLine(*state_, record);
  std::string out = "{";
  bool first = true;
  AppendItems(out, line.built_ins, first);
  AppendItems(out, line.items, first);
  out += "}\n";
  return out;
}

base::Error JsonHandler::Handle(const base::Context&, const Record& record) const {
  return state_->sink(FormatLine(record));
}

std::shared_ptr<Handler> JsonHandler::WithAttrs(std::vector<Attr> attrs) const {
  return std::make_shared<JsonHandler>(internal::StateWithAttrs(*state_, std::move(attrs)));
}

std::shared_ptr<Handler> JsonHandler::WithGroup(std::string name) const {
  return std::make_shared<JsonHandler>(internal::StateWithGroup(*state_, std::move(name)));
}

std::shared_ptr<JsonHandler> NewJsonHandler(Sink sink, HandlerOptions options) {
  return std::make_shared<JsonHandler>(std::move(sink), std::move(options));
}

std::shared_ptr<JsonHandler> NewJsonHandler(int fd, HandlerOptions options) {
  return std::make_shared<JsonHandler>(fd, std::move(options));
}

}  // namespace base::slog

#include "base/slog/attr.h"

#include "base/slog/line_handler_internal.h"
#include "base/timex/duration.h"

namespace base::slog {

std::string Attr::String() const { return key + "=" + ValueText(value); }

Attr String(std::string key, std::string value) { return Attr(std::move(key), std::move(value)); }
Attr Int(std::string key, int64_t value) { return Attr(std::move(key), value); }
Attr Int64(std::string key, int64_t value) { return Attr(std::move(key), value); }
Attr Uint64(std::string key, uint64_t value) { return Attr(std::move(key), value); }
Attr Float64(std::string key, double value) { return Attr(std::move(key), value); }
Attr Bool(std::string key, bool value) { return Attr(std::move(key), value); }
Attr Time(std::string key, std::chrono::system_clock::time_point value) {
  return Attr(std::move(key), value);
}
Attr Duration(std::string key, std::chrono::nanoseconds value) {
  return Attr(std::move(key), value);
}
Attr Group(std::string key, std::vector<Attr> attrs) {
  return Attr(std::move(key), base::Any(std::move(attrs)));
}

std::string ValueText(const base::Any& value) {
  if (const std::string* text = value.Get<std::string>()) return *text;
  if (const auto* duration = value.Get<std::chrono::nanoseconds>()) {
    return base::FormatDuration(*duration);
  }
  if (const auto* time = value.Get<std::chrono::system_clock::time_point>()) {
    return internal::LocalRfc3339(*time, internal::TimePrecision::kNanoseconds);
  }
  if (const std::vector<Attr>* group = value.Get<std::vector<Attr>>()) {
    std::string out = "[";
    for (size_t i = 0; i < group->size(); ++i) {
      if (i > 0) out += ' ';
      out += (*group)[i].String();
    }
    return out + "]";
  }
  std::string out;
  value.FormatTo(out, base::FormatSpec{'v', false});
  return out;
}

}  // namespace base::slog

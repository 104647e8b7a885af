/*
 * Turns history values into the text kept in SQL columns and back. Number arrays go through a
 * small parser of their own, while names, arguments and schemas use the JSON codec. Both ways
 * check the byte length before parsing and limit the number of entries. Times use one fixed shape
 * that the formatter writes and the parser demands character by character.
 */
#include "morvex/pkg/history/sql/columns.h"

#include <charconv>
#include <chrono>

#include "base/format/format.h"
#include "base/json/codec.h"

namespace morvex::history::sql {

namespace columns_detail {

using namespace std::chrono;

base::Error Fault(std::string_view what, std::string_view detail) {
  return base::Errorf("%w: %s: %s", ErrColumn, what, detail);
}

base::Result<void> CheckSize(std::string_view what, std::string_view text) {
  if (text.size() > kMaxJsonColumnBytes) return Fault(what, "column too long");
  return base::Ok();
}

// The longest 64-bit integer takes 20 characters, sign included, so 24 always suffice and ec needs
// no check.
void AppendNumber(std::string& out, auto value) {
  char digits[24];
  auto [end, ec] = std::to_chars(digits, digits + sizeof digits, value);
  out.append(digits, end);
}

bool IsSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

// Reads "[n, n, ...]" of integers of type T; white space between tokens.
template <typename T>
base::Result<std::vector<T>> ParseNumbers(std::string_view what, std::string_view text) {
  TRY(CheckSize(what, text));
  size_t at = 0;
  auto skip = [&] {
    while (at < text.size() && IsSpace(text[at])) ++at;
  };
  skip();
  if (at >= text.size() || text[at] != '[') return Fault(what, "not an array");
  ++at;
  std::vector<T> out;
  skip();
  if (at < text.size() && text[at] == ']') {
    ++at;
  } else {
    while (true) {
      skip();
      T value{};
      // from_chars takes no plus sign and reports overflow. For uint64_t it also refuses a minus,
      // so "[-1]" fails as ticks but parses as indexes.
      auto [end, ec] = std::from_chars(text.data() + at, text.data() + text.size(), value);
      if (ec != std::errc() || end == text.data() + at) return Fault(what, "not an integer");
      at = static_cast<size_t>(end - text.data());
      // JSON allows no fraction or exponent in these columns' numbers.
      if (at < text.size() && (text[at] == '.' || text[at] == 'e' || text[at] == 'E')) {
        return Fault(what, "not an integer");
      }
      // Tested before the push, so the vector never grows past the limit however long the text is.
      if (out.size() >= kMaxJsonColumnItems) return Fault(what, "too many entries");
      out.push_back(value);
      skip();
      // After a comma the loop demands another number, so "[1,]" fails at the bracket with "not an
      // integer".
      if (at < text.size() && text[at] == ',') {
        ++at;
        continue;
      }
      if (at < text.size() && text[at] == ']') {
        ++at;
        break;
      }
      return Fault(what, "bad array");
    }
  }
  skip();
  if (at != text.size()) return Fault(what, "text after the array");
  return out;
}

template <typename T>
base::Result<T> DecodeJsonColumn(std::string_view what, std::string_view text) {
  TRY(CheckSize(what, text));
  T out;
  base::Result<void> decoded = base::DecodeJson(text, &out);
  if (!decoded.ok()) return base::Errorf("%w: %s: %w", ErrColumn, what, decoded.error());
  // Entries can be counted only once decoded; until then the byte limit bounds the work. For an
  // object this counts its top-level keys.
  if (out.size() > kMaxJsonColumnItems) return Fault(what, "too many entries");
  return out;
}

// Two digits from text[at], or -1.
int Digits(std::string_view text, size_t at, size_t count) {
  // The caller must ensure that at + count lies within text. Nine digits, the most asked for,
  // reach 999999999 and still fit an int.
  int value = 0;
  for (size_t i = 0; i < count; ++i) {
    char c = text[at + i];
    if (c < '0' || c > '9') return -1;
    value = value * 10 + (c - '0');
  }
  return value;
}

}  // namespace columns_detail

std::string FormatDbTime(WallTime time) {
  using namespace std::chrono;
  // floor rounds toward the past, so times before 1970 keep a non-negative clock: one nanosecond
  // before the epoch becomes 1969-12-31 23:59:59.999999999.
  sys_days day = floor<days>(time);
  year_month_day date(day);
  hh_mm_ss clock(floor<nanoseconds>(time - day));
  std::string out;
  out.reserve(30);
  // Fills the digits from the right and pads with zeros: put(7, 2, ':') appends "07:". The fixed
  // width is what keeps text order equal to time order.
  auto put = [&](int64_t value, int width, char after) {
    char digits[16];
    for (int i = width - 1; i >= 0; --i, value /= 10)
      digits[i] = static_cast<char>('0' + value % 10);
    out.append(digits, static_cast<size_t>(width));
    out += after;
  };
  put(static_cast<int>(date.year()), 4, '-');
  put(static_cast<unsigned>(date.month()), 2, '-');
  put(static_cast<unsigned>(date.day()), 2, ' ');
  put(clock.hours().count(), 2, ':');
  put(clock.minutes().count(), 2, ':');
  put(clock.seconds().count(), 2, '.');
  put(clock.subseconds().count(), 9, 'Z');
  return out;
}

base::Result<WallTime> ParseDbTime(std::string_view text) {
  using namespace std::chrono;
  using columns_detail::Digits;
  // "YYYY-MM-DD HH:MM:SS.nnnnnnnnnZ"
  constexpr std::string_view kShape = "0000-00-00 00:00:00.000000000Z";
  bool shaped = text.size() == kShape.size();
  // A '0' in kShape stands for any character here, and Digits checks those places later. The
  // length test comes first, so text[i] stays in range.
  for (size_t i = 0; shaped && i < kShape.size(); ++i) {
    if (kShape[i] != '0' && text[i] != kShape[i]) shaped = false;
  }
  int y = shaped ? Digits(text, 0, 4) : -1;
  int mo = shaped ? Digits(text, 5, 2) : -1;
  int d = shaped ? Digits(text, 8, 2) : -1;
  int h = shaped ? Digits(text, 11, 2) : -1;
  int mi = shaped ? Digits(text, 14, 2) : -1;
  int s = shaped ? Digits(text, 17, 2) : -1;
  int ns = shaped ? Digits(text, 20, 9) : -1;
  if (y < 1 || mo < 0 || d < 0 || h < 0 || h > 23 || mi < 0 || mi > 59 || s < 0 || s > 59 ||
      ns < 0) {
    return columns_detail::Fault("time", "not a stored time");
  }
  year_month_day date{year(y), month(static_cast<unsigned>(mo)), day(static_cast<unsigned>(d))};
  // Month 0, day 0 and days such as February 30 pass the range checks above and are caught here.
  if (!date.ok()) return columns_detail::Fault("time", "no such date");
  return WallTime(sys_days(date)) + hours(h) + minutes(mi) + seconds(s) + nanoseconds(ns);
}

std::string TicksJson(const machine::Time& ticks) {
  std::string out = "[";
  // A guess of three digits and a comma per tick; longer ticks just make the string grow.
  out.reserve(ticks.size() * 4 + 2);
  for (size_t i = 0; i < ticks.size(); ++i) {
    if (i > 0) out += ',';
    columns_detail::AppendNumber(out, ticks[i]);
  }
  return out + "]";
}

base::Result<machine::Time> ParseTicksJson(std::string_view text) {
  return machine::Time(TRY(columns_detail::ParseNumbers<uint64_t>("ticks", text)));
}

std::string IndexesJson(const std::vector<int>& indexes) {
  std::string out = "[";
  for (size_t i = 0; i < indexes.size(); ++i) {
    if (i > 0) out += ',';
    columns_detail::AppendNumber(out, indexes[i]);
  }
  return out + "]";
}

base::Result<std::vector<int>> ParseIndexesJson(std::string_view text) {
  return columns_detail::ParseNumbers<int>("indexes", text);
}

std::string NamesJson(const machine::S& names) {
  // The cast hands the codec a plain vector of strings, the same type ParseNamesJson decodes.
  return MUST(base::EncodeJson(static_cast<const std::vector<std::string>&>(names)));
}

base::Result<machine::S> ParseNamesJson(std::string_view text) {
  return machine::S(
      TRY(columns_detail::DecodeJsonColumn<std::vector<std::string>>("state names", text)));
}

std::string ArgumentsJson(const std::map<std::string, std::string>& arguments) {
  return MUST(base::EncodeJson(arguments));
}

base::Result<std::map<std::string, std::string>> ParseArgumentsJson(std::string_view text) {
  return columns_detail::DecodeJsonColumn<std::map<std::string, std::string>>("arguments", text);
}

base::Result<std::string> SchemaJson(const machine::Schema& schema) {
  // The codec's error goes to the caller, so a schema that can't be encoded stops Init before
  // anything is written.
  return base::EncodeJson(schema);
}

base::Result<machine::Schema> ParseSchemaJson(std::string_view text) {
  return columns_detail::DecodeJsonColumn<machine::Schema>("schema", text);
}

}  // namespace morvex::history::sql

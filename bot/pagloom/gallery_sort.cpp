/*
 * Reorders the gallery's rows by a named column, cuts them into pages and formats the cells' time
 * text. The three Sort functions share one shape: the column key picks a lambda that turns a row
 * into a comparable value, and StableSortBy does the ordering with it. Text columns go through
 * LowerText, so letter case does not affect the order. Paginate works on a row count alone, so a
 * caller sorts the full list first and then applies the slice to it. Nothing here keeps state
 * between calls.
 */
#include "bot/pagloom/gallery_sort.h"

#include <utf8proc.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <numeric>
#include <type_traits>

#include "base/timex/duration.h"

namespace bot::pagloom {

namespace gallery_sort_detail {

// A frequency that is not a duration sorts as zero.
std::chrono::nanoseconds FrequencyOf(const std::string& text) {
  base::Result<std::chrono::nanoseconds> parsed = base::ParseDuration(text);
  return parsed.ok() ? *parsed : std::chrono::nanoseconds{0};
}

// An absent refresh is the zero point in time, before every real one.
std::chrono::system_clock::time_point RefreshOf(const db::sqlc::PagloomPageFeedsAllRow& row) {
  return row.LastRefresh ? row.LastRefresh->time : std::chrono::system_clock::time_point::min();
}

// Sorts `rows` stably by the value `key_of` gives each row, computed once
// per row (texts lower-cased once, not in every comparison).
template <typename Row, typename KeyOf>
void StableSortBy(std::vector<Row>& rows, bool asc, KeyOf key_of) {
  using Key = std::decay_t<decltype(key_of(rows.front()))>;
  // The key type above comes from an unevaluated decltype, so front() is never run on an empty
  // vector.
  if (rows.size() < 2) return;
  std::vector<Key> keys;
  keys.reserve(rows.size());
  for (const Row& row : rows) keys.push_back(key_of(row));
  // Takes row numbers and compares their keys. Descending swaps the operands instead of negating
  // the result, so equal keys compare false both ways, as a stable sort requires.
  auto before = [&](size_t a, size_t b) { return asc ? keys[a] < keys[b] : keys[b] < keys[a]; };
  // Rows already in order (a refresh of the order shown last) are kept
  // without the moves a sort makes; rows in strictly the opposite order (a
  // flipped direction) have no equal neighbours whose order a reversal could
  // break.
  bool in_order = true;
  // Keys 3,2,1 sorted ascending leave this true and are reversed. With 3,3,1 the equal pair clears
  // it and the later drop clears in_order, so the full sort runs.
  bool opposite = true;
  for (size_t i = 1; i < rows.size() && (in_order || opposite); ++i) {
    if (before(i, i - 1)) {
      in_order = false;
    } else {
      opposite = false;
    }
  }
  if (in_order) return;
  if (opposite) {
    std::reverse(rows.begin(), rows.end());
    return;
  }
  // The order is found on row numbers and the rows moved once into it: a
  // merge sort of the rows themselves would move each record many times.
  std::vector<uint32_t> order(rows.size());
  std::iota(order.begin(), order.end(), 0u);
  // The comparison looks keys up by original row number, so the rows must stay in place until the
  // order is complete. Keys b,a,b ascending give the order 1,0,2.
  std::stable_sort(order.begin(), order.end(), before);
  std::vector<Row> sorted;
  sorted.reserve(rows.size());
  for (uint32_t at : order) sorted.push_back(std::move(rows[at]));
  rows.swap(sorted);
}

}  // namespace gallery_sort_detail

using namespace gallery_sort_detail;
using db::sqlc::GalleryPageDataPartialsRow;
using db::sqlc::GalleryPagloomsRow;
using db::sqlc::PagloomPageFeedsAllRow;

std::string LowerText(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  const auto* bytes = reinterpret_cast<const utf8proc_uint8_t*>(text.data());
  utf8proc_ssize_t left = static_cast<utf8proc_ssize_t>(text.size());
  while (left > 0) {
    utf8proc_int32_t code = 0;
    utf8proc_ssize_t used = utf8proc_iterate(bytes, left, &code);
    // A malformed sequence yields a negative result. Copying one byte and stepping past it
    // guarantees progress, and decoding resumes at the next byte.
    if (used <= 0) {
      out += static_cast<char>(*bytes);
      ++bytes;
      --left;
      continue;
    }
    // Four bytes is the longest UTF-8 form of a code point. The lower-case form may differ in
    // length from the original, hence the use of the written count.
    utf8proc_uint8_t encoded[4];
    utf8proc_ssize_t written = utf8proc_encode_char(utf8proc_tolower(code), encoded);
    out.append(reinterpret_cast<const char*>(encoded), static_cast<size_t>(written));
    bytes += used;
    left -= used;
  }
  return out;
}

// The reference points into the row, so it is valid only while that row is alive and unmoved.
const std::string& FeedUrl(const PagloomPageFeedsAllRow& row) {
  return row.Url && !row.Url->empty() ? *row.Url : row.PageUrl;
}

void SortFeeds(std::vector<PagloomPageFeedsAllRow>& rows, std::string_view key, bool asc) {
  using Row = PagloomPageFeedsAllRow;
  if (key == "id") {
    StableSortBy(rows, asc, [](const Row& row) { return row.ID; });
  } else if (key == "hostname") {
    StableSortBy(rows, asc, [](const Row& row) { return LowerText(row.Hostname); });
  } else if (key == "url") {
    StableSortBy(rows, asc, [](const Row& row) { return LowerText(FeedUrl(row)); });
  } else if (key == "freq") {
    StableSortBy(rows, asc, [](const Row& row) { return FrequencyOf(row.Frequency); });
  } else if (key == "last") {
    // Ascending puts feeds with no refresh time first, descending puts them last.
    StableSortBy(rows, asc, [](const Row& row) { return RefreshOf(row); });
  } else if (key == "enabled") {
    StableSortBy(rows, asc, [](const Row& row) { return row.Enabled; });
  }
}

void SortPaglooms(std::vector<GalleryPagloomsRow>& rows, std::string_view key, bool asc) {
  using Row = GalleryPagloomsRow;
  if (key == "id") {
    StableSortBy(rows, asc, [](const Row& row) { return row.ID; });
  } else if (key == "hostname") {
    StableSortBy(rows, asc, [](const Row& row) { return LowerText(row.Hostname); });
  } else if (key == "url") {
    StableSortBy(rows, asc, [](const Row& row) { return LowerText(row.Url); });
  } else if (key == "template") {
    StableSortBy(rows, asc, [](const Row& row) { return LowerText(row.TemplateUrl); });
  } else if (key == "model") {
    // A missing model gets the same key as an empty one, so the two keep their relative order.
    StableSortBy(rows, asc, [](const Row& row) { return LowerText(row.Model.value_or("")); });
  } else if (key == "enabled") {
    StableSortBy(rows, asc, [](const Row& row) { return row.Enabled; });
  }
}

void SortPartials(std::vector<GalleryPageDataPartialsRow>& rows, std::string_view key, bool asc) {
  using Row = GalleryPageDataPartialsRow;
  if (key == "id") {
    StableSortBy(rows, asc, [](const Row& row) { return row.ID; });
  } else if (key == "hostname") {
    StableSortBy(rows, asc, [](const Row& row) { return LowerText(row.Hostname); });
  } else if (key == "url") {
    StableSortBy(rows, asc, [](const Row& row) { return LowerText(row.Url); });
  } else if (key == "queries") {
    StableSortBy(rows, asc, [](const Row& row) { return row.Queries; });
  } else if (key == "rss") {
    StableSortBy(rows, asc, [](const Row& row) { return row.RssOnly; });
  } else if (key == "model") {
    StableSortBy(rows, asc, [](const Row& row) { return LowerText(row.Model); });
  } else if (key == "enabled") {
    StableSortBy(rows, asc, [](const Row& row) { return row.Enabled; });
  }
}

PageSlice Paginate(size_t count, int page) {
  PageSlice slice;
  const size_t rows = kGalleryPageRows;
  // Division rounding up, with at least one page: 31 rows give 45 / 15 = 3, and 0 rows give 0,
  // raised to 1.
  slice.pages = static_cast<int>(std::max<size_t>((count + rows - 1) / rows, 1));
  slice.page = std::clamp(page, 1, slice.pages);
  // Page 3 of 31 rows begins at 30 and ends at 31, the smaller of 31 and 45. With no rows both
  // ends are 0.
  slice.begin = std::min(count, static_cast<size_t>(slice.page - 1) * rows);
  slice.end = std::min(count, static_cast<size_t>(slice.page) * rows);
  return slice;
}

std::string LastRun(const PagloomPageFeedsAllRow& row) {
  if (!row.LastRefresh) return "never";
  const base::OffsetTime& stored = *row.LastRefresh;
  // A stored time equal to the clock's epoch counts as no refresh too.
  if (stored.time == std::chrono::system_clock::time_point{}) return "never";
  // The wall time in the offset the value was written with.
  auto local = std::chrono::floor<std::chrono::minutes>(stored.time) + stored.utc_offset;
  // Rounds down, not toward zero, so the remainder is a time of day from 00:00 to 23:59 even
  // before 1970. The offset is already added: 23:30 UTC at +02:00 shows 01:30 on the next day.
  auto day = std::chrono::floor<std::chrono::days>(local);
  std::chrono::year_month_day date{day};
  std::chrono::hh_mm_ss<std::chrono::minutes> clock{local - day};
  char text[32];
  std::snprintf(text, sizeof text, "%04d-%02u-%02u %02d:%02d", static_cast<int>(date.year()),
                static_cast<unsigned>(date.month()), static_cast<unsigned>(date.day()),
                static_cast<int>(clock.hours().count()), static_cast<int>(clock.minutes().count()));
  return text;
}

}  // namespace bot::pagloom

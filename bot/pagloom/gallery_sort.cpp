#include "bot/pagloom/gallery_sort.h"

#include <utf8proc.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <functional>
#include <numeric>

#include "base/timex/duration.h"

namespace bot::pagloom {

namespace gallery_sort_detail {

template <typename T>
int Compare(const T& a, const T& b) {
  return a < b ? -1 : (b < a ? 1 : 0);
}

int CompareText(std::string_view a, std::string_view b) {
  return Compare(LowerText(a), LowerText(b));
}

// A frequency that is not a duration sorts as zero.
std::chrono::nanoseconds FrequencyOf(const std::string& text) {
  base::Result<std::chrono::nanoseconds> parsed = base::ParseDuration(text);
  return parsed.ok() ? *parsed : std::chrono::nanoseconds{0};
}

// An absent refresh is the zero point in time, before every real one.
std::chrono::system_clock::time_point RefreshOf(const db::sqlc::PagloomPageFeedsAllRow& row) {
  return row.LastRefresh ? row.LastRefresh->time : std::chrono::system_clock::time_point::min();
}

template <typename Row>
using Comparison = std::function<int(const Row&, const Row&)>;

template <typename Row>
void StableSort(std::vector<Row>& rows, const Comparison<Row>& compare, bool asc) {
  if (!compare) return;
  auto before = [&](const Row& a, const Row& b) {
    int order = compare(a, b);
    return asc ? order < 0 : order > 0;
  };
  // Rows already in order (a refresh of the order shown last) are kept
  // without the moves a sort makes; rows in strictly the opposite order (a
  // flipped direction) have no equal neighbours whose order a reversal could
  // break.
  if (std::is_sorted(rows.begin(), rows.end(), before)) return;
  if (std::adjacent_find(rows.begin(), rows.end(),
                         [&](const Row& a, const Row& b) { return !before(b, a); }) == rows.end()) {
    std::reverse(rows.begin(), rows.end());
    return;
  }
  // The order is found on row numbers and the rows moved once into it: a
  // merge sort of the rows themselves would move each record many times.
  std::vector<uint32_t> order(rows.size());
  std::iota(order.begin(), order.end(), 0u);
  std::stable_sort(order.begin(), order.end(),
                   [&](uint32_t a, uint32_t b) { return before(rows[a], rows[b]); });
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
    if (used <= 0) {
      out += static_cast<char>(*bytes);
      ++bytes;
      --left;
      continue;
    }
    utf8proc_uint8_t encoded[4];
    utf8proc_ssize_t written = utf8proc_encode_char(utf8proc_tolower(code), encoded);
    out.append(reinterpret_cast<const char*>(encoded), static_cast<size_t>(written));
    bytes += used;
    left -= used;
  }
  return out;
}

const std::string& FeedUrl(const PagloomPageFeedsAllRow& row) {
  return row.Url && !row.Url->empty() ? *row.Url : row.PageUrl;
}

void SortFeeds(std::vector<PagloomPageFeedsAllRow>& rows, std::string_view key, bool asc) {
  using Row = PagloomPageFeedsAllRow;
  Comparison<Row> compare;
  if (key == "id") {
    compare = [](const Row& a, const Row& b) { return Compare(a.ID, b.ID); };
  } else if (key == "hostname") {
    compare = [](const Row& a, const Row& b) { return CompareText(a.Hostname, b.Hostname); };
  } else if (key == "url") {
    compare = [](const Row& a, const Row& b) { return CompareText(FeedUrl(a), FeedUrl(b)); };
  } else if (key == "freq") {
    compare = [](const Row& a, const Row& b) {
      return Compare(FrequencyOf(a.Frequency), FrequencyOf(b.Frequency));
    };
  } else if (key == "last") {
    compare = [](const Row& a, const Row& b) { return Compare(RefreshOf(a), RefreshOf(b)); };
  } else if (key == "enabled") {
    compare = [](const Row& a, const Row& b) { return Compare(a.Enabled, b.Enabled); };
  }
  StableSort(rows, compare, asc);
}

void SortPaglooms(std::vector<GalleryPagloomsRow>& rows, std::string_view key, bool asc) {
  using Row = GalleryPagloomsRow;
  Comparison<Row> compare;
  if (key == "id") {
    compare = [](const Row& a, const Row& b) { return Compare(a.ID, b.ID); };
  } else if (key == "hostname") {
    compare = [](const Row& a, const Row& b) { return CompareText(a.Hostname, b.Hostname); };
  } else if (key == "url") {
    compare = [](const Row& a, const Row& b) { return CompareText(a.Url, b.Url); };
  } else if (key == "template") {
    compare = [](const Row& a, const Row& b) { return CompareText(a.TemplateUrl, b.TemplateUrl); };
  } else if (key == "model") {
    compare = [](const Row& a, const Row& b) {
      return CompareText(a.Model.value_or(""), b.Model.value_or(""));
    };
  } else if (key == "enabled") {
    compare = [](const Row& a, const Row& b) { return Compare(a.Enabled, b.Enabled); };
  }
  StableSort(rows, compare, asc);
}

void SortPartials(std::vector<GalleryPageDataPartialsRow>& rows, std::string_view key, bool asc) {
  using Row = GalleryPageDataPartialsRow;
  Comparison<Row> compare;
  if (key == "id") {
    compare = [](const Row& a, const Row& b) { return Compare(a.ID, b.ID); };
  } else if (key == "hostname") {
    compare = [](const Row& a, const Row& b) { return CompareText(a.Hostname, b.Hostname); };
  } else if (key == "url") {
    compare = [](const Row& a, const Row& b) { return CompareText(a.Url, b.Url); };
  } else if (key == "queries") {
    compare = [](const Row& a, const Row& b) { return Compare(a.Queries, b.Queries); };
  } else if (key == "rss") {
    compare = [](const Row& a, const Row& b) { return Compare(a.RssOnly, b.RssOnly); };
  } else if (key == "model") {
    compare = [](const Row& a, const Row& b) { return CompareText(a.Model, b.Model); };
  } else if (key == "enabled") {
    compare = [](const Row& a, const Row& b) { return Compare(a.Enabled, b.Enabled); };
  }
  StableSort(rows, compare, asc);
}

PageSlice Paginate(size_t count, int page) {
  PageSlice slice;
  const size_t rows = kGalleryPageRows;
  slice.pages = static_cast<int>(std::max<size_t>((count + rows - 1) / rows, 1));
  slice.page = std::clamp(page, 1, slice.pages);
  slice.begin = std::min(count, static_cast<size_t>(slice.page - 1) * rows);
  slice.end = std::min(count, static_cast<size_t>(slice.page) * rows);
  return slice;
}

std::string LastRun(const PagloomPageFeedsAllRow& row) {
  if (!row.LastRefresh) return "never";
  const base::OffsetTime& stored = *row.LastRefresh;
  if (stored.time == std::chrono::system_clock::time_point{}) return "never";
  // The wall time in the offset the value was written with.
  auto local = std::chrono::floor<std::chrono::minutes>(stored.time) + stored.utc_offset;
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

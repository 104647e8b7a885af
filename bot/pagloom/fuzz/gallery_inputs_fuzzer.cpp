// Feeds any bytes to every reader of what a gallery page or a request
// sends: the theme event, typed addresses, row ids, feed frequencies (also
// through the feeds table's sort) and feed index paths. None may crash, and each answer keeps
// its promise: a URL read again reads the same, an id written out reads
// back as the same id, a theme is "dark" or "light".
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "base/timex/duration.h"
#include "bot/pagloom/gallery_sort.h"
#include "bot/pagloom/inputs.h"
#include "quoma/wire.h"

namespace {

void Fail(const char* what, std::string_view input) {
  std::fprintf(stderr, "%s: %.*s\n", what, static_cast<int>(input.size()), input.data());
  std::abort();
}

void CheckTheme(const std::optional<std::string>& theme, std::string_view input) {
  if (theme && *theme != "dark" && *theme != "light") Fail("theme neither dark nor light", input);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  using namespace bot::pagloom;

  // The theme event: the input as its data, and as its type.
  quoma::DomEvent event;
  event.Type = "theme";
  event.Data = std::string(text);
  CheckTheme(ParseThemeEvent(&event), text);
  event.Type = std::string(text);
  CheckTheme(ParseThemeEvent(&event), text);

  // A typed address: a URL that reads reads again as itself.
  if (base::Result<std::string> url = GalleryBrowserUrl(text); url.ok()) {
    base::Result<std::string> again = GalleryBrowserUrl(*url);
    if (!again.ok() || *again != *url) Fail("URL does not read back as itself", text);
    if (TypedHost(*url).empty()) Fail("URL without a host", text);
  }
  (void)TypedHost(text);

  // A row id: the id written in decimal reads back as the same id.
  if (std::optional<int64_t> id = ParseRowId(text)) {
    if (ParseRowId(std::to_string(*id)) != id) Fail("id does not read back", text);
  }

  // The feed index path; the segment it keeps holds no "/".
  std::string segment = IndexIdSegment("/rss/page/" + std::string(text));
  if (segment.find('/') != std::string::npos) Fail("index segment with a slash", text);
  (void)ParseRowId(segment);
  (void)IndexIdSegment(text);

  // Frequencies: the input cut at NUL bytes into feeds, sorted by
  // frequency, host and URL in both directions (the comparisons must stay a
  // strict weak order whatever the texts).
  (void)base::ParseDuration(text);
  std::vector<bot::db::sqlc::PagloomPageFeedsAllRow> rows;
  size_t start = 0;
  while (start <= text.size() && rows.size() < 64) {
    size_t end = text.find('\0', start);
    if (end == std::string_view::npos) end = text.size();
    bot::db::sqlc::PagloomPageFeedsAllRow row;
    row.ID = static_cast<int64_t>(rows.size());
    row.Frequency = std::string(text.substr(start, end - start));
    row.Hostname = row.Frequency;
    row.PageUrl = row.Frequency;
    rows.push_back(std::move(row));
    start = end + 1;
  }
  for (std::string_view key : {"freq", "hostname", "url"}) {
    for (bool asc : {true, false}) {
      SortFeeds(rows, key, asc);
      if (rows.size() > 64) Fail("sort changed the row count", text);
    }
  }
  (void)LowerText(text);
  return 0;
}

#pragma once
// The gallery tables' shared rules: sorting by a column key (stable, so
// equal rows keep the store's order in both directions), paging 15 rows at
// a time with out-of-range pages clamped, and the "Last run" text.
//
//   bot::pagloom::SortFeeds(rows, "hostname", /*asc=*/true);
//   bot::pagloom::PageSlice slice = bot::pagloom::Paginate(rows.size(), stored_page);
//   for (size_t i = slice.begin; i < slice.end; ++i) ...;  // stored_page = slice.page
#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "bot/db/sqlc/models.h"

namespace bot::pagloom {

// Rows a table shows at once.
inline constexpr int kGalleryPageRows = 15;

// The sort state of one table: the column key ("" sorts nothing) and the
// direction.
struct GallerySort {
  std::string col;
  bool asc = false;
};

// Each reorders `rows` in place by the column `key`; an empty or unknown
// key leaves the order as it is.
void SortFeeds(std::vector<db::sqlc::PagloomPageFeedsAllRow>& rows, std::string_view key, bool asc);
void SortPaglooms(std::vector<db::sqlc::GalleryPagloomsRow>& rows, std::string_view key, bool asc);
void SortPartials(std::vector<db::sqlc::GalleryPageDataPartialsRow>& rows, std::string_view key,
                  bool asc);

// One page of a table: the clamped page, the page count (1 for an empty
// table) and the half-open row range it shows.
struct PageSlice {
  int page = 1;
  int pages = 1;
  size_t begin = 0;
  size_t end = 0;
};
PageSlice Paginate(size_t count, int page);

// "2025-03-07 09:05" in the offset the stored time carries; "never" when the
// feed was never refreshed.
std::string LastRun(const db::sqlc::PagloomPageFeedsAllRow& row);

// The text compared for sorting: Unicode simple lower case of every
// character; invalid UTF-8 bytes are kept as they are.
std::string LowerText(std::string_view text);

// The feed's own URL when it has one, else its page's.
const std::string& FeedUrl(const db::sqlc::PagloomPageFeedsAllRow& row);

}  // namespace bot::pagloom

#pragma once
// The feed index page of one analysed page ("/rss/page/<page data id>"):
// its content queries that feed RSS, each with a link to the Atom document
// of its newest stored items ("/rss/<query feed id>"). Plain HTML rendered
// per request, every text and attribute escaped.
//
//   base::http::Response page = bot::pagloom::ServeRssPageIndex(pagloom, request);
#include <string>
#include <vector>

#include "base/http/message.h"
#include "bot/db/sqlc/models.h"

namespace bot::pagloom {

class Pagloom;

// 200 with the document; 400 "invalid page data id", 404 "page data not
// found" (missing or disabled), 500 "database error". Any method.
base::http::Response ServeRssPageIndex(Pagloom& pagloom, const base::http::Request& request);

// The whole document.
std::string RenderRssPageIndex(const Pagloom& pagloom,
                               const std::vector<db::sqlc::PagloomRssQueriesByPageDataRow>& rows,
                               const db::sqlc::PagloomPageDatum& data);

// The Atom document of one query feed ("/rss/<id>"): 400 for an id that is
// no number, 404 when there is no such feed or it has no content.
base::http::Response ServeQueryFeed(Pagloom& pagloom, const base::http::Request& request);

// "<host>-<id>-<normalised title>.xml".
std::string FeedFileName(const std::string& host, int64_t id, const std::string& title);

}  // namespace bot::pagloom

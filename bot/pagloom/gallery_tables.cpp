// The three tables of the gallery (feeds, layouts, partials) and what they
// share: the sortable header cell, the footer with the bulk switches and
// the pager.
#include "base/format/format.h"
#include "bot/pagloom/gallery.h"
#include "bot/pagloom/pagloom.h"
#include "bot/shared/args.h"
#include "weft/pkg/app/html_gen/elements.h"
#include "weft/pkg/app/keyed.h"

namespace bot::pagloom {

namespace gallery_tables_detail {
using namespace weft::app;

// Row handlers carry their row in the scope: a kept handler of another row
// must not answer for this one.
std::vector<EventOption> RowScope(std::string_view kind, int64_t id, std::string_view extra = "") {
  // Feed 12 gets "feed-12"; with the extra "-on", partial 12 gets "partial-12-on". The kind is
  // needed because rows of different tables can have the same number.
  return {{"scope", base::Sprintf("%s-%d%s", kind, id, extra)}};
}

// One cell spans the whole table, so colspan has to equal the number of header cells the caller
// builds: 8 for feeds and partials, 7 for layouts. Adding or dropping a column means changing it
// too.
UIPtr EmptyRow(std::string_view colspan, std::string_view text) {
  return Tr().Body(Td().Class("text-base-content/60 text-sm")
                       .Attr("colspan", std::string(colspan))
                       .Text(std::string(text)));
}

// The box is drawn from the state passed in. The click handler gets no new value from here, so
// each caller captures the row id it needs.
UIPtr Toggle(bool on, EventHandler click, std::vector<EventOption> scope) {
  return Input()
      .Type("checkbox")
      .Class("toggle toggle-warning toggle-sm")
      .Checked(on)
      .OnClick(std::move(click), std::move(scope));
}

UIPtr Mono(const std::string& text) { return Span().Class("font-mono text-xs").Text(text); }
UIPtr Truncated(const std::string& text) {
  // The cell cuts long text, so the full text is also set as the title. It goes through "%s"
  // because a URL may contain percent signs that must not be read as format directives.
  return Span().Class("font-mono text-xs block truncate").Title("%s", text).Text(text);
}
UIPtr ModelText(const std::string& model) {
  return Span().Class("text-xs text-base-content/70").Text(model.empty() ? "-" : model);
}

// Common frame of the three tables: heading, optional action beside the count badge, form,
// scrollable table and footer. Without an action the badge stands alone on the right. The column
// widths come from the classes on the head cells, as the table has a fixed layout.
UIPtr Section3(std::string_view id, std::string_view title, std::string_view badge_class,
               size_t count, UIPtr action, UIPtr form, std::vector<UIPtr> head,
               std::vector<UIPtr> rows, UIPtr footer) {
  // The callers pass the size of the full list here, not the number of rows on the current page.
  UIPtr badge = Span().Class(std::string(badge_class)).Text(base::Sprintf("%d", count));
  UIPtr right = action ? UIPtr(Div().Class("flex items-center gap-2").Body(action, badge)) : badge;
  return Section()
      .ID("%s", id)
      .Class("bg-base-100 p-6 rounded-box shadow-md space-y-4")
      .Body(Div()
                .Class("flex justify-between items-center")
                .Body(H2().Class("text-xl font-bold text-orange-600").Text(std::string(title)),
                      right),
            form,
            Div()
                .Class("overflow-x-auto")
                .Body(Table()
                          .Class("table table-fixed w-full")
                          .Body(THead().Body(Tr().Class("bg-base-200").Body(head)),
                                TBody().Body(rows))),
            footer);
}

}  // namespace gallery_tables_detail

using namespace gallery_tables_detail;

// The member pointer on_sort does two jobs: it is what a click calls with the column key, and it
// tells which table the cell belongs to when the scope is built. A further table would need its
// own branch there, since any other handler falls through to "partials".
weft::app::UIPtr Gallery::RenderSortableTh(std::string_view label, const std::string& key,
                                           std::string_view width,
                                           void (Gallery::*on_sort)(const std::string&),
                                           const GallerySort& sort) {
  std::string text(label);
  // Only the active column gets an arrow, up for ascending and down for descending. An empty sort
  // column matches no header key, so no arrow is shown.
  if (sort.col == key) text += sort.asc ? " ▲" : " ▼";
  // The scope joins table and column, as in "feeds-sort-hostname". The table part matters because
  // keys such as "hostname", "url" and "id" occur in all three tables.
  return Th()
      .Class("cursor-pointer select-none " + std::string(width))
      .OnClick([this, on_sort, key](Context&, Event&) { (this->*on_sort)(key); },
               {{"scope", std::string(on_sort == &Gallery::OnClickFeedsSort      ? "feeds"
                                      : on_sort == &Gallery::OnClickPagloomsSort ? "paglooms"
                                                                                 : "partials") +
                              "-sort-" + key}})
      .Text(text);
}

// The numbers page and pages only decide the label and which buttons are disabled. The clicks work
// through page_field, which the handlers keep after this call returns, so it must point to storage
// that lives as long as they do, not to a local variable.
weft::app::UIPtr Gallery::RenderPager(int page, int pages, int* page_field) {
  // The field's address serves as a number that differs per table, which keeps the pagers of the
  // three tables apart without passing a name.
  const std::string scope = base::Sprintf("pager-%d", reinterpret_cast<uintptr_t>(page_field));
  return Div()
      .Class("flex justify-end items-center gap-2")
      .Body(Button()
                .Class("btn btn-xs btn-outline")
                .Disabled(page <= 1)
                .OnClick(
                    [this, page_field](Context&, Event&) {
                      // Changes the field's current value, not the page number drawn on the
                      // button. There is no range check here: a step to 0 is brought back to 1 by
                      // Paginate when the table is next rendered.
                      --*page_field;
                      Refresh();
                    },
                    {{"scope", scope}})
                .Text("Prev"),
            Span()
                .Class("text-xs text-base-content/70")
                .Text(base::Sprintf("Page %d/%d", page, pages)),
            Button()
                .Class("btn btn-xs btn-outline")
                .Disabled(page >= pages)
                .OnClick(
                    [this, page_field](Context&, Event&) {
                      // With 3 pages, a second click that arrives before the redraw can set the
                      // field to 4. The next Paginate clamps it to 3 and the table stores that.
                      ++*page_field;
                      Refresh();
                    },
                    {{"scope", scope}})
                .Text("Next"));
}

// Both bulk buttons call the same member function, with true to enable and false to disable. The
// caller's choice of on_all and page_field ties the footer to one table.
weft::app::UIPtr Gallery::RenderTableFooter(int page, int pages, void (Gallery::*on_all)(bool),
                                            int* page_field) {
  // Built on the same address as the pager's scope, so the "all-" prefix is what keeps the two
  // groups of handlers distinct.
  const std::string scope = base::Sprintf("all-%d", reinterpret_cast<uintptr_t>(page_field));
  return Div()
      .Class("flex flex-wrap justify-between items-center gap-2")
      .Body(Div()
                .Class("flex items-center gap-2")
                .Body(Button()
                          .Class("btn btn-xs btn-outline btn-success")
                          .OnClick([this, on_all](Context&, Event&) { (this->*on_all)(true); },
                                   {{"scope", scope}})
                          .Text("Enable all"),
                      Button()
                          .Class("btn btn-xs btn-outline btn-error")
                          .OnClick([this, on_all](Context&, Event&) { (this->*on_all)(false); },
                                   {{"scope", scope}})
                          .Text("Disable all")),
            RenderPager(page, pages, page_field));
}

// ---- feeds ----

weft::app::UIPtr Gallery::RenderFeedsTable(std::vector<db::sqlc::PagloomPageFeedsAllRow> feeds,
                                           const std::vector<db::sqlc::PagloomPageDatum>& matched) {
  // Sorting comes before paging, so a page is a slice of the whole ordered list and not a sorted
  // piece of the stored order. The list is taken by value because it is reordered here and its
  // rows are moved out below.
  SortFeeds(feeds, feeds_sort.col, feeds_sort.asc);
  PageSlice slice = Paginate(feeds.size(), feeds_page);
  // Writes the clamped page back so that Prev and Next start from what is shown. If the field
  // holds 3 and a deletion takes 31 feeds down to 30, only 2 pages remain and the field becomes 2.
  feeds_page = slice.page;
  // Each row is a keyed part: a refresh that changed one feed renders and
  // compares that row alone. The key holds all a row shows: the row's
  // fields, whether a run is going and the address its RSS link names.
  const bool running = Running();
  // The pointer may be null, in which case the address part of the key is empty.
  std::shared_ptr<Pagloom> lg = Lg();
  const std::string addr = lg ? lg->PublicAddr() : std::string();
  std::vector<UIPtr> rows;
  for (size_t i = slice.begin; i < slice.end; ++i) {
    db::sqlc::PagloomPageFeedsAllRow& row = feeds[i];
    // Uses the displayed forms, such as the LastRun text, so two refresh times within one minute
    // give the same key. RenderFeedRow asks for the running state and the address itself, which is
    // why both belong here. Anything new that a row shows must be added, or a kept row would go on
    // showing the old value.
    std::string key =
        PartKey({std::to_string(row.ID), row.Hostname, FeedUrl(row), std::to_string(row.PageDataID),
                 row.Frequency, LastRun(row), KeyFlag(row.Enabled), KeyFlag(running), addr});
    // The key is complete before this point because the row is moved into the closure, which then
    // owns the data it renders from. The emptied element stays in the vector, so feeds.size()
    // below still counts all feeds.
    rows.push_back(
        Keyed(std::move(key), [this, row = std::move(row)] { return RenderFeedRow(row); }));
  }
  if (rows.empty()) rows.push_back(EmptyRow("8", "No feeds yet."));

  UIPtr action;
  // One button for the whole table: it stops the run while one is going, and otherwise starts an
  // extraction.
  if (running) {
    action = Button()
                 .Class("btn btn-xs btn-error")
                 .OnClick([this](Context&, Event&) { OnClickStopRun(); })
                 .Text("Stop Running");
  } else {
    action = Button()
                 .Class("btn btn-xs btn-warning")
                 .OnClick([this](Context&, Event&) {
                   // Only Force is set; no feed is named, in contrast to the Run button of a row,
                   // which passes its id.
                   shared::APagloomExtractingRss args;
                   args.Force = true;
                   RunExtraction(args);
                 })
                 .Text("Run all");
  }
  auto th = [&](std::string_view label, const std::string& key, std::string_view width) {
    return RenderSortableTh(label, key, width, &Gallery::OnClickFeedsSort, feeds_sort);
  };
  // The second argument must be a key that SortFeeds knows, as an unknown one would leave the
  // order unchanged. "Feeds" and "Actions" have no such key and are plain cells. The order of the
  // cells must match the one in RenderFeedRow.
  std::vector<UIPtr> head = {th("Hostname", "hostname", "w-[10rem]"),
                             th("Feed URL", "url", "w-[14rem]"),
                             Th().Class("w-[6rem]").Text("Feeds"),
                             th("Frequency", "freq", "w-[7rem]"),
                             th("Last run", "last", "w-[8rem]"),
                             th("Enabled", "enabled", "w-[5rem]"),
                             th("ID", "id", "w-[5rem]"),
                             Th().Class("w-[9rem] text-right").Text("Actions")};
  return Section3(
      "feeds", "Feeds", "badge badge-outline badge-warning font-bold", feeds.size(), action,
      RenderAddFeed(matched), std::move(head), std::move(rows),
      RenderTableFooter(slice.page, slice.pages, &Gallery::OnClickAllFeeds, &feeds_page));
}

// Runs from the keyed closure made in RenderFeedsTable. The handlers capture the id as text by
// value, since the row reference cannot be relied on once the call is over.
weft::app::UIPtr Gallery::RenderFeedRow(const db::sqlc::PagloomPageFeedsAllRow& row) {
  std::shared_ptr<Pagloom> lg = Lg();
  const std::string id = std::to_string(row.ID);
  const std::vector<EventOption> scope = RowScope("feed", row.ID);
  UIPtr run;
  // The stop handler takes no id, so it does the same thing from any row and needs no row scope.
  // The Run button below does depend on its row and carries one.
  if (Running()) {
    run = Button()
              .ID("feed-run-%s", id)
              .Class("btn btn-xs btn-error")
              .OnClick([this](Context&, Event&) { OnClickStopRun(); })
              .Text("Stop Running");
  } else {
    auto button = Button()
                      .ID("feed-run-%s", id)
                      .Class("btn btn-xs btn-warning")
                      .OnClick([this, id](Context&, Event&) { OnClickRunNow(id); }, scope)
                      .Text("Run");
    // A disabled feed keeps its Run button visible but inactive, with the title giving the reason.
    if (!row.Enabled) button.Disabled(true).Title("Page feed is disabled");
    run = button;
  }
  const std::string& url = FeedUrl(row);
  // The RSS link is built from PageDataID, while the element ids and handlers use the feed's own
  // ID; the two must not be swapped. Without a Pagloom instance the link target is empty.
  return Tr()
      .ID("feed-%s", id)
      .Body(
          Td().Body(Mono(row.Hostname)), Td().Body(Truncated(url)),
          Td().Body(A().Class("link link-warning font-mono text-xs")
                        .Text("RSS")
                        .Href("%s", lg ? lg->GenUrl(kRouteRssPage, "%d", row.PageDataID) : "")
                        .Title("Feeds for this page")
                        .Target("_blank")
                        .Rel("noopener noreferrer")),
          Td().Body(Input()
                        .Type("text")
                        .Value(row.Frequency)
                        .Class("input input-bordered input-sm w-24")
                        .OnChange([this, id](Context&,
                                             Event& e) { OnUpdateFrequency(id, e.data["value"]); },
                                  scope)),
          Td().Body(Span().Class("text-xs text-base-content/70").Text(LastRun(row))),
          Td().Body(Toggle(
              row.Enabled, [this, id](Context&, Event&) { OnClickToggleEnabled(id); }, scope)),
          Td().Body(Mono(id)),
          Td().Class("text-right")
              .Body(Div()
                        .Class("flex items-center justify-end gap-2")
                        .Body(run, Button()
                                       .ID("feed-del-%s", id)
                                       .Class("btn btn-xs btn-error")
                                       .OnClick([this, id](Context&, Event&) { OnClickDelete(id); },
                                                scope)
                                       .Text("Delete"))));
}

// ---- layouts and partials ----

weft::app::UIPtr Gallery::RenderPagloomsTable(std::vector<db::sqlc::GalleryPagloomsRow> rows_in) {
  // The same sequence as for feeds: sort everything, cut the page, store the clamped number, then
  // build only the rows in the slice.
  SortPaglooms(rows_in, paglooms_sort.col, paglooms_sort.asc);
  PageSlice slice = Paginate(rows_in.size(), paglooms_page);
  paglooms_page = slice.page;
  std::vector<UIPtr> rows;
  for (size_t i = slice.begin; i < slice.end; ++i) {
    db::sqlc::GalleryPagloomsRow& shown = rows_in[i];
    std::string id = std::to_string(shown.ID);
    // The flag tells a missing model from an empty one, though both are drawn as "-". The key
    // needs no running state or address here, because the row's cells depend on neither.
    std::string key =
        PartKey({id, shown.Hostname, shown.Url, shown.TemplateUrl, KeyFlag(shown.Model.has_value()),
                 shown.Model.value_or(""), KeyFlag(shown.Enabled)});
    // Row and id are moved in, so the closure does not depend on rows_in, which ends with this
    // function. The inner handlers copy the id again because they outlive the rendering of the
    // row.
    rows.push_back(Keyed(std::move(key), [this, row = std::move(shown), id = std::move(id)] {
      const std::vector<EventOption> scope = RowScope("pagloom", row.ID);
      return Tr()
          .ID("pagloom-%s", id)
          .Body(Td().Body(Mono(row.Hostname)), Td().Body(Truncated(row.Url)),
                Td().Body(Truncated(row.TemplateUrl)), Td().Body(ModelText(row.Model.value_or(""))),
                Td().Body(Toggle(
                    row.Enabled, [this, id](Context&, Event&) { OnClickTogglePagloomEnabled(id); },
                    scope)),
                Td().Body(Mono(id)),
                Td().Class("text-right")
                    .Body(Button()
                              .ID("pagloom-del-%s", id)
                              .Class("btn btn-xs btn-error")
                              .OnClick([this, id](Context&, Event&) { OnClickDeletePagloom(id); },
                                       scope)
                              .Text("Delete")));
    }));
  }
  // Seven matches the header cells listed below.
  if (rows.empty()) rows.push_back(EmptyRow("7", "No ulvanes yet."));
  auto th = [&](std::string_view label, const std::string& key, std::string_view width) {
    return RenderSortableTh(label, key, width, &Gallery::OnClickPagloomsSort, paglooms_sort);
  };
  // Same order as the cells in the closure above, with keys that SortPaglooms knows.
  std::vector<UIPtr> head = {th("Hostname", "hostname", "w-[10rem]"),
                             th("Page URL", "url", "w-[14rem]"),
                             th("Template URL", "template", "w-[14rem]"),
                             th("Model", "model", "w-[8rem]"),
                             th("Enabled", "enabled", "w-[5rem]"),
                             th("ID", "id", "w-[5rem]"),
                             Th().Class("w-[9rem] text-right").Text("Actions")};
  // This table has no action and no form, so both are null and the badge stands alone. The count
  // is still the full one, since moving rows out does not shrink the vector.
  return Section3(
      "paglooms", "Ulvanes", "badge badge-outline badge-success font-bold", rows_in.size(), nullptr,
      nullptr, std::move(head), std::move(rows),
      RenderTableFooter(slice.page, slice.pages, &Gallery::OnClickAllPaglooms, &paglooms_page));
}

weft::app::UIPtr Gallery::RenderPartialsTable(
    std::vector<db::sqlc::GalleryPageDataPartialsRow> rows_in) {
  // Works on its own copy of the list, with its own sort state and page field, so sorting or
  // paging this table leaves the other two as they are.
  SortPartials(rows_in, partials_sort.col, partials_sort.asc);
  PageSlice slice = Paginate(rows_in.size(), partials_page);
  partials_page = slice.page;
  std::vector<UIPtr> rows;
  for (size_t i = slice.begin; i < slice.end; ++i) {
    db::sqlc::GalleryPageDataPartialsRow& shown = rows_in[i];
    std::string id = std::to_string(shown.ID);
    // Holds each value the row shows, including both switches, so flipping either one gives a new
    // key and the row is rendered again.
    std::string key = PartKey({id, shown.Hostname, shown.Url, std::to_string(shown.Queries),
                               KeyFlag(shown.RssOnly), shown.Model, KeyFlag(shown.Enabled)});
    rows.push_back(Keyed(std::move(key), [this, row = std::move(shown), id = std::move(id)] {
      const std::vector<EventOption> scope = RowScope("partial", row.ID);
      // Kept apart from the row so that the click handler can capture this one value by copy.
      const bool was_enabled = row.Enabled;
      return Tr()
          .ID("partial-%s", id)
          .Body(Td().Body(Mono(row.Hostname)), Td().Body(Truncated(row.Url)),
                Td().Body(Span()
                              .Class("badge badge-sm badge-ghost font-mono")
                              .Text(base::Sprintf("%d", row.Queries))),
                Td().Body(Toggle(
                    row.RssOnly, [this, id](Context&, Event&) { OnClickTogglePageDataRssOnly(id); },
                    scope)),
                Td().Body(ModelText(row.Model)),
                Td().Body(Toggle(
                    row.Enabled,
                    [this, id, was_enabled](Context&, Event&) {
                      // Passes the state the switch was drawn with, which the other toggles do not
                      // do. The handler therefore depends on that state as well as on the id, and
                      // its scope changes with it: partial 7 goes from "partial-7-on" to
                      // "partial-7-off", so a handler kept from the earlier state does not answer
                      // for the new one.
                      OnClickTogglePageDataEnabled(id, was_enabled);
                    },
                    RowScope("partial", row.ID, was_enabled ? "-on" : "-off"))),
                Td().Body(Mono(id)),
                Td().Class("text-right")
                    .Body(Button()
                              .ID("partial-del-%s", id)
                              .Class("btn btn-xs btn-error")
                              .OnClick([this, id](Context&, Event&) { OnClickDeletePageData(id); },
                                       scope)
                              .Text("Delete")));
    }));
  }
  // Eight matches the header cells below, one more than for layouts.
  if (rows.empty()) rows.push_back(EmptyRow("8", "No partial page data yet."));
  auto th = [&](std::string_view label, const std::string& key, std::string_view width) {
    return RenderSortableTh(label, key, width, &Gallery::OnClickPartialsSort, partials_sort);
  };
  // "Queries" sorts by its number and "RSS only" by its flag, where ascending puts the rows
  // without the flag first.
  std::vector<UIPtr> head = {th("Hostname", "hostname", "w-[10rem]"),
                             th("Page URL", "url", "w-[14rem]"),
                             th("Queries", "queries", "w-[6rem]"),
                             th("RSS only", "rss", "w-[6rem]"),
                             th("Model", "model", "w-[8rem]"),
                             th("Enabled", "enabled", "w-[5rem]"),
                             th("ID", "id", "w-[5rem]"),
                             Th().Class("w-[9rem] text-right").Text("Actions")};
  // The footer gets the partials' own bulk handler and page field; passing another table's field
  // would make this pager turn that table's pages.
  return Section3(
      "partials", "Partials (page data only)", "badge badge-outline badge-info font-bold",
      rows_in.size(), nullptr, nullptr, std::move(head), std::move(rows),
      RenderTableFooter(slice.page, slice.pages, &Gallery::OnClickAllPartials, &partials_page));
}

}  // namespace bot::pagloom

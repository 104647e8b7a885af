// The gallery's page body and document shell: the sections in order, the
// header with its three count badges, the error banner, the delete modal,
// the settings table and the two forms.
#include <filesystem>

#include "base/format/format.h"
#include "base/text/trim.h"
#include "bot/agent.h"
#include "bot/config.h"
#include "bot/db/sqlc/queries.h"
#include "bot/pagloom/gallery.h"
#include "bot/pagloom/page_shell.h"
#include "bot/pagloom/pagloom.h"
#include "bot/pagloom/theme.h"
#include "bot/states/rimo_states.h"
#include "weft/pkg/app/html_gen/elements.h"
#include "weft/pkg/app/keyed.h"

namespace bot::pagloom {

namespace gallery_render_detail {

using namespace weft::app;

UIPtr SettingRow(std::string_view name, UIPtr value) {
  return Tr().Body(Td().Class("font-mono text-xs").Text(std::string(name)), Td().Body(value));
}

UIPtr Flag(bool on) {
  return Span()
      .Class(on ? "badge badge-sm badge-success" : "badge badge-sm badge-ghost")
      .Text(on ? "on" : "off");
}

UIPtr TextValue(const std::string& text) {
  return Span().Class("font-mono text-xs break-all").Text(text.empty() ? "-" : text);
}

UIPtr Number(int64_t number) { return Span().Class("text-xs").Text(base::Sprintf("%d", number)); }

// A labelled form field.
UIPtr Field(std::string_view box_class, std::string_view label, UIPtr input) {
  return Div()
      .Class(std::string(box_class))
      .Body(Label().Class("label").Body(
                Span().Class("label-text font-semibold").Text(std::string(label))),
            input);
}

}  // namespace gallery_render_detail

using namespace gallery_render_detail;

weft::app::UIPtr Gallery::Render() {
  std::shared_ptr<Pagloom> lg = Lg();
  std::shared_ptr<morvex::machine::Machine> mach = lg ? lg->Mach() : nullptr;
  if (!mach || !mach->Is1(states::RimoStates.DBReady)) return Div();
  rendered_.store(true);

  // The three lists; a failed query is logged and its list stays empty.
  std::vector<db::sqlc::PagloomPageFeedsAllRow> feeds;
  std::vector<db::sqlc::GalleryPagloomsRow> paglooms;
  std::vector<db::sqlc::GalleryPageDataPartialsRow> partials;
  std::vector<db::sqlc::PagloomPageDatum> matched;
  Agent* agent = lg->A();
  db::sqlc::Queries* queries = agent ? agent->Queries() : nullptr;
  if (queries) {
    auto take = [&](auto result, auto& into, std::string_view name) {
      if (result.ok()) {
        into = std::move(*result);
      } else {
        agent->LogErr("gallery " + std::string(name), result.error());
      }
    };
    take(queries->PagloomPageFeedsAll(ctx_), feeds, "PagloomPageFeedsAll");
    take(queries->GalleryPaglooms(ctx_), paglooms, "GalleryPaglooms");
    take(queries->GalleryPageDataPartials(ctx_), partials, "GalleryPageDataPartials");
    if (std::string host = TypedHost(feed_form_url); !host.empty()) {
      take(queries->PagloomPageDataByHost(ctx_, host), matched, "PagloomPageDataByHost");
    }
  }
  std::string theme = lg->Theme();

  std::vector<UIPtr> children;
  std::weak_ptr<Gallery> weak = WeakSelf();
  children.push_back(RenderThemeToggle(theme, [weak] {
    if (std::shared_ptr<Gallery> self = weak.lock()) self->OnClickToggleTheme();
  }));
  children.push_back(RenderHeader(feeds.size(), paglooms.size(), partials.size()));
  children.push_back(RenderSettings());
  if (!err_msg.empty()) children.push_back(RenderErr());
  children.push_back(RenderTabs(OpenTabs(feeds, paglooms)));
  children.push_back(RenderFeedsTable(std::move(feeds), matched));
  children.push_back(RenderPagloomsTable(std::move(paglooms)));
  children.push_back(RenderPartialsTable(std::move(partials)));
  if (confirm_delete) children.push_back(RenderDeleteModal());
  return Div()
      .Class("max-w-7xl mx-auto flex flex-col gap-8")
      .Attr("quoma-data-theme", std::string(DaisyTheme(theme)))
      .Body(children);
}

std::string Gallery::HtmlPage(std::string_view body) const {
  std::shared_ptr<Pagloom> lg = Lg();
  return PageShell(lg.get(), "Ulvane Gallery", lg && lg->A(), body);
}

weft::app::UIPtr Gallery::RenderHeader(size_t feeds, size_t paglooms, size_t partials) {
  // Kept while the three counts stay.
  std::string key =
      PartKey({std::to_string(feeds), std::to_string(paglooms), std::to_string(partials)});
  return Keyed(std::move(key),
               [feeds, paglooms, partials] { return HeaderOf(feeds, paglooms, partials); });
}

weft::app::UIPtr Gallery::HeaderOf(size_t feeds, size_t paglooms, size_t partials) {
  return Header()
      .Class(
          "flex flex-col lg:flex-row justify-between items-start lg:items-center gap-4 "
          "bg-base-100 p-6 rounded-box shadow-md border-l-8 border-orange-500")
      .Body(
          Div().Body(
              H1().Class("text-3xl font-extrabold tracking-tight text-orange-600").Text("GALLERY"),
              P().Class("text-sm opacity-70").Text("Browser tabs, RSS feeds, and Ulvanes")),
          Div()
              .Class("flex flex-wrap items-center gap-2")
              .Body(A().Class("badge badge-outline badge-warning font-bold")
                        .Href("#feeds")
                        .Text(base::Sprintf("%d feeds", feeds)),
                    A().Class("badge badge-outline badge-success font-bold")
                        .Href("#paglooms")
                        .Text(base::Sprintf("%d ulvanes", paglooms)),
                    A().Class("badge badge-outline badge-info font-bold")
                        .Href("#partials")
                        .Text(base::Sprintf("%d partials", partials))));
}

weft::app::UIPtr Gallery::RenderErr() {
  if (err_msg.empty()) return nullptr;
  return Div()
      .Class("alert alert-error text-sm")
      .Body(Span().Class("flex-1").Text(err_msg), Button()
                                                      .Class("btn btn-xs btn-ghost")
                                                      .Title("Dismiss")
                                                      .OnClick([this](Context&, Event&) {
                                                        err_msg.clear();
                                                        Refresh();
                                                      })
                                                      .Text("✕"));
}

weft::app::UIPtr Gallery::RenderDeleteModal() {
  if (!confirm_delete) return nullptr;
  return RenderConfirmModal(
      base::Sprintf("Delete this %s? This cannot be undone.", confirm_delete->label),
      [this](Context&, Event&) { OnClickConfirmDelete(); },
      [this](Context&, Event&) {
        confirm_delete.reset();
        Refresh();
      });
}

weft::app::UIPtr Gallery::RenderSettings() {
  std::shared_ptr<Pagloom> lg = Lg();
  if (!lg || !lg->A()) return SettingsOf(nullptr);
  const Config& cfg = lg->A()->Cfg();
  const ConfigPagloom& p = cfg.Pagloom;
  // Kept while every shown setting stays (the file's absolute form follows
  // from the file).
  std::string key =
      PartKey({cfg.File, KeyFlag(p.ForceExistingPagloom), KeyFlag(p.DetachUlvaneBrowser),
               KeyFlag(p.FocusAfterGen), KeyFlag(p.PreviewReuse), KeyFlag(p.PreviewAutoAccept),
               p.HTTPAddr, p.RssUploadCmd, std::to_string(p.MissingQueryTolerance),
               std::to_string(p.MissingQueryOptionalScore), p.DefaultTemplate});
  return Keyed(std::move(key), [&cfg] { return SettingsOf(&cfg); });
}

weft::app::UIPtr Gallery::SettingsOf(const Config* shown) {
  std::vector<UIPtr> rows;
  if (shown) {
    const Config& cfg = *shown;
    const ConfigPagloom& p = cfg.Pagloom;
    std::string file = cfg.File;
    if (!file.empty()) {
      std::error_code ec;
      std::filesystem::path absolute = std::filesystem::absolute(file, ec);
      if (!ec) file = absolute.string();
    }
    rows = {SettingRow("ConfigFile", TextValue(file)),
            SettingRow("ForceExistingPagloom", Flag(p.ForceExistingPagloom)),
            SettingRow("DetachUlvaneBrowser", Flag(p.DetachUlvaneBrowser)),
            SettingRow("FocusAfterGen", Flag(p.FocusAfterGen)),
            SettingRow("PreviewReuse", Flag(p.PreviewReuse)),
            SettingRow("PreviewAutoAccept", Flag(p.PreviewAutoAccept)),
            SettingRow("HTTPAddr", TextValue(p.HTTPAddr)),
            SettingRow("RssUploadCmd", TextValue(p.RssUploadCmd)),
            SettingRow("MissingQueryTolerance", Number(p.MissingQueryTolerance)),
            SettingRow("MissingQueryOptionalScore", Number(p.MissingQueryOptionalScore)),
            SettingRow("DefaultTemplate", TextValue(p.DefaultTemplate))};
  }
  return Div()
      .Class("collapse collapse-arrow bg-base-100 border border-base-200 rounded-box")
      .Body(Input().Type("checkbox"),
            Div().Class("collapse-title text-xl font-bold text-orange-600").Text("Settings"),
            Div()
                .Class("collapse-content")
                .Body(Div()
                          .Class("overflow-x-auto")
                          .Body(Table()
                                    .Class("table table-fixed w-full")
                                    .Body(THead().Body(
                                              Tr().Class("bg-base-200")
                                                  .Body(Th().Class("w-[16rem]").Text("Setting"),
                                                        Th().Text("Value"))),
                                          TBody().Body(rows)))));
}

weft::app::UIPtr Gallery::RenderNewUlvane() {
  // Kept while the typed address stays.
  return Keyed(PartKey({new_ulvane_url}), [this] { return NewUlvaneForm(); });
}

weft::app::UIPtr Gallery::NewUlvaneForm() {
  return Form()
      .Class("flex flex-col md:flex-row gap-4 items-end")
      .OnSubmit([this](Context&, Event&) { OnClickNewUlvane(); })
      .Body(Field("form-control w-full md:flex-1", "Website address to Ulvane or Mirror",
                  Input()
                      .Type("text")
                      .Value(new_ulvane_url)
                      .Class("input input-bordered input-warning w-full")
                      .OnInput([this](Context&, Event& e) {
                        new_ulvane_url = std::string(base::TrimSpace(e.data["value"]));
                      })),
            Button()
                .Type("submit")
                .Class("btn btn-warning bg-orange-500 hover:bg-orange-600 text-white")
                .Text("New Tab"));
}

weft::app::UIPtr Gallery::RenderAddFeed(const std::vector<db::sqlc::PagloomPageDatum>& matched) {
  // Kept while the typed fields, the switch and the match stay.
  std::string matched_url = matched.empty() ? "" : matched.front().Url;
  std::string key = PartKey(
      {feed_form_url, feed_form_freq, KeyFlag(enabled), KeyFlag(!matched.empty()), matched_url});
  return Keyed(std::move(key), [this, url = std::move(matched_url), any = !matched.empty()] {
    return AddFeedForm(any, url);
  });
}

weft::app::UIPtr Gallery::AddFeedForm(bool matched_any, const std::string& matched_url) {
  UIPtr hint;
  if (feed_form_url.empty()) {
    hint = P().Class("text-xs text-base-content/60")
               .Text("Enter a hostname or page URL to match pagloom_page_data.");
  } else if (matched_any) {
    hint = P().Class("text-xs text-success").Text("Matched page URL: " + matched_url);
  } else {
    hint = P().Class("text-xs text-error")
               .Text("No pagloom_page_data for hostname \"" + TypedHost(feed_form_url) + "\".");
  }
  const std::string input_class = "input input-bordered input-warning w-full";
  return Div()
      .Class("space-y-2")
      .Body(Form()
                .Class("flex flex-col md:flex-row gap-4 items-end")
                .OnSubmit([this](Context&, Event&) { OnClickFormAdd(); })
                .Body(Field("form-control w-full md:flex-1", "Feed Hostname / Page URL",
                            Input()
                                .Type("text")
                                .Value(feed_form_url)
                                .Class(input_class)
                                .OnInput([this](Context&, Event& e) {
                                  feed_form_url = std::string(base::TrimSpace(e.data["value"]));
                                })),
                      Field("form-control w-full md:w-32", "Frequency",
                            Input()
                                .Type("text")
                                .Value(feed_form_freq)
                                .Class(input_class)
                                .OnInput([this](Context&, Event& e) {
                                  feed_form_freq = std::string(base::TrimSpace(e.data["value"]));
                                })),
                      Field("form-control w-full md:w-24", "Enabled",
                            Input()
                                .Type("checkbox")
                                .Class("toggle toggle-warning")
                                .Checked(enabled)
                                .OnClick([this](Context&, Event&) { enabled = !enabled; })),
                      Button()
                          .Type("submit")
                          .Class("btn btn-warning bg-orange-500 hover:bg-orange-600 text-white")
                          .Text("Add feed")),
            hint);
}

}  // namespace bot::pagloom

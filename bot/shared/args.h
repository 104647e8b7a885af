#pragma once
// The application's typed argument records: what its machines' handlers
// pass each other inside a mutation's arguments. Every record embeds `Args`
// (key prefix "rimo") and is stored under "rimo__<state>", its state being
// the one it belongs to ("Any" for the records several states share); the
// key depends on the record's type only. Fields with a `log` tag are the
// ones the machine's argument logger prints.
//
//   mach->Add1(ss.ExecCommand, morvex::machine::Pass(AExecCommand{.Command = CommandDash}));
//   auto [cmd, found] = morvex::machine::ParseArgsCheck<AExecCommand>(e->args);
//   // key "rimo__ExecCommand"; a missing record reads as an empty one
//
// Records are handed over by reference: one belongs to the mutation that
// carries it and is shared by every handler of that transition. They carry
// no locks. Only the five of ReplArgs ever leave the process.
#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "base/any/any.h"
#include "base/errors/result.h"
#include "base/record/record.h"
#include "bot/db/sqlc/models.h"
#include "bot/schema/records.h"
#include "bot/shared/commands.h"
#include "bot/states/pagloom_page_states.h"
#include "bot/states/rimo_states.h"
#include "morvex/pkg/machine/args.h"

namespace base::cdp {
class Endpoint;
}  // namespace base::cdp

namespace bot::shared {

// The application's base record. Its state stays the library's "Any".
struct Args : morvex::machine::ArgsBase {
  std::string ArgsPrefix() const { return "rimo"; }
  LARIMO_RECORD(Args, "bot/shared.Args", LARIMO_EMBED(morvex::machine::ArgsBase))
};

// ---- the agent machine's ----

struct AExecCommand : Args {
  std::string ArgsState() const { return states::RimoStates.ExecCommand; }
  shared::Command Command;
  BrowserType Browser;  // for CommandBrowser; empty otherwise
  LARIMO_RECORD(AExecCommand, "bot/shared.AExecCommand", LARIMO_EMBED(Args),
                LARIMO_FIELD(Command, R"(log:"cmd")"), LARIMO_FIELD(Browser, R"(log:"browser")"))
};

struct AMigrationRssMissing : Args {
  std::string ArgsState() const { return states::RimoStates.PagloomMigrationRssMissing; }
  int64_t PageDataID = 0;   // one page-data row when above 0
  int64_t QueryID = 0;      // one content query when above 0
  int64_t Concurrency = 0;  // workers; below 1 the configured number, at least 1
  bool NoExtract = false;   // skip the content extraction step
  LARIMO_RECORD(AMigrationRssMissing, "bot/shared.AMigrationRssMissing", LARIMO_EMBED(Args),
                LARIMO_FIELD(PageDataID, R"(log:"pd_id")"),
                LARIMO_FIELD(QueryID, R"(log:"query_id")"),
                LARIMO_FIELD(Concurrency, R"(log:"conc")"),
                LARIMO_FIELD(NoExtract, R"(log:"no_extract")"))
};

struct AMigrationRedditOplm : Args {
  std::string ArgsState() const { return states::RimoStates.PagloomMigrationRedditOplm; }
  std::string File;  // the OPML file to import
  std::string Host;  // one host; empty for the migration's own list
  LARIMO_RECORD(AMigrationRedditOplm, "bot/shared.AMigrationRedditOplm", LARIMO_EMBED(Args),
                LARIMO_FIELD(File, R"(log:"file")"), LARIMO_FIELD(Host, R"(log:"host")"))
};

struct AHushpostMutingPost : Args {
  std::string ArgsState() const { return states::RimoStates.HushpostMutingPost; }
  std::string StatusId;
  std::string AccountId;  // the post's author
  std::string Url;
  std::shared_ptr<schema::ResultHushpostChecking> Res;  // the LLM's verdict on the post
  LARIMO_RECORD(AHushpostMutingPost, "bot/shared.AHushpostMutingPost", LARIMO_EMBED(Args),
                LARIMO_FIELD(StatusId, R"(log:"status_id")"),
                LARIMO_FIELD(AccountId, R"(log:"account_id")"), LARIMO_FIELD(Url, R"(log:"url")"),
                LARIMO_FIELD(Res))
};

struct AHushpostCompleted : Args {
  std::string ArgsState() const { return states::RimoStates.HushpostCompleted; }
  int64_t Muted = 0;  // mutes the run made
  LARIMO_RECORD(AHushpostCompleted, "bot/shared.AHushpostCompleted", LARIMO_EMBED(Args),
                LARIMO_FIELD(Muted, R"(log:"muted")"))
};

struct APagloomExtractingRss : Args {
  std::string ArgsState() const { return states::RimoStates.PagloomExtractingRss; }
  int64_t FeedId = 0;  // one page feed; 0 for every enabled one
  bool Force = false;  // do not wait until a feed is due (a FeedId does the same)
  LARIMO_RECORD(APagloomExtractingRss, "bot/shared.APagloomExtractingRss", LARIMO_EMBED(Args),
                LARIMO_FIELD(FeedId, R"(log:"feed_id")"), LARIMO_FIELD(Force, R"(log:"force")"))
};

// A window's size in pixels.
struct WindowSize {
  int64_t Width = 0;
  int64_t Height = 0;
  bool operator==(const WindowSize&) const = default;
  LARIMO_RECORD(WindowSize, "bot/shared.WindowSize", LARIMO_FIELD(Width), LARIMO_FIELD(Height))
};

// Shared by the states that open browsers; the browser layer appends to
// CustomArgs before the render browser starts.
struct AOpeningBrowser : Args {
  std::string Url;
  bool AppLike = false;  // an app window instead of a normal one
  WindowSize Dimensions;
  std::vector<std::string> CustomArgs;  // extra browser flags
  std::string CdpAddr;                  // host and port of the DevTools endpoint to reuse or start
  LARIMO_RECORD(AOpeningBrowser, "bot/shared.AOpeningBrowser", LARIMO_EMBED(Args),
                LARIMO_FIELD(Url, R"(log:"url")"), LARIMO_FIELD(AppLike), LARIMO_FIELD(Dimensions),
                LARIMO_FIELD(CustomArgs), LARIMO_FIELD(CdpAddr, R"(log:"port")"))
};

struct ABrowserOpened : Args {
  // The DevTools endpoint of the opened browser, shared with whoever keeps
  // talking to it.
  std::shared_ptr<base::cdp::Endpoint> Devtools;
  LARIMO_RECORD(ABrowserOpened, "bot/shared.ABrowserOpened", LARIMO_EMBED(Args))
};

// ---- the Pagloom page machines' ----

// A DOM-content event of a tab, or a load request.
struct APagloomEventDomContent : Args {
  std::string Url;
  LARIMO_RECORD(APagloomEventDomContent, "bot/shared.APagloomEventDomContent", LARIMO_EMBED(Args),
                LARIMO_FIELD(Url, R"(log:"url")"))
};

// A DOM event of the render tab (a click, a history move).
struct APagloomEventDom : Args {
  std::string Payload;
  LARIMO_RECORD(APagloomEventDom, "bot/shared.APagloomEventDom", LARIMO_EMBED(Args),
                LARIMO_FIELD(Payload, R"(log:"payload")"))
};

// Stored under Matched's key whichever matching state it goes with.
struct APagloomPageMatched : Args {
  std::string ArgsState() const { return states::PagloomPageStates.Matched; }
  std::string Url;
  std::shared_ptr<db::sqlc::PagloomPageDatum> PagaData;  // the stored row that matched
  bool Force = false;
  int64_t PagaDataId = 0;
  LARIMO_RECORD(APagloomPageMatched, "bot/shared.APagloomPageMatched", LARIMO_EMBED(Args),
                LARIMO_FIELD(Url, R"(log:"url")"), LARIMO_FIELD(Force, R"(log:"force")"),
                LARIMO_FIELD(PagaDataId, R"(log:"pd_id")"))
};

struct APagloomStructuringContent : Args {
  std::string ArgsState() const { return states::PagloomPageStates.StructuringContent; }
  int64_t PageDataId = 0;
  std::shared_ptr<schema::ResultPagloomIdentifyingContent> Identified;
  bool Resumed = false;
  bool RssOnly = false;  // only the feed is wanted
  LARIMO_RECORD(APagloomStructuringContent, "bot/shared.APagloomStructuringContent",
                LARIMO_EMBED(Args), LARIMO_FIELD(PageDataId, R"(log:"page_data_id")"),
                LARIMO_FIELD(Identified), LARIMO_FIELD(Resumed, R"(log:"resumed")"),
                LARIMO_FIELD(RssOnly, R"(log:"rss_only")"))
};

struct APagloomGeneratingFeed : Args {
  std::string ArgsState() const { return states::PagloomPageStates.GeneratingFeed; }
  int64_t PageDataId = 0;
  std::map<std::string, std::string> NewContentJson;  // content-query name → JSON text
  std::vector<schema::ContentQuery> ContentQueries;
  bool RssOnly = false;
  LARIMO_RECORD(APagloomGeneratingFeed, "bot/shared.APagloomGeneratingFeed", LARIMO_EMBED(Args),
                LARIMO_FIELD(PageDataId, R"(log:"page_data_id")"), LARIMO_FIELD(NewContentJson),
                LARIMO_FIELD(ContentQueries), LARIMO_FIELD(RssOnly, R"(log:"rss_only")"))
};

struct APagloomMergingContent : Args {
  std::string ArgsState() const { return states::PagloomPageStates.MergingContent; }
  int64_t PageDataId = 0;
  std::map<std::string, std::string> NewContentJson;
  std::vector<schema::ContentQuery> ContentQueries;
  LARIMO_RECORD(APagloomMergingContent, "bot/shared.APagloomMergingContent", LARIMO_EMBED(Args),
                LARIMO_FIELD(PageDataId, R"(log:"page_data_id")"), LARIMO_FIELD(NewContentJson),
                LARIMO_FIELD(ContentQueries))
};

struct APagloomGeneratingPreview : Args {
  std::string ArgsState() const { return states::PagloomPageStates.GeneratingPreview; }
  int64_t PageDataId = 0;
  std::map<std::string, std::string> NewContentJson;
  std::vector<schema::ContentQuery> ContentQueries;
  std::string TemplateUrl;
  LARIMO_RECORD(APagloomGeneratingPreview, "bot/shared.APagloomGeneratingPreview",
                LARIMO_EMBED(Args), LARIMO_FIELD(PageDataId, R"(log:"pd_id")"),
                LARIMO_FIELD(NewContentJson), LARIMO_FIELD(ContentQueries),
                LARIMO_FIELD(TemplateUrl, R"(log:"templ")"))
};

struct APagloomPreviewGenerated : Args {
  std::string ArgsState() const { return states::PagloomPageStates.PreviewGenerated; }
  int64_t PageDataId = 0;
  LARIMO_RECORD(APagloomPreviewGenerated, "bot/shared.APagloomPreviewGenerated", LARIMO_EMBED(Args),
                LARIMO_FIELD(PageDataId, R"(log:"page_data_id")"))
};

struct APagloomGeneratingTransformation : Args {
  std::string ArgsState() const { return states::PagloomPageStates.GeneratingTransformation; }
  std::map<std::string, std::string> NewContentJson;
  std::vector<schema::ContentQuery> ContentQueries;
  int64_t PreviewId = 0;  // the stored preview
  LARIMO_RECORD(APagloomGeneratingTransformation, "bot/shared.APagloomGeneratingTransformation",
                LARIMO_EMBED(Args), LARIMO_FIELD(NewContentJson), LARIMO_FIELD(ContentQueries),
                LARIMO_FIELD(PreviewId))
};

struct APagloomTransformationGenerated : Args {
  std::string ArgsState() const { return states::PagloomPageStates.TransformationGenerated; }
  bool DB = false;  // the transformation is saved in the store
  LARIMO_RECORD(APagloomTransformationGenerated, "bot/shared.APagloomTransformationGenerated",
                LARIMO_EMBED(Args), LARIMO_FIELD(DB, R"(log:"db")"))
};

struct APagloomRenderingLayout : Args {
  std::string ArgsState() const { return states::PagloomPageStates.RenderingLayout; }
  int64_t PagloomId = 0;                                // the stored layout
  std::map<std::string, std::string> NewContentMarkup;  // markup by name
  LARIMO_RECORD(APagloomRenderingLayout, "bot/shared.APagloomRenderingLayout", LARIMO_EMBED(Args),
                LARIMO_FIELD(PagloomId, R"(log:"pag_id")"), LARIMO_FIELD(NewContentMarkup))
};

struct APagloomLayoutRendered : Args {
  std::string ArgsState() const { return states::PagloomPageStates.LayoutRendered; }
  int64_t PagloomId = 0;
  LARIMO_RECORD(APagloomLayoutRendered, "bot/shared.APagloomLayoutRendered", LARIMO_EMBED(Args),
                LARIMO_FIELD(PagloomId, R"(log:"pag_id")"))
};

// ---- across processes ----

// Zero records (by pointer) of the five types that cross processes, in this
// order: AHushpostMutingPost, AHushpostCompleted, AExecCommand,
// AMigrationRssMissing, AMigrationRedditOplm. The agent offers them on its
// REPL endpoint. A sender passes a record by value (Pass(record)): the object
// stream carries records, not pointers, and a mutation whose arguments it
// cannot carry is canceled.
const std::vector<base::Any>& ReplArgs();
// Registers the five with the value registry and the object stream, under
// their described names; both ends of an mRPC link register the same.
// Idempotent; also done at start-up.
base::Result<void> RegisterReplArgs();

}  // namespace bot::shared

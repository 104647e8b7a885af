// The DevTools operations of a followed page's tabs: attaching a client,
// navigating, and putting a document into the tab, as a patch of the
// current one or as a whole new one, and reading it back.
#include <nlohmann/json.hpp>

#include "base/cdp/cdp.h"
#include "base/format/format.h"
#include "base/json/escape.h"
#include "base/json/scan.h"
#include "bot/pagloom/pagloom.h"

namespace bot::pagloom {

namespace page_tab_detail {

// Both scripts take the document as one JSON string literal (escaped for
// a script context), never as code.
constexpr std::string_view kPatchScript = R"((function (html) {
  var doc = new DOMParser().parseFromString(html, "text/html");
  document.title = doc.title;
  document.head.replaceChildren(...doc.head.childNodes);
  document.body.replaceWith(doc.body);
  return true;
})(%s))";
constexpr std::string_view kReplaceScript = R"((function (html, top) {
  document.open();
  document.write(html);
  document.close();
  window.scrollTo(0, top);
  return true;
})(%s, %d))";
// Only the shown address changes, and only within the tab's own origin
// (the browser refuses any other); false when it could not.
constexpr std::string_view kAddressScript = R"((function (url) {
  if (location.href === url) return true;
  try {
    history.replaceState(history.state, "", url);
  } catch (e) {
    return false;
  }
  return location.href === url;
})(%s))";

// The document's root element as markup.
constexpr std::string_view kHtmlScript =
    "document.documentElement ? document.documentElement.outerHTML : null";

}  // namespace page_tab_detail

using namespace page_tab_detail;

base::Error PagloomTab::Attach(const base::Context& ctx) {
  if (Connected()) return {};
  if (!browser || target_id.empty()) return base::Errorf("tab %q: no browser target", target_id);
  std::vector<base::cdp::TargetInfo> targets = TRY(browser->Targets(ctx));
  for (const base::cdp::TargetInfo& target : targets) {
    if (target.id != target_id) continue;
    std::unique_ptr<base::cdp::Conn> conn =
        TRY(base::cdp::Conn::Dial(ctx, target.webSocketDebuggerUrl));
    TRY(conn->Call(ctx, "Page.enable"));
    client.store(std::shared_ptr<base::cdp::Conn>(std::move(conn)));
    return {};
  }
  return base::Errorf("tab %q: %w", target_id, base::cdp::ErrTargetClosed);
}

base::Error PagloomTab::Navigate(const base::Context& ctx, std::string_view url) {
  std::shared_ptr<base::cdp::Conn> conn = client.load();
  if (!conn) return base::Errorf("tab %q: not attached", target_id);
  std::string params = base::Sprintf(R"({"url":%s})", base::QuoteJsonString(url));
  TRY(conn->Call(ctx, "Page.navigate", params));
  return {};
}

base::Error PagloomTab::ReplacePageDiff(const base::Context& ctx, std::string_view html) {
  std::shared_ptr<base::cdp::Conn> conn = client.load();
  if (!conn) return base::Errorf("tab %q: not attached", target_id);
  TRY(base::cdp::Evaluate(
      ctx, *conn, base::Sprintf(kPatchScript, base::QuoteJsonString(html, base::kHtmlSafeJson))));
  return {};
}

base::Error PagloomTab::ReplacePage(const base::Context& ctx, std::string_view html,
                                    bool scroll_reset) {
  std::shared_ptr<base::cdp::Conn> conn = client.load();
  if (!conn) return base::Errorf("tab %q: not attached", target_id);
  int top = scroll_reset ? 0 : scroll_top.load();
  TRY(base::cdp::Evaluate(
      ctx, *conn,
      base::Sprintf(kReplaceScript, base::QuoteJsonString(html, base::kHtmlSafeJson), top)));
  return {};
}

base::Error PagloomTab::SyncAddressBar(const base::Context& ctx, std::string_view url) {
  std::shared_ptr<base::cdp::Conn> conn = client.load();
  if (!conn) return base::Errorf("tab %q: not attached", target_id);
  std::string shown = TRY(base::cdp::Evaluate(
      ctx, *conn, base::Sprintf(kAddressScript, base::QuoteJsonString(url, base::kHtmlSafeJson))));
  if (shown != "true") {
    return base::Errorf("tab %q: the address bar cannot show %q", target_id, url);
  }
  return {};
}

base::Error PagloomTab::Load(const base::Context& ctx, std::string_view url) {
  std::shared_ptr<base::cdp::Conn> conn = client.load();
  if (!conn) return base::Errorf("tab %q: not attached", target_id);
  std::shared_ptr<base::cdp::EventStream> loads = conn->Subscribe({"Page.loadEventFired"});
  std::string params = base::Sprintf(R"({"url":%s})", base::QuoteJsonString(url));
  base::Result<std::string> navigated = conn->Call(ctx, "Page.navigate", params);
  if (!navigated.ok()) {
    loads->Close();
    return navigated.error();
  }
  nlohmann::json answer = nlohmann::json::parse(*navigated, nullptr, /*allow_exceptions=*/false);
  if (answer.is_object() && answer.contains("errorText") && answer["errorText"].is_string()) {
    loads->Close();
    return base::Errorf("tab %q: loading %q: %s", target_id, url,
                        answer["errorText"].get<std::string>());
  }
  base::Result<base::cdp::Event> loaded = loads->Next(ctx);
  loads->Close();
  if (!loaded.ok()) return loaded.error();
  return {};
}

base::Result<std::string> PagloomTab::Html(const base::Context& ctx) {
  std::shared_ptr<base::cdp::Conn> conn = client.load();
  if (!conn) return base::Errorf("tab %q: not attached", target_id);
  std::string value = TRY(base::cdp::Evaluate(ctx, *conn, kHtmlScript));
  if (value.empty() || value[0] != '"') return base::Errorf("tab %q: no document", target_id);
  size_t pos = 1;
  std::string html;
  TRY(base::ReadJsonString(value, pos, html));
  return html;
}

}  // namespace bot::pagloom

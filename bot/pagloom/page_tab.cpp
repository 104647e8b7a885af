// The DevTools operations of a followed page's tabs: attaching a client,
// navigating, and putting a document into the tab, as a patch of the
// current one or as a whole new one, and reading it back.
#include <nlohmann/json.hpp>
#include <optional>
#include <utility>

#include "base/cdp/cdp.h"
#include "base/format/format.h"
#include "base/json/escape.h"
#include "base/json/scan.h"
#include "base/task/task.h"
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

// A navigation the browser answered with an error text (a refused
// connection, an unknown host) loaded no document of the address.
base::Error NavigationError(std::string_view target_id, std::string_view url,
                            std::string_view answer) {
  nlohmann::json parsed = nlohmann::json::parse(answer, nullptr, /*allow_exceptions=*/false);
  if (!parsed.is_object() || !parsed.contains("errorText") || !parsed["errorText"].is_string()) {
    return {};
  }
  return base::Errorf("tab %q: loading %q: %s", target_id, url,
                      parsed["errorText"].get<std::string>());
}

// The address of the main frame that Page.frameNavigated names, if the
// event is of the main frame (a frame without a parent).
std::optional<std::string> MainFrameUrl(std::string_view params) {
  nlohmann::json parsed = nlohmann::json::parse(params, nullptr, /*allow_exceptions=*/false);
  if (!parsed.is_object() || !parsed.contains("frame") || !parsed["frame"].is_object()) {
    return std::nullopt;
  }
  const nlohmann::json& frame = parsed["frame"];
  if (frame.contains("parentId")) return std::nullopt;
  if (!frame.contains("url") || !frame["url"].is_string()) return std::nullopt;
  return frame["url"].get<std::string>();
}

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
  std::string answer = TRY(conn->Call(ctx, "Page.navigate", params));
  return NavigationError(target_id, url, answer);
}

base::Error PagloomTab::WatchDomContent(const base::Context& ctx,
                                        std::function<void(const std::string& url)> on_content) {
  std::shared_ptr<base::cdp::Conn> conn = client.load();
  if (!conn) return base::Errorf("tab %q: not attached", target_id);
  std::shared_ptr<base::cdp::EventStream> events =
      conn->Subscribe({"Page.frameNavigated", "Page.domContentEventFired"});
  // The stream is the reader's only hold on the connection: once the tab
  // closes its client, the stream ends and so does the watch.
  conn.reset();
  base::Go("tab-dom-content", [ctx, events, on_content = std::move(on_content)] {
    // The address of the navigation not yet told; empty before the first
    // one since the watch began and once told, so that a document the tab
    // had already, or one rewritten in place, is never told.
    std::string url;
    while (true) {
      base::Result<base::cdp::Event> event = events->Next(ctx);
      if (!event.ok()) break;
      if (event->method == "Page.frameNavigated") {
        if (std::optional<std::string> main = MainFrameUrl(event->params)) url = std::move(*main);
      } else if (!url.empty()) {
        on_content(std::exchange(url, std::string()));
      }
    }
    events->Close();
  });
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
  if (base::Error err = NavigationError(target_id, url, *navigated)) {
    loads->Close();
    return err;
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

#include "bot/app_values.h"

#include <re2/re2.h>

#include "bot/shared/commands.h"

namespace bot {
namespace app_values_detail {

// Compiled once and never destroyed (see the header).
const re2::RE2& Compiled(const char* pattern) {
  const auto* re = new re2::RE2(pattern);
  return *re;
}

// The live-page message of every forward: {type, handler, data}. `%ROUTE%`
// is the path prefix of source pages.
constexpr std::string_view kScript = R"js(<script>
(function () {
  if (window.__pagloomMirrorBridge) return;
  window.__pagloomMirrorBridge = true;
  var sourcePage = location.pathname.indexOf("%ROUTE%") === 0;
  var scrollPending = false;
  function forward(type, data) {
    if (!window.quoma) return;
    window.quoma.send({ type: type, handler: "pagloom-page-fwd", data: data });
  }
  function stop(ev) {
    ev.preventDefault();
    ev.stopPropagation();
  }
  // "./div[2]/p[1]": element names from the body down, each with its place
  // among siblings of the same name; "." for the body; null outside it.
  function pathFromBody(el) {
    if (el === document.body) return ".";
    var parts = [];
    for (var node = el; node && node !== document.body; node = node.parentElement) {
      var n = 1;
      for (var s = node.previousElementSibling; s; s = s.previousElementSibling) {
        if (s.localName === node.localName) n++;
      }
      parts.unshift(node.localName + "[" + n + "]");
    }
    return node === document.body ? "./" + parts.join("/") : null;
  }
  function onClick(ev) {
    if (ev.button !== 0 && ev.button !== 1) return;
    var target = ev.target && ev.target.nodeType === 1 ? ev.target : ev.target.parentElement;
    if (!target) return;
    var link = target.closest("a[href], area[href]");
    if (link) {
      var raw = link.getAttribute("href");
      var absolute = link.href;
      if (raw !== "" && raw.charAt(0) !== "#" && /^https?:/i.test(absolute)) {
        stop(ev);
        if (sourcePage) scrollPending = true;
        forward("click", absolute);
        return;
      }
    }
    if (!sourcePage || ev.type !== "click" || ev.button !== 0) return;
    var path = pathFromBody(target);
    if (path === null) return;
    stop(ev);
    forward("xclick", path);
  }
  window.addEventListener("click", onClick, true);
  window.addEventListener("auxclick", onClick, true);
  window.addEventListener("popstate", function () {
    if (sourcePage) scrollPending = true;
    forward("history", location.href);
  });
  window.addEventListener("quoma:morph", function () {
    if (!scrollPending) return;
    scrollPending = false;
    window.scrollTo(0, 0);
  });
})();
</script>)js";

}  // namespace app_values_detail

std::string GenerationUrl() {
  return std::string(kPagloomTabUrlPrefix) + shared::PagloomTargetGen.Value;
}

const re2::RE2& WhiteSpaceRe() {
  static const re2::RE2& re = app_values_detail::Compiled(R"([\s\t])");
  return re;
}

const re2::RE2& WhiteSpaceBetweenTagsRe() {
  static const re2::RE2& re = app_values_detail::Compiled(R"(>[\s\t]+<)");
  return re;
}

const re2::RE2& FeedListRe() {
  static const re2::RE2& re = app_values_detail::Compiled(R"re(xmlUrl="([^"]*)")re");
  return re;
}

const re2::RE2& NoScriptRe() {
  static const re2::RE2& re =
      app_values_detail::Compiled(R"((?is)<noscript\b[^>]*>.*?</noscript>)");
  return re;
}

const re2::RE2& CssUrlRe() {
  static const re2::RE2& re =
      app_values_detail::Compiled(R"re((?i)url\(\s*['"]?([^'")]+?)['"]?\s*\))re");
  return re;
}

const re2::RE2& CssImportRe() {
  static const re2::RE2& re =
      app_values_detail::Compiled(R"re((?i)(@import\s+)['"]([^'"]+)['"])re");
  return re;
}

const re2::RE2& LineBreakRe() {
  static const re2::RE2& re = app_values_detail::Compiled(R"((?i)<br\s*/?>)");
  return re;
}

const std::map<std::string, std::string>& CssInitialValues() {
  struct Initial {
    const char* name;
    const char* value;
  };
  static constexpr Initial kInitial[] = {
      {"position", "static"},
      {"top", "auto"},
      {"right", "auto"},
      {"bottom", "auto"},
      {"left", "auto"},
      {"z-index", "auto"},
      {"float", "none"},
      {"clear", "none"},
      {"display", "inline"},
      {"visibility", "visible"},
      {"opacity", "1"},
      {"overflow-x", "visible"},
      {"overflow-y", "visible"},
      {"box-sizing", "content-box"},
      {"margin-top", "0px"},
      {"margin-right", "0px"},
      {"margin-bottom", "0px"},
      {"margin-left", "0px"},
      {"padding-top", "0px"},
      {"padding-right", "0px"},
      {"padding-bottom", "0px"},
      {"padding-left", "0px"},
      {"min-width", "0px"},
      {"min-height", "0px"},
      {"max-width", "none"},
      {"max-height", "none"},
      {"flex-direction", "row"},
      {"flex-wrap", "nowrap"},
      {"flex-grow", "0"},
      {"flex-shrink", "1"},
      {"flex-basis", "auto"},
      {"order", "0"},
      {"justify-content", "normal"},
      {"align-items", "normal"},
      {"align-self", "auto"},
      {"align-content", "normal"},
      {"background-color", "rgba(0, 0, 0, 0)"},
      {"background-image", "none"},
      {"background-repeat", "repeat"},
      {"background-attachment", "scroll"},
      {"background-position", "0% 0%"},
      {"background-size", "auto"},
      {"border-top-width", "0px"},
      {"border-top-style", "none"},
      {"outline-style", "none"},
      {"box-shadow", "none"},
      {"text-shadow", "none"},
      {"transform", "none"},
      {"transition-duration", "0s"},
      {"filter", "none"},
  };
  static_assert(std::size(kInitial) == 50);
  static const auto* values = [] {
    auto* map = new std::map<std::string, std::string>();
    for (const Initial& initial : kInitial) map->emplace(initial.name, initial.value);
    return map;
  }();
  return *values;
}

std::string_view MirrorBridgeScript() {
  static const std::string* script = [] {
    std::string text(app_values_detail::kScript);
    std::string route = shared::PagloomUrlTab.Pattern();
    text.replace(text.find("%ROUTE%"), 7, route);
    return new std::string(std::move(text));
  }();
  return *script;
}

}  // namespace bot

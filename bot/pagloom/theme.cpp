/*
 * Keeps a page's light or dark theme in step between server and browser, and builds the toggle
 * button and a confirm dialog. Two vocabularies are in play: the server and localStorage say
 * "light" or "dark", while the data-theme attribute says "light" or "coffee". The browser script
 * picks a first theme and reports it once the socket opens. After a toggle click it only saves the
 * choice; the visible change arrives when a rendered quoma-data-theme value is copied to the root
 * element.
 */
#include "bot/pagloom/theme.h"

#include "weft/pkg/app/html_gen/elements.h"

namespace bot::pagloom {

namespace theme_detail {

// 24 by 24, stroked in the text colour.
constexpr std::string_view kSunIcon =
    R"(<svg xmlns="http://www.w3.org/2000/svg" width="24" height="24" viewBox="0 0 24 24" )"
    R"(fill="none" stroke="currentColor" stroke-width="1.5" stroke-linecap="round" )"
    R"(stroke-linejoin="round"><circle cx="12" cy="12" r="4"/><path d="M12 2v2M12 20v2)"
    R"(M4.93 4.93l1.41 1.41M17.66 17.66l1.41 1.41M2 12h2M20 12h2M4.93 19.07l1.41-1.41)"
    R"(M17.66 6.34l1.41-1.41"/></svg>)";
constexpr std::string_view kMoonIcon =
    R"(<svg xmlns="http://www.w3.org/2000/svg" width="24" height="24" viewBox="0 0 24 24" )"
    R"(fill="none" stroke="currentColor" stroke-width="1.5" stroke-linecap="round" )"
    R"(stroke-linejoin="round"><path d="M21 12.79A9 9 0 1 1 11.21 3 7 7 0 0 0 21 12.79z"/>)"
    R"(</svg>)";

// A root marked data-theme-synced keeps the theme it was rendered with: the script neither applies
// nor reports its own. Otherwise a saved choice beats the system preference, and a notice raised
// before the socket exists waits in pending for quoma:open. The click listener runs in the capture
// phase, before the button's own handler, so current() still reads the old theme: "coffee" reads
// as "dark" and "light" is saved. follow() writes only to the root, outside the observed body, so
// it cannot retrigger the observer.
constexpr std::string_view kScript = R"JS((function () {
  var root = document.documentElement;
  var pending = null;
  function saved() {
    try {
      var t = window.localStorage.getItem("larimo-theme");
      return t === "dark" || t === "light" ? t : null;
    } catch (e) {
      return null;
    }
  }
  var media = window.matchMedia ? window.matchMedia("(prefers-color-scheme: light)") : null;
  function system() { return media && media.matches ? "light" : "dark"; }
  function apply(t) { root.setAttribute("data-theme", t === "light" ? "light" : "coffee"); }
  function current() { return root.getAttribute("data-theme") === "light" ? "light" : "dark"; }
  function synced() { return root.hasAttribute("data-theme-synced"); }
  function notify(t) {
    try {
      if (window.quoma && window.quoma.send) {
        window.quoma.send({ type: "theme", data: JSON.stringify({ theme: t }) });
      } else {
        pending = t;
      }
    } catch (e) {}
  }
  function follow() {
    var el = document.body && document.body.querySelector("[quoma-data-theme]");
    if (el) root.setAttribute("data-theme", el.getAttribute("quoma-data-theme"));
  }
  function watch() {
    follow();
    new MutationObserver(follow).observe(document.body, {
      subtree: true, childList: true, attributes: true, attributeFilter: ["quoma-data-theme"]
    });
  }
  if (!synced()) apply(saved() || system());
  if (document.body) watch();
  else document.addEventListener("DOMContentLoaded", watch);
  window.addEventListener("quoma:morph", follow);
  window.addEventListener("quoma:open", function () {
    if (synced()) return;
    notify(pending || current());
    pending = null;
  });
  document.addEventListener("click", function (ev) {
    var el = ev.target;
    while (el && el.nodeType === 1 && !el.hasAttribute("data-theme-toggle")) el = el.parentNode;
    if (!el || el.nodeType !== 1) return;
    try {
      window.localStorage.setItem("larimo-theme", current() === "light" ? "dark" : "light");
    } catch (e) {}
  }, true);
  if (media && media.addEventListener) {
    media.addEventListener("change", function () {
      if (saved() || synced()) return;
      var t = system();
      apply(t);
      notify(t);
    });
  }
})();)JS";

}  // namespace theme_detail

// Anything but an exact "light" becomes "dark", so an empty string or "coffee" is accepted too.
std::string ServerTheme(std::string_view theme) { return theme == "light" ? "light" : "dark"; }

// Must agree with apply() in the script, since follow() copies attribute values unmapped. The view
// points at a literal and never dangles.
std::string_view DaisyTheme(std::string_view theme) {
  return theme == "light" ? "light" : "coffee";
}

weft::app::UIPtr RenderThemeToggle(std::string_view theme, std::function<void()> on_click) {
  using namespace weft::app;
  // Icon and title show the theme a click leads to, not the current one: "dark" gives the sun.
  const bool light = theme == "light";
  return Div()
      .Class("flex justify-end")
      .Body(Button()
                .Class("btn btn-ghost btn-circle")
                .Title(light ? "Switch to dark mode" : "Switch to light mode")
                .Attr("data-theme-toggle", "1")
                .OnClick([on_click = std::move(on_click)](Context&, Event&) {
                  // Calling an empty std::function would throw, so a toggle without a callback
                  // does nothing here.
                  if (on_click) on_click();
                })
                .Body(Raw(light ? theme_detail::kMoonIcon : theme_detail::kSunIcon)));
}

// The dialog is open whenever it is rendered, so the caller has to leave it out of the next render
// to close it. The confirm button always reads "Delete", whatever the message says.
weft::app::UIPtr RenderConfirmModal(std::string_view message, weft::app::EventHandler on_confirm,
                                    weft::app::EventHandler on_cancel) {
  using namespace weft::app;
  return Div()
      .Class("modal modal-open")
      .Body(
          Div()
              .Class("modal-box")
              .Body(H3().Class("text-lg font-bold text-error").Text("Are you sure?"),
                    P().Class("py-4").Text(std::string(message)),
                    Div()
                        .Class("modal-action")
                        .Body(Button()
                                  .Class("btn btn-error")
                                  .OnClick(std::move(on_confirm))
                                  .Text("Delete"),
                              Button().Class("btn").OnClick(std::move(on_cancel)).Text("Cancel"))));
}

// Bare JavaScript without a script element. It can run in the head, as it waits for
// DOMContentLoaded when there is no body yet.
std::string_view ThemeScript() { return theme_detail::kScript; }

}  // namespace bot::pagloom

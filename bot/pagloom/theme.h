#pragma once
// The look every Pagloom page shares: the light or dark theme (kept by the
// engine as "dark"/"light", shown by daisyUI as "coffee"/"light"), the
// theme event a page's script sends when its socket opens, the toggle
// button, the browser-side theme script both document shells carry, and
// the confirmation modal.
//
//   UIPtr toggle = bot::pagloom::RenderThemeToggle(theme_text, [&] { Toggle(); });
//   UIPtr modal = bot::pagloom::RenderConfirmModal("Delete this feed?", on_yes, on_no);
#include <functional>
#include <string>
#include <string_view>

#include "weft/pkg/app/html_element.h"
#include "weft/pkg/app/ui.h"

namespace bot::pagloom {

// The browser storage key of the user's last explicit choice.
inline constexpr std::string_view kThemeStorageKey = "larimo-theme";

// "light" for exactly "light", else "dark".
std::string ServerTheme(std::string_view theme);
// The daisyUI attribute value: "light" for exactly "light", else "coffee".
std::string_view DaisyTheme(std::string_view theme);

// The theme toggle: a round ghost button that calls `on_click`, titled and
// drawn for switching away from `theme`.
weft::app::UIPtr RenderThemeToggle(std::string_view theme, std::function<void()> on_click);

// An open modal asking "Are you sure?" with `message`, a "Delete" button
// (`on_confirm`) and a "Cancel" button (`on_cancel`).
weft::app::UIPtr RenderConfirmModal(std::string_view message, weft::app::EventHandler on_confirm,
                                    weft::app::EventHandler on_cancel);

// The inline script (without the script element) of both document shells:
// it applies the saved or the system theme before the first paint, follows
// the server's "quoma-data-theme", reports the theme when the socket
// opens, remembers explicit choices and follows the system until one is
// made.
std::string_view ThemeScript();

}  // namespace bot::pagloom

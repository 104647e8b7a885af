#include "bot/pagloom/page_shell.h"

#include <utility>

#include "base/text/html_escape.h"
#include "bot/pagloom/pagloom.h"
#include "bot/pagloom/theme.h"

namespace bot::pagloom {

std::string PageShell(const Pagloom* lg, std::string_view title, bool absolute_sheets,
                      std::string_view body) {
  std::string theme = lg ? lg->Theme() : "dark";
  std::string out = "<!DOCTYPE html>\n<html lang=\"en\" data-theme=\"";
  out += DaisyTheme(theme);
  out += "\"";
  if (lg && lg->ThemeSynced()) out += " data-theme-synced=\"1\"";
  out += ">\n<head>\n<meta charset=\"utf-8\">\n";
  out += "<meta name=\"viewport\" content=\"width=device-width, initial-scale=1\">\n";
  out += "<title>" + base::EscapeHtml(title) + "</title>\n";
  for (auto [name, fallback] : {std::pair{"ulvane-daisyui.css", "/deps/daisyui@5.css"},
                                std::pair{"themes.css", "/deps/themes.css"},
                                std::pair{"ulvane-tailwind.css", "/deps/ulvane-tailwind.css"}}) {
    std::string href = absolute_sheets && lg ? lg->GenUrl(kRouteDeps, name) : std::string(fallback);
    out += "<link rel=\"stylesheet\" type=\"text/css\" href=\"" + base::EscapeHtml(href) + "\">\n";
  }
  out += "<style>@layer utilities { .collapse { visibility: visible !important; } }</style>\n";
  out += "<script>";
  out += ThemeScript();
  out += "</script>\n</head>\n";
  out += "<body class=\"bg-base-200 min-h-screen p-4 md:p-8 text-base-content\">\n";
  out += body;
  out += "\n</body>\n</html>\n";
  return out;
}

}  // namespace bot::pagloom

#include "bot/web/icons.h"

namespace bot::web {

#define BOT_WEB_ICON(paths)                                                                       \
  "<svg xmlns=\"http://www.w3.org/2000/svg\" fill=\"none\" viewBox=\"0 0 24 24\" "                \
  "stroke-width=\"1.5\" stroke=\"currentColor\" class=\"size-6\"><path stroke-linecap=\"round\" " \
  "stroke-linejoin=\"round\" d=\"" paths "\"/></svg>"

const std::string_view kIconDashboard = BOT_WEB_ICON(
    "M3 4.5h18M4.5 4.5v10.5a1.5 1.5 0 0 0 1.5 1.5h12a1.5 1.5 0 0 0 1.5-1.5V4.5M12 16.5V20M8.5 "
    "21h7M8.5 13v-2M12 13V8.5M15.5 13V9.5");
const std::string_view kIconAgent = BOT_WEB_ICON(
    "M4 5.5A1.5 1.5 0 0 1 5.5 4h13A1.5 1.5 0 0 1 20 5.5v9a1.5 1.5 0 0 1-1.5 1.5H10.5L6 "
    "20v-4h-.5A1.5 1.5 0 0 1 4 14.5zM8 8.5h8M8 11.5h5");
const std::string_view kIconLogs = BOT_WEB_ICON("M4 6.5h16M4 12h8M4 17.5h16");
const std::string_view kIconRepl = BOT_WEB_ICON(
    "M3.5 5a1 1 0 0 1 1-1h15a1 1 0 0 1 1 1v10a1 1 0 0 1-1 1h-15a1 1 0 0 1-1-1zM12 16v3.5M8 20h8");
const std::string_view kIconDatabases = BOT_WEB_ICON(
    "M4.5 6c0-1.66 3.36-3 7.5-3s7.5 1.34 7.5 3-3.36 3-7.5 3-7.5-1.34-7.5-3zM4.5 6v12c0 1.66 3.36 "
    "3 7.5 3s7.5-1.34 7.5-3V6M4.5 12c0 1.66 3.36 3 7.5 3s7.5-1.34 7.5-3");
const std::string_view kIconDebugger = BOT_WEB_ICON(
    "M7 7h10v10H7zM10 10h4v4h-4zM9.5 4v3M14.5 4v3M9.5 17v3M14.5 17v3M4 9.5h3M4 14.5h3M17 "
    "9.5h3M17 14.5h3");
const std::string_view kIconToggle =
    "<svg xmlns=\"http://www.w3.org/2000/svg\" fill=\"none\" viewBox=\"0 0 24 24\" "
    "stroke-width=\"2\" stroke=\"currentColor\" class=\"my-1.5 inline-block size-4\"><path "
    "stroke-linecap=\"round\" stroke-linejoin=\"round\" d=\"M4 6a2 2 0 0 1 2-2h12a2 2 0 0 1 2 "
    "2v12a2 2 0 0 1-2 2H6a2 2 0 0 1-2-2zM9 4v16M14 10l2 2-2 2\"/></svg>";

#undef BOT_WEB_ICON

}  // namespace bot::web

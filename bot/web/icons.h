#pragma once
// The sidebar's outline icons as constant inline SVG: a 24 x 24 view box,
// no fill, the current text colour at stroke width 1.5 and the classes
// "size-6"; the collapse toggle draws at stroke width 2 with "my-1.5
// inline-block size-4". Constants only, so they may go out as raw markup.
//
//   weft::app::UIPtr icon = weft::app::Raw(bot::web::kIconDashboard);
#include <string_view>

namespace bot::web {

// A presentation board with a small bar chart.
extern const std::string_view kIconDashboard;
// A speech bubble with two text lines.
extern const std::string_view kIconAgent;
// Three horizontal lines, the middle one half as long.
extern const std::string_view kIconLogs;
// A computer monitor on a stand.
extern const std::string_view kIconRepl;
// A stacked database cylinder.
extern const std::string_view kIconDatabases;
// A processor chip with pins.
extern const std::string_view kIconDebugger;
// A rounded square with a divider near the left and a chevron to the right.
extern const std::string_view kIconToggle;

}  // namespace bot::web

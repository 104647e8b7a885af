#pragma once
// The lists the extension's tab service sends back as server payloads: a
// payload named "tabs" or "windows" whose data is the list as JSON text (a
// structured value is written as JSON first). Reading one is bounded: past
// any limit below, or when the text does not read, the payload gives none.
//
//   ChromeExtList kind = ChromeExtPayloadKind(payload);       // kTabs
//   std::optional<std::string> text = ChromeExtPayloadText(payload);
//   std::optional<std::vector<TabInfo>> tabs = ParseChromeExtTabs(*text);
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "pkg/chrome_ext/states/chrome_service_states.h"

namespace morvex::rpc {
struct MsgSrvPayload;
}  // namespace morvex::rpc

namespace bot {

using pkg::chrome_ext::states::TabInfo;
using pkg::chrome_ext::states::WindowInfo;

// A payload's list text may take this many bytes, nest this deep and hold
// this many tabs or windows; past any of them it is dropped.
inline constexpr size_t kChromeExtMaxPayloadBytes = 8u << 20;
inline constexpr int kChromeExtMaxPayloadDepth = 16;
inline constexpr size_t kChromeExtMaxListItems = 10000;

// The kind of list a payload carries, by its name: "tabs" or "windows".
enum class ChromeExtList { kNone, kTabs, kWindows };
ChromeExtList ChromeExtPayloadKind(const morvex::rpc::MsgSrvPayload& payload);

// A payload's list as JSON text: its data when that is a text, else the
// data written as JSON; none past the limits above.
std::optional<std::string> ChromeExtPayloadText(const morvex::rpc::MsgSrvPayload& payload);
// The lists in a payload text; none when it does not read as that kind
// within the limits.
std::optional<std::vector<TabInfo>> ParseChromeExtTabs(std::string_view text);
std::optional<std::vector<WindowInfo>> ParseChromeExtWindows(std::string_view text);

}  // namespace bot

#include "bot/chrome_ext_payload.h"

#include <type_traits>

#include "base/json/codec.h"
#include "base/json/scan.h"
#include "morvex/pkg/rpc/protocol.h"

namespace bot {
namespace chrome_ext_payload_detail {

template <typename T>
std::optional<std::vector<T>> ParseList(std::string_view text) {
  if (text.size() > kChromeExtMaxPayloadBytes ||
      base::JsonNestingDepth(text) > kChromeExtMaxPayloadDepth) {
    return std::nullopt;
  }
  std::vector<T> list;
  if (!base::DecodeJson(text, &list).ok() || list.size() > kChromeExtMaxListItems) {
    return std::nullopt;
  }
  if constexpr (std::is_same_v<T, WindowInfo>) {
    size_t tabs = 0;
    for (const WindowInfo& window : list) tabs += window.Tabs ? window.Tabs->size() : 0;
    if (tabs > kChromeExtMaxListItems) return std::nullopt;
  }
  return list;
}

}  // namespace chrome_ext_payload_detail

ChromeExtList ChromeExtPayloadKind(const morvex::rpc::MsgSrvPayload& payload) {
  if (payload.Name == "tabs") return ChromeExtList::kTabs;
  if (payload.Name == "windows") return ChromeExtList::kWindows;
  return ChromeExtList::kNone;
}

std::optional<std::string> ChromeExtPayloadText(const morvex::rpc::MsgSrvPayload& payload) {
  const base::Any& data = payload.Data;
  std::optional<std::string> text;
  if (const std::string* plain = data.Get<std::string>()) {
    text = *plain;
  } else if (const base::RawJson* raw = data.Get<base::RawJson>()) {
    text = raw->text;
  } else if (const auto* tabs = data.Get<std::vector<TabInfo>>()) {
    base::Result<std::string> json = base::EncodeJson(*tabs);
    if (json.ok()) text = *json;
  } else if (const auto* windows = data.Get<std::vector<WindowInfo>>()) {
    base::Result<std::string> json = base::EncodeJson(*windows);
    if (json.ok()) text = *json;
  }
  if (text && text->size() > kChromeExtMaxPayloadBytes) return std::nullopt;
  return text;
}

std::optional<std::vector<TabInfo>> ParseChromeExtTabs(std::string_view text) {
  return chrome_ext_payload_detail::ParseList<TabInfo>(text);
}

std::optional<std::vector<WindowInfo>> ParseChromeExtWindows(std::string_view text) {
  return chrome_ext_payload_detail::ParseList<WindowInfo>(text);
}

}  // namespace bot

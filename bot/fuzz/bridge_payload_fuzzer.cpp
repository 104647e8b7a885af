// libFuzzer target: what the extension bridge reads of a server payload.
// The first byte chooses the input's form: the rest is a "tabs" list text,
// a "windows" list text, or an object stream of payload records as the mRPC
// client decodes them (each then read as the bridge takes it: its kind by
// name, its text, its list). A list that reads stays within the limits.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "base/objstream/msgpack.h"
#include "base/objstream/objstream.h"
#include "bot/chrome_ext_payload.h"
#include "morvex/pkg/rpc/protocol.h"

namespace {

void CheckTabs(std::string_view text) {
  if (auto tabs = bot::ParseChromeExtTabs(text)) {
    if (tabs->size() > bot::kChromeExtMaxListItems) __builtin_trap();
  }
}

void CheckWindows(std::string_view text) {
  if (auto windows = bot::ParseChromeExtWindows(text)) {
    if (windows->size() > bot::kChromeExtMaxListItems) __builtin_trap();
    size_t tabs = 0;
    for (const bot::WindowInfo& window : *windows) tabs += window.Tabs ? window.Tabs->size() : 0;
    if (tabs > bot::kChromeExtMaxListItems) __builtin_trap();
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  static const bool registered = [] {
    morvex::rpc::RegisterTypes();
    return true;
  }();
  (void)registered;
  std::string_view rest(reinterpret_cast<const char*>(data) + 1, size - 1);
  switch (data[0] % 3) {
    case 0:
      CheckTabs(rest);
      break;
    case 1:
      CheckWindows(rest);
      break;
    default: {
      base::SpanSource source(rest);
      base::ObjDecoder decoder(source);
      for (int i = 0; i < 16; ++i) {
        morvex::rpc::MsgSrvPayload payload;
        if (!decoder.Decode(payload).ok()) break;
        std::optional<std::string> text = bot::ChromeExtPayloadText(payload);
        if (!text) continue;
        if (text->size() > bot::kChromeExtMaxPayloadBytes) __builtin_trap();
        switch (bot::ChromeExtPayloadKind(payload)) {
          case bot::ChromeExtList::kTabs:
            CheckTabs(*text);
            break;
          case bot::ChromeExtList::kWindows:
            CheckWindows(*text);
            break;
          case bot::ChromeExtList::kNone:
            break;
        }
      }
    }
  }
  return 0;
}

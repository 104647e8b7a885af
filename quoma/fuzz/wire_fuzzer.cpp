// Client input as a live page receives it: the first byte picks the target,
// the rest is its input.
//   0: a text message, decoded as a DOM event
//   1: binary messages (each preceded by a length byte) fed to a stream
//      multiplexer, with streams closed and written in between
//   2: two texts (split at the first NUL) diffed and rebuilt
//   3: a page whose structure hash is computed
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string>
#include <string_view>

#include "base/text/utf8.h"
#include "quoma/text_diff.h"
#include "quoma/wire.h"
#include "quoma/ws_mux.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  std::string_view input(reinterpret_cast<const char*>(data) + 1, size - 1);
  switch (data[0] % 4) {
    case 0: {
      (void)quoma::DecodeDomEvent(input);
      break;
    }
    case 1: {
      auto mux = std::make_shared<quoma::WsMux>(
          base::Background(),
          [](const base::Context&, std::string) -> base::Result<void> { return {}; });
      while (!input.empty()) {
        size_t length = static_cast<uint8_t>(input[0]);
        input.remove_prefix(1);
        std::string_view frame = input.substr(0, length);
        input.remove_prefix(frame.size());
        mux->Feed(frame);
        if (!frame.empty() && (frame[0] & 0x80)) mux->Open(static_cast<uint8_t>(frame[0]))->Close();
        if (!frame.empty() && (frame[0] & 0x40))
          (void)mux->Open(static_cast<uint8_t>(frame[0]))->Write(frame);
      }
      mux->Close();
      break;
    }
    case 2: {
      size_t split = input.find('\0');
      std::string_view a = input.substr(0, split);
      std::string_view b =
          split == std::string_view::npos ? std::string_view() : input.substr(split + 1);
      std::vector<quoma::TextDiffOp> ops = quoma::DiffTexts(a, b);
      base::Result<std::string> rebuilt = quoma::ApplyTextDiff(a, ops);
      // Exact for valid UTF-8; invalid bytes are read as U+FFFD.
      if (base::ValidUtf8(a) && base::ValidUtf8(b) && (!rebuilt.ok() || *rebuilt != b))
        std::abort();
      break;
    }
    default:
      (void)quoma::DomHashHtml(input);
  }
  return 0;
}

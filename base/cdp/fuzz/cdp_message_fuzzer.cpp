// Decodes any bytes as a DevTools frame. A frame that decodes has raw
// members that decode again when put back into a frame, and a call frame
// written from its parts decodes to the same parts.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

#include "base/cdp/message.h"

namespace {

void Check(bool ok, const char* what) {
  if (!ok) {
    std::fprintf(stderr, "%s\n", what);
    std::abort();
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  base::Result<base::cdp::Message> message = base::cdp::DecodeMessage(text);
  if (!message.ok()) return 0;
  if (!message->result.empty()) {
    Check(base::cdp::DecodeMessage("{\"result\":" + message->result + "}").ok(),
          "raw result does not read back");
  }
  if (!message->params.empty()) {
    base::Result<base::cdp::Message> again =
        base::cdp::DecodeMessage("{\"params\":" + message->params + "}");
    Check(again.ok() && again->params == message->params, "raw params do not read back");
  }
  if (!message->params.empty() && message->params[0] == '{') {
    std::string call = base::cdp::EncodeCall(message->id.value_or(1), message->method,
                                             message->params, message->session_id);
    base::Result<base::cdp::Message> back = base::cdp::DecodeMessage(call);
    Check(back.ok(), "an encoded call does not decode");
    Check(back->method == message->method && back->session_id == message->session_id &&
              back->params == message->params,
          "an encoded call decodes to other parts");
  }
  return 0;
}

#pragma once
// The frames of the Chrome DevTools Protocol: a call goes out as
// {"id":N,"method":"...","params":{...}[,"sessionId":"..."]}; an answer comes
// back with the same id and a "result" or an "error", and an event with a
// "method" and its "params".
//
//   std::string frame = base::cdp::EncodeCall(7, "Runtime.evaluate", R"({"expression":"1+1"})");
//   base::cdp::Message in = TRY(base::cdp::DecodeMessage(text));
//   if (in.id) ... else if (!in.method.empty()) ...
//
// Decoding checks the whole frame's JSON syntax and keeps "result",
// "params" and "error.data" as their raw JSON text, so large answers
// (screenshots, documents) are not built into a tree here.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "base/errors/error.h"
#include "base/errors/result.h"

namespace base::cdp {

// A frame that is not a protocol message.
inline const Error& ErrBadMessage = Error::Sentinel("cdp: bad message");

// Nesting deeper than this is refused; it bounds the decoder's recursion.
inline constexpr int kMaxMessageDepth = 512;

struct Message {
  std::optional<int64_t> id;  // set on answers
  std::string method;         // set on events
  std::string session_id;
  std::string result;  // raw JSON of an answer's "result"
  std::string params;  // raw JSON of an event's "params"
  bool has_error = false;
  int64_t error_code = 0;
  std::string error_message;
  std::string error_data;  // raw JSON, "" when absent
};

// One frame. Unknown members are skipped. Errors match ErrBadMessage.
Result<Message> DecodeMessage(std::string_view text);

// A call frame; `params` must be a JSON object's text ("" means {}).
std::string EncodeCall(int64_t id, std::string_view method, std::string_view params,
                       std::string_view session_id = "");

}  // namespace base::cdp

#pragma once
// The server's answer encodings (encode.cpp); package-private.
#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "base/any/any.h"
#include "base/errors/result.h"
#include "morvex/pkg/graph/histgraph/history_graph.h"
#include "morvex/pkg/machine/mutation.h"

namespace morvex::graph::server {

// Bytes one decoded WebSocket message may take.
inline constexpr size_t kMaxWsMessageBytesForDecode = 32768;

// {"error": text}, with the JSON form's trailing newline.
std::string EncodeError(std::string_view text, bool msgpack);
// JSON keys "id", "state_names", ...; MessagePack "ID", "StateNames", ...
std::string EncodeSerialized(const machine::Serialized& state, bool msgpack);
// Query results: rows of plain values.
base::Result<std::string> EncodeValue(const base::Any& value, bool msgpack);
std::string EncodeHistory(const histgraph::HistoryResp& resp, bool msgpack);
// A JSON object or MessagePack map whose values are all strings.
base::Result<std::map<std::string, std::string>> DecodeStringMap(std::string_view bytes,
                                                                 bool msgpack);
// The text of a message that is one MessagePack string.
std::optional<std::string> DecodeMsgpackString(std::string_view bytes);

}  // namespace morvex::graph::server

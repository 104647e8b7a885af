#pragma once
// A client of an OpenAI-compatible chat-completions endpoint, plain and
// streamed, over the shaper transport (libcurl).
//
//   vantic::shaper::openai::Client client({.base_url = "https://api.openai.com/v1", .api_key =
//   key}); ChatResponse response = TRY(client.CreateChatCompletion(ctx, request));
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "base/context/context.h"
#include "base/errors/result.h"
#include "vantic/shaper/openai/types.h"
#include "vantic/shaper/transport/transport.h"

namespace vantic::shaper::openai {

struct ClientConfig {
  std::string base_url = "https://api.openai.com/v1";        // ".../chat/completions" is added
  std::string api_key;                                       // sent as a bearer token; never logged
  std::vector<std::pair<std::string, std::string>> headers;  // extra headers
  TransportOptions transport;
};

class Client {
 public:
  explicit Client(ClientConfig config) : config_(std::move(config)) {}

  base::Result<ChatResponse> CreateChatCompletion(const base::Context& ctx,
                                                  const ChatRequest& request) const;
  // Calls `on_chunk` for each chunk of a streamed completion until the
  // stream ends ("[DONE]"), `on_chunk` answers false, or a chunk does not
  // decode (an error).
  base::Result<void> CreateChatCompletionStream(
      const base::Context& ctx, const ChatRequest& request,
      const std::function<bool(const StreamChunk& chunk)>& on_chunk) const;

  const ClientConfig& Config() const { return config_; }

 private:
  PostRequest Post(const ChatRequest& request) const;
  ClientConfig config_;
};

// The request as JSON on the wire.
base::Result<std::string> EncodeRequest(const ChatRequest& request);

}  // namespace vantic::shaper::openai

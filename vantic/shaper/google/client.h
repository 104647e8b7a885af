#pragma once
// A client of the Gemini GenerateContent API, plain and streamed (server-sent
// events), over the shaper transport. The key travels in the
// "x-goog-api-key" header, never in the URL.
#include <functional>
#include <string>
#include <vector>

#include "base/context/context.h"
#include "base/errors/result.h"
#include "vantic/shaper/google/types.h"
#include "vantic/shaper/transport/transport.h"

namespace vantic::shaper::google {

struct ClientConfig {
  std::string base_url = "https://generativelanguage.googleapis.com/v1beta";
  std::string api_key;
  TransportOptions transport;
};

// One call: the model, the contents, and the configuration we send.
struct GenerateCall {
  std::string model;
  std::vector<Content> contents;
  std::vector<SafetySetting> safety_settings;
  std::vector<FunctionDeclaration> functions;  // sent as one tool
};

class Client {
 public:
  explicit Client(ClientConfig config) : config_(std::move(config)) {}

  base::Result<GoogleResponse> GenerateContent(const base::Context& ctx,
                                               const GenerateCall& call) const;
  // Calls `on_piece` with each streamed response until the stream ends or
  // `on_piece` answers false; a piece that does not decode is an error.
  base::Result<void> GenerateContentStream(
      const base::Context& ctx, const GenerateCall& call,
      const std::function<bool(const GoogleResponse& piece)>& on_piece) const;

 private:
  PostRequest Post(const GenerateCall& call, std::string_view method) const;
  ClientConfig config_;
};

// The call's body as JSON on the wire.
base::Result<std::string> EncodeCall(const GenerateCall& call);

}  // namespace vantic::shaper::google

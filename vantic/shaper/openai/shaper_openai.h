#pragma once
// Structured chat over an OpenAI-compatible endpoint: the Shaper contract
// for chat-completions requests in every mode, and the typed entry points.
//
//   auto shaper = vantic::shaper::openai::FromOpenAI(Client(config), {WithMode("json_mode")});
//   Answer answer;
//   CompletionResult got = shaper.CreateChatCompletion(ctx, request, &answer);
//   if (got.error) ...;  got.response.usage.prompt_tokens  // summed over all attempts
#include <optional>
#include <string>
#include <vector>

#include "vantic/shaper/core/provider_shaper.h"
#include "vantic/shaper/core/shaper.h"
#include "vantic/shaper/core/stream.h"
#include "vantic/shaper/core/union.h"
#include "vantic/shaper/openai/client.h"
#include "vantic/shaper/openai/types.h"

namespace vantic::shaper::openai {

inline constexpr std::string_view kProvider = "OpenAI";

using CompletionResult = ChatResult<ChatResponse>;

class ShaperOpenAI : public ProviderShaper<ChatRequest, ChatResponse> {
 public:
  ShaperOpenAI(Client client, const std::vector<Options>& options);

  const Client& Wrapped() const { return client_; }

  ChatResponse AddUsageSumToResponse(ChatResponse response, const UsageSum& sum) const override;
  UsageSum CountUsageFromResponse(const std::optional<ChatResponse>& response,
                                  UsageSum sum) const override;
  std::optional<ChatResponse> EmptyResponseWithResponseUsage(
      const std::optional<ChatResponse>& response) const override;
  ChatResponse EmptyResponseWithUsageSum(const UsageSum& sum) const override;
  Attempt<ChatResponse> InternalChat(const base::Context& ctx, const ChatRequest& request,
                                     const Schema& schema) const override;
  base::Result<TextPipe> InternalChatStream(const base::Context& ctx, const ChatRequest& request,
                                            const Schema& schema) const override;

  // Asks for union records; see ChatHandlerUnion. RequireToolCall sets
  // tool_choice "required".
  template <typename... Variants>
  UnionHandlerResult<ChatResponse, Variants...> CreateChatCompletionUnion(
      const base::Context& ctx, ChatRequest request, const UnionOptions& options) const {
    if (options.RequireToolCall) request.tool_choice = "required";
    return ProviderShaper::CreateChatCompletionUnion<Variants...>(ctx, std::move(request), options);
  }

 private:
  Client client_;
};

ShaperOpenAI FromOpenAI(Client client, const std::vector<Options>& options = {});

// Asks for a stream of `T` records (request.stream must be set); the stream
// yields each record once complete and closes at the end of the reply.
template <typename T>
base::Result<ItemStream<T>> CreateChatCompletionStream(std::shared_ptr<const ShaperOpenAI> shaper,
                                                       const base::Context& ctx,
                                                       const ChatRequest& request) {
  return ChatStreamHandler<T, ChatRequest, ChatResponse>(std::move(shaper), ctx, request);
}

// The request changes one attempt makes for `mode` (exposed for tests).
base::Result<ChatRequest> PrepareRequest(std::string_view mode, ChatRequest request,
                                         const Schema& schema);

}  // namespace vantic::shaper::openai

#pragma once
// Structured chat over Gemini: the Shaper contract for GenerateContent in
// every mode, and the typed entry points.
//
//   auto shaper = std::make_shared<ShaperGoogle>(FromGoogle(Client(config)));
//   Answer answer;
//   GoogleResult got = shaper->CreateChatCompletion(ctx, request, &answer);
//
// Unlike the OpenAI-compatible request, a GoogleRequest has no message
// list, so a re-ask appends the model's reply and the correction as two
// more contents (a "model" and a "user" one).
#include <optional>
#include <string>
#include <vector>

#include "vantic/shaper/core/provider_shaper.h"
#include "vantic/shaper/core/shaper.h"
#include "vantic/shaper/core/stream.h"
#include "vantic/shaper/core/union.h"
#include "vantic/shaper/google/client.h"
#include "vantic/shaper/google/types.h"

namespace vantic::shaper::google {

inline constexpr std::string_view kProvider = "Google";

using GoogleResult = ChatResult<GoogleResponse>;

class ShaperGoogle : public ProviderShaper<GoogleRequest, GoogleResponse> {
 public:
  ShaperGoogle(Client client, const std::vector<Options>& options);

  GoogleResponse AddUsageSumToResponse(GoogleResponse response, const UsageSum& sum) const override;
  std::optional<GoogleRequest> AppendErrorToRequest(const GoogleRequest& request,
                                                    std::string_view reply,
                                                    std::string_view correction) const override;
  UsageSum CountUsageFromResponse(const std::optional<GoogleResponse>& response,
                                  UsageSum sum) const override;
  std::optional<GoogleResponse> EmptyResponseWithResponseUsage(
      const std::optional<GoogleResponse>& response) const override;
  GoogleResponse EmptyResponseWithUsageSum(const UsageSum& sum) const override;
  Attempt<GoogleResponse> InternalChat(const base::Context& ctx, const GoogleRequest& request,
                                       const Schema& schema) const override;
  base::Result<TextPipe> InternalChatStream(const base::Context& ctx, const GoogleRequest& request,
                                            const Schema& schema) const override;

  // The call one attempt makes for `mode` (exposed for tests).
  base::Result<GenerateCall> PrepareCall(const GoogleRequest& request, const Schema& schema) const;

 private:
  Client client_;
};

ShaperGoogle FromGoogle(Client client, const std::vector<Options>& options = {});

// Asks for a stream of `T` records; the stream yields each once complete.
template <typename T>
base::Result<ItemStream<T>> CreateChatCompletionStream(std::shared_ptr<const ShaperGoogle> shaper,
                                                       const base::Context& ctx,
                                                       const GoogleRequest& request) {
  return ChatStreamHandler<T, GoogleRequest, GoogleResponse>(std::move(shaper), ctx, request);
}

}  // namespace vantic::shaper::google

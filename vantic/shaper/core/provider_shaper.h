#pragma once
// `ProviderShaper`: what the shapers over a provider's API share: the
// options in force, the Shaper accessors that read them, and the typed entry
// points. A provider's shaper adds the calls themselves.
//
//   class ShaperGoogle : public ProviderShaper<GoogleRequest, GoogleResponse> { ... };
//   ChatResult<GoogleResponse> got = shaper.CreateChatCompletion(ctx, request, &answer);
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "vantic/shaper/core/shaper.h"
#include "vantic/shaper/core/union.h"

namespace vantic::shaper {

// A completion's response, with the usage summed over all attempts; on
// failure only the usage of the failed call, if any.
template <typename Response>
struct ChatResult {
  Response response;
  base::Error error;
};

template <typename Request, typename Response>
class ProviderShaper : public Shaper<Request, Response> {
 public:
  const Logger& Log() const override { return options_.logger; }
  int MaxRetries() const override { return options_.max_retries; }
  std::string Mode() const override { return options_.mode; }
  std::string Provider() const override { return std::string(provider_); }
  bool Validate() const override { return options_.validate; }
  std::optional<FieldDocs> Docs() const override { return options_.field_docs; }

  // Asks for a `T` record, filled in place; see ChatHandler.
  template <typename T>
  ChatResult<Response> CreateChatCompletion(const base::Context& ctx, Request request,
                                            T* result) const {
    HandlerResult<Response> got = ChatHandler(*this, ctx, std::move(request), result);
    return {got.response.value_or(Response()), got.error};
  }

  // Asks for union records; see ChatHandlerUnion.
  template <typename... Variants>
  UnionHandlerResult<Response, Variants...> CreateChatCompletionUnion(
      const base::Context& ctx, Request request, const UnionOptions& options) const {
    auto got =
        ChatHandlerUnion<Request, Response, Variants...>(*this, ctx, std::move(request), options);
    if (got.error) got.values.clear();
    if (!got.response) got.response = Response();
    return got;
  }

 protected:
  // `provider` names the provider in messages (a constant).
  ProviderShaper(std::string_view provider, const std::vector<Options>& options)
      : provider_(provider), options_(ResolveOptions(options)) {}

  std::string_view provider_;
  ResolvedOptions options_;
};

}  // namespace vantic::shaper

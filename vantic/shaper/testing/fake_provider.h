#pragma once
// The provider tests' names for base/testing's scripted HTTP server
// (fake_server.h), which stands in for an LLM provider's API, and the
// answer of an OpenAI-compatible provider.
//
//   auto fake = MUST(vantic::shaper::testing::FakeProvider::Start());
//   fake->Push(FakeReply::Json(OpenAICompletion(R"({"text":"hi"})")));
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>

#include "base/testing/fake_server.h"

namespace vantic::shaper::testing {

using FakeProvider = base::FakeServer;
using base::FakeChunk;
using base::FakeReply;
using base::RecordedRequest;

// An OpenAI-compatible chat completion whose message holds `content`.
inline std::string OpenAICompletion(std::string_view content, int prompt_tokens = 1,
                                    int completion_tokens = 1) {
  using nlohmann::json;
  return json{{"id", "c1"},
              {"object", "chat.completion"},
              {"created", 1},
              {"model", "m"},
              {"choices", json::array({{{"index", 0},
                                        {"message", {{"role", "assistant"}, {"content", content}}},
                                        {"finish_reason", "stop"}}})},
              {"usage",
               {{"prompt_tokens", prompt_tokens},
                {"completion_tokens", completion_tokens},
                {"total_tokens", prompt_tokens + completion_tokens}}}}
      .dump();
}

}  // namespace vantic::shaper::testing

#pragma once
// `Prompt<P, R>`: a typed LLM call of an agent. P is the parameter record
// sent as JSON, R the result record the provider's answer is decoded into.
// Everything else is the engine's (prompt_engine.h), which works on JSON
// texts; this shell only encodes P and asks the provider's structured
// client for an R.
//
//   Prompt<Params, Answer> p(agent, "Orienting", "You pick moves.", "", "");
//   base::Result<PromptAnswer<Answer>> got = p.Exec(e, Params{...});
//   if (base::Is(got.error(), shared::ErrAI)) ...
#include <memory>
#include <string>
#include <vector>

#include "base/errors/result.h"
#include "base/json/codec.h"
#include "vantic/prompt/prompt_engine.h"
#include "vantic/prompt/prompt_texts.h"
#include "vantic/shaper/google/contents.h"
#include "vantic/shaper/google/shaper_google.h"
#include "vantic/shaper/openai/messages.h"
#include "vantic/shaper/openai/shaper_openai.h"
#include "vantic/shared/services.h"

namespace vantic::prompt {

// `compact` (one JSON value) indented with one tab per level.
std::string IndentJsonWithTabs(const std::string& compact);
// The cached prompt tokens of an OpenAI-compatible usage's details; 0 when
// absent or unreadable.
int CachedPromptTokens(const std::string& details_json);

template <typename R>
struct PromptAnswer {
  R Result;
  shared::PromptUsage Usage;
};

template <typename P, typename R>
class Prompt : public PromptEngine {
 public:
  using PromptEngine::PromptEngine;

  base::Result<PromptAnswer<R>> Exec(morvex::machine::Event* event, const P& params,
                                     const std::vector<std::shared_ptr<P>>& cache = {},
                                     const PromptOpts& opts = {}) {
    base::Result<std::string> request = base::EncodeJson(params);
    if (!request.ok()) return base::Errorf("failed to marshal params: %w", request.error());
    std::vector<std::string> cache_json;
    for (const std::shared_ptr<P>& earlier : cache) {
      if (!earlier) continue;
      base::Result<std::string> text = base::EncodeJson(*earlier);
      if (!text.ok()) return base::Errorf("failed to marshal params: %w", text.error());
      cache_json.push_back(std::move(*text));
    }
    R last;
    ProviderCall call = [&last](const base::Context& ctx, const AIClient& ai,
                                const shaper::Conversation& conversation,
                                const std::string& reasoning) {
      return CallProvider(ctx, ai, conversation, reasoning, &last);
    };
    base::Result<ExecOutcome> outcome = ExecJson(event, *request, cache_json, opts, call);
    if (!outcome.ok()) return outcome.error();
    return PromptAnswer<R>{std::move(last), std::move(outcome->usage)};
  }

  // Runs Exec n times in a row; the first error ends it with no lists.
  base::Result<std::vector<PromptAnswer<R>>> ExecMulti(
      morvex::machine::Event* event, int n, const P& params,
      const std::vector<std::shared_ptr<P>>& cache = {}, const PromptOpts& opts = {}) {
    if (n < 0) return base::Errorf("ExecMulti: negative call count %d", n);
    std::vector<PromptAnswer<R>> out;
    for (int i = 0; i < n; ++i) out.push_back(TRY(Exec(event, params, cache, opts)));
    return out;
  }

 private:
  static ProviderReply CallProvider(const base::Context& ctx, const AIClient& ai,
                                    const shaper::Conversation& conversation,
                                    const std::string& reasoning, R* last) {
    ProviderReply reply;
    const shared::ConfigAICommon* cfg = ai.Cfg();
    if (cfg == nullptr || (!(ai.OpenAI && ai.OpenAI->C) && !(ai.Gemini && ai.Gemini->C))) {
      reply.error = base::Errorf("%w: no provider found", shared::ErrAI);
      return reply;
    }
    reply.usage.Model = cfg->Model;
    reply.usage.API = cfg->API;
    reply.usage.URL = cfg->URL;
    reply.usage.Provider = ai.Provider();
    R result{};
    if (ai.OpenAI) {
      shaper::openai::ChatRequest request;
      request.model = cfg->Model;
      request.messages = shaper::openai::ToOpenAIMessages(conversation.GetMessages());
      request.reasoning_effort = reasoning;
      shaper::openai::CompletionResult got =
          ai.OpenAI->C->CreateChatCompletion(ctx, std::move(request), &result);
      if (got.error) {
        reply.error = got.error;
        return reply;
      }
      reply.usage.PromptTokens = shaper::SaturatedTokens<int>(got.response.usage.prompt_tokens);
      reply.usage.PromptTokensCached =
          CachedPromptTokens(got.response.usage.prompt_tokens_details.text);
      reply.usage.CompletionTokens =
          shaper::SaturatedTokens<int>(got.response.usage.completion_tokens);
    } else {
      shaper::google::GoogleRequest request;
      request.Model = cfg->Model;
      request.Contents = shaper::google::ToGoogleContents(conversation.GetMessages());
      shaper::google::GoogleResult got =
          ai.Gemini->C->CreateChatCompletion(ctx, std::move(request), &result);
      if (got.error) {
        reply.error = got.error;
        return reply;
      }
      // A Gemini call reports only the model.
      reply.usage = shared::PromptUsage();
      reply.usage.Model = cfg->Model;
    }
    // A reply over the record's own limits is refused whatever the client's
    // options: nothing of it is kept, written to a file or stored.
    if (base::Result<void> valid = shaper::ValidateRecord(result); !valid.ok()) {
      reply.error = valid.error();
      return reply;
    }
    base::Result<std::string> text = base::EncodeJson(result);
    if (!text.ok()) {
      reply.error = base::Errorf("failed to marshal result: %w", text.error());
      return reply;
    }
    reply.result_json = IndentJsonWithTabs(*text);
    *last = std::move(result);
    return reply;
  }
};

// A prompt bound to `state`, its texts trimmed of newlines at both ends and
// dedented (Sp); an empty conditions text gives the default one. The texts
// are never formatted: a `%` stays as it is.
template <typename P, typename R>
std::shared_ptr<Prompt<P, R>> NewPrompt(AgentBaseAPI* agent, std::string_view state,
                                        std::string_view conditions, std::string_view steps,
                                        std::string_view result) {
  return std::make_shared<Prompt<P, R>>(agent, std::string(state), shared::Sp(conditions),
                                        shared::Sp(steps), shared::Sp(result));
}

// The prompt of one entry of prompt_texts.h, with its history length.
template <typename P, typename R>
std::shared_ptr<Prompt<P, R>> NewPrompt(AgentBaseAPI* agent, const PromptTexts& texts) {
  std::shared_ptr<Prompt<P, R>> prompt =
      NewPrompt<P, R>(agent, texts.State, texts.Conditions, texts.Steps, texts.Result);
  prompt->HistoryMsgLen = texts.HistoryMsgLen;
  return prompt;
}

}  // namespace vantic::prompt

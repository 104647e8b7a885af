#pragma once
// One configured LLM provider of an agent: the structured-output client
// that talks to it and a link to the configuration entry that describes it.
//
//   for (const std::shared_ptr<AIClient>& ai : agent.AIs()) {
//     if (ai->OpenAI) ai->OpenAI->C->CreateChatCompletion(ctx, request, &answer);
//     log.Log("provider", "name", ai->Provider(), "model", ai->Model());
//   }
//
// The entries are shared by link: the run-time fields DisabledUntil and
// Calls that one prompt writes are seen by every other prompt. A link stays
// valid while the agent lives (entries replaced by a configuration update
// are retired, never freed, by the agent).
#include <memory>
#include <mutex>
#include <string>

#include "vantic/shaper/google/shaper_google.h"
#include "vantic/shaper/openai/shaper_openai.h"
#include "vantic/shared/config.h"

namespace vantic {

// Guards the run-time fields Calls and DisabledUntil of every provider
// entry: prompts of every agent and task read and write them, and the agent
// copies them when a configuration update replaces its entry lists. Held
// only for those reads and writes, never while anything else is locked.
std::mutex& ProviderLock();

struct OpenAIClient {
  shared::ConfigAIOpenAI* Cfg = nullptr;  // not owned; see the file comment
  std::shared_ptr<shaper::openai::ShaperOpenAI> C;
};

struct GeminiClient {
  shared::ConfigAIGemini* Cfg = nullptr;  // not owned; see the file comment
  std::shared_ptr<shaper::google::ShaperGoogle> C;
};

// Exactly one of OpenAI and Gemini is set.
struct AIClient {
  std::shared_ptr<OpenAIClient> OpenAI;
  std::shared_ptr<GeminiClient> Gemini;

  // The common entry of the client that is set; none when neither is.
  shared::ConfigAICommon* Cfg() const;
  std::string Model() const;
  // The entry's Name, else its URL, else its API ("openai" or "gemini").
  std::string Provider() const;
};

}  // namespace vantic

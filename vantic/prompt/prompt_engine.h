#pragma once
// The prompt engine: one LLM call kind of an agent, made once and reused.
// It works on JSON texts and keeps what the calls share: the three texts of
// the system prompt, the documents and tools that extend it, the history of
// earlier exchanges and the provider of the last successful call.
//
//   PromptEngine p(agent, "Orienting", "You pick moves.", "", "Answer in JSON.");
//   p.AddDoc(shared::Document("Moves", {"a", "b"}));
//   auto [conversation, system] = p.Conversation();
//
// Typed prompts (`Prompt<P, R>`, prompt.h) are thin shells over this class.
// Calls of one prompt may overlap (a multi state activated again while its
// last call still runs): the documents, tools, history, last model and
// remembered provider are read and changed under the prompt's own lock,
// never held across a request. The public fields are the owner's to set
// between calls. The provider entries a prompt reads and writes are shared
// by every prompt of the agent and are guarded by ProviderLock().
#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "base/context/context.h"
#include "base/errors/error.h"
#include "base/errors/result.h"
#include "morvex/pkg/machine/event.h"
#include "vantic/ai_client.h"
#include "vantic/shared/records.h"

namespace vantic {
class AgentBaseAPI;
}  // namespace vantic

namespace vantic::prompt {

// The conditions text a prompt gets when it is made with an empty one.
inline constexpr std::string_view kDefaultConditions =
    "This is a conversation with a helpful and friendly AI assistant.";
// History entries a conversation keeps at least; older ones are dropped.
inline constexpr size_t kMinHistoryKept = 100;
// The history length a new prompt appends with.
inline constexpr int kDefaultHistoryMsgLen = 10;

struct PromptMsg {
  std::string From;  // "user" or "assistant"
  std::string Content;
};

// Per-call options; only the first record passed to a call counts.
struct PromptOpts {
  std::vector<std::string> RequiredTags;
  std::vector<std::string> NoTags;
  bool SkipState = false;
  std::string Reasoning;  // "high" switches the prompt's Reasoning on
};

// Guards the run-time fields Calls and DisabledUntil of every provider
// entry; they are shared by all prompts and tasks of all agents (and the
// agent copies them under it on a configuration update).
using vantic::ProviderLock;
// Reads and writes of the shared run-time fields, under ProviderLock().
bool ProviderEnabled(const AIClient& ai, std::chrono::system_clock::time_point now);
int ProviderCalls(const AIClient& ai);
void ProviderCountCall(const AIClient& ai);
void ProviderDisable(const AIClient& ai, std::chrono::system_clock::time_point until);

// The provider for the next attempt: `last` while it is enabled, otherwise
// the enabled providers that pass the tag filters of `opts`, by Priority
// (highest first), then Calls (fewest first), then list order. None
// qualifying fails with "AI error: no providers for <state>".
base::Result<std::shared_ptr<AIClient>> PickProvider(
    const std::vector<std::shared_ptr<AIClient>>& list, const std::shared_ptr<AIClient>& last,
    const PromptOpts& opts, const std::string& state, std::chrono::system_clock::time_point now);

// A failure worth repeating on the same provider: a Gemini provider's API
// answer with status 503, or a TLS handshake timeout of any provider.
bool IsTransient(const base::Error& err, bool gemini);

// A name usable as a file name from a state name: no path separators, no
// "..", not empty. Fails with a clear error otherwise.
base::Result<std::string> PromptFileStem(const std::string& state);

// What one request to a provider gave: the result record as JSON indented
// with one tab per level, the usage, or an error.
struct ProviderReply {
  std::string result_json;
  shared::PromptUsage usage;
  base::Error error;
};

// Sends one request: the typed shell decodes the answer into its result
// record. `reasoning` is the effort to send to an OpenAI-compatible
// provider, empty for none.
using ProviderCall = std::function<ProviderReply(const base::Context& ctx, const AIClient& ai,
                                                 const shaper::Conversation& conversation,
                                                 const std::string& reasoning)>;

struct ExecOutcome {
  std::string result_json;
  shared::PromptUsage usage;
};

// The mode of the prompts directory and files: they hold prompts and
// answers, readable by the agent's owner only.
inline constexpr int kPromptDirMode = 0700;
inline constexpr int kPromptFileMode = 0600;
// Longest prompt text put into a log line when prompt logging is on.
inline constexpr size_t kPromptLogCut = 300;

class PromptEngine : public shared::PromptApi {
 public:
  PromptEngine(AgentBaseAPI* agent, std::string state, std::string conditions, std::string steps,
               std::string result);

  std::string Conditions;
  std::string Steps;
  std::string Result;
  std::string State;
  AgentBaseAPI* A = nullptr;  // not owned; outlives the prompt
  int HistoryMsgLen = kDefaultHistoryMsgLen;
  std::vector<std::shared_ptr<PromptMsg>> Msgs;  // oldest first
  std::string Thread;
  std::string Reasoning;
  std::string LastModel;
  std::string MachId;
  std::map<std::string, std::string> FieldDocs;

  void AddDoc(const shared::Document& doc) override;
  void AddTool(std::shared_ptr<shared::ToolApi> tool) override;
  std::pair<std::shared_ptr<shaper::Conversation>, std::string> Conversation() override;
  std::string GenSysPrompt() override;
  // Empties the history and forgets the remembered provider.
  void HistClean() override;

  void SetFieldDocs(std::map<std::string, std::string> docs) { FieldDocs = std::move(docs); }
  // No provider is set aside for one prompt: always an empty list.
  std::vector<std::shared_ptr<AIClient>> QueryProviders(const PromptOpts&) const { return {}; }
  // The calls a caller should run at once on one prompt: always 1.
  int Concurrency() const { return 1; }
  void AddFieldDocs(const std::map<std::string, std::string>& docs);

  // One call: checks the state, marks it with RequestingAI and
  // RequestedAI, chooses providers, retries transient failures, disables
  // failing providers and records every try. `request_json` is the compact
  // parameter record, `cache_json` the earlier ones.
  base::Result<ExecOutcome> ExecJson(morvex::machine::Event* event, const std::string& request_json,
                                     const std::vector<std::string>& cache_json,
                                     const PromptOpts& opts, const ProviderCall& call);

  std::shared_ptr<AIClient> LastClient() const {
    std::lock_guard lock(mu_);
    return last_client_;
  }
  void SetLastClient(std::shared_ptr<AIClient> ai) {
    std::lock_guard lock(mu_);
    last_client_ = std::move(ai);
  }

 private:
  base::Result<ExecOutcome> TryProvider(const base::Context& ctx,
                                        const std::shared_ptr<AIClient>& ai,
                                        const std::string& request_json,
                                        const std::vector<std::string>& cache_json,
                                        const PromptOpts& opts, const ProviderCall& call);
  int64_t SaveDB(const base::Context& ctx, int64_t history_len, const std::string& system,
                 const std::string& request, const std::optional<std::string>& cache);
  void UpdateDB(const base::Context& ctx, int64_t id, const std::string& result,
                const shared::PromptUsage& usage, const std::string& time_taken);

  // Keyed by the tool's machine id and the document's title; walked in key
  // order so that the system text is the same from call to call.
  // Guards tools_, docs_, last_client_, and Msgs and LastModel while a
  // call reads or writes them.
  mutable std::mutex mu_;
  std::map<std::string, std::shared_ptr<shared::ToolApi>> tools_;
  std::map<std::string, shared::Document> docs_;
  std::shared_ptr<AIClient> last_client_;
};

}  // namespace vantic::prompt

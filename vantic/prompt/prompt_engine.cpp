/*
 * Picks the provider for a prompt's next request and builds the conversation that request starts
 * from. PickProvider goes through the small Provider helpers, each taking ProviderLock() for one
 * read or write, since every prompt shares those entries. AddDoc and AddTool fill maps that
 * GenSysPrompt turns into the system text; Conversation puts that text first and the kept history
 * after it. The prompt's own state sits behind mu_, which is not recursive, so code that needs
 * GenSysPrompt calls it before locking.
 */
#include "vantic/prompt/prompt_engine.h"

#include <algorithm>

#include "base/format/format.h"
#include "vantic/shaper/core/conversation.h"
#include "vantic/shaper/transport/transport.h"

namespace vantic::prompt {

// The lock is a plain mutex, so a caller that already holds ProviderLock() must not call this or
// its three siblings.
bool ProviderEnabled(const AIClient& ai, std::chrono::system_clock::time_point now) {
  shared::ConfigAICommon* cfg = ai.Cfg();
  if (cfg == nullptr) return false;
  std::lock_guard<std::mutex> lock(ProviderLock());
  return cfg->IsEnabledAt(now);
}

int ProviderCalls(const AIClient& ai) {
  shared::ConfigAICommon* cfg = ai.Cfg();
  if (cfg == nullptr) return 0;
  std::lock_guard<std::mutex> lock(ProviderLock());
  return cfg->Calls;
}

void ProviderCountCall(const AIClient& ai) {
  shared::ConfigAICommon* cfg = ai.Cfg();
  if (cfg == nullptr) return;
  std::lock_guard<std::mutex> lock(ProviderLock());
  ++cfg->Calls;
}

void ProviderDisable(const AIClient& ai, std::chrono::system_clock::time_point until) {
  shared::ConfigAICommon* cfg = ai.Cfg();
  if (cfg == nullptr) return;
  std::lock_guard<std::mutex> lock(ProviderLock());
  cfg->DisabledUntil = until;
}

namespace {

bool PromptEngineHasTag(const std::vector<std::string>& tags, const std::string& tag) {
  return std::find(tags.begin(), tags.end(), tag) != tags.end();
}

}  // namespace

base::Result<std::shared_ptr<AIClient>> PickProvider(
    const std::vector<std::shared_ptr<AIClient>>& list, const std::shared_ptr<AIClient>& last,
    const PromptOpts& opts, const std::string& state, std::chrono::system_clock::time_point now) {
  if (last && ProviderEnabled(*last, now)) return last;
  struct Candidate {
    std::shared_ptr<AIClient> ai;
    int priority;
    int calls;
  };
  // The call count is copied into each candidate, so the sort compares fixed values even while
  // other prompts count calls. With (priority 5, calls 3), (5, 1) and (9, 8), the third wins;
  // without it the second does.
  std::vector<Candidate> candidates;
  for (const std::shared_ptr<AIClient>& ai : list) {
    if (!ai || !ProviderEnabled(*ai, now)) continue;
    const shared::ConfigAICommon* cfg = ai->Cfg();
    bool ok = true;
    for (const std::string& tag : opts.RequiredTags) ok = ok && PromptEngineHasTag(cfg->Tags, tag);
    for (const std::string& tag : opts.NoTags) ok = ok && !PromptEngineHasTag(cfg->Tags, tag);
    if (!ok) continue;
    candidates.push_back({ai, cfg->Priority, ProviderCalls(*ai)});
  }
  std::stable_sort(candidates.begin(), candidates.end(),
                   [](const Candidate& a, const Candidate& b) {
                     if (a.priority != b.priority) return a.priority > b.priority;
                     return a.calls < b.calls;
                   });
  if (candidates.empty()) return base::Errorf("%w: no providers for %s", shared::ErrAI, state);
  return candidates.front().ai;
}

// Status 503 counts for Gemini alone; from another provider it is an ordinary failure, which
// TryProvider answers by disabling the provider.
bool IsTransient(const base::Error& err, bool gemini) {
  if (!err) return false;
  if (gemini) {
    if (const shaper::ApiError* api = base::As<shaper::ApiError>(err)) {
      if (api->status == 503) return true;
    }
  }
  return err.Message().find("TLS handshake timeout") != std::string::npos;
}

base::Result<std::string> PromptFileStem(const std::string& state) {
  if (state.empty()) return base::Errorf("prompt file name: empty state name");
  // The stem is joined to the prompts directory, so a name such as "a/b" or "..x" could lead out
  // of it or name another file.
  if (state.find('/') != std::string::npos || state.find('\\') != std::string::npos ||
      state.find("..") != std::string::npos || state.find('\0') != std::string::npos) {
    return base::Errorf("prompt file name: state name \"%s\" holds a path separator or \"..\"",
                        state);
  }
  return state;
}

// Only the conditions have a default; empty steps or an empty result leave their section out of
// the system text.
PromptEngine::PromptEngine(AgentBaseAPI* agent, std::string state, std::string conditions,
                           std::string steps, std::string result)
    : Conditions(conditions.empty() ? std::string(kDefaultConditions) : std::move(conditions)),
      Steps(std::move(steps)),
      Result(std::move(result)),
      State(std::move(state)),
      A(agent) {}

void PromptEngine::AddDoc(const shared::Document& doc) {
  std::lock_guard lock(mu_);
  docs_[doc.Title()] = doc;
}

void PromptEngine::AddTool(std::shared_ptr<shared::ToolApi> tool) {
  if (!tool) return;
  // The tool's machine is asked before locking, so no tool code runs under mu_. Tools without a
  // machine share the empty key, where a later one replaces the earlier.
  std::shared_ptr<morvex::machine::Api> mach = tool->Mach();
  std::lock_guard lock(mu_);
  tools_[mach ? mach->Id() : std::string()] = std::move(tool);
}

void PromptEngine::AddFieldDocs(const std::map<std::string, std::string>& docs) {
  for (const auto& [key, value] : docs) FieldDocs[key] = value;
}

void PromptEngine::HistClean() {
  std::lock_guard lock(mu_);
  Msgs.clear();
  last_client_.reset();
}

namespace {

// Title "Moves" with parts "a" and "b" gives "## Moves", a blank line, "a", then "b" indented by
// four spaces. Without parts not even the title is written.
void PromptEngineAddDocBody(std::string& body, const shared::Document& doc) {
  std::vector<std::string> parts = doc.Parts();
  if (parts.empty()) return;
  body += "## ";
  body += doc.Title();
  body += "\n\n";
  for (size_t i = 0; i < parts.size(); ++i) {
    if (i > 0) body += "\n    ";
    body += parts[i];
  }
  body += "\n\n";
}

std::string PromptEngineSlot(std::string_view header, const std::string& text) {
  if (text.empty()) return {};
  std::string out;
  out += header;
  out += "\n\n";
  out += text;
  out += "\n";
  return out;
}

}  // namespace

std::string PromptEngine::GenSysPrompt() {
  std::string body;
  std::vector<std::shared_ptr<shared::ToolApi>> tools;
  {
    // Tools are copied out as shared pointers, which keeps them alive once the lock is released.
    std::lock_guard lock(mu_);
    for (const auto& [id, tool] : tools_) tools.push_back(tool);
    for (const auto& [title, doc] : docs_) PromptEngineAddDocBody(body, doc);
  }
  // A tool builds its document itself: not under the prompt's lock. Tools
  // come first.
  std::string tool_body;
  for (const std::shared_ptr<shared::ToolApi>& tool : tools) {
    PromptEngineAddDocBody(tool_body, tool->Document());
  }
  body = tool_body + body;
  std::string out;
  out += PromptEngineSlot("# IDENTITY and PURPOSE", Conditions) + "\n";
  out += PromptEngineSlot("# INTERNAL ASSISTANT STEPS", Steps) + "\n";
  out += PromptEngineSlot("# OUTPUT INSTRUCTIONS", Result) + "\n";
  if (!body.empty()) out += "# EXTRA INFORMATION AND CONTEXT\n\n" + body;
  out += "\n";
  // Empty slots still add their newline, so the ends are trimmed here; a prompt with no text at
  // all gives an empty string.
  size_t begin = out.find_first_not_of(" \n");
  if (begin == std::string::npos) return {};
  size_t end = out.find_last_not_of(" \n");
  return out.substr(begin, end - begin + 1);
}

std::pair<std::shared_ptr<shaper::Conversation>, std::string> PromptEngine::Conversation() {
  std::string system = GenSysPrompt();
  auto conversation = std::make_shared<shaper::Conversation>();
  if (!system.empty()) conversation->AddSystemMessage(system);
  // A negative length is raised to 0 before the cast, which would otherwise make it huge. Length
  // 10 gives a limit of 100, length 250 gives 250.
  size_t limit = std::max(kMinHistoryKept, static_cast<size_t>(std::max(HistoryMsgLen, 0)));
  std::lock_guard lock(mu_);
  // Drops from the front, the oldest: 104 entries under a limit of 100 lose the first four for
  // good.
  if (Msgs.size() > limit) Msgs.erase(Msgs.begin(), Msgs.end() - static_cast<ptrdiff_t>(limit));
  for (const std::shared_ptr<PromptMsg>& msg : Msgs) {
    if (msg) conversation->AddMessage(msg->From, msg->Content);
  }
  return {conversation, system};
}

}  // namespace vantic::prompt

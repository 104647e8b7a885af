#pragma once
// `AgentLLM`: the framework's LLM layer on top of the base agent. It owns
// the agent's five typed prompts, keeps a generated character and phrase
// variants (restored from the framework database or generated and stored
// there), turns a user's free text into a move (`Orienting`, then
// `OrientingMove`), answers menu references and validates the provider
// configuration. A concrete agent embeds it and binds its own record:
//
//   struct MyAgent : vantic::agent_llm::AgentLLM, vantic::AgentAPI, vantic::agent_llm::ChildAPI {
//     using AgentLLM::AgentLLM;
//     ParamsGenResources LLMResources() override { return {.Phrases = {{"Hi", "Hello %s"}}}; }
//     LARIMO_METHODS(MyAgent, LARIMO_INHERIT(vantic::agent_llm::AgentLLM))
//   };
//   auto agent = std::make_shared<MyAgent>(ctx, names, schema);
//   AgentLLMDeps deps{.PromptGenCharacter = NewPromptGenCharacter(agent.get()), ...};
//   TRY(agent->Init(agent.get(), &cfg, std::move(deps), groups, states));
//   agent->Phrase("Hi", "Ann");  // one of the variants, formatted
//
// Threads: handlers run on the machine's handler thread; each forks its
// slow work (a database read, an LLM call) into a task bound to its state's
// context, which reports back by mutations with the handler's event.
// Character, Resources, MoveOrienting and DocCharacter are replaced whole
// and never changed once stored: any thread may load them.
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "base/any/any.h"
#include "base/format/format.h"
#include "base/sync/shared_cell.h"
#include "vantic/agent.h"
#include "vantic/agent_llm/queries.h"
#include "vantic/agent_llm/records.h"
#include "vantic/prompt/prompt.h"

namespace vantic::agent_llm {

template <typename P, typename R>
using PromptPtr = std::shared_ptr<prompt::Prompt<P, R>>;

// Attempts of the character, phrase and menu-reference tasks.
inline constexpr int kLLMAttempts = 5;
// The lowest certainty of a kept orienting result when none is configured.
inline constexpr float kDefaultOrientingThreshold = 0.8f;
// Ticks of ConfigValidating after a configuration update within which it
// may still be activated again.
inline constexpr uint64_t kConfigValidatingTicks = 10;
// The narrator's line once the character is ready: name, year, profession.
inline constexpr std::string_view kDefaultCharacterReadyMsg =
    "Your host will be %s from %d. Profession: %s.";

// What the concrete agent gives Init.
struct AgentLLMDeps {
  morvex::machine::LogArgsMapperFn LogArgs;
  // Argument prototypes that remote consoles may send; Init appends this
  // package's (one empty AOrientingMove).
  std::vector<base::Any> ArgsREPL;
  PromptPtr<ParamsGenCharacter, ResultGenCharacter> PromptGenCharacter;
  PromptPtr<ParamsGenResources, ResultGenResources> PromptGenResources;
  PromptPtr<ParamsOrienting, ResultOrienting> PromptOrienting;
  float OrientingMoveThreshold = 0;  // 0: kDefaultOrientingThreshold
  std::string CharacterReadyMsg;     // empty: kDefaultCharacterReadyMsg
};

// The three prompts a concrete agent hands to Init, with the program's
// texts (prompt_texts.h).
PromptPtr<ParamsGenCharacter, ResultGenCharacter> NewPromptGenCharacter(AgentBaseAPI* agent);
PromptPtr<ParamsGenResources, ResultGenResources> NewPromptGenResources(AgentBaseAPI* agent);
PromptPtr<ParamsOrienting, ResultOrienting> NewPromptOrienting(AgentBaseAPI* agent);

// Every match of "[...]" (the terminal toolkit's colour and region tags)
// removed from a menu choice; the rest unchanged.
std::string CleanChoice(std::string_view choice);

// A uniform index below n (n > 0) from the process-wide source.
size_t RandomIndex(size_t n);

// The character as YAML: description, profession, year, name.
std::string CharacterYaml(const ResultGenCharacter& character);

class AgentLLM : public AgentBase {
 public:
  using Event = morvex::machine::Event;
  using AgentBase::AgentBase;
  ~AgentLLM() override { DisposeMachines(); }

  // Initialises the base agent (which creates the machine with `impl`
  // bound by name), then builds the layer's own prompts and settings. The
  // three prompts of `deps` must be set.
  template <typename Impl, typename Groups, typename States>
  base::Result<void> Init(Impl* impl, shared::Config* cfg, AgentLLMDeps deps, const Groups& groups,
                          const States& states_record) {
    TRY(CheckDeps(deps));
    std::vector<base::Any> prototypes = deps.ArgsREPL;
    prototypes.emplace_back(AOrientingMove{});
    TRY(RegisterArgTypes());
    TRY(AgentBase::Init(impl, cfg, deps.LogArgs, groups, states_record));
    InitLLM(std::move(deps), std::move(prototypes));
    return base::Ok();
  }

  // ---- character and phrases ----

  // A randomly chosen variant of the phrase, formatted with the values
  // (base/format: any variant text is safe); empty when there is none.
  template <typename... Values>
  std::string Phrase(std::string_view key, const Values&... values) const {
    std::shared_ptr<ResultGenResources> resources = Resources.load();
    if (!resources) return {};
    auto it = resources->Phrases.find(std::string(key));
    if (it == resources->Phrases.end() || it->second.empty()) return {};
    return base::Sprintf(it->second[RandomIndex(it->second.size())], values...);
  }
  // Outputs a variant of the phrase as an assistant message; fails with
  // "phrase not found: <key>" when there is none.
  template <typename... Values>
  base::Result<void> OutputPhrase(std::string_view key, const Values&... values) {
    std::string text = Phrase(key, values...);
    if (text.empty()) return base::Errorf("phrase not found: %s", key);
    OutputText(key, std::move(text));
    return base::Ok();
  }
  // Deletes every stored character and phrase variant; errors add ErrDB
  // with `event`. What is loaded stays loaded.
  void MemoryWipe(const base::Context& ctx, Event* event);
  // Runs `fn` with the query handle over the base database, which stays
  // open while it runs; fails with ErrDB while the database is closed.
  base::Result<void> WithQueries(const std::function<base::Result<void>(Queries&)>& fn);

  float OrientingThreshold() const { return orienting_threshold_; }
  // Prototypes of the arguments remote consoles may send.
  const std::vector<base::Any>& ArgsREPL() const { return args_repl_; }

  base::SharedCell<ResultGenCharacter> Character;
  base::SharedCell<ResultGenResources> Resources;
  // The last orienting result that reached the threshold; the concrete
  // agent takes it (exchange with none) once Orienting has ended.
  base::SharedCell<ResultOrienting> MoveOrienting;
  base::SharedCell<shared::Document> DocCharacter;

  // Set by Init, read-only afterwards.
  PromptPtr<ParamsCheckingMenuRefs, ResultCheckingMenuRefs> PCheckingMenuRefs;
  PromptPtr<ParamsGenResources, ResultGenResources> PGenResources;
  PromptPtr<ParamsGenCharacter, ResultGenCharacter> PGenCharacter;
  PromptPtr<ParamsOrienting, ResultOrienting> POrienting;
  PromptPtr<ParamsConfigTest, ResultConfigTest> PConfigTest;
  std::string CharacterReadyMsg;

  // ---- handlers ----
  bool ConfigValidatingEnter(Event* e);
  void ConfigValidatingState(Event* e);
  void ConfigUpdateState(Event* e);
  void CheckingMenuRefsState(Event* e);
  void OrientingState(Event* e);
  bool OrientingMoveEnter(Event* e);
  void OrientingMoveState(Event* e);
  void RestoreCharacterState(Event* e);
  void GenCharacterState(Event* e);
  void GenCharacterEnd(Event* e);
  bool CharacterReadyEnter(Event* e);
  void CharacterReadyState(Event* e);
  void CharacterReadyEnd(Event* e);
  void RestoreResourcesState(Event* e);
  bool GenResourcesEnter(Event* e);
  void GenResourcesState(Event* e);
  void GenResourcesEnd(Event* e);
  void ResourcesReadyEnd(Event* e);

  LARIMO_METHODS(AgentLLM, LARIMO_METHOD(ConfigValidatingEnter),
                 LARIMO_METHOD(ConfigValidatingState), LARIMO_METHOD(ConfigUpdateState),
                 LARIMO_METHOD(CheckingMenuRefsState), LARIMO_METHOD(OrientingState),
                 LARIMO_METHOD(OrientingMoveEnter), LARIMO_METHOD(OrientingMoveState),
                 LARIMO_METHOD(RestoreCharacterState), LARIMO_METHOD(GenCharacterState),
                 LARIMO_METHOD(GenCharacterEnd), LARIMO_METHOD(CharacterReadyEnter),
                 LARIMO_METHOD(CharacterReadyState), LARIMO_METHOD(CharacterReadyEnd),
                 LARIMO_METHOD(RestoreResourcesState), LARIMO_METHOD(GenResourcesEnter),
                 LARIMO_METHOD(GenResourcesState), LARIMO_METHOD(GenResourcesEnd),
                 LARIMO_METHOD(ResourcesReadyEnd), LARIMO_INHERIT(AgentBase))

 private:
  static base::Result<void> CheckDeps(const AgentLLMDeps& deps);
  void InitLLM(AgentLLMDeps deps, std::vector<base::Any> prototypes);
  void OutputText(std::string_view key, std::string text);
  std::shared_ptr<AgentLLM> Self();
  // Whether the machine would take `state` now, judged from the schema: the
  // requirements of it and of the states its add relations bring in met by
  // active states or by those, and no active state removing any of them. (A check mutation cannot
  // be answered inside a handler: it would only queue behind the running
  // transition.)
  bool WouldAccept(const std::string& state, const morvex::machine::Schema& schema);

  float orienting_threshold_ = kDefaultOrientingThreshold;
  std::vector<base::Any> args_repl_;
  uint64_t last_cfg_update_at_ = 0;  // handler thread only
};

}  // namespace vantic::agent_llm

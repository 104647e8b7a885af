#pragma once
// The framework's shared vocabulary: chat messages, stories and actions,
// context documents, LLM usage, the interfaces of prompts and tools, the
// typed argument records of the framework's states, and the two error
// values that feed the ErrDB and ErrAI states.
//
//   machine::A args = machine::Pass(APrompt{.Prompt = text});  // "vantic__Prompt"
//   Document doc("Page");
//   doc.AddPart("title: x", "links: 3").AddToPrompts(prompt);
//   if (base::Is(err, ErrAI)) { ... }
#include <algorithm>
#include <chrono>
#include <climits>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "base/context/context.h"
#include "base/errors/error.h"
#include "base/queue/bounded_queue.h"
#include "base/record/record.h"
#include "base/signal/signal.h"
#include "morvex/pkg/helpers/cond.h"
#include "morvex/pkg/machine/args.h"
#include "morvex/pkg/machine/time.h"
#include "vantic/shared/config.h"

namespace morvex::machine {
class Api;
}  // namespace morvex::machine

namespace vantic::shaper {
class Conversation;
}  // namespace vantic::shaper

namespace vantic::shared {

// Wrapped by the errors that activate ErrDB and ErrAI (AddErrDB, AddErrAI).
inline const base::Error& ErrDB = base::Error::Sentinel("DB error");
inline const base::Error& ErrAI = base::Error::Sentinel("AI error");

// ---- messages ----

// The author of a message.
struct From {
  std::string Value;
  bool operator==(const From&) const = default;
  LARIMO_RECORD(From, "shared.From", LARIMO_FIELD(Value, R"(json:"value")"))
};

inline const From FromAssistant{"assistant"};
inline const From FromSystem{"system"};
inline const From FromUser{"user"};
// The agent's own narration; not one of the chat roles below.
inline const From FromNarrator{"narrator"};

// The chat roles in their enumeration order: assistant, system, user.
const std::vector<From>& Roles();
// The role of that value, or none.
std::optional<From> ParseRole(std::string_view value);

struct Msg {
  shared::From From;
  std::string Text;
  std::chrono::system_clock::time_point CreatedAt;

  std::string String() const { return Text; }
  void FormatTo(std::string& out, base::FormatSpec spec) const;
  LARIMO_RECORD(Msg, "shared.Msg", LARIMO_FIELD(From), LARIMO_FIELD(Text), LARIMO_FIELD(CreatedAt))
};

// ---- stories and actions ----

struct StoryInfo {
  std::string State;
  uint64_t Tick = 0;
  uint64_t Epoch = 0;
  std::string Title;
  std::string Desc;
  std::chrono::system_clock::time_point DeactivatedAt;
  uint64_t LastActiveTicks = 0;

  std::string String() const { return Title; }
  void FormatTo(std::string& out, base::FormatSpec spec) const;
  bool operator==(const StoryInfo&) const = default;
  LARIMO_RECORD(StoryInfo, "shared.StoryInfo", LARIMO_FIELD(State), LARIMO_FIELD(Tick),
                LARIMO_FIELD(Epoch), LARIMO_FIELD(Title), LARIMO_FIELD(Desc),
                LARIMO_FIELD(DeactivatedAt), LARIMO_FIELD(LastActiveTicks))
};

struct StoryActor {
  std::shared_ptr<morvex::machine::Api> Mach;  // shared with the machine's owner
  morvex::machine::Time TimeActivated;
  morvex::machine::Time TimeDeactivated;
  morvex::helpers::Cond Trigger;
};

struct Action {
  std::string ID;
  std::function<int()> Value;
  std::function<int()> ValueEnd;
  std::string Label;
  std::string Desc;
  std::function<void()> Action;
  std::string StateAdd;
  std::string StateRemove;
  morvex::helpers::Cond VisibleAgent;
  morvex::helpers::Cond VisibleMem;
  std::function<bool()> IsDisabled;
  std::function<bool()> IsVisible;
  std::string LabelEnd;
  int Pos = 0;
  bool PosInferred = false;

  std::string String() const { return Label; }
};

struct Story : StoryInfo {
  StoryActor Agent;
  StoryActor Memory;
  std::function<bool(const Story&)> CanActivate;  // may be empty
  std::vector<shared::Action> Actions;

  std::string String() const { return Title + ": " + Desc; }
  // True without CanActivate, else its answer.
  bool Check() const { return !CanActivate || CanActivate(*this); }
  // A copy with its actions replaced.
  Story New(std::vector<shared::Action> actions) const {
    Story story = *this;
    story.Actions = std::move(actions);
    return story;
  }
};

// The plain copy of an Action that the UIs receive.
struct ActionInfo {
  std::string ID;
  int Value = 0;
  int ValueEnd = 0;
  std::string Label;
  std::string Desc;
  bool Action = false;  // the action has a function
  std::string StateAdd;
  std::string StateRemove;
  bool VisibleAgent = false;
  bool VisibleMem = false;
  bool IsDisabled = false;
  std::string LabelEnd;
  int Pos = 0;
  bool PosInferred = false;

  bool operator==(const ActionInfo&) const = default;
  LARIMO_RECORD(ActionInfo, "shared.ActionInfo", LARIMO_FIELD(ID), LARIMO_FIELD(Value),
                LARIMO_FIELD(ValueEnd), LARIMO_FIELD(Label), LARIMO_FIELD(Desc),
                LARIMO_FIELD(Action), LARIMO_FIELD(StateAdd), LARIMO_FIELD(StateRemove),
                LARIMO_FIELD(VisibleAgent), LARIMO_FIELD(VisibleMem), LARIMO_FIELD(IsDisabled),
                LARIMO_FIELD(LabelEnd), LARIMO_FIELD(Pos), LARIMO_FIELD(PosInferred))
};

// The menu entry a user's reply referred to.
struct OfferRef {
  int Index = 0;
  std::string Text;
  LARIMO_RECORD(OfferRef, "shared.OfferRef", LARIMO_FIELD(Index), LARIMO_FIELD(Text))
};

// ---- documents, prompts and tools ----

class PromptApi;

// A titled list of texts that prompts put into their system prompt.
class Document {
 public:
  Document() = default;
  explicit Document(std::string title, std::vector<std::string> parts = {})
      : title_(std::move(title)), parts_(std::move(parts)) {}

  const std::string& Title() const { return title_; }
  std::vector<std::string> Parts() const { return parts_; }
  template <typename... Texts>
  Document& AddPart(Texts&&... parts) {
    (parts_.emplace_back(std::forward<Texts>(parts)), ...);
    return *this;
  }
  void Clear() { parts_.clear(); }
  Document Clone() const { return *this; }
  // Calls AddDoc with this document on each prompt, in order.
  template <typename... Prompts>
  void AddToPrompts(Prompts&... prompts);

 private:
  std::string title_;
  std::vector<std::string> parts_;
};

// The usage of one LLM call.
struct PromptUsage {
  std::string Model;
  std::string API;
  std::string URL;
  int PromptTokens = 0;
  int PromptTokensCached = 0;
  int CompletionTokens = 0;
  int TotalTokens = 0;
  int PromptChars = 0;
  int HistoryChars = 0;
  std::string Provider;

  // Cached tokens count on top of the prompt tokens. The counts come from a
  // provider's reply: the total stops at the bounds of int.
  void Compute() {
    int64_t total = int64_t{PromptTokens} + PromptTokensCached + CompletionTokens;
    TotalTokens = static_cast<int>(std::clamp<int64_t>(total, INT_MIN, INT_MAX));
  }

  LARIMO_RECORD(PromptUsage, "shared.PromptUsage", LARIMO_FIELD(Model), LARIMO_FIELD(API),
                LARIMO_FIELD(URL), LARIMO_FIELD(PromptTokens), LARIMO_FIELD(PromptTokensCached),
                LARIMO_FIELD(CompletionTokens), LARIMO_FIELD(TotalTokens),
                LARIMO_FIELD(PromptChars), LARIMO_FIELD(HistoryChars), LARIMO_FIELD(Provider))
};

class HasPromptUsage {
 public:
  virtual ~HasPromptUsage() = default;
  virtual std::shared_ptr<PromptUsage> GetPromptUsage() = 0;
};

class ToolApi {
 public:
  virtual ~ToolApi() = default;
  virtual shared::Document Document() = 0;
  virtual std::shared_ptr<morvex::machine::Api> Mach() = 0;
  virtual void SetMach(std::shared_ptr<morvex::machine::Api> mach) = 0;
};

class PromptApi {
 public:
  virtual ~PromptApi() = default;
  virtual void AddDoc(const shared::Document& doc) = 0;
  virtual void AddTool(std::shared_ptr<ToolApi> tool) = 0;
  // The structured-output client's conversation and its text.
  virtual std::pair<std::shared_ptr<vantic::shaper::Conversation>, std::string> Conversation() = 0;
  virtual std::string GenSysPrompt() = 0;
  virtual void HistClean() = 0;
};

template <typename... Prompts>
void Document::AddToPrompts(Prompts&... prompts) {
  (static_cast<PromptApi&>(prompts).AddDoc(*this), ...);
}

// ---- typed arguments ----

// The framework's records live in A under "vantic__<state>".
struct Args : morvex::machine::ArgsBase {
  std::string ArgsPrefix() const { return "vantic"; }
  LARIMO_RECORD(Args, "shared.Args", LARIMO_EMBED(morvex::machine::ArgsBase))
};

struct AStoryAction : Args {
  std::string ArgsState() const { return "StoryAction"; }
  std::string ID;
  bool operator==(const AStoryAction&) const = default;
  LARIMO_RECORD(AStoryAction, "vantic/shared.AStoryAction", LARIMO_EMBED(Args),
                LARIMO_FIELD(ID, R"(log:"id")"))
};

struct AUIRenderStories : Args {
  std::string ArgsState() const { return "UIRenderStories"; }
  std::vector<ActionInfo> Actions;
  std::vector<StoryInfo> Stories;
  LARIMO_RECORD(AUIRenderStories, "vantic/shared.AUIRenderStories", LARIMO_EMBED(Args),
                LARIMO_FIELD(Actions, R"(log:"actions")"),
                LARIMO_FIELD(Stories, R"(log:"stories")"))
};

struct AUIMsg : Args {
  std::string ArgsState() const { return "UIMsg"; }
  std::shared_ptr<shared::Msg> Msg;
  LARIMO_RECORD(AUIMsg, "vantic/shared.AUIMsg", LARIMO_EMBED(Args),
                LARIMO_FIELD(Msg, R"(log:"msg")"))
};

struct APrompt : Args {
  std::string ArgsState() const { return "Prompt"; }
  std::string Prompt;
  bool operator==(const APrompt&) const = default;
  LARIMO_RECORD(APrompt, "vantic/shared.APrompt", LARIMO_EMBED(Args),
                LARIMO_FIELD(Prompt, R"(log:"prompt")"))
};

struct AStoryChanged : Args {
  std::string ArgsState() const { return "StoryChanged"; }
  std::vector<std::string> StatesList;
  std::vector<bool> ActivateList;
  LARIMO_RECORD(AStoryChanged, "vantic/shared.AStoryChanged", LARIMO_EMBED(Args),
                LARIMO_FIELD(StatesList, R"(log:"states_list")"),
                LARIMO_FIELD(ActivateList, R"(log:"activate_list")"))
};

struct AInterrupted : Args {
  std::string ArgsState() const { return "Interrupted"; }
  bool IntByTimeout = false;
  bool operator==(const AInterrupted&) const = default;
  LARIMO_RECORD(AInterrupted, "vantic/shared.AInterrupted", LARIMO_EMBED(Args),
                LARIMO_FIELD(IntByTimeout, R"(log:"int_by_timeout")"))
};

// Holds provider keys: never logged.
struct AConfigUpdate : Args {
  std::string ArgsState() const { return "ConfigUpdate"; }
  std::shared_ptr<shared::ConfigAI> ConfigAI;
  LARIMO_RECORD(AConfigUpdate, "vantic/shared.AConfigUpdate", LARIMO_EMBED(Args),
                LARIMO_FIELD(ConfigAI))
};

struct AUIRenderClock : Args {
  std::string ArgsState() const { return "UIRenderClock"; }
  std::vector<std::vector<int>> ClockDiff;
  bool operator==(const AUIRenderClock&) const = default;
  LARIMO_RECORD(AUIRenderClock, "vantic/shared.AUIRenderClock", LARIMO_EMBED(Args),
                LARIMO_FIELD(ClockDiff))
};

struct ASSHDisconn : Args {
  std::string ArgsState() const { return "SSHDisconn"; }
  std::string Addr;
  std::string Id;
  LARIMO_RECORD(ASSHDisconn, "vantic/shared.ASSHDisconn", LARIMO_EMBED(Args),
                LARIMO_FIELD(Addr, R"(log:"addr")"), LARIMO_FIELD(Id, R"(log:"id")"))
};

struct ABaseDBSaving : Args {
  std::string ArgsState() const { return "BaseDBSaving"; }
  std::function<base::Error(const base::Context&)> DBQuery;
  LARIMO_RECORD(ABaseDBSaving, "vantic/shared.ABaseDBSaving", LARIMO_EMBED(Args))
};

using OfferRefChannel = base::BoundedQueue<std::shared_ptr<OfferRef>>;

struct ACheckingMenuRefs : Args {
  std::string ArgsState() const { return "CheckingMenuRefs"; }
  std::shared_ptr<OfferRefChannel> RetOfferRef;  // the reply, written by the state's handler
  bool CheckLLM = false;
  std::string Prompt;
  std::vector<std::string> Choices;
  LARIMO_RECORD(ACheckingMenuRefs, "vantic/shared.ACheckingMenuRefs", LARIMO_EMBED(Args),
                LARIMO_FIELD(CheckLLM, R"(log:"check_llm")"),
                LARIMO_FIELD(Prompt, R"(log:"prompt")"), LARIMO_FIELD(Choices))
};

struct ASSHReady : Args {
  std::string ArgsState() const { return "SSHReady"; }
  std::shared_ptr<void> SSHServer;  // the terminal UI's SSH server
  LARIMO_RECORD(ASSHReady, "vantic/shared.ASSHReady", LARIMO_EMBED(Args))
};

// Keeps the base's state "Any" as its key; State() names its state.
struct ARequestingTool : Args {
  std::string Name;
  std::string Source;
  std::string Target;
  std::string MachId;
  std::string State() const { return "RequestingTool"; }
  LARIMO_RECORD(ARequestingTool, "vantic/shared.ARequestingTool", LARIMO_EMBED(Args),
                LARIMO_FIELD(Name, R"(log:"name")"), LARIMO_FIELD(Source, R"(log:"source")"),
                LARIMO_FIELD(Target, R"(log:"target")"), LARIMO_FIELD(MachId, R"(log:"mach_id")"))
};

struct ARequestingAI : Args {
  std::string Length;
  std::string Source;
  std::string MachId;
  std::string State() const { return "RequestingAI"; }
  LARIMO_RECORD(ARequestingAI, "vantic/shared.ARequestingAI", LARIMO_EMBED(Args),
                LARIMO_FIELD(Length, R"(log:"length")"), LARIMO_FIELD(Source, R"(log:"source")"),
                LARIMO_FIELD(MachId, R"(log:"mach_id")"))
};

struct ASSHConn : Args {
  std::string ArgsState() const { return "SSHConn"; }
  std::shared_ptr<void> SSHSess;  // the SSH session
  base::Signal Done;              // closed by the session's handler
  LARIMO_RECORD(ASSHConn, "vantic/shared.ASSHConn", LARIMO_EMBED(Args))
};

// Registers the seven records that cross processes inside A with the value
// registry and the object stream, in this order: AStoryAction, AUIRenderStories, AUIMsg, APrompt,
// AInterrupted, AConfigUpdate, AUIRenderClock. Idempotent.
base::Result<void> RegisterArgTypes();

// ---- value files ----

// A value-file encoding; any other text is written as JSON.
struct ValEnc {
  std::string value;
  bool operator==(const ValEnc&) const = default;
};
inline const ValEnc ValEncJson{"json"};
inline const ValEnc ValEncYaml{"yaml"};
inline const ValEnc ValEncDump{"dump"};
inline const ValEnc ValEncTxt{"txt"};
// The members in order: json, yaml, dump, txt.
const std::vector<ValEnc>& ValEncs();

}  // namespace vantic::shared

#pragma once
// The LLM layer's records: the parameters and results of its five prompts,
// the typed argument of OrientingMove, and the hook a concrete agent gives
// for its phrases.
//
//   ResultOrienting r{.Move = "StoryNews", .Certainty = 0.856f};
//   r.String();  // "StoryNews@0.86"
//   mm::A args = mm::Pass(AOrientingMove{.Move = std::make_shared<ResultOrienting>(r)});
//   // args["vanticllm__OrientingMove"]
#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "base/errors/result.h"
#include "base/record/record.h"
#include "morvex/pkg/machine/args.h"

namespace vantic::agent_llm {

// ---- limits on LLM replies ----
//
// A result decoded from a reply is checked against these (`Validate`)
// before any of it is kept: the provider client asks the model again, and
// the prompt refuses a reply that stays over them. A character goes into
// the system prompt of every later orienting and phrase call, and every
// phrase variant becomes a row of the framework database and a format text.

// Wrapped by every refusal of a reply over a limit.
inline const base::Error& ErrReplyOverLimit = base::Error::Sentinel("LLM reply over a limit");

// One text of a reply: a character's description, profession or name, a
// phrase key or variant, an orienting move or its reasoning.
inline constexpr size_t kMaxReplyTextBytes = 16 * 1024;
// Phrase keys in one reply; an agent asks for a few dozen at most.
inline constexpr size_t kMaxPhraseKeys = 256;
// Variants of one phrase; the prompt asks for three.
inline constexpr size_t kMaxPhraseVariants = 16;

// ---- prompt records (serialised under their field names) ----

struct ParamsGenCharacter {
  std::string CharacterProfession;
  int64_t CharacterYear = 0;
  LARIMO_RECORD(ParamsGenCharacter, "agent_llm.ParamsGenCharacter",
                LARIMO_FIELD(CharacterProfession), LARIMO_FIELD(CharacterYear))
};

struct ResultGenCharacter {
  std::string Description;
  std::string Profession;
  int64_t Year = 0;
  std::string Name;
  base::Result<void> Validate() const;
  bool operator==(const ResultGenCharacter&) const = default;
  LARIMO_RECORD(ResultGenCharacter, "agent_llm.ResultGenCharacter", LARIMO_FIELD(Description),
                LARIMO_FIELD(Profession), LARIMO_FIELD(Year), LARIMO_FIELD(Name))
};

struct ParamsGenResources {
  std::map<std::string, std::string> Phrases;  // key → source text
  LARIMO_RECORD(ParamsGenResources, "agent_llm.ParamsGenResources", LARIMO_FIELD(Phrases))
};

struct ResultGenResources {
  std::map<std::string, std::vector<std::string>> Phrases;  // key → variants
  base::Result<void> Validate() const;
  bool operator==(const ResultGenResources&) const = default;
  LARIMO_RECORD(ResultGenResources, "agent_llm.ResultGenResources", LARIMO_FIELD(Phrases))
};

struct ParamsOrienting {
  std::string Prompt;
  std::map<std::string, std::string> MovesWorkflow;
  std::map<std::string, std::string> MovesStories;
  LARIMO_RECORD(ParamsOrienting, "agent_llm.ParamsOrienting", LARIMO_FIELD(Prompt),
                LARIMO_FIELD(MovesWorkflow), LARIMO_FIELD(MovesStories))
};

struct ResultOrienting {
  std::string Move;  // a state name
  std::string Reasoning;
  float Certainty = 0;
  base::Result<void> Validate() const;
  bool operator==(const ResultOrienting&) const = default;
  // "<Move>@<Certainty with two decimals>".
  std::string String() const;
  LARIMO_RECORD(ResultOrienting, "agent_llm.ResultOrienting", LARIMO_FIELD(Move),
                LARIMO_FIELD(Reasoning), LARIMO_FIELD(Certainty))
};

struct ParamsCheckingMenuRefs {
  std::vector<std::string> Choices;
  std::string Prompt;
  LARIMO_RECORD(ParamsCheckingMenuRefs, "agent_llm.ParamsCheckingMenuRefs", LARIMO_FIELD(Choices),
                LARIMO_FIELD(Prompt))
};

struct ResultCheckingMenuRefs {
  // A reply that gives no index (no member, null, or no object at all)
  // leaves -1: no choice, never the first one.
  int64_t RefIndex = -1;
  LARIMO_RECORD(ResultCheckingMenuRefs, "agent_llm.ResultCheckingMenuRefs", LARIMO_FIELD(RefIndex))
};

// ConfigTest sends no parameters: an empty record.
struct ParamsConfigTest {
  LARIMO_RECORD(ParamsConfigTest, "agent_llm.ParamsConfigTest")
};

struct ResultConfigTest {
  bool Ok = false;
  LARIMO_RECORD(ResultConfigTest, "agent_llm.ResultConfigTest", LARIMO_FIELD(Ok))
};

// ---- typed arguments ----

// The LLM layer's records live in A under "vanticllm__<state>".
struct Args : morvex::machine::ArgsBase {
  std::string ArgsPrefix() const { return "vanticllm"; }
  LARIMO_RECORD(Args, "agent_llm.Args", LARIMO_EMBED(morvex::machine::ArgsBase))
};

struct AOrientingMove : Args {
  std::string ArgsState() const { return "OrientingMove"; }
  std::shared_ptr<ResultOrienting> Move;
  LARIMO_RECORD(AOrientingMove, "vantic/agent_llm.AOrientingMove", LARIMO_EMBED(Args),
                LARIMO_FIELD(Move, R"(log:"move")"))
};

// The names of this package's argument records that may cross processes,
// in registration order: AOrientingMove.
const std::vector<std::string>& ArgTypeNames();
// Registers those records with the value registry and the object stream
// (both ends of an mRPC link register the same). Idempotent.
base::Result<void> RegisterArgTypes();

// ---- the concrete agent's hook ----

// What a concrete agent on the LLM layer must give: the phrases to
// generate variants of.
class ChildAPI {
 public:
  virtual ~ChildAPI() = default;
  virtual ParamsGenResources LLMResources() = 0;
};

}  // namespace vantic::agent_llm

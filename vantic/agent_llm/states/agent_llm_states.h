#pragma once
// The LLM agent's states on top of the base agent's: character and phrase
// resources, and orienting (turning a user's text into a move).
//
//   const auto& ss = vantic::agent_llm::states::AgentLLMStates;
//   ss.Orienting;  // "Orienting"
//   ss.Start;      // base states are reachable too
#include <string>

#include "base/record/record.h"
#include "vantic/states/agent_states.h"

namespace vantic::agent_llm::states {

struct AgentLLMStatesDef : virtual morvex::machine::StatesBase, vantic::states::AgentBaseStatesDef {
  std::string RestoreCharacter;
  std::string GenCharacter;
  std::string CharacterReady;
  std::string RestoreResources;
  std::string GenResources;
  std::string ResourcesReady;
  std::string Orienting;
  std::string OrientingMove;

  LARIMO_RECORD(AgentLLMStatesDef, "states.AgentLLMStatesDef",
                LARIMO_EMBED(morvex::machine::StatesBase), LARIMO_FIELD(RestoreCharacter),
                LARIMO_FIELD(GenCharacter), LARIMO_FIELD(CharacterReady),
                LARIMO_FIELD(RestoreResources), LARIMO_FIELD(GenResources),
                LARIMO_FIELD(ResourcesReady), LARIMO_FIELD(Orienting), LARIMO_FIELD(OrientingMove),
                LARIMO_EMBED(vantic::states::AgentBaseStatesDef))
};

struct AgentLLMGroupsDef : vantic::states::AgentBaseGroupsDef {
  morvex::machine::S Character;  // CharacterReady, RestoreCharacter, GenCharacter
  morvex::machine::S Resources;  // ResourcesReady, RestoreResources, GenResources

  LARIMO_RECORD(AgentLLMGroupsDef, "states.AgentLLMGroupsDef",
                LARIMO_EMBED(vantic::states::AgentBaseGroupsDef), LARIMO_FIELD(Character),
                LARIMO_FIELD(Resources))
};

namespace internal {
AgentLLMGroupsDef MakeAgentLLMGroups();
morvex::machine::Schema MakeAgentLLMSchema();
}  // namespace internal

// Never destroyed: threads still running at exit read them.
inline const AgentLLMStatesDef& AgentLLMStates =
    *new AgentLLMStatesDef(morvex::machine::NewStates(AgentLLMStatesDef{}));
inline const AgentLLMGroupsDef& AgentLLMGroups =
    *new AgentLLMGroupsDef(internal::MakeAgentLLMGroups());
inline const morvex::machine::Schema& AgentLLMSchema =
    *new morvex::machine::Schema(internal::MakeAgentLLMSchema());

}  // namespace vantic::agent_llm::states

/*
 * Builds the LLM agent's state groups and its schema on top of the base agent's.
 * MakeAgentLLMSchema reads AgentLLMGroups and both functions read AgentLLMStates, so the header's
 * order of definition (states, groups, schema) has to stay as it is.
 */
#include "vantic/agent_llm/states/agent_llm_states.h"

namespace vantic::agent_llm::states::internal {

using morvex::machine::S;
using morvex::machine::Schema;
using morvex::machine::State;

AgentLLMGroupsDef MakeAgentLLMGroups() {
  const AgentLLMStatesDef& ss = AgentLLMStates;
  AgentLLMGroupsDef groups;
  groups.Character = S{ss.CharacterReady, ss.RestoreCharacter, ss.GenCharacter};
  groups.Resources = S{ss.ResourcesReady, ss.RestoreResources, ss.GenResources};
  return morvex::machine::NewStateGroups(std::move(groups), vantic::states::AgentBaseGroups);
}

Schema MakeAgentLLMSchema() {
  const AgentLLMStatesDef& ss = AgentLLMStates;
  const S& character = AgentLLMGroups.Character;
  const S& resources = AgentLLMGroups.Resources;
  using Tags = std::vector<std::string>;
  // Each character and resource state removes its whole group, so adding one member displaces the
  // other two: GenCharacter ends RestoreCharacter, and CharacterReady ends both.
  Schema own{
      {ss.RestoreCharacter,
       State{.auto_ = true, .require = S{ss.BaseDBReady}, .remove = character}},
      {ss.GenCharacter,
       State{.require = S{ss.BaseDBReady}, .remove = character, .tags = Tags{"prompt", "trigger"}}},
      {ss.CharacterReady, State{.remove = character}},
      {ss.RestoreResources,
       State{.auto_ = true, .require = S{ss.CharacterReady, ss.BaseDBReady}, .remove = resources}},
      {ss.GenResources, State{.require = S{ss.CharacterReady, ss.BaseDBReady},
                              .remove = resources,
                              .tags = Tags{"prompt", "trigger"}}},
      {ss.ResourcesReady, State{.remove = resources}},
      {ss.Orienting, State{.multi = true, .require = S{ss.Start}, .tags = Tags{"prompt"}}},
      {ss.OrientingMove, State{}},
  };
  // The eight own states join the base's 66, which gives 74.
  return vantic::states::AgentBaseSchema.Merge(own);
}

}  // namespace vantic::agent_llm::states::internal

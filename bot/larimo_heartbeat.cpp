// What every heartbeat does on the browser layer's side.
#include "bot/agent.h"
#include "bot/hushpost.h"
#include "bot/larimo.h"
#include "bot/states/rimo_states.h"

namespace bot {

void Larimo::HeartbeatState(Event* e) {
  const auto& ss = states::RimoStates;
  std::shared_ptr<morvex::machine::Machine> mach = agent_->Mach();
  const Config& cfg = agent_->Cfg();
  // A workflow switched off in the configuration has its story disabled.
  // (The user's own disabling stays: nothing here enables a story.)
  if (cfg.Hushpost.Disabled && !mach->Is1(ss.StoryDisableHushpost)) {
    mach->EvAdd1(e, ss.StoryDisableHushpost);
  }
  if (cfg.Pagloom.Disabled && !mach->Is1(ss.StoryDisablePagloom)) {
    mach->EvAdd1(e, ss.StoryDisablePagloom);
  }
  if (hushpost_) hushpost_->Heartbeat(e);
  mach->EvRemove1(e, ss.Heartbeat);
}

}  // namespace bot

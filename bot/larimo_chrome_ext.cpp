// The browser layer's part of the render browser's extension: its
// directory and flags, and the payload handler that feeds the bridge.
#include "base/format/format.h"
#include "bot/agent.h"
#include "bot/chrome_ext.h"
#include "bot/chrome_ext_bridge.h"
#include "bot/larimo.h"
#include "bot/states/rimo_states.h"
#include "morvex/pkg/rpc/protocol.h"

namespace bot {

base::Result<std::string> Larimo::ChromeExtDir() {
  const ChromeExtPrepared& kept = ProcessChromeExt().Get([this] {
    std::string web_addr = agent_ != nullptr ? agent_->Cfg().Web.Addr : "";
    return PrepareChromeExt(getenv_, web_addr);
  });
  if (kept.err) return kept.err;
  return kept.dir;
}

base::Result<std::vector<std::string>> Larimo::ChromeExtArgs() {
  std::string dir = TRY(ChromeExtDir());
  return bot::ChromeExtArgs(dir);
}

void Larimo::ServerPayloadState(Event* e) {
  auto [args, found] = morvex::machine::ParseArgsCheck<morvex::rpc::AServerPayload>(e->args);
  if (found && args->Payload && chrome_ext_) chrome_ext_->TakePayload(*args->Payload);
  // The next payload is a transition of its own.
  agent_->Mach()->Remove1(states::RimoStates.ServerPayload);
}

}  // namespace bot

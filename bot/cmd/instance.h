#pragma once
// One running agent per agent id: a start finds the running instance
// through `<id>.addr` in the agent's directory (address and key, written
// 0600 by the instance) and hands its command over mRPC instead of starting
// a second agent. An address file left by a crash is removed when nothing
// listens on its address, and the start goes on.
//
//   base::Result<HandOver> h = bot::cmd::HandOverToRunning(ctx, dir, "rimo",
//       "ExecCommand", morvex::machine::Pass(bot::shared::AExecCommand{...}));
//   if (h.ok() && *h == HandOver::kHanded) puts("Opening in the existing instance...");
#include <chrono>
#include <functional>
#include <string>

#include "base/context/context.h"
#include "base/errors/result.h"
#include "morvex/pkg/machine/args.h"
#include "morvex/pkg/machine/fwd.h"

namespace bot::cmd {

// How long a start waits for the running instance's port to accept.
inline constexpr std::chrono::milliseconds kInstanceConnectTimeout{100};
// How long the mRPC handshake and the handed mutation may take.
inline constexpr std::chrono::seconds kInstanceAnswerTimeout{5};

enum class HandOver {
  kNoInstance,  // no address file, or a stale one that was removed
  kHanded,      // the running instance took the mutation
};

namespace instance_detail {

// Adds `state` on `remote` (the running instance's agent machine) and
// confirms that it took; `sync` brings the remote's whole clock over and
// says whether it could. A mutation that cannot be confirmed is an error of
// its own, never a refusal.
base::Result<HandOver> AddAndConfirm(const base::Context& ctx, morvex::machine::Api& remote,
                                     const std::string& state, morvex::machine::A args,
                                     const std::function<bool()>& sync);

}  // namespace instance_detail

// The address file of the agent `agent_id` in `agent_dir`.
std::string AddrFilePath(const std::string& agent_dir, const std::string& agent_id);

// Adds `state` with `args` on the running instance's agent machine. Fails
// when the instance answers but refuses or cancels the mutation, or does
// not finish the handshake in time: the caller must not report success.
base::Result<HandOver> HandOverToRunning(const base::Context& ctx, const std::string& agent_dir,
                                         const std::string& agent_id, const std::string& state,
                                         morvex::machine::A args);

// The same, but a missing or stale instance is an error ("no running
// instance"): for commands that only the running agent can do.
base::Result<void> RunInRunning(const base::Context& ctx, const std::string& agent_dir,
                                const std::string& agent_id, const std::string& state,
                                morvex::machine::A args);

}  // namespace bot::cmd

#pragma once
// The relay's command line: every flag of CliArgs on a base::cli command,
// with the ACL lists also read from the environment.
//
//   types::CliArgs args;
//   TRY(types::CliArgsFromEnv(args, getenv_fn));  // SM_RELAY_ACL_* first
//   types::CliFlags flags(args);
//   base::cli::Command root("sm-relay", "...");
//   flags.Bind(root);
//   TRY(base::cli::Execute(root, argv));
//   TRY(flags.Finish());  // numbers and durations into args
//   args.ResolveCLI();
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

#include "base/errors/result.h"
#include "morvex/tools/relay/types/types.h"

namespace base::cli {
class Command;
}

namespace morvex::tools::relay::types {

// Sets AllowedPubKeys, AllowedIds and AllowedWebsocketOrigins from
// SM_RELAY_ACL_API_KEY, SM_RELAY_ACL_MACH_ID and SM_RELAY_ACL_WS_ORIGIN when
// they are set: comma-separated lists, blank entries left out. Flags given
// later add to them.
void CliArgsFromEnv(CliArgs& args, const std::function<std::string(std::string_view)>& getenv);

// Binds the flags of `args` (its values are the defaults shown in the help)
// and converts what the parser cannot hold directly.
class CliFlags {
 public:
  explicit CliFlags(CliArgs& args);
  CliFlags(const CliFlags&) = delete;
  CliFlags& operator=(const CliFlags&) = delete;

  void Bind(base::cli::Command& command);
  // After parsing: the integers, the duration and the graph id into the
  // options; a usage error for a value out of range or a bad duration.
  base::Result<void> Finish();

 private:
  CliArgs& args_;
  int64_t fwd_replay_max_;
  int64_t interval_tx_;
  int64_t hist_shards_;
  uint64_t graph_id_;
  std::string interval_time_;
};

}  // namespace morvex::tools::relay::types

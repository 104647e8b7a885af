/*
 * Draws a saved machine graph through the visualizer, which reports to io.err, and rewraps its
 * usage error as the command line's own, keeping the message; other errors pass through unchanged.
 */
#include "bot/cmd/machines_command.h"

#include "base/cli/cli.h"

namespace bot::cmd {

base::Result<void> RunMachines(const base::Context& ctx,
                               const morvex::tools::visualizer::SmVisOptions& options,
                               const Io& io) {
  base::Result<void> done = morvex::tools::visualizer::RunSmVis(ctx, options, io.err);
  if (!done.ok() && base::Is(done.error(), morvex::tools::visualizer::ErrSmVisUsage)) {
    return base::Error::Wrap(done.error().Message(), {base::cli::ErrUsage});
  }
  return done;
}

}  // namespace bot::cmd

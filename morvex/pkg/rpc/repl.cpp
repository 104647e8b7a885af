/*
 * Serves a machine on a Mux and makes the address the mux ends up with known through a channel, a
 * file or both. MachReplMux does the work; MachRepl wraps it and drops the mux, and MachReplEnv
 * first builds the address and options from settings. Starting is asynchronous: the call returns
 * once Start is requested, while ReplAddrTask waits for Ready, reads the address and publishes it.
 * The mux shares the machine's context and is stopped by the machine's disposal hook.
 */
#include "morvex/pkg/rpc/repl.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>

#include "base/format/format.h"
#include "base/http/guard.h"
#include "base/slog/logger.h"
#include "base/task/task.h"
#include "morvex/pkg/helpers/debug.h"
#include "morvex/pkg/machine/errors.h"
#include "morvex/pkg/rpc/addr_file.h"
#include "morvex/pkg/rpc/states/states.h"

namespace morvex::rpc {

namespace {

// Reads errno itself, so call it directly after the failing system call, before anything else can
// overwrite it.
base::Error ReplErrno(std::string_view what, const std::string& path) {
  return base::Errorf("repl: %s %s: %s", what, path, std::strerror(errno));
}

// Makes `dir` and its missing parents, each private (0700); an existing
// directory keeps its mode.
base::Error ReplMakeDir(const std::string& dir) {
  std::filesystem::path path(dir);
  std::filesystem::path partial;
  // For "/run/repl" the parts are "/", "run" and "repl", so partial grows from "/" (skipped) to
  // "/run" and then "/run/repl", each made in turn.
  for (const auto& part : path) {
    partial /= part;
    if (partial.empty() || part == "/") continue;
    if (mkdir(partial.c_str(), 0700) != 0 && errno != EEXIST) {
      return ReplErrno("making", partial.string());
    }
  }
  // EEXIST above is also what mkdir reports for a plain file, so the final path still has to prove
  // to be a directory. stat follows links, so a link to a directory passes.
  struct stat st {};
  if (stat(dir.c_str(), &st) != 0) return ReplErrno("reading", dir);
  if (!S_ISDIR(st.st_mode)) return base::Errorf("repl: %s is not a directory", dir);
  return {};
}

// Publishes the mux's address once it listens, then closes the channels.
void ReplAddrTask(std::shared_ptr<Mux> mux, ReplOpts opts, std::string mach_id) {
  base::Context ctx = mux->mach->Context();
  base::Error dir_err;
  if (!opts.addr_dir.empty()) {
    // Made before the wait, so a failure is reported even if the mux never gets ready. The failure
    // skips only the file; the address still goes to addr_ch.
    dir_err = ReplMakeDir(opts.addr_dir);
    if (dir_err && opts.err_ch) (void)opts.err_ch->Push(ctx, ReplOutcome{dir_err});
  }
  // The wait has no deadline: it ends with Ready or with the mux machine's context, and in the
  // second case no address is published.
  base::Signal ready = mux->mach->When1(states::MuxStates.Ready, ctx);
  base::WaitResult waited = base::WaitAny(ctx, base::kNoDeadline, {ready});
  if (waited.reason == base::WaitReason::kSignal) {
    std::string addr = mux->Addr();
    if (opts.addr_ch) (void)opts.addr_ch->Push(ctx, addr);
    // Requiring no dir_err means at most one outcome is pushed per run, which is why a channel
    // with room for one is enough.
    if (!opts.addr_dir.empty() && !dir_err) {
      base::Error err;
      base::Result<std::string> name = ReplAddrFileName(mach_id);
      err = name.ok() ? WriteAddrFile((std::filesystem::path(opts.addr_dir) / *name).string(),
                                      {.addr = addr, .key = opts.key})
                      : name.error();
      if (opts.err_ch) (void)opts.err_ch->Push(ctx, ReplOutcome{err});
    }
  }
  if (opts.err_ch) opts.err_ch->Close();
  if (opts.addr_ch) opts.addr_ch->Close();
}

}  // namespace

// An id "db1" gives "db1-repl.addr".
base::Result<std::string> ReplAddrFileName(std::string_view mach_id) {
  if (!IdNamesFile(mach_id)) {
    return base::Errorf("repl: machine id %q cannot name a file", mach_id);
  }
  return std::string(mach_id) + "-repl.addr";
}

base::Result<std::shared_ptr<Mux>> MachReplMux(const std::shared_ptr<machine::Api>& mach,
                                               const std::string& addr, const ReplOpts* opts) {
  // A copy, because the address task uses the options after this call has returned and the
  // caller's struct may be gone.
  ReplOpts o = opts != nullptr ? *opts : ReplOpts{};
  if (!helpers::EnvSetting("SM_TEST_RUNNER").empty() && !o.run_in_tests) {
    // Nothing will be sent: the channels close, so no reader waits forever.
    if (o.err_ch) o.err_ch->Close();
    if (o.addr_ch) o.addr_ch->Close();
    // Success with a null mux: callers that use the result must check the pointer as well as ok().
    return std::shared_ptr<Mux>();
  }
  // A machine without handlers is served without this state check; Server::New applies the same
  // rule to its source.
  if (!mach->Handlers().empty() && !mach->Has(states::StateSourceStates.Names())) {
    return base::Errorf("%w: REPL source has to implement pkg/rpc/states/StateSourceStatesDef",
                        machine::ErrSchema);
  }
  // Port 0 leaves the choice to the system, so the real port is known only from mux->Addr() once
  // it listens.
  std::string listen = addr.empty() ? "127.0.0.1:0" : addr;
  MuxOpts mux_opts;
  mux_opts.parent = mach;
  mux_opts.args = o.args;
  mux_opts.args_unmarshaller = o.args_unmarshaller;
  mux_opts.hello_key = o.key;
  std::shared_ptr<Mux> mux =
      TRY(Mux::New(mach->Context(), listen, "repl-" + mach->Id(), mach, &mux_opts));
  if (!base::http::IsLoopbackHost(listen)) {
    base::slog::Default().Warn(o.key.empty()
                                   ? "REPL port listens beyond this machine, without authentication"
                                   : "REPL port listens beyond this machine",
                               {{"address", listen}, {"machine", mach->Id()}});
  }
  // The machine keeps its mux until it is disposed, and stops it then.
  mach->OnDispose([mux](const std::string&, const base::Context&) { mux->Stop(nullptr, true); });
  // Requested after the disposal hook is in place, so a mux that starts already has its stop
  // arranged.
  mux->mach->Add1(states::MuxStates.Start);
  // With neither an address channel nor a directory there is nothing to report, so no task runs
  // and err_ch is closed here to release its reader.
  if (o.addr_ch || !o.addr_dir.empty()) {
    base::Go("repl-addr", [mux, o, id = mach->Id()] { ReplAddrTask(mux, o, id); });
  } else if (o.err_ch) {
    o.err_ch->Close();
  }
  return mux;
}

base::Error MachRepl(const std::shared_ptr<machine::Api>& mach, const std::string& addr,
                     const ReplOpts* opts) {
  base::Result<std::shared_ptr<Mux>> mux = MachReplMux(mach, addr, opts);
  return mux.ok() ? base::Error() : mux.error();
}

std::pair<base::Error, std::optional<ReplErrChannel>> MachReplEnv(
    const std::shared_ptr<machine::Api>& mach, const ReplOpts* opts) {
  std::string addr = helpers::EnvSetting("SM_REPL_ADDR");
  if (addr.empty()) return {base::Error(), std::nullopt};
  if (addr == "1") addr = "";
  ReplErrChannel err_ch(1);
  ReplOpts env_opts;
  env_opts.addr_dir = helpers::EnvSetting("SM_REPL_DIR");
  env_opts.err_ch = err_ch;
  // Only these three fields are taken over. The caller's addr_dir, channels and run_in_tests are
  // ignored, so SM_TEST_RUNNER still prevents serving here.
  if (opts != nullptr) {
    env_opts.args = opts->args;
    env_opts.args_unmarshaller = opts->args_unmarshaller;
    env_opts.key = opts->key;
  }
  return {MachRepl(mach, addr, &env_opts), err_ch};
}

}  // namespace morvex::rpc

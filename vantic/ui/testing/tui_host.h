#pragma once
// `TuiHost`: what the application does with terminal UIs, for tests and
// benchmarks of the framework's UI on the test agent: an SSH server whose
// every session with a pseudo-terminal gets a TUIAgent with its panes, UIs
// on given screens (the simulation screen), the message list new UIs start
// with, and the end of every UI when UI mode ends.
//
//   TuiHost host(agent_mach, logger, &cfg);
//   uint16_t port = MUST(host.StartSsh(dir + "/host_key"));
//   auto ui = MUST(host.Attach(sim_screen, "sim"));   // runs on a task of its own
//   host.StopAll();
//
// Threads: sessions and attached UIs run on tasks of their own; `mu_` is a
// leaf guarding the list of UIs.
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "base/errors/result.h"
#include "base/signal/signal.h"
#include "base/slog/logger.h"
#include "base/ssh/server.h"
#include "base/ssh/session.h"
#include "grille/application.h"
#include "morvex/pkg/machine/machine.h"
#include "vantic/shared/config.h"
#include "vantic/shared/records.h"
#include "vantic/ui/chat.h"
#include "vantic/ui/tui.h"

namespace vantic::ui::testing {

// What new UIs start with besides the messages.
struct PaneData {
  std::vector<shared::ActionInfo> actions;
  std::vector<shared::StoryInfo> stories;
  std::vector<std::vector<int>> clock;
};

class TuiHost {
 public:
  TuiHost(std::shared_ptr<morvex::machine::Machine> agent, base::slog::Logger logger,
          shared::Config* cfg);
  ~TuiHost();  // StopAll
  TuiHost(const TuiHost&) = delete;
  TuiHost& operator=(const TuiHost&) = delete;

  // Serves SSH on 127.0.0.1 (a free port); returns the port.
  base::Result<uint16_t> StartSsh(const std::string& host_key_path);
  base::ssh::Server* SshServer() const { return server_.get(); }
  // Used by the UIs made from now on.
  void SetPaneData(PaneData data);
  // One session's UI, as the SSH server runs it: no pty gets "no pty
  // requested" on the error stream, a screen that does not start gets
  // "unable to init screen: ..."; returns once the UI has ended.
  void HandleSession(const std::shared_ptr<base::ssh::Session>& session);
  // A UI on `screen`, started on a task of its own; ends with its screen or
  // StopAll.
  base::Result<std::shared_ptr<TUIAgent>> Attach(grille::ScreenPtr screen,
                                                 const std::string& client_addr);
  // The UIs running now.
  std::vector<std::shared_ptr<TUIAgent>> UIs() const;
  // Closed whenever the number of UIs changes; a new one is made each time.
  base::Signal Changed() const;
  // Stops every UI, closes the SSH server and waits for the UIs to end.
  void StopAll();

 private:
  base::Result<std::shared_ptr<TUIAgent>> NewTui(grille::ScreenPtr screen,
                                                 const std::string& client_addr);
  // Runs the UI until it ends, then disposes it and waits for its release.
  void Run(const std::shared_ptr<TUIAgent>& ui, std::function<base::Error()> dispose);
  void Track(const std::shared_ptr<TUIAgent>& ui, bool add);

  std::shared_ptr<morvex::machine::Machine> agent_;
  base::slog::Logger logger_;
  shared::Config* cfg_;
  std::shared_ptr<MsgList> msgs_;  // the agent's messages
  std::unique_ptr<base::ssh::Server> server_;

  mutable std::mutex mu_;
  std::vector<std::shared_ptr<TUIAgent>> uis_;  // guarded by mu_
  base::Signal changed_;                        // guarded by mu_
  int next_ui_ = 0;                             // guarded by mu_
  PaneData pane_data_;                          // guarded by mu_
  std::vector<base::Signal> ended_;             // guarded by mu_: one per attached UI
};

}  // namespace vantic::ui::testing

#include "morvex/tools/repl/console.h"

#include <editline/readline.h>
#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>

#include "base/task/task.h"
#include "base/text/trim.h"
#include "morvex/pkg/rpc/states/states.h"
#include "morvex/tools/repl/commands.h"
#include "morvex/tools/repl/states/states.h"

namespace morvex::tools::repl {
namespace console_detail {

// The line editor calls plain functions; they reach the REPL through this.
// Written once before the loop starts, read on the loop's thread.
std::weak_ptr<Repl> g_repl;  // guarded by g_mu
std::mutex g_mu;

// Ctrl+C: the handler writes to a pipe; a thread cancels the running
// command's context (nothing else is safe inside a signal handler).
int g_interrupt_pipe[2] = {-1, -1};
std::mutex g_cancel_mu;
base::CancelFunc g_cancel;  // guarded by g_cancel_mu

void OnInterrupt(int) {
  char byte = 1;
  ssize_t wrote = ::write(g_interrupt_pipe[1], &byte, 1);
  (void)wrote;
}

void InstallInterrupt() {
  static std::once_flag once;
  std::call_once(once, [] {
    if (::pipe2(g_interrupt_pipe, O_CLOEXEC) != 0) return;
    base::Go("repl-interrupt", [] {
      char byte = 0;
      while (::read(g_interrupt_pipe[0], &byte, 1) > 0) {
        std::lock_guard lock(g_cancel_mu);
        if (g_cancel) g_cancel();
      }
    });
    struct sigaction action {};
    action.sa_handler = OnInterrupt;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    ::sigaction(SIGINT, &action, nullptr);
  });
}

std::shared_ptr<Repl> CurrentRepl() {
  std::lock_guard lock(g_mu);
  return g_repl.lock();
}

// The candidates of the Tab being handled; the editor asks for them through
// Complete below. The loop's thread only.
std::vector<std::string> g_matches;

// Readline's match array: the text that replaces the word, then the
// candidates, each malloc'd (the editor frees them).
char** MatchArray(const std::string& replacement, const std::vector<std::string>& matches) {
  auto** out = static_cast<char**>(std::calloc(matches.size() + 2, sizeof(char*)));
  if (out == nullptr) return nullptr;
  out[0] = ::strdup(replacement.c_str());
  if (matches.size() > 1) {
    for (size_t i = 0; i < matches.size(); ++i) out[i + 1] = ::strdup(matches[i].c_str());
  }
  return out;
}

// The editor's completion: the word becomes the one candidate, or the
// candidates' common start compared case-blind (never shorter than what was
// typed, so nothing typed is lost). File names are never completed.
char** Complete(const char* text, int, int) {
  rl_attempted_completion_over = 1;
  if (g_matches.empty()) return nullptr;
  std::string replacement =
      g_matches.size() == 1 ? g_matches[0] : CompletionsCommonPrefix(g_matches);
  if (replacement.size() < std::strlen(text)) replacement = text;
  return MatchArray(replacement, g_matches);
}

// Tab, with the line editor's options completion-ignore-case,
// show-all-if-ambiguous and show-all-if-unmodified, which libedit's
// readline layer has no names for: when completing would change nothing,
// every candidate is listed at once, in the order offered; otherwise the
// editor completes from them (Complete).
int OnTab(int, int key) {
  std::shared_ptr<Repl> repl = CurrentRepl();
  if (!repl) return 0;
  std::string before(rl_line_buffer, static_cast<size_t>(std::max(0, rl_point)));
  g_matches = CompleteLine(repl, before);
  if (g_matches.empty()) {
    rl_ding();
    return 0;
  }
  size_t blank = before.find_last_of(" \t");
  size_t typed = blank == std::string::npos ? before.size() : before.size() - blank - 1;
  if (g_matches.size() > 1 && CompletionsCommonPrefix(g_matches).size() <= typed) {
    std::string list;
    for (const std::string& match : g_matches) list += (list.empty() ? "" : "  ") + match;
    std::fprintf(rl_outstream != nullptr ? rl_outstream : stdout, "\n%s\n", list.c_str());
    rl_on_new_line();
    rl_forced_update_display();
    return 0;
  }
  // The editor leaves drawing to the key's handler, which is this one: the
  // line is drawn again from its start.
  int done = rl_complete(0, key);
  std::FILE* out = rl_outstream != nullptr ? rl_outstream : stdout;
  std::fputs("\r\x1b[K", out);
  std::fflush(out);
  rl_on_new_line();
  rl_forced_update_display();
  return done;
}

int Copy(int, int) {
  std::fputs("COPY CMD\n", stderr);
  return 0;
}

// The prompt with its colour codes marked as taking no room.
std::string Prompt(const std::shared_ptr<Repl>& repl) {
  bool fully = repl->Mach->Is1(states::ReplStates.ConnectedFully);
  bool connected = repl->Mach->Is1(states::ReplStates.Connected);
  std::string_view color = fully ? kColorGreen : connected ? kColorYellow : kColorGrey;
  return "\001" + std::string(color) + "\002mrpc>\001" + std::string(kColorReset) + "\002 ";
}

}  // namespace console_detail

std::shared_ptr<Console> Console::Start(const std::shared_ptr<Repl>& repl, base::Context ctx,
                                        std::unique_ptr<History> history) {
  using namespace console_detail;
  std::shared_ptr<Console> console(new Console());
  console->repl_ = repl;
  console->ctx_ = ctx;
  console->history_ = std::move(history);
  {
    std::lock_guard lock(g_mu);
    g_repl = repl;
  }
  rl_readline_name = "mrpc";
  rl_catch_signals = 0;
  rl_initialize();  // the commands below go into the editor it makes
  rl_attempted_completion_function = Complete;
  rl_completion_append_character = ' ';
  rl_add_defun("mrpc-complete", OnTab, '\t');
  rl_add_defun("copy", Copy, 24);  // Ctrl+X
  for (const HistoryItem& item : console->history_->Dump()) add_history(item.Block.c_str());
  InstallInterrupt();
  // Transient messages go above the input line, which is drawn again.
  repl->SetMsgOutput([](std::string_view text) {
    std::fprintf(stdout, "\r\n%.*s\n", static_cast<int>(text.size()), text.data());
    std::fflush(stdout);
    rl_forced_update_display();
  });
  base::Go("repl-console", [console] { console->Loop(); });
  return console;
}

Console::~Console() = default;

void Console::Loop() {
  using namespace console_detail;
  while (!ctx_.Err()) {
    std::shared_ptr<Repl> repl = repl_.lock();
    if (!repl) return;
    std::string prompt = Prompt(repl);
    repl.reset();  // not held while waiting for input
    char* raw = readline(prompt.c_str());
    repl = repl_.lock();
    if (!repl) {
      std::free(raw);
      return;
    }
    if (raw == nullptr) {  // Ctrl+D
      std::fputs("\n", stdout);
      repl->exit_process();
      return;
    }
    std::string line(raw);
    std::free(raw);
    if (line.find_first_not_of(" \t") == std::string::npos) continue;
    add_history(line.c_str());
    if (base::Result<int64_t> wrote = history_->Write(line); !wrote.ok()) {
      repl->PrintErr("%s", wrote.error().Message());
    }
    // The line's waits end on Ctrl+C, or when the console ends.
    base::CancellableContext line_ctx = base::WithCancel(ctx_);
    {
      std::lock_guard lock(g_cancel_mu);
      g_cancel = line_ctx.cancel;
    }
    repl->SetCommandContext(line_ctx.ctx);
    base::Result<void> done = RunLine(repl, line);
    repl->SetCommandContext(std::nullopt);
    {
      std::lock_guard lock(g_cancel_mu);
      g_cancel = nullptr;
    }
    line_ctx.cancel();
    if (!done.ok()) repl->PrintErr("%s", std::string(base::TrimSpace(done.error().Message())));
  }
}

// The interactive console, on activation of ReplMode.
void Repl::ReplModeState(machine::Event* e) {
  base::Context ctx = Mach->NewStateCtx(states::ReplStates.ReplMode, e);
  Write("Welcome to mRPC! Tab to start, help, or Ctrl+D to exit.\n");
  auto [history, err] = HistoryFromFile(HistoryPath());
  if (err) Mach->Log("failed to open history file %s", {history->File()});
  InjectCompletions(shared_from_this());
  if (line_editor) C = Console::Start(shared_from_this(), ctx, std::move(history));
}

}  // namespace morvex::tools::repl

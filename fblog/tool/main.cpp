// The `fblog` program: JSON log lines from standard input printed as
// readable text, as `larimo log` prints the agent's file.
//   tail -n 100 -f rimo.jsonl | fblog -d -x msg -x time -x level
// Lines that are not JSON objects are passed through as they are, with
// their control characters shown as escapes.
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "base/cli/cli.h"
#include "base/format/format.h"
#include "fblog/printer.h"

namespace {

struct Options {
  bool dump_all = false;
  std::vector<std::string> excluded;
  std::vector<std::string> additional;
  std::string prefix;
};

int Print(const Options& options) {
  fblog::HandlebarsTemplate tpl = *fblog::FblogHandlebarRegistry(
      fblog::kDefaultMainLineTemplate, fblog::kDefaultAdditionalValueTemplate);
  fblog::LogSettings settings = fblog::NewDefaultLogSettings();
  settings.ShowAll = options.dump_all;
  settings.ExcludedKeys = options.excluded;
  settings.AdditionalValues = options.additional;
  char* line = nullptr;
  size_t capacity = 0;
  ssize_t length = 0;
  std::string out;
  int status = 0;
  while ((length = getline(&line, &capacity, stdin)) >= 0) {
    std::string_view text(line, static_cast<size_t>(length));
    out.clear();
    base::Result<void> printed = fblog::ProcessInputLine(settings, text, options.prefix, tpl, out);
    if (!printed.ok() && base::Is(printed.error(), fblog::ErrRenderFailed)) {
      std::fwrite(out.data(), 1, out.size(), stdout);
      status = fblog::kRenderFailureExitStatus;
      break;
    }
    if (!printed.ok()) {  // not a JSON object: as it is, controls shown
      out.clear();
      fblog::PrintPlainLine(out, text);
    }
    std::fwrite(out.data(), 1, out.size(), stdout);
    std::fflush(stdout);
  }
  std::free(line);
  return status;
}

}  // namespace

int main(int argc, char** argv) {
  Options options;
  int status = 0;
  base::cli::Command root("fblog", "Prints JSON log lines from standard input as readable text.");
  root.Flag("dump-all", &options.dump_all, "Show every member below the main line")
      .Short('d')
      .Flag("excluded-key", &options.excluded, "KEY", "Leave this member out (with -d)")
      .Short('x')
      .Flag("additional-value", &options.additional, "KEY", "Show this member (without -d)")
      .Short('a')
      .Flag("prefix", &options.prefix, "TEXT", "Show this text before each message")
      .Short('p');
  root.Run([&](const base::cli::Invocation&) -> base::Result<void> {
    status = Print(options);
    return {};
  });
  base::Result<void> done = base::cli::Execute(root, base::cli::ArgsOf(argc, argv));
  if (done.ok()) return status;
  if (base::Is(done.error(), base::cli::ErrHelpRequested)) {
    std::fputs(done.error().Message().c_str(), stdout);
    return 0;
  }
  std::fputs(base::Sprintf("ERROR: %v\n", done.error()).c_str(), stderr);
  return 1;
}

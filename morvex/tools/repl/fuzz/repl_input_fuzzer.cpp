// Typed lines through the command tree and completion, history file lines
// and address file contents: none may crash, hang or grow without bound.
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <string>

#include "morvex/pkg/rpc/addr_file.h"
#include "morvex/tools/repl/addrs.h"
#include "morvex/tools/repl/commands.h"
#include "morvex/tools/repl/history.h"
#include "morvex/tools/repl/repl.h"

namespace {

std::shared_ptr<morvex::tools::repl::Repl> FuzzRepl() {
  static std::shared_ptr<morvex::tools::repl::Repl> repl = [] {
    auto made = MUST(morvex::tools::repl::Repl::New(base::Background(), "repl-fuzz"));
    made->SetOutput([](std::string_view) {});
    made->SetMsgOutput([](std::string_view) {});
    made->Cmd = morvex::tools::repl::NewRootCommand(made, {}, {});
    morvex::tools::repl::AddConnectCommand(made, *made->Cmd);
    morvex::tools::repl::InjectCompletions(made);
    return made;
  }();
  return repl;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace morvex::tools::repl;
  if (size == 0) return 0;
  std::string text(reinterpret_cast<const char*>(data) + 1, size - 1);
  switch (data[0] % 3) {
    case 0: {
      // Not connected: commands answer errors. `exit` (which disposes the
      // machine) and `connect` (which would dial) are left out.
      std::shared_ptr<Repl> repl = FuzzRepl();
      base::Result<std::vector<std::string>> words = SplitLine(text);
      if (words.ok() && !words->empty() &&
          (words->front() == "exit" || words->front() == "connect")) {
        (void)CompleteLine(repl, text);
        break;
      }
      (void)RunLine(repl, text);
      (void)CompleteLine(repl, text);
      break;
    }
    case 1: {
      char path[] = "/tmp/repl-fuzz-history-XXXXXX";
      int fd = ::mkstemp(path);
      if (fd < 0) break;
      ssize_t wrote = ::write(fd, text.data(), text.size());
      (void)wrote;
      ::close(fd);
      (void)OpenHist(path);
      ::unlink(path);
      break;
    }
    default: {
      morvex::rpc::AddrFile file = morvex::rpc::ParseAddrFile(text);
      (void)ValidateConnectAddr(file.addr);
      (void)ValidateConnectAddr(text);
      (void)SplitHostPort(text);
      break;
    }
  }
  return 0;
}

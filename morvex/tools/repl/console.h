#pragma once
// `Console`: the interactive line editor of the REPL (libedit through its
// readline-compatible interface): the coloured prompt, the history file as
// its history source, Tab completion through the command tree, transient
// messages above the input, Ctrl+D to leave and Ctrl+C to end a waiting
// command. One per process: the line editor's state is global.
#include <memory>

#include "base/context/context.h"
#include "morvex/tools/repl/history.h"
#include "morvex/tools/repl/repl.h"

namespace morvex::tools::repl {

class Console {
 public:
  // Sets up the editor and starts the read-execute loop in a task that ends
  // with `ctx` (after the line being read).
  static std::shared_ptr<Console> Start(const std::shared_ptr<Repl>& repl, base::Context ctx,
                                        std::unique_ptr<History> history);
  ~Console();

 private:
  Console() = default;
  void Loop();

  std::weak_ptr<Repl> repl_;
  base::Context ctx_;
  std::unique_ptr<History> history_;  // used by the loop's thread only
};

}  // namespace morvex::tools::repl

#pragma once
// Test helpers of the application's pages: a page model over a machine of
// the agent's schema, with a configuration, actions and a splash the test
// sets, and a record that keeps every ExecCommand the pages add.
//
//   bot::web::testing::AppModel model;  // Start active
//   model.cfg().Debug.REPL = true;
//   bot::web::testing::Commands commands(*model.Mach());
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "bot/shared/args.h"
#include "bot/states/rimo_states.h"
#include "morvex/pkg/machine/args.h"
#include "morvex/pkg/machine/machine.h"
#include "vantic/agent.h"
#include "vantic/shared/config.h"
#include "vantic/web/browser/base_page.h"

namespace bot::web::testing {

class AppModel : public vantic::web::browser::Model {
 public:
  AppModel()
      : mach_(morvex::machine::Machine::New(base::Background(), states::RimoSchema)),
        cfg_(vantic::shared::DefaultConfig()) {
    cfg_.Agent.Label = "Rimo";
    cfg_.Agent.IntroDash = "Hello";
    cfg_.Agent.Footer = "Footer";
  }
  ~AppModel() override { mach_->Dispose(); }

  std::vector<vantic::shared::ActionInfo> Actions() override {
    std::lock_guard lock(mu_);
    return actions_;
  }
  vantic::shared::Config* ConfigBase() const override {
    return no_config_ ? nullptr : const_cast<vantic::shared::Config*>(&cfg_);
  }
  std::shared_ptr<morvex::machine::Machine> Mach() const override { return mach_; }
  std::vector<std::shared_ptr<vantic::shared::Msg>> Msgs() override { return {}; }
  std::string Splash() override {
    std::lock_guard lock(mu_);
    return splash_;
  }
  vantic::AgentStore& Store() override { return store_; }
  std::vector<vantic::shared::StoryInfo> Stories() override { return {}; }

  void SetActions(std::vector<vantic::shared::ActionInfo> actions) {
    std::lock_guard lock(mu_);
    actions_ = std::move(actions);
  }
  void SetSplash(std::string splash) {
    std::lock_guard lock(mu_);
    splash_ = std::move(splash);
  }
  // Set before the model is shared with another thread.
  vantic::shared::Config& cfg() { return cfg_; }
  void DropConfig() { no_config_ = true; }

 private:
  std::shared_ptr<morvex::machine::Machine> mach_;
  vantic::shared::Config cfg_;
  bool no_config_ = false;
  vantic::AgentStore store_;
  std::mutex mu_;
  std::vector<vantic::shared::ActionInfo> actions_;  // guarded by mu_
  std::string splash_;                               // guarded by mu_
};

// Keeps the commands of every ExecCommand transition.
struct Commands {
  std::mutex mu;
  std::vector<shared::AExecCommand> seen;  // guarded by mu

  void ExecCommandState(morvex::machine::Event* e) {
    auto [args, ok] = morvex::machine::ParseArgsCheck<shared::AExecCommand>(e->args);
    std::lock_guard lock(mu);
    if (ok) seen.push_back(*args);
  }
  std::vector<shared::AExecCommand> Seen() {
    std::lock_guard lock(mu);
    return seen;
  }
  LARIMO_METHODS(Commands, LARIMO_METHOD(ExecCommandState))
};

}  // namespace bot::web::testing

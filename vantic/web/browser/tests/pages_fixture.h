#pragma once
// Test helpers of the agent pages: a model over a machine of the agent's
// schema with messages, stories, actions and a store the test sets, a
// handler record that keeps the arguments of the states the pages add, and
// the page set mounted on a server with the pages' web files.
//
//   vantic::web::browser::testing::PagesServer server;  // Start active
//   server.model->AddMsg("user", "hi");
//   std::string html = *server.pages->AgentUI->HTML();
#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "base/http/router.h"
#include "base/http/server.h"
#include "base/http/static_files.h"
#include "morvex/pkg/machine/args.h"
#include "morvex/pkg/machine/machine.h"
#include "vantic/agent.h"
#include "vantic/states/agent_states.h"
#include "vantic/web/browser/pages.h"

namespace vantic::web::browser::testing {

class FakeModel : public Model {
 public:
  FakeModel()
      : mach_(morvex::machine::Machine::New(base::Background(), states::AgentBaseSchema)),
        cfg_(shared::DefaultConfig()) {
    cfg_.Agent.Label = "Rimo";
    cfg_.Agent.Intro = "Hello\nthere";
    cfg_.Agent.IntroDash = "See <a href=\"https://x.example\">docs</a>";
    cfg_.Agent.Footer = "Footer <a href=\"https://y.example\">y</a>";
  }
  ~FakeModel() override { mach_->Dispose(); }

  std::vector<shared::ActionInfo> Actions() override {
    std::lock_guard lock(mu_);
    return actions_;
  }
  shared::Config* ConfigBase() const override { return const_cast<shared::Config*>(&cfg_); }
  std::shared_ptr<morvex::machine::Machine> Mach() const override { return mach_; }
  std::vector<std::shared_ptr<shared::Msg>> Msgs() override {
    std::lock_guard lock(mu_);
    return msgs_;
  }
  std::string Splash() override {
    std::lock_guard lock(mu_);
    return splash_;
  }
  AgentStore& Store() override { return store_; }
  std::vector<shared::StoryInfo> Stories() override {
    std::lock_guard lock(mu_);
    return stories_;
  }

  void AddMsg(std::string from, std::string text,
              std::chrono::system_clock::time_point at = std::chrono::system_clock::now()) {
    auto msg = std::make_shared<shared::Msg>();
    msg->From.Value = std::move(from);
    msg->Text = std::move(text);
    msg->CreatedAt = at;
    std::lock_guard lock(mu_);
    msgs_.push_back(std::move(msg));
  }
  void DropFirstMsg() {
    std::lock_guard lock(mu_);
    if (!msgs_.empty()) msgs_.erase(msgs_.begin());
  }
  void SetActions(std::vector<shared::ActionInfo> actions) {
    std::lock_guard lock(mu_);
    actions_ = std::move(actions);
  }
  void SetStories(std::vector<shared::StoryInfo> stories) {
    std::lock_guard lock(mu_);
    stories_ = std::move(stories);
  }
  void SetSplash(std::string splash) {
    std::lock_guard lock(mu_);
    splash_ = std::move(splash);
  }
  shared::Config& cfg() { return cfg_; }

 private:
  std::shared_ptr<morvex::machine::Machine> mach_;
  shared::Config cfg_;
  AgentStore store_;
  std::mutex mu_;
  std::vector<std::shared_ptr<shared::Msg>> msgs_;  // guarded by mu_
  std::vector<shared::ActionInfo> actions_;         // guarded by mu_
  std::vector<shared::StoryInfo> stories_;          // guarded by mu_
  std::string splash_;                              // guarded by mu_
};

// Keeps what the pages add; a prompt also becomes the user's message, as
// the agent's own handler does.
struct Recorder {
  FakeModel* model = nullptr;
  std::mutex mu;
  std::vector<std::string> prompts;                        // guarded by mu
  std::vector<std::string> actions;                        // guarded by mu
  std::vector<std::shared_ptr<shared::ConfigAI>> configs;  // guarded by mu

  void PromptState(morvex::machine::Event* e) {
    auto [args, ok] = morvex::machine::ParseArgsCheck<shared::APrompt>(e->args);
    if (!ok) return;
    {
      std::lock_guard lock(mu);
      prompts.push_back(args->Prompt);
    }
    model->AddMsg("user", args->Prompt);
  }
  void StoryActionState(morvex::machine::Event* e) {
    auto [args, ok] = morvex::machine::ParseArgsCheck<shared::AStoryAction>(e->args);
    std::lock_guard lock(mu);
    if (ok) actions.push_back(args->ID);
  }
  void ConfigUpdateState(morvex::machine::Event* e) {
    auto [args, ok] = morvex::machine::ParseArgsCheck<shared::AConfigUpdate>(e->args);
    std::lock_guard lock(mu);
    if (ok) configs.push_back(args->ConfigAI);
  }
  LARIMO_METHODS(Recorder, LARIMO_METHOD(PromptState), LARIMO_METHOD(StoryActionState),
                 LARIMO_METHOD(ConfigUpdateState))
};

// The framework's page set over a fake model, mounted with the web files on
// a server at 127.0.0.1, with Start and UIMode active.
struct PagesServer {
  explicit PagesServer(std::chrono::nanoseconds debounce = std::chrono::milliseconds(1))
      : model(std::make_shared<FakeModel>()) {
    recorder.model = model.get();
    MUST(model->Mach()->HandlersBind(morvex::machine::HandlerRecord(&recorder), {.id = "rec"}));
    model->Mach()->Add({states::AgentBaseStates.Start, states::AgentBaseStates.UIMode});
    pages = MUST(NewPages(base::Background(), model, "", "", debounce));
    pages->Mount(router);
    router.Handle("GET /web/",
                  base::http::StripPrefix("/web", base::http::ServeFiles(WebAssets()->Sub("web"))));
    server =
        std::make_unique<base::http::Server>(MUST(base::http::Server::Start(router.AsHandler())));
  }
  ~PagesServer() {
    server->Close();
    pages->Dispose();
  }

  std::shared_ptr<FakeModel> model;
  Recorder recorder;
  std::shared_ptr<Pages<Dashboard, AgentUI>> pages;
  base::http::Router router;
  std::unique_ptr<base::http::Server> server;
};

}  // namespace vantic::web::browser::testing

/*
 * Ties browsers to the agent's machine: it polls for the user's browser, opens the app and render
 * browsers, and binds the handlers of the workflows that depend on them. To open one, a handler
 * collects the launch settings, then a forked task reuses a browser that answers at the DevTools
 * address or starts a process and waits for it to answer. Success adds the opened state with the
 * endpoint. Started processes are listed under mu_ until disposal takes the list and interrupts
 * those not detached.
 */
#include "bot/larimo.h"

#include <csignal>

#include "base/cdp/cdp.h"
#include "base/format/format.h"
#include "base/process/process.h"
#include "bot/agent.h"
#include "bot/chrome_ext_bridge.h"
#include "bot/desktop/browsers.h"
#include "bot/hushpost.h"
#include "bot/shared/args.h"
#include "bot/states/rimo_states.h"
#include "vantic/shared/config.h"

namespace bot {
namespace larimo_detail {

namespace mm = morvex::machine;

// How often a starting browser's DevTools port is asked.
constexpr std::chrono::milliseconds kBrowserStartPoll{100};
// One DevTools question may take this long before the browser counts as
// not answering.
constexpr std::chrono::seconds kDevtoolsAskTimeout{2};

// The version of the browser at `addr`, asked with a short time limit.
bool Answers(const base::Context& ctx, base::cdp::Endpoint& endpoint) {
  // The short context derives from ctx, so false can also mean that ctx has ended; callers check
  // ctx.Err() before they blame the browser.
  auto [ask, cancel] = base::WithTimeout(ctx, kDevtoolsAskTimeout);
  bool ok = endpoint.Version(ask).ok();
  cancel();
  return ok;
}

// The port of "host:port"; -1 when there is none.
int PortOf(const std::string& addr) {
  base::Result<std::pair<std::string, std::string>> split = vantic::shared::SplitHostPort(addr);
  if (!split.ok() || split->second.empty()) return -1;
  int port = 0;
  for (char c : split->second) {
    // Only plain digits are taken: "9222" builds up as 9, 92, 922, 9222, while "92a2" gives -1.
    if (c < '0' || c > '9' || port > 65535) return -1;
    port = port * 10 + (c - '0');
  }
  return port;
}

}  // namespace larimo_detail

morvex::machine::Result AddErrBrowser(morvex::machine::Event* event, morvex::machine::Api& mach,
                                      const base::Error& err) {
  // An empty error adds no state and counts as executed, so callers may pass a result's error
  // without testing it.
  if (!err) return morvex::machine::Result::kExecuted;
  return mach.EvAddErrState(event, states::RimoStates.ErrBrowser,
                            base::Errorf("%w: %w", ErrBrowser, err));
}

std::chrono::milliseconds NextUserBrowserPoll(std::chrono::milliseconds wait) {
  // Doubles up to the cap: were the cap 5 s, a wait of 1 s would go on to 2, 4, 5 and stay at 5.
  return std::min<std::chrono::milliseconds>(wait * 2, kUserBrowserPollMax);
}

Larimo::Larimo(Agent* agent, std::shared_ptr<PagloomWorkflow> pagloom)
    : agent_(agent),
      pagloom_(std::move(pagloom)),
      chrome_ext_(std::make_shared<ChromeExtBridge>(agent)) {}

Larimo::~Larimo() = default;

size_t Larimo::StartedBrowsers() const {
  std::lock_guard lock(mu_);
  return started_.size();
}

base::Result<std::shared_ptr<Larimo>> NewLarimo(Agent* agent,
                                                std::shared_ptr<PagloomWorkflow> pagloom) {
  auto layer = std::make_shared<Larimo>(agent, std::move(pagloom));
  std::shared_ptr<morvex::machine::Machine> mach = agent->Mach();
  if (!mach) return base::Errorf("browser layer: the agent has no machine");
  // Browsers this run started end with it, unless they were detached.
  std::weak_ptr<Larimo> weak = layer;
  // Registered before the handlers that can start a browser are bound. The weak pointer keeps the
  // callback from holding the layer alive.
  agent->RegisterDisposal(nullptr, *mach, [weak](const std::string&, const base::Context&) {
    if (std::shared_ptr<Larimo> alive = weak.lock()) alive->InterruptStarted();
  });
  TRY(mach->BindHandlers(morvex::machine::HandlerRecord(layer.get()), {.id = "Larimo"}));
  layer->hushpost_ = std::make_shared<Hushpost>(agent, layer->hushpost_progress_);
  TRY(mach->BindHandlers(morvex::machine::HandlerRecord(layer->hushpost_), {.id = "Hushpost"}));
  // The workflow is optional. It is attached to the agent before its two records are bound, so its
  // handlers can't run without one.
  if (layer->pagloom_) {
    layer->pagloom_->Attach(agent);
    TRY(mach->BindHandlers(layer->pagloom_->Record(), {.id = "Pagloom"}));
    TRY(mach->BindHandlers(layer->pagloom_->RequestsRecord(), {.id = "PagloomRequests"}));
  }
  if (!agent->Cfg().DockerMode) {
    // A failure here is only logged, and the layer is still returned.
    if (base::Result<std::string> dir = layer->ChromeExtDir(); !dir.ok()) {
      agent->Log("chrome ext", "err", dir.error().Message());
    }
  }
  return layer;
}

void Larimo::Own(std::shared_ptr<base::Process> process, bool detach) {
  {
    std::lock_guard lock(mu_);
    // Tested under the same lock that InterruptStarted sets it with, so a process either gets into
    // the list before it is taken or is dealt with below.
    if (!interrupted_) {
      started_.push_back({std::move(process), detach});
      return;
    }
  }
  // Started while the machine was being disposed: it ends with the run.
  if (!detach) process->Signal(SIGINT);
}

void Larimo::InterruptStarted() {
  std::vector<Started> started;
  {
    std::lock_guard lock(mu_);
    // Taking the whole list lets the signals go out without mu_ held, and a second call finds
    // nothing left to signal.
    started.swap(started_);
    // Set together with the swap: were it set later, a process could join a list that has already
    // been taken and miss its signal.
    interrupted_ = true;
  }
  for (const Started& browser : started) {
    if (!browser.detach) browser.process->Signal(SIGINT);
  }
}

base::Result<std::string> Larimo::ProfileDir(bool render) const {
  // The two browsers never share a profile, and development builds have their own: the render
  // browser's is "larimo-ulvane-dev" there and "larimo-app" becomes "larimo-app-dev".
  std::string name = render ? "larimo-ulvane" : "larimo-app";
  if (!agent_->Cfg().ProdBuild) name += "-dev";
  return desktop::GetDataDir(name, getenv_);
}

std::string Larimo::GetBrowserRenderCmd() {
  ConfigPagloom& pagloom = agent_->Cfg().Pagloom;
  // Held from the check to the write, because the line is kept in the shared configuration; calls
  // at the same time build it once.
  std::lock_guard lock(render_cmd_mu_);
  if (!pagloom.RenderBrowserCmd.empty()) return pagloom.RenderBrowserCmd;
  base::Result<std::string> profile = ProfileDir(/*render=*/true);
  // An empty string means failure. Nothing is kept in that case, so the next call tries again.
  if (!profile.ok()) return "";
  std::vector<desktop::Browser> browsers = desktop::ListBrowser(true, getenv_);
  std::string line = browsers.empty() ? "google-chrome" : browsers.front().CmdPath;
  base::Result<std::vector<std::string>> ext = ChromeExtArgs();
  if (!ext.ok()) return "";
  for (const std::string& arg : desktop::BrowserArgs(
           *profile, 0, 0, larimo_detail::PortOf(pagloom.RenderBrowserAddr), *ext)) {
    line += " " + arg;
  }
  pagloom.RenderBrowserCmd = line;
  return line;
}

// ---- the user's browser ----

void Larimo::StartState(Event* e) {
  using namespace larimo_detail;
  std::shared_ptr<mm::Machine> mach = agent_->Mach();
  base::Context ctx = mach->NewStateCtx(states::RimoStates.Start, e);
  std::string addr = agent_->Cfg().Larimo.UserBrowserAddr;
  std::shared_ptr<Larimo> self = shared_from_this();
  std::shared_ptr<Event> source = e->Export();
  mach->Fork(ctx, e, [self, mach, ctx, source, addr] {
    base::cdp::Endpoint endpoint(addr);
    std::chrono::milliseconds wait = kUserBrowserPollFirst;
    while (!ctx.Err()) {
      base::Result<std::vector<base::cdp::TargetInfo>> targets = endpoint.Targets(ctx);
      // A browser that answers but lists no targets doesn't count as connected yet, and polling
      // goes on.
      if (targets.ok() && !targets->empty()) {
        mach->EvAdd1(source.get(), states::RimoStates.Connected);
        return;
      }
      // The sleep fails when the Start state's context ends, which ends the polling without an
      // error.
      if (!base::SleepFor(ctx, wait).ok()) return;
      wait = NextUserBrowserPoll(wait);
    }
  });
}

// ---- opening browsers ----

void Larimo::OpeningBrowserAppState(Event* e) {
  OpenBrowser(e, states::RimoStates.OpeningBrowserApp, states::RimoStates.BrowserAppOpened, false);
}

void Larimo::OpeningBrowserRenderState(Event* e) {
  OpenBrowser(e, states::RimoStates.OpeningBrowserRender, states::RimoStates.BrowserRenderOpened,
              true);
}

// Shared by both opening handlers: `opening` is the state whose end cancels the task, `opened` the
// one added on success.
void Larimo::OpenBrowser(Event* e, const std::string& opening, const std::string& opened,
                         bool render) {
  using namespace larimo_detail;
  std::shared_ptr<mm::Machine> mach = agent_->Mach();
  auto [args, ok] = mm::ParseArgsCheck<shared::AOpeningBrowser>(e->args);
  const Config& cfg = agent_->Cfg();
  // A copy, so the extension's flags don't end up in the event's own arguments.
  std::vector<std::string> extra = args->CustomArgs;
  bool with_ext = false;
  if (render) {
    // Without its flags the render browser opens without the extension.
    base::Result<std::vector<std::string>> ext = ChromeExtArgs();
    if (ext.ok()) {
      extra.insert(extra.end(), ext->begin(), ext->end());
      with_ext = true;
    } else {
      (void)mach->EvAddErrState(e, states::RimoStates.Exception,
                                base::Errorf("chrome ext: %w", ext.error()));
    }
  }
  base::Result<std::string> profile = ProfileDir(render);
  if (!profile.ok()) {
    AddErrBrowser(e, *mach, profile.error());
    return;
  }
  desktop::BrowserLaunch launch{
      .url = args->Url,
      .app_like = args->AppLike,
      .profile_dir = *profile,
      .width = static_cast<int>(args->Dimensions.Width),
      .height = static_cast<int>(args->Dimensions.Height),
      .port = PortOf(args->CdpAddr),
      .detach = render && cfg.Pagloom.DetachUlvaneBrowser,
      .extra = extra,
  };
  // One missing side replaces both: 1200 by 0 opens at the default size, not at 1200 by the
  // default height.
  if (launch.width == 0 || launch.height == 0) {
    launch.width = kAppWindowWidth;
    launch.height = kAppWindowHeight;
  }
  std::string cdp_addr = args->CdpAddr;
  // A development run's render browser starts without the service workers
  // its last run registered.
  const bool reset_workers = render && with_ext && !cfg.ProdBuild;
  base::Context ctx = mach->NewStateCtx(opening, e);
  std::shared_ptr<Larimo> self = shared_from_this();
  std::shared_ptr<Event> source = e->Export();
  mach->Fork(ctx, e, [self, mach, ctx, source, launch, cdp_addr, opened, reset_workers] {
    auto endpoint = std::make_shared<base::cdp::Endpoint>(cdp_addr);
    // A browser that already answers at the address is reused. No process is started and Own isn't
    // called, so disposal doesn't interrupt it.
    if (!Answers(ctx, *endpoint)) {
      if (ctx.Err()) return;
      if (reset_workers) {
        // Has to come before the launch, while the new browser has not opened the profile yet. A
        // failure is logged and the browser starts anyway.
        if (base::Result<void> reset = desktop::ResetServiceWorkerCache(launch.profile_dir);
            !reset.ok()) {
          self->agent_->LogWarn("reset service workers", reset.error());
        }
      }
      base::Result<std::shared_ptr<base::Process>> started =
          desktop::NewInternalBrowser(launch, self->getenv_);
      if (!started.ok()) {
        AddErrBrowser(source.get(), *mach, started.error());
        return;
      }
      // Recorded before the wait below, so a disposal during startup reaches this process too.
      self->Own(*started, launch.detach);
      // The browser opens its DevTools port a moment after it starts.
      auto deadline = std::chrono::steady_clock::now() + kBrowserStartWait;
      bool answered = false;
      while (!ctx.Err() && std::chrono::steady_clock::now() < deadline) {
        // A process that has already exited won't answer, so the error is reported now and not
        // after the full wait.
        if ((*started)->Exited().IsClosed()) break;
        // One ask may take up to 2 s, so the loop can end that much after the deadline.
        if ((answered = Answers(ctx, *endpoint))) break;
        if (!base::SleepFor(ctx, kBrowserStartPoll).ok()) return;
      }
      // An ended state is not a browser failure, so it is ruled out before the error is added.
      if (ctx.Err()) return;
      if (!answered) {
        AddErrBrowser(source.get(), *mach, base::Errorf("DevTools at %s did not answer", cdp_addr));
        return;
      }
    }
    shared::ABrowserOpened result;
    // The endpoint that was just asked is handed on, so receivers of the opened state use the same
    // object.
    result.Devtools = endpoint;
    mach->EvAdd1(source.get(), opened, mm::Pass(result));
  });
}

}  // namespace bot

#pragma once
// `Larimo`: the browser layer of the agent machine. It opens the app window
// and the render browser over DevTools (starting a browser when none
// answers), connects to the user's own browser (polling 1 s, doubling up to
// 10 s, until it has a target, then `Connected`), interrupts the browsers it
// started when the machine disposes (unless detached), and binds the
// workflows' handler records beside its own.
//
//   std::shared_ptr<Larimo> layer = TRY(bot::NewLarimo(agent, pagloom));
//   mach->Add1(ss.OpeningBrowserApp, mm::Pass(shared::AOpeningBrowser{
//       .Url = url, .AppLike = true, .CdpAddr = "127.0.0.1:39347"}));
//   // BrowserAppOpened, with ABrowserOpened.Devtools a base::cdp::Endpoint
//
// Threads: handlers run on the machine's handler thread and fork their
// waits; `started_` is shared with those tasks and the disposal callback
// under mu_, which is never held while a state is added or a process is
// signalled.
#include <atomic>
#include <chrono>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "base/errors/result.h"
#include "bot/desktop/dirs.h"
#include "morvex/pkg/machine/handlers.h"
#include "morvex/pkg/machine/machine.h"
#include "vantic/shared/records.h"

namespace base {
class Process;
}  // namespace base

namespace bot {

class Agent;
class Hushpost;
class ChromeExtBridge;

// Wrapped around every failure to open or reach a browser.
inline const base::Error& ErrBrowser = base::Error::Sentinel("browser error");

// Adds ErrBrowser (the state) with "browser error: <err>", `event` as the
// source; nothing for an empty error.
morvex::machine::Result AddErrBrowser(morvex::machine::Event* event, morvex::machine::Api& mach,
                                      const base::Error& err);

// The Pagloom workflow as the browser layer binds it: its handler record
// ("Pagloom") and the record of its request handlers ("PagloomRequests",
// for RequestingAI, RequestedAI, RequestingTool and RequestedTool). Both
// records outlive the machine's bindings.
// The story actions read and drive it through the rest: the sums of the
// generation steps over all scheduled pages (done and due), whether a page
// waits for its preview to be accepted or has a transformation to
// regenerate, and those two operations.
class PagloomWorkflow {
 public:
  virtual ~PagloomWorkflow() = default;
  // Tells the workflow its agent (whose machine exists) before binding.
  virtual void Attach(Agent*) {}
  virtual morvex::machine::HandlerRecord Record() = 0;
  virtual morvex::machine::HandlerRecord RequestsRecord() = 0;
  virtual int ProgressSum() const { return 0; }
  virtual int ProgressEndSum() const { return 0; }
  virtual bool PreviewGenerated() const { return false; }
  virtual void AcceptPreview() {}
  virtual bool TransformationGenerated() const { return false; }
  virtual void RegenerateTransformation() {}
};

// How far the running Hushpost pass is: the posts it found on the timeline
// and those it has dealt with. Written by the workflow, read by the story's
// progress action.
struct HushpostProgress {
  std::atomic<int> found{0};
  std::atomic<int> processed{0};
};

// The end value of the Pagloom progress action while no step is scheduled.
inline constexpr int kPagloomProgressEndIdle = 5;

// The app window falls back to the default browser after this long.
inline constexpr std::chrono::seconds kAppWindowWait{10};
// The user's browser is asked this often at first, then twice as long each
// time up to the longest.
inline constexpr std::chrono::seconds kUserBrowserPollFirst{1};
inline constexpr std::chrono::seconds kUserBrowserPollMax{10};
// A browser we start gets this long to answer on its DevTools port.
inline constexpr std::chrono::seconds kBrowserStartWait{20};
// Window size of an app window when none is given.
inline constexpr int kAppWindowWidth = 800;
inline constexpr int kAppWindowHeight = 600;

// The next wait of the user-browser poll after `wait`.
std::chrono::milliseconds NextUserBrowserPoll(std::chrono::milliseconds wait);

class Larimo : public std::enable_shared_from_this<Larimo> {
 public:
  using Event = morvex::machine::Event;

  // Not bound yet: NewLarimo binds it.
  Larimo(Agent* agent, std::shared_ptr<PagloomWorkflow> pagloom);
  ~Larimo();

  Agent* A() const { return agent_; }
  PagloomWorkflow* Pagloom() const { return pagloom_.get(); }
  // Browsers started by this layer and still owned by it.
  size_t StartedBrowsers() const;
  // Replaces the environment browsers are looked up in (tests).
  void SetGetenv(desktop::Getenv getenv) { getenv_ = std::move(getenv); }
  // The environment browsers and their profile directories are found in.
  const desktop::Getenv& Getenv() const { return getenv_; }
  // Takes a browser this program started (the app windows the agent opens
  // beside the app browser too): interrupted when the agent machine is
  // disposed, unless `detach`; at once when that has happened already.
  void Own(std::shared_ptr<base::Process> process, bool detach);

  // The render browser's command line, for users who start it themselves:
  // the first available browser ("google-chrome" when none is), then its
  // arguments for the render profile and the render DevTools port, joined
  // by blanks. Kept in Pagloom.RenderBrowserCmd after the first call; empty
  // when the data directory is unknown.
  std::string GetBrowserRenderCmd();
  // The profile directory of the app window ("larimo-app") or of the render
  // browser ("larimo-ulvane"), with "-dev" in a development run.
  base::Result<std::string> ProfileDir(bool render) const;

  // Puts the two workflow stories, Hushpost and Pagloom, into `stories`,
  // each with its three actions (fresh random ids).
  void InitWorkflowStories(std::map<std::string, std::shared_ptr<vantic::shared::Story>>& stories);
  const std::shared_ptr<HushpostProgress>& Progress() const { return hushpost_progress_; }
  // The Hushpost workflow, bound as "Hushpost" by NewLarimo.
  Hushpost* HushpostFlow() const { return hushpost_.get(); }

  // ---- the render browser's extension (larimo_chrome_ext.cpp) ----
  // The bridge to the extension's tab service, made with this layer.
  ChromeExtBridge* ChromeExt() const { return chrome_ext_.get(); }
  std::shared_ptr<ChromeExtBridge> ChromeExtShared() const { return chrome_ext_; }
  // The extension's private directory, prepared once per process (the
  // first layer's configuration patches the stub; later layers get the
  // same directory and error).
  base::Result<std::string> ChromeExtDir();
  // The two browser flags that load the extension.
  base::Result<std::vector<std::string>> ChromeExtArgs();

  // ---- handlers ("Larimo") ----
  void StartState(Event* e);
  void OpeningBrowserAppState(Event* e);
  void OpeningBrowserRenderState(Event* e);
  // Hands the tab service's "tabs" and "windows" lists to the bridge, then
  // removes ServerPayload.
  void ServerPayloadState(Event* e);

  // Each heartbeat: the configuration's Disabled switches as the stories'
  // disabling states, the Hushpost runs that are due or too long, then
  // Heartbeat removed so the next one is a transition again
  // (larimo_heartbeat.cpp).
  void HeartbeatState(Event* e);

  LARIMO_METHODS(Larimo, LARIMO_METHOD(StartState), LARIMO_METHOD(OpeningBrowserAppState),
                 LARIMO_METHOD(OpeningBrowserRenderState), LARIMO_METHOD(HeartbeatState),
                 LARIMO_METHOD(ServerPayloadState))

 private:
  friend base::Result<std::shared_ptr<Larimo>> NewLarimo(Agent*, std::shared_ptr<PagloomWorkflow>);
  // Opens (or reuses) the browser behind the event's AOpeningBrowser and
  // adds `opened`; `render` chooses the render browser's profile and flags.
  void OpenBrowser(Event* e, const std::string& opening, const std::string& opened, bool render);
  // Interrupts every started browser that is not detached.
  void InterruptStarted();

  struct Started {
    std::shared_ptr<base::Process> process;
    bool detach = false;
  };

  Agent* agent_;  // owns this layer
  std::shared_ptr<PagloomWorkflow> pagloom_;
  std::shared_ptr<HushpostProgress> hushpost_progress_ = std::make_shared<HushpostProgress>();
  std::shared_ptr<Hushpost> hushpost_;
  std::shared_ptr<ChromeExtBridge> chrome_ext_;
  desktop::Getenv getenv_ = desktop::ProcessGetenv;
  mutable std::mutex mu_;
  std::vector<Started> started_;  // guarded by mu_
  bool interrupted_ = false;      // guarded by mu_; set by InterruptStarted
  std::mutex render_cmd_mu_;      // guards Pagloom.RenderBrowserCmd
};

// Makes the browser layer of `agent` (whose machine exists) with its
// extension bridge, registers its disposal callback and binds "Larimo",
// and with a workflow "Pagloom" and "PagloomRequests"; the first binding
// error is returned. Unless DockerMode, the extension's directory is
// prepared (an error is only logged, "chrome ext").
base::Result<std::shared_ptr<Larimo>> NewLarimo(Agent* agent,
                                                std::shared_ptr<PagloomWorkflow> pagloom);

}  // namespace bot

#pragma once
// `Hushpost`: the Mastodon muting workflow on the agent machine ("Hushpost"
// handler record). A run reads the home timeline, checks the language of
// every post not checked before with the HushpostChecking prompt, and mutes
// the author of each post that is not in English; the heartbeat starts the
// runs that are due and stops those that take too long.
//
//   HushpostStart -> HushpostStarting -> HushpostReady -> HushpostReadingLatest
//     (+HushpostChecking) -> HushpostMutingPost per post -> HushpostCompleted
//
//   auto hushpost = std::make_shared<bot::Hushpost>(agent, progress);
//   TRY(mach->BindHandlers(morvex::machine::HandlerRecord(hushpost), {.id = "Hushpost"}));
//
// Posts and verdicts are remote input: posts go to the LLM as data of the
// prompt's parameters, ids are checked before they reach a request path,
// and the access token is in no log line or error.
//
// Threads: the handlers run on the agent machine's handler thread, a run
// and each mute in tasks of their own states. mu_ (a leaf) guards the run's
// times; the counters are atomics.
#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <string>

#include "base/context/context.h"
#include "bot/desktop/dirs.h"
#include "bot/hushpost_posts.h"
#include "morvex/pkg/machine/handlers.h"
#include "morvex/pkg/machine/machine.h"

namespace bot {

class Agent;
struct HushpostProgress;

namespace schema {
struct ParamsHushpostChecking;
struct ResultHushpostChecking;
}  // namespace schema

class Hushpost : public std::enable_shared_from_this<Hushpost> {
 public:
  using Event = morvex::machine::Event;
  using Clock = std::function<std::chrono::steady_clock::time_point()>;

  // `progress` is shown by the story's progress action.
  Hushpost(Agent* agent, std::shared_ptr<HushpostProgress> progress);
  ~Hushpost();

  // The heartbeat's part: a run that is due starts (Hushpost.Frequency
  // after the last one started), one running longer than Hushpost.Timeout
  // is completed. Called by the browser layer's HeartbeatState.
  void Heartbeat(Event* e);

  // Tests replace the clock and the environment the token is read from.
  void SetClock(Clock now) { now_ = std::move(now); }
  void SetGetenv(desktop::Getenv getenv) { getenv_ = std::move(getenv); }

  // ---- handlers ("Hushpost") ----
  void HushpostStartingState(Event* e);
  void HushpostReadingLatestState(Event* e);
  void HushpostMutingPostState(Event* e);
  void HushpostCompletedState(Event* e);

  LARIMO_METHODS(Hushpost, LARIMO_METHOD(HushpostStartingState),
                 LARIMO_METHOD(HushpostReadingLatestState), LARIMO_METHOD(HushpostMutingPostState),
                 LARIMO_METHOD(HushpostCompletedState))

 private:
  struct Prompt;
  // One run: the timeline, its posts, the checks; ends in HushpostCompleted
  // unless its state ended first.
  void Run(const base::Context& ctx, const std::shared_ptr<Event>& source);
  // The configured token, else HUSHPOST_ACCESS_TOKEN's; empty when neither.
  std::string Token() const;
  void Complete(Event* source);

  Agent* agent_;  // owns the browser layer, which owns this workflow
  std::shared_ptr<HushpostProgress> progress_;
  std::unique_ptr<Prompt> prompt_;
  Clock now_ = std::chrono::steady_clock::now;
  desktop::Getenv getenv_ = desktop::ProcessGetenv;
  std::atomic<int64_t> muted_{0};  // mutes of the current run
  std::mutex mu_;
  // When the last run started; empty before the first.
  std::optional<std::chrono::steady_clock::time_point> run_started_;  // guarded by mu_
};

}  // namespace bot

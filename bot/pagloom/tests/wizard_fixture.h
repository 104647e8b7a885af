#pragma once
// The gallery's world with one followed page on its own machine: the page
// started, its wizard made, its source content counted as loaded.
//
//   WizardWorld world;
//   ASSERT_TRUE(world.Start("https://news.example/a"));
//   world.OnPage([&] { world.Ui().Reset(); });
#include <gtest/gtest.h>

#include "base/cdp/cdp.h"
#include "bot/pagloom/tests/gallery_fixture.h"
#include "bot/pagloom/wizard.h"
#include "bot/states/pagloom_page_states.h"
#include "morvex/pkg/machine/testing/eval_patiently.h"

namespace bot::pagloom::fixture {

struct WizardWorld : GalleryWorld {
  std::shared_ptr<PagloomPage> page;

  // The page machine ends before the agent goes: its last queued renders
  // read the agent through Pagloom.
  ~WizardWorld() {
    if (!page || !page->mach) return;
    page->mach->Dispose();
    (void)vantic::fixture::WaitSignal(page->mach->WhenDisposed());
  }

  // `prepare` runs on the page before its machine starts.
  bool Start(const std::string& source_url, const std::function<void(PagloomPage&)>& prepare = {}) {
    if (!GalleryWorld::Start()) return false;
    base::Result<std::shared_ptr<PagloomPage>> made =
        pagloom->NewPage(source_url, nullptr, prepare);
    if (!made.ok()) return false;
    page = *made;
    return Started();
  }
  // Follows the tabs of `browser` as the engine's registry does; the page
  // is the first one followed.
  bool StartFollowing(const std::shared_ptr<base::cdp::Endpoint>& browser) {
    if (!GalleryWorld::Start()) return false;
    base::Result<std::vector<base::cdp::TargetInfo>> targets = browser->Targets(base::Background());
    if (!targets.ok()) return false;
    pagloom->SyncTabs(*targets, browser);
    page = pagloom->PageById("page-0");
    return page && Started();
  }
  // Waits for the start-up of `started` (default: the page): ready, its
  // content counted and that event handled, its wizard made. The states are
  // active while the event's handler still runs, so the page's queue is
  // settled too: what the handler queued has run.
  bool Started(const std::shared_ptr<PagloomPage>& started = nullptr) {
    const auto& ss = states::PagloomPageStates;
    const std::shared_ptr<PagloomPage>& which = started ? started : page;
    base::Signal loaded = which->mach->When(morvex::machine::S{ss.Ready, ss.EventSourceDomContent});
    if (!vantic::fixture::WaitSignal(loaded)) return false;
    Settle(*which->mach);
    return which->ui.load() != nullptr;
  }
  PagloomWizard& Ui() { return static_cast<PagloomWizard&>(*page->ui.load()); }
  morvex::machine::Machine& PageMach() { return *page->mach; }
  // Runs `fn` on the page machine, as the wizard's renders and clicks run.
  void OnPage(const std::function<void()>& fn) {
    ASSERT_TRUE(morvex::machine::testing::EvalPatiently(PageMach(), "test", fn));
  }
  // A mutation of the page machine, waited for until its handlers ran when
  // it was queued (its queue tick alone moves as it is popped).
  morvex::machine::Result Wait(morvex::machine::Result r) {
    EXPECT_TRUE(vantic::fixture::WaitRan(PageMach(), r));
    return r;
  }
  morvex::machine::Result Add(const std::string& state) { return Wait(PageMach().Add1(state)); }
  morvex::machine::Result Remove(const morvex::machine::S& states) {
    return Wait(PageMach().Remove(states));
  }
  // Waits until the mutations queued so far on `mach` (default: the
  // page's) ran (EventRenderHistory is one nothing here handles).
  void Settle() { Settle(PageMach()); }
  void Settle(morvex::machine::Machine& mach) {
    EXPECT_TRUE(
        vantic::fixture::WaitRan(mach, mach.Add1(states::PagloomPageStates.EventRenderHistory)));
    EXPECT_TRUE(vantic::fixture::WaitRan(
        mach, mach.Remove({states::PagloomPageStates.EventRenderHistory})));
  }
  // The wizard's page as a browser gets it, rendered afresh.
  std::string Html() {
    Ui().RefreshOffMachine();
    std::optional<std::string> html = Ui().Live()->HTML();
    return html.value_or("");
  }
};

}  // namespace bot::pagloom::fixture

// The two workflow stories the browser layer brings, Hushpost and Pagloom,
// with their action buttons and progress displays.
#include "bot/agent.h"
#include "bot/config.h"
#include "bot/larimo.h"
#include "bot/schema/stories.h"
#include "bot/states/rimo_states.h"
#include "morvex/pkg/helpers/mutations.h"
#include "morvex/pkg/helpers/state_names.h"

namespace bot {

namespace mm = morvex::machine;

// Both stories start from their schema copies, get their actions and are stored under their state
// names, replacing an entry already there. The callbacks may run after this returns, so they
// capture the machine weakly, the progress and workflow as shared pointers, and never `this`;
// `agent` stays a plain pointer that must be valid whenever one of them uses it.
void Larimo::InitWorkflowStories(
    std::map<std::string, std::shared_ptr<vantic::shared::Story>>& stories) {
  const auto& ss = states::RimoStates;
  Agent* agent = agent_;
  // A strong pointer would let a stored button keep the machine alive; with a weak one, a click
  // after the machine is gone does nothing.
  std::weak_ptr<mm::Machine> weak = agent->Mach();

  // Hushpost: switched off and on by the user, and the run's progress.
  auto hushpost = std::make_shared<vantic::shared::Story>(schema::StoryHushpost());
  vantic::shared::Action disable;
  disable.ID = morvex::helpers::RandId(8);
  disable.Label = "Disable Hushpost flow";
  disable.Desc = hushpost->Desc;
  // Tests the same state as `enable` does, but inverted, so just one of the two buttons shows at a
  // time.
  disable.VisibleAgent.not_ = mm::S{ss.StoryDisableHushpost};
  disable.Action = [weak] {
    if (std::shared_ptr<mm::Machine> mach = weak.lock()) {
      mach->Add1(states::RimoStates.StoryDisableHushpost);
    }
  };
  vantic::shared::Action enable;
  enable.ID = morvex::helpers::RandId(8);
  enable.Label = "Enable Hushpost flow";
  enable.Desc = hushpost->Desc;
  enable.VisibleAgent.is = mm::S{ss.StoryDisableHushpost};
  enable.Action = [weak, agent] {
    std::shared_ptr<mm::Machine> mach = weak.lock();
    if (!mach) return;
    // Activating is refused while the story is disabled: the removal first.
    if (!morvex::helpers::EvRemoveSync(mach->Context(), nullptr, *mach,
                                       {states::RimoStates.StoryDisableHushpost})) {
      // The removal did not go through, so the story stays disabled and is not activated.
      return;
    }
    agent->StoryActivate(nullptr, states::RimoStates.StoryHushpost);
  };
  vantic::shared::Action processed;
  processed.ID = morvex::helpers::RandId(8);
  processed.Label = "Mastodon processed posts";
  processed.Desc = "This button shows the progress of muting posts";
  std::shared_ptr<HushpostProgress> progress = hushpost_progress_;
  // The two counters are loaded separately and relaxed, so a display may briefly pair a new
  // `processed` with an older `found`.
  processed.Value = [progress] { return progress->processed.load(std::memory_order_relaxed); };
  processed.ValueEnd = [progress] { return progress->found.load(std::memory_order_relaxed); };
  processed.VisibleAgent.is = mm::S{ss.HushpostStart};
  hushpost->Actions = {std::move(disable), std::move(enable), std::move(processed)};
  stories[ss.StoryHushpost] = std::move(hushpost);

  // Pagloom: the generation's progress, and the two decisions a page may
  // wait for. The workflow may be absent; then only the progress shows.
  std::shared_ptr<PagloomWorkflow> workflow = pagloom_;
  auto pagloom = std::make_shared<vantic::shared::Story>(schema::StoryPagloom());
  vantic::shared::Action steps;
  steps.ID = morvex::helpers::RandId(8);
  steps.Label = "Ulvane progress";
  steps.Desc = "Sum of ulvaneing steps across all scheduled pages";
  steps.Value = [workflow] { return workflow ? workflow->ProgressSum() : 0; };
  steps.ValueEnd = [workflow] {
    // Without a workflow the display reads 0 of 5 instead of 0 of 0; an end sum of 12 is returned
    // unchanged.
    int end = workflow ? workflow->ProgressEndSum() : 0;
    return end == 0 ? kPagloomProgressEndIdle : end;
  };
  steps.VisibleAgent.is = mm::S{ss.PagloomReady};
  vantic::shared::Action accept;
  accept.ID = morvex::helpers::RandId(8);
  accept.Label = "Accept Preview";
  accept.Desc = "Accept the generated preview and continue the ulvane";
  // Evaluated at each call, so a change of PreviewAutoAccept counts without rebuilding the story.
  // The null test comes first and hides the button when there is no workflow.
  accept.IsVisible = [workflow, agent] {
    return workflow && !agent->Cfg().Pagloom.PreviewAutoAccept && workflow->PreviewGenerated();
  };
  accept.Action = [workflow] {
    if (workflow) workflow->AcceptPreview();
  };
  vantic::shared::Action regenerate;
  regenerate.ID = morvex::helpers::RandId(8);
  regenerate.Label = "Regenerate Ulvane";
  regenerate.Desc = "Regenerate the ulvaned page of the latest transformation";
  regenerate.IsVisible = [workflow] { return workflow && workflow->TransformationGenerated(); };
  regenerate.Action = [workflow] {
    if (workflow) workflow->RegenerateTransformation();
  };
  pagloom->Actions = {std::move(steps), std::move(accept), std::move(regenerate)};
  stories[ss.StoryPagloom] = std::move(pagloom);
}

}  // namespace bot

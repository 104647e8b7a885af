#include "vantic/ui/chat.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <future>
#include <initializer_list>
#include <string>
#include <thread>
#include <vector>

#include "base/format/format.h"
#include "vantic/ui/tests/ui_fixture.h"

namespace vantic::ui::uitest {
namespace {

shared::Msg M(std::string from, std::string text) { return shared::Msg{{from}, text, {}}; }

TEST(ChatRender, RolesGetHeadersAndTextsAreTrimmedAndMadeSafe) {
  struct Case {
    std::vector<shared::Msg> msgs;
    std::string want;
  };
  for (const Case& c : std::initializer_list<Case>{
           {{}, ""},
           {{M("user", "  hi there\n")}, "[::ub]You[::-]: \nhi there[-:-:-]"},
           {{M("assistant", "a")}, "[::ub]Assistant[::-]: \na[-:-:-]"},
           {{M("system", "\ts\t")}, "[::ub]System[::-]: \ns[-:-:-]"},
           {{M("narrator", "n")}, "[::ub]Narrator[::-]: \nn[-:-:-]"},
           {{M("robot", "no header")}, "no header[-:-:-]"},
           {{M("user", "a"), M("assistant", "b")},
            "[::ub]You[::-]: \na[-:-:-]\n\n[::ub]Assistant[::-]: \nb[-:-:-]"},
           {{M("assistant", "[red]not red[-]")},
            "[::ub]Assistant[::-]: \n[red[]not red[-[][-:-:-]"},
           {{M("assistant", "\x1b[2J\x1b]0;pwned\x07ok")}, "[::ub]Assistant[::-]: \nok[-:-:-]"},
       }) {
    SCOPED_TRACE(c.want);
    EXPECT_EQ(RenderMsgs(c.msgs), c.want);
  }
}

class ChatTest : public UiTest {};

TEST_F(ChatTest, MessagesShowWithTheirRoleAndRepeatsShowOnce) {
  Opened a = Open();
  EXPECT_EQ(CountText(a.screen->Text(), "You"), 0);
  EXPECT_NE(AddMsg("user", "  hello there\n"), mm::Result::kCanceled);
  ASSERT_TRUE(a.screen->WaitText("hello there", Deadline())) << a.screen->Text();
  screen::CellBuffer cells = a.screen->Sim().ShownCells();
  auto [x, y] = FindText(cells, "You: ");
  ASSERT_GE(x, 0) << a.screen->Text();
  EXPECT_TRUE(cells.At(x, y).style.attrs & screen::kAttrBold);
  EXPECT_NE(cells.At(x, y).style.underline, screen::UnderlineStyle::kNone);
  auto [tx, ty] = FindText(cells, "hello there");
  EXPECT_EQ(tx, x);  // the text starts the next line, without its blanks
  EXPECT_EQ(ty, y + 1);

  // The same role and text again is refused; another role's is shown. A
  // mutation that found the machine amid another transition (a UI's own
  // start, on a busy machine) is queued and refused when it runs: the count
  // below shows it was not drawn.
  ExpectRefused(vantic::states::AgentBaseStates.UIMsg,
                [&] { return AddMsg("user", "  hello there\n"); });
  EXPECT_NE(AddMsg("assistant", "  hello there\n"), mm::Result::kCanceled);
  ASSERT_TRUE(a.screen->WaitText("Assistant:", Deadline()));
  EXPECT_EQ(CountText(a.screen->Text(), "hello there"), 2);
  // A message without a message is refused.
  ExpectRefused(vantic::states::AgentBaseStates.UIMsg, [&] {
    return agent_->Add1(vantic::states::AgentBaseStates.UIMsg, mm::Pass(shared::AUIMsg{}));
  });
}

TEST_F(ChatTest, CleanOutputEmptiesTheView) {
  Opened a = Open();
  AddMsg("assistant", "first words");
  ASSERT_TRUE(a.screen->WaitText("first words", Deadline()));
  agent_->Add1(vantic::states::AgentBaseStates.UICleanOutput);
  ASSERT_TRUE(a.screen->WaitFor(
      [](const screen::CellBuffer& c) { return FindText(c, "first words").first < 0; },
      Deadline()));
  // The list restarts: the same message again is not a repeat.
  EXPECT_NE(AddMsg("assistant", "first words"), mm::Result::kCanceled);
  EXPECT_TRUE(a.screen->WaitText("first words", Deadline()));
}

TEST_F(ChatTest, EnterSendsThePromptAndEmptiesTheField) {
  Opened a = Open();
  Type(*a.screen, "hey agent");
  ASSERT_TRUE(a.screen->WaitText("hey agent", Deadline()));
  Enter(*a.screen);
  EXPECT_EQ(recorder_.WaitCount(recorder_.prompts, 1), std::vector<std::string>{"hey agent"});
  ASSERT_TRUE(a.screen->WaitFor(
      [](const screen::CellBuffer& c) { return FindText(c, "hey agent").first < 0; }, Deadline()));
  // An empty field sends an empty prompt: what it means is the agent's call.
  Enter(*a.screen);
  EXPECT_EQ(recorder_.WaitCount(recorder_.prompts, 2).back(), "");
}

// An agent that refuses every prompt.
struct RefusePrompts {
  bool PromptEnter(mm::Event*) { return false; }
  LARIMO_METHODS(RefusePrompts, LARIMO_METHOD(PromptEnter))
};

TEST_F(ChatTest, PromptRefusedByTheAgentStaysInTheField) {
  Opened a = Open();
  RefusePrompts refuse;
  std::string id = MUST(agent_->HandlersBind(mm::HandlerRecord(&refuse), {.id = "refuse"}));
  Type(*a.screen, "keep me");
  Enter(*a.screen);
  Type(*a.screen, "!");
  EXPECT_TRUE(a.screen->WaitText("keep me!", Deadline())) << a.screen->Text();
  EXPECT_TRUE(recorder_.Copy(recorder_.prompts).empty());
  Settle();
  (void)agent_->HandlersDetach(id);
}

// Holds the agent amid its first Mock transition until released.
struct HoldMock {
  std::atomic<bool> held{false};
  std::promise<void> entered;
  std::promise<void> release;
  std::shared_future<void> released = release.get_future().share();
  void MockState(mm::Event*) {
    if (held.exchange(true)) return;
    entered.set_value();
    released.wait_for(fixture::kFixtureWait);
  }
  LARIMO_METHODS(HoldMock, LARIMO_METHOD(MockState))
};

// An agent that refuses the prompts of one text.
struct RefuseText {
  std::string text;
  bool PromptEnter(mm::Event* e) {
    auto [prompt, found] = mm::ParseArgsCheck<shared::APrompt>(e->args);
    return !found || prompt->Prompt != text;
  }
  LARIMO_METHODS(RefuseText, LARIMO_METHOD(PromptEnter))
};

TEST_F(ChatTest, PromptQueuedBehindABusyAgentAndRefusedComesBack) {
  struct Case {
    std::vector<std::string> prompts;  // sent with Enter in turn while the agent is busy
    std::string refused;               // the text the agent refuses
    std::vector<std::string> taken;
  };
  for (const Case& c : std::initializer_list<Case>{
           {{"keep me"}, "keep me", {}},
           // The first is taken: the second's refusal is still seen.
           {{"first", "second"}, "second", {"first"}},
           {{"first", "second"}, "first", {"second"}},
       }) {
    SCOPED_TRACE(c.refused);
    Opened a = Open();
    Settle();
    RefuseText refuse{c.refused};
    HoldMock hold;
    std::string refuse_id =
        MUST(agent_->HandlersBind(mm::HandlerRecord(&refuse), {.id = "refuse"}));
    std::string hold_id = MUST(agent_->HandlersBind(mm::HandlerRecord(&hold), {.id = "hold"}));
    const size_t prompts_before = recorder_.Copy(recorder_.prompts).size();
    std::thread busy([&] { agent_->Add1(vantic::states::AgentBaseStates.Mock); });
    ASSERT_EQ(hold.entered.get_future().wait_for(fixture::kFixtureWait), std::future_status::ready);
    // Each Enter finds the agent amid the held transition: the prompt is
    // queued and the field empties as for a sent one.
    for (const std::string& text : c.prompts) {
      Type(*a.screen, text);
      ASSERT_TRUE(a.screen->WaitText(text, Deadline()));
      Enter(*a.screen);
      ASSERT_TRUE(a.screen->WaitFor(
          [&](const screen::CellBuffer& cells) { return FindText(cells, text).first < 0; },
          Deadline()));
    }
    Type(*a.screen, "!");
    ASSERT_TRUE(a.screen->WaitText("!", Deadline()));
    hold.release.set_value();
    busy.join();
    // Refused when it ran: the text comes back before what was typed since.
    EXPECT_TRUE(a.screen->WaitText(c.refused + "!", Deadline())) << a.screen->Text();
    std::vector<std::string> prompts =
        recorder_.WaitCount(recorder_.prompts, prompts_before + c.taken.size());
    EXPECT_EQ(std::vector<std::string>(prompts.begin() + static_cast<long>(prompts_before),
                                       prompts.end()),
              c.taken);
    Settle();
    (void)agent_->HandlersDetach(hold_id);
    (void)agent_->HandlersDetach(refuse_id);
    Settle();
  }
}

TEST_F(ChatTest, SendActsOnlyInTheUIWhereItWasPressed) {
  Opened a = Open();
  Opened b = Open();
  Type(*a.screen, "from a");
  Type(*b.screen, "from b");
  ASSERT_TRUE(a.screen->WaitText("from a", Deadline()));
  ASSERT_TRUE(b.screen->WaitText("from b", Deadline()));
  Click(*a.screen, "Send Message");
  EXPECT_EQ(recorder_.WaitCount(recorder_.prompts, 1), std::vector<std::string>{"from a"});
  ASSERT_TRUE(a.screen->WaitFor(
      [](const screen::CellBuffer& c) { return FindText(c, "from a").first < 0; }, Deadline()));
  Settle();
  EXPECT_FALSE(agent_->Is1(
      vantic::states::AgentBaseStates.UIButtonSend));  // handled, so the next press counts
  // B still holds its text; its own press sends it, once.
  EXPECT_NE(b.screen->Text().find("from b"), std::string::npos);
  Click(*b.screen, "Send Message");
  EXPECT_EQ(recorder_.WaitCount(recorder_.prompts, 2),
            (std::vector<std::string>{"from a", "from b"}));
  Settle();
  EXPECT_EQ(recorder_.Copy(recorder_.prompts).size(), 2u);
}

TEST_F(ChatTest, PressWithoutAClientActsInEveryUI) {
  Opened a = Open();
  Opened b = Open();
  Type(*a.screen, "one");
  Type(*b.screen, "two");
  ASSERT_TRUE(a.screen->WaitText("one", Deadline()));
  ASSERT_TRUE(b.screen->WaitText("two", Deadline()));
  agent_->Add1(vantic::states::AgentBaseStates.UIButtonSend);
  std::vector<std::string> prompts = recorder_.WaitCount(recorder_.prompts, 2);
  std::sort(prompts.begin(), prompts.end());
  EXPECT_EQ(prompts, (std::vector<std::string>{"one", "two"}));
}

TEST_F(ChatTest, InterruptTogglesInterruptedAndResumeAndFollowsTheLabel) {
  Opened a = Open();
  Click(*a.screen, "Interrupt");
  ASSERT_TRUE(
      agent_->When1(vantic::states::AgentBaseStates.Interrupted).WaitFor(fixture::kFixtureWait));
  ASSERT_TRUE(a.screen->WaitText("Resume", Deadline())) << a.screen->Text();
  Settle();
  EXPECT_FALSE(agent_->Is1(vantic::states::AgentBaseStates.UIButtonInter));
  Click(*a.screen, "Resume");
  ASSERT_TRUE(agent_->When1(vantic::states::AgentBaseStates.Resume).WaitFor(fixture::kFixtureWait));
  EXPECT_FALSE(agent_->Is1(vantic::states::AgentBaseStates.Interrupted));
  EXPECT_TRUE(a.screen->WaitText("Interrupt", Deadline()));
}

TEST_F(ChatTest, UIMadeWhileInterruptedOffersResume) {
  agent_->Add1(vantic::states::AgentBaseStates.Interrupted);
  Opened a = Open();
  EXPECT_TRUE(a.screen->WaitText("Resume", Deadline()));
}

TEST_F(ChatTest, PressedButtonIsGreenForAMoment) {
  Opened a = Open();
  ASSERT_TRUE(WaitBackground(*a.screen, "Send Message", kBlue));
  Click(*a.screen, "Send Message");
  EXPECT_TRUE(WaitBackground(*a.screen, "Send Message", kGreen));
  EXPECT_TRUE(WaitBackground(*a.screen, "Send Message", kBlue));
}

TEST_F(ChatTest, PromptWhileInterruptedGoesBackIntoTheField) {
  Opened a = Open();
  agent_->Add1(vantic::states::AgentBaseStates.Interrupted);
  shared::APrompt prompt;
  prompt.Prompt = "try again later";
  agent_->Add1(vantic::states::AgentBaseStates.Prompt, mm::Pass(prompt));
  EXPECT_TRUE(a.screen->WaitText("try again later", Deadline())) << a.screen->Text();
}

TEST_F(ChatTest, PlaceholderFollowsInputBlocked) {
  Opened a = Open();
  ASSERT_TRUE(a.screen->WaitText(std::string(kPromptPlaceholder), Deadline()));
  agent_->Add1(vantic::states::AgentBaseStates.InputBlocked);
  agent_->Remove1(vantic::states::AgentBaseStates.InputBlocked);
  EXPECT_TRUE(a.screen->WaitFor(
      [](const screen::CellBuffer& c) {
        return FindText(c, std::string(kPromptPlaceholder)).first < 0;
      },
      Deadline()));
  agent_->Add1(vantic::states::AgentBaseStates.InputBlocked);
  EXPECT_TRUE(a.screen->WaitText(std::string(kPromptPlaceholder), Deadline()));
}

// The panes' handlers run on whichever thread adds to the agent; each
// does its work in the agent's order all the same: messages added by four
// threads at once read the same in every UI and in a new one (which starts
// from the host's own list), and a clean, a message and Interrupted after
// them come in that order.
TEST_F(ChatTest, HandlersWorkInTheAgentsOrderWhateverThreadAdds) {
  constexpr int kThreads = 4;
  constexpr int kPerThread = 25;
  std::vector<Opened> uis;
  for (int i = 0; i < 3; ++i) uis.push_back(Open());
  std::vector<std::thread> adders;
  for (int t = 0; t < kThreads; ++t) {
    adders.emplace_back([this, t] {
      for (int i = 0; i < kPerThread; ++i) {
        EXPECT_NE(AddMsg("assistant", base::Sprintf("t%d-%02d", t, i)), mm::Result::kCanceled);
      }
    });
  }
  for (std::thread& adder : adders) adder.join();
  auto view_text = [&](Opened& o) {
    std::string text;
    OnApp(*o.ui, [&] { text = o.ui->ChatPane()->MsgsView()->GetText(true); });
    return text;
  };
  // A marker after them all: a UI that shows it shows them all. A new UI
  // shows the host's list; the others, once they show the same cells, show
  // the same text. The marker has run, handlers and all, before the new UI
  // opens: the adders' last messages and the marker may still be queued
  // when they return, and one that runs while the UI opens, between its
  // copy of the host's list and its pane's joining the feed, is missed by
  // it or taken twice.
  ASSERT_TRUE(fixture::WaitRan(*agent_, AddMsg("assistant", "all sent")));
  Opened fresh = Open();
  ASSERT_TRUE(fresh.screen->WaitText("all sent", Deadline())) << fresh.screen->Text();
  std::string want = view_text(fresh);
  EXPECT_EQ(CountText(want, "Assistant:"), kThreads * kPerThread + 1) << want;
  screen::CellBuffer want_cells = fresh.screen->Sim().ShownCells();
  for (size_t i = 0; i < uis.size(); ++i) {
    SCOPED_TRACE(i);
    ASSERT_TRUE(uis[i].screen->WaitFor(
        [&](const screen::CellBuffer& cells) {
          for (int y = 0; y < cells.Height(); ++y) {
            for (int x = 0; x < cells.Width(); ++x) {
              if (!(cells.At(x, y) == want_cells.At(x, y))) return false;
            }
          }
          return true;
        },
        Deadline()))
        << uis[i].screen->Text();
    EXPECT_EQ(view_text(uis[i]), want);
  }

  agent_->Add1(vantic::states::AgentBaseStates.UICleanOutput);
  agent_->Remove1(vantic::states::AgentBaseStates.UICleanOutput);
  AddMsg("assistant", "after the clean");
  agent_->Add1(vantic::states::AgentBaseStates.Interrupted);
  AddMsg("user", "while interrupted");
  uis.push_back(std::move(fresh));
  for (size_t i = 0; i < uis.size(); ++i) {
    SCOPED_TRACE(i);
    ASSERT_TRUE(uis[i].screen->WaitText("while interrupted", Deadline())) << uis[i].screen->Text();
    EXPECT_TRUE(uis[i].screen->WaitText("Resume", Deadline())) << uis[i].screen->Text();
    std::string text = view_text(uis[i]);
    EXPECT_EQ(text.find("t0-"), std::string::npos) << text;
    size_t clean = text.find("after the clean");
    ASSERT_NE(clean, std::string::npos) << text;
    EXPECT_LT(clean, text.find("while interrupted")) << text;
  }
}

// UIs made while the agent takes messages: each pane starts with the host's
// list as it stands when the pane joins the feed and takes every message
// after it, so every UI shows each message exactly once, in order, whenever
// it was made.
TEST_F(ChatTest, UIsMadeWhileMessagesArriveShowEachMessageOnceInOrder) {
  constexpr int kUIs = 8;
  // Below the panes' own limit, which would drop the older half.
  constexpr int kMaxMessages = static_cast<int>(kMaxChatMessages) - 100;
  std::atomic<bool> opened{false};
  std::atomic<int> sent{0};
  std::thread adder([&] {
    while (!opened.load() && sent.load() < kMaxMessages) {
      mm::Result r = AddMsg("assistant", "m" + std::to_string(sent.load()) + ";");
      ASSERT_NE(r, mm::Result::kCanceled);
      // One queued at a time: a flood would pass the queue's limit.
      if (r >= mm::Result::kQueued) {
        ASSERT_TRUE(fixture::WaitRan(*agent_, r));
      }
      sent.fetch_add(1);
    }
  });
  std::vector<Opened> uis;
  for (int i = 0; i < kUIs; ++i) uis.push_back(Open(60, 30));
  opened.store(true);
  adder.join();
  ASSERT_TRUE(fixture::WaitRan(*agent_, AddMsg("assistant", "all sent")));
  for (size_t i = 0; i < uis.size(); ++i) {
    SCOPED_TRACE(i);
    ASSERT_TRUE(uis[i].screen->WaitText("all sent", Deadline())) << uis[i].screen->Text();
    std::string text;
    OnApp(*uis[i].ui, [&] { text = uis[i].ui->ChatPane()->MsgsView()->GetText(true); });
    // The numbers shown, in the order shown.
    std::vector<int> shown;
    for (size_t at = text.find('m'); at != std::string::npos; at = text.find('m', at + 1)) {
      size_t end = text.find(';', at);
      if (end == std::string::npos || end == at + 1) continue;
      std::string digits = text.substr(at + 1, end - at - 1);
      if (std::all_of(digits.begin(), digits.end(), [](char c) { return c >= '0' && c <= '9'; })) {
        shown.push_back(std::stoi(digits));
      }
    }
    ASSERT_EQ(static_cast<int>(shown.size()), sent.load()) << text;
    for (int n = 0; n < sent.load(); ++n) ASSERT_EQ(shown[static_cast<size_t>(n)], n) << text;
  }
}

// A UI opened after a long history starts with the newest messages, as many
// as a pane keeps, not the agent's whole list.
TEST_F(ChatTest, AUIOpenedAfterALongHistoryStartsWithTheNewestMessagesAPaneKeeps) {
  constexpr int kExtra = 5;
  constexpr int kCount = static_cast<int>(kMaxChatMessages) + kExtra;
  for (int n = 0; n < kCount; ++n) {
    mm::Result r = AddMsg("assistant", "m" + std::to_string(n) + ";");
    ASSERT_NE(r, mm::Result::kCanceled);
    if (r >= mm::Result::kQueued) {
      ASSERT_TRUE(fixture::WaitRan(*agent_, r));
    }
  }
  Opened ui = Open(60, 30);
  std::string last = "m" + std::to_string(kCount - 1) + ";";
  ASSERT_TRUE(ui.screen->WaitText(last, Deadline())) << ui.screen->Text();
  std::string text;
  OnApp(*ui.ui, [&] { text = ui.ui->ChatPane()->MsgsView()->GetText(true); });
  EXPECT_NE(text.find("m" + std::to_string(kExtra) + ";"), std::string::npos);
  EXPECT_EQ(text.find("m" + std::to_string(kExtra - 1) + ";"), std::string::npos);
}

TEST_F(ChatTest, TitleAnimatesWhileRequestingAndReadsPromptAfter) {
  agent_->Add1(vantic::states::AgentBaseStates.Requesting);
  Opened a = Open();
  // Already requesting when the UI was made: the animation runs.
  ASSERT_TRUE(a.screen->WaitText("requesting", Deadline())) << a.screen->Text();
  ASSERT_TRUE(a.screen->WaitText("+ requesting +", Deadline())) << a.screen->Text();
  agent_->Remove1(vantic::states::AgentBaseStates.Requesting);
  ASSERT_TRUE(a.screen->WaitFor(
      [](const screen::CellBuffer& c) { return FindText(c, "requesting").first < 0; }, Deadline()));
  EXPECT_NE(a.screen->Text().find("Prompt"), std::string::npos);
  // Started by the state itself.
  agent_->Add1(vantic::states::AgentBaseStates.Requesting);
  EXPECT_TRUE(a.screen->WaitText("requesting", Deadline()));
}

}  // namespace
}  // namespace vantic::ui::uitest

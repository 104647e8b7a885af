/*
 * Checks how one recorded transition is turned into an explanation, a Vela sequence diagram and a
 * Mermaid sequence text. The tests start mostly from a single fixture, change a few fields of it
 * and compare exact text, so they depend on its clocks, touched states and step order. The Vela
 * side is tested piece by piece (explanation, steps, actors), then as panels, and last as one
 * stacked SVG. State names with syntax characters are read back through the Vela compiler and
 * through Mermaid's own parser, which needs node; the SVG check needs xmllint on the path.
 */
#include "morvex/tools/visualizer/transition.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <memory>
#include <nlohmann/json.hpp>
#include <sstream>

#include "base/context/context.h"
#include "base/testing/run_program.h"
#include "base/testing/source_dir.h"
#include "base/testing/temp_dir.h"
#include "base/text/quote.h"
#include "morvex/tools/visualizer/stack.h"
#include "morvex/tools/visualizer/tests/vela_check.h"

namespace morvex::tools::visualizer {
namespace {

using machine::S;
using telemetry::dbg::DbgStep;

// A state's position here is its index in Clocks, CalledStatesIdxs and the TxParsed lists: 2 is
// Foo and 3 is Bar. Reordering the names changes the meaning of all the numbers in the fixture.
const S kMachIndex = {"Start", "Ready", "Foo", "Bar", "Exception"};

// Step types and relation kinds as they travel.
constexpr int64_t kRel = 1, kHandler = 2, kActivate = 4, kDeactivate = 8, kCalled = 32,
                  kCancel = 64;
constexpr int64_t kAfter = 0, kAdd = 1, kRequire = 2, kRemove = 3;

// The step helpers give states by name and leave both indexes at -1, so the expected texts below
// rest on the names alone.
DbgStep Rel(std::string from, int64_t rel, std::string to) {
  return {.Type = kRel,
          .RelType = rel,
          .FromState = std::move(from),
          .FromStateIdx = -1,
          .ToState = std::move(to),
          .ToStateIdx = -1};
}
DbgStep One(int64_t type, std::string state) {
  return {.Type = type, .FromState = std::move(state), .FromStateIdx = -1, .ToStateIdx = -1};
}
// The enter flag shows up in the drawn label: Handler("Foo", true, false) is expected as
// "FooEnter", the state name with the suffix attached.
DbgStep Handler(std::string state, bool enter, bool final) {
  return {.Type = kHandler,
          .IsFinal = final,
          .IsEnter = enter,
          .FromState = std::move(state),
          .FromStateIdx = -1,
          .ToStateIdx = -1};
}
DbgStep NoState(int64_t type) { return {.Type = type, .FromStateIdx = -1, .ToStateIdx = -1}; }

// The common starting point: Foo was called and became active, Bar went inactive, and Ready was
// touched without being counted as added or removed. Tests change their own copy, so no state
// leaks from one to the next.
Transition Fixture() {
  Transition t;
  t.Tx.MachineID = "m1";
  t.Tx.ID = "tx1";
  t.Tx.Type = 0;
  t.Tx.CalledStatesIdxs = {2};
  // An odd clock means active. Against the previous transition, Ready goes 2 to 3 and Foo 0 to 1,
  // both becoming active, while Bar goes 1 to 0 and Start stays at 1.
  t.Tx.Clocks = {1, 3, 1, 0, 0};  // Start, Ready, Foo active
  t.Tx.Accepted = true;
  t.Tx.Time = std::chrono::system_clock::time_point(std::chrono::seconds(1766188800)) +
              std::chrono::milliseconds(250);
  // Seven steps, of which the Vela form draws six: the called step adds no arrow there and shows
  // up as a class on the actor instead. The Mermaid form draws all seven.
  t.Tx.Steps = {Rel("Foo", kRequire, "Ready"), One(kActivate, "Foo"),
                Handler("Foo", true, false),   One(kCalled, "Foo"),
                Rel("Foo", kAfter, "Bar"),     NoState(kCancel),
                One(kDeactivate, "Bar")};
  t.PrevTx = telemetry::dbg::DbgMsgTx{.Clocks = {1, 2, 0, 1, 0}};  // Start, Bar active
  t.TxParsed.StatesAdded = {2};
  t.TxParsed.StatesRemoved = {3};
  t.TxParsed.StatesTouched = {1, 2, 3};
  // Set by hand and unrelated to the clocks, which add up to only 5. The large value makes the
  // thousands separators visible, and the explanation gets its starting time by subtraction:
  // 1,234,567 - 2 = 1,234,565.
  t.TxParsed.TimeSum = 1234567;
  t.TxParsed.TimeDiff = 2;
  return t;
}

TEST(TransitionDiagram, Info) {
  Transition t = Fixture();
  // The label carries terminal style tags and a pipe. Both must be gone in the output, where
  // "[::b]Ready|[::-] via" becomes "Ready via"; a pipe would otherwise end the |md block that
  // holds this text in the Vela diagram.
  t.StateTrace = {
      {.Label = "[::b]Ready|[::-] via",
       .Source = std::make_shared<debugger::types::MachAddress>(
           debugger::types::MachAddress{.MachId = "m2", .TxId = "tx7", .MachTime = 1500})}};
  // The 250 milliseconds of the fixture print as .25, without the trailing zero. The line ends in
  // a newline and a tab because the text is embedded, indented, in a larger block.
  EXPECT_EQ(t.Info(kMachIndex),
            "**[add] Foo**\n\t\n\t"
            "- [mach://m1/tx1](mach://m1/tx1)\n\t"
            "- Executed (added: 1, removed: 1, touched: 3)\n\t"
            "- Mach time +2: t1,234,565 -> t1,234,567\n\t"
            "- 2025-12-20T00:00:00.25Z\n\t"
            "- State Trace:\n\t"
            "  - [Ready via](mach://m2/tx7) t1,500\n\t");
}

TEST(TransitionDiagram, InfoVariants) {
  // Each case changes a fresh fixture and looks for one fragment of the explanation, so a case
  // fails only for the part it is about.
  struct Case {
    std::string_view name;
    std::function<void(Transition&)> change;
    std::string_view want_part;
  };
  for (const Case& c : std::initializer_list<Case>{
           {"called names come first",
            [](Transition& t) {
              // Called names win over called positions: the fixture still has position 2, yet Foo
              // is not printed. The pipe is dropped from "X|Y", and the names are joined by a
              // space.
              t.Tx.CalledStates = {"Bar", "X|Y"};
            },
            "**[add] Bar XY**"},
           {"positions outside the index",
            [](Transition& t) {
              // Position 0 is Start; 9 lies past the five names of the index and must give
              // "unknown" rather than read out of bounds.
              t.Tx.CalledStatesIdxs = {0, 9};
            },
            "**[add] Start unknown**"},
           {"mutation words", [](Transition& t) { t.Tx.Type = 3; }, "**[eval] Foo**"},
           {"unknown mutation", [](Transition& t) { t.Tx.Type = 7; }, "**[] Foo**"},
           {"canceled", [](Transition& t) { t.Tx.Accepted = false; }, "- Canceled (added: 1"},
           {"1,234 touched", [](Transition& t) { t.TxParsed.StatesTouched.assign(1234, 0); },
            "touched: 1,234)"},
           {"auto, all called active", [](Transition& t) { t.Tx.IsAuto = true; },
            "- Auto transition \n"},
           {"auto, partially accepted",
            [](Transition& t) {
              // Foo (2) is active after the transition but Bar (3) has clock 0, so only some of
              // the called states were reached and the note is added.
              t.Tx.IsAuto = true;
              t.Tx.CalledStatesIdxs = {2, 3};
            },
            "- Auto transition  (partially accepted)\n"},
           {"auto, canceled",
            [](Transition& t) {
              // Bar is inactive here too, but a canceled transition gets no "partially accepted"
              // note: the expected fragment has the newline right after the bare words.
              t.Tx.IsAuto = true;
              t.Tx.Accepted = false;
              t.Tx.CalledStatesIdxs = {3};
            },
            "- Auto transition \n"}}) {
    SCOPED_TRACE(c.name);
    Transition t = Fixture();
    c.change(t);
    std::string info = t.Info(kMachIndex);
    EXPECT_NE(info.find(c.want_part), std::string::npos) << info;
  }
}

// Steps and Actors work as a pair: Steps reports through its second argument whether some arrow
// used Any, and Actors needs that flag to give Any its classes.
TEST(TransitionDiagram, StepsAndActors) {
  Transition t = Fixture();
  bool any = false;
  // Arrows keep the order of the recorded steps. The "after" relation has no class block, and so
  // only a single newline follows it.
  EXPECT_EQ(t.Steps(kMachIndex, any),
            "Foo -> Ready: require {\n\tclass: req\n}\n\n"
            "Foo -> Foo: activate {\n\tclass: add\n}\n\n"
            "Foo -> Foo: FooEnter {\n\tclass: handler\n}\n\n"
            "Foo -> Bar: after\n"
            "Any -> Any: cancel {\n\tclass: cancel\n}\n\n"
            "Bar -> Bar: deactivate {\n\tclass: rem\n}\n\n");
  EXPECT_TRUE(any);
  // The false argument asks for the actors before the transition, from PrevTx, and true for those
  // after it, from Tx. Thus Foo goes from _0 to _1 and Bar from _1 to _0, while Any stays at _0 in
  // both. Ready has a suffix of its own, r.
  EXPECT_EQ(t.Actors(kMachIndex, false, any),
            "Ready.class: [_0r; state; lifeline]\n"
            "Foo.class: [_0; state; lifeline; called]\n"
            "Bar.class: [_1; state; lifeline]\n"
            "Any.class: [_0; state; lifeline]\n");
  EXPECT_EQ(t.Actors(kMachIndex, true, any),
            "Ready.class: [_1r; state; lifeline]\n"
            "Foo.class: [_1; state; lifeline; called]\n"
            "Bar.class: [_0; state; lifeline]\n"
            "Any.class: [_0; state; lifeline]\n");
  // No previous transition: every actor before is inactive; inherited
  // states and Start take their own classes.
  t.PrevTx.reset();
  // Positions 0 and 4, Start and Exception, are both active in the new clocks. With no earlier
  // clocks to read they must still come out as _0s and _0i before, then _1s and _1i after. The
  // last argument is false, so no Any line appears.
  t.TxParsed.StatesTouched = {0, 4};
  t.Tx.Clocks = {1, 0, 0, 0, 1};
  EXPECT_EQ(t.Actors(kMachIndex, false, false),
            "Start.class: [_0s; state; lifeline]\nException.class: [_0i; state; lifeline]\n");
  EXPECT_EQ(t.Actors(kMachIndex, true, false),
            "Start.class: [_1s; state; lifeline]\nException.class: [_1i; state; lifeline]\n");
}

TEST(TransitionDiagram, GroupNarrowsTheVelaFormOnly) {
  Transition t = Fixture();
  // An arrow stays only if both its ends are in the group, which drops Foo to Ready, Foo to Bar
  // and Bar's own step. Any is exempt: the cancel arrow and its actor remain though the group does
  // not name it.
  t.Group = {"Foo"};
  bool any = false;
  EXPECT_EQ(t.Steps(kMachIndex, any),
            "Foo -> Foo: activate {\n\tclass: add\n}\n\n"
            "Foo -> Foo: FooEnter {\n\tclass: handler\n}\n\n"
            "Any -> Any: cancel {\n\tclass: cancel\n}\n\n");
  EXPECT_EQ(t.Actors(kMachIndex, false, any),
            "Foo.class: [_0; state; lifeline; called]\nAny.class: [_0; state; lifeline]\n");
  EXPECT_NE(t.Mermaid(kMachIndex).text.find("  Foo ->> Ready: require\n"), std::string::npos);
  // No actor passes the group: nothing to draw.
  t.Group = {"Start"};
  // Start is not among the touched states and the one relation lies outside the group, so both
  // actors and arrows come out empty. The step list itself is not empty, which makes this a
  // different route to ErrEmptyTx from the one in the EmptyTx test.
  t.Tx.Steps = {Rel("Foo", kAdd, "Bar")};
  EXPECT_TRUE(base::Is(t.VelaPanels(kMachIndex).error(), ErrEmptyTx));
}

// The first slot holds the explanation and the last one the actors after the transition; the slots
// between hold arrows, fifteen at most. So 16 pieces give four slots with 0, 15, 1 and 0 arrows.
// With no pieces at all one empty middle slot remains, hence three slots and not two.
TEST(TransitionDiagram, PanelsTakeFifteenPiecesEach) {
  struct Case {
    size_t pieces;
    std::vector<size_t> want;  // pieces per slot; 0 for an empty slot
  };
  for (const Case& c : std::initializer_list<Case>{{0, {0, 0, 0}},
                                                   {1, {0, 1, 0}},
                                                   {15, {0, 15, 0}},
                                                   {16, {0, 15, 1, 0}},
                                                   {31, {0, 15, 15, 1, 0}}}) {
    SCOPED_TRACE(c.pieces);
    Transition t = Fixture();
    // Keeps the step list non-empty, since a transition without steps is ErrEmptyTx, while adding
    // nothing to the count of pieces.
    t.Tx.Steps = {One(kCalled, "Foo")};  // draws nothing
    for (size_t i = 0; i < c.pieces; ++i) t.Tx.Steps.push_back(One(kActivate, "Foo"));
    TransitionPanels panels = MUST(t.VelaPanels(kMachIndex));
    ASSERT_EQ(panels.slots.size(), c.want.size());
    EXPECT_NE(panels.slots.front().find("explanation: |md\n\t**[add] Foo**"), std::string::npos);
    // The search includes the state name because the explanation has an arrow of its own in the
    // line about machine time.
    EXPECT_EQ(panels.slots.front().find("-> Foo"), std::string::npos);
    EXPECT_NE(panels.slots.back().find("Foo.class: [_1; state; lifeline; called]\n"),
              std::string::npos);
    for (size_t slot = 1; slot + 1 < c.want.size(); ++slot) {
      size_t messages = 0;
      // Moving one character past each match is enough to count every arrow once, as the pattern
      // cannot overlap itself.
      for (size_t at = 0; (at = panels.slots[slot].find("Foo -> Foo", at)) != std::string::npos;
           ++at)
        ++messages;
      EXPECT_EQ(messages, c.want[slot]) << slot;
      EXPECT_EQ(panels.slots[slot].empty(), c.want[slot] == 0) << slot;
    }
  }
}

TEST(TransitionDiagram, EmptyTx) {
  Transition t = Fixture();
  // The touched states are still set, so the missing steps alone decide that there is nothing to
  // draw.
  t.Tx.Steps.clear();
  EXPECT_TRUE(base::Is(t.Vela(base::Background(), kMachIndex).error(), ErrEmptyTx));
  TransitionMermaid mermaid = t.Mermaid(kMachIndex);
  EXPECT_TRUE(base::Is(mermaid.err, ErrEmptyTx));
  EXPECT_EQ(mermaid.text, "");
  EXPECT_EQ(mermaid.plain, "");
}

TEST(TransitionDiagram, Mermaid) {
  Transition t = Fixture();
  // Elsewhere is not in the index. Its arrow is still drawn below, but it gets no participant
  // line.
  t.Tx.Steps.push_back(Rel("Foo", kRemove, "Elsewhere"));
  // A relation with only one end has nothing to point at; the expected text has no arrow for it.
  t.Tx.Steps.push_back(
      {.Type = kRel, .FromState = "Foo", .FromStateIdx = -1, .ToStateIdx = -1});  // one name
  TransitionMermaid mermaid = t.Mermaid(kMachIndex);
  ASSERT_FALSE(mermaid.err) << mermaid.err.Message();
  // Relations are indented by two spaces and all other steps are flush left. Participants come
  // first, in index order, with Any at the end.
  EXPECT_EQ(mermaid.text,
            "sequenceDiagram\n\n"
            "participant Ready\nparticipant Foo\nparticipant Bar\nparticipant Any\n\n"
            "  Foo ->> Ready: require\n"
            "Foo ->> Foo: activate\n"
            "Foo ->> Foo: FooEnter\n"
            "Foo ->> Foo: called\n"
            "  Foo ->> Bar: after\n"
            "Any ->> Any: cancel\n"
            "Bar ->> Bar: deactivate\n"
            "  Foo ->> Elsewhere: remove\n\n");
  EXPECT_NE(mermaid.plain.find("FooEnter"), std::string::npos) << mermaid.plain;
  EXPECT_NE(mermaid.plain.find("Elsewhere"), std::string::npos) << mermaid.plain;
}

// Names from remote machines stay inside their quotes: the Vela text
// compiles, and Mermaid gets ids of its own for them.
TEST(TransitionDiagram, HostileNames) {
  const S index = {"a#b", "semi;colon", "brace}x", "line\nbreak", "x-->y", "pipe|x", "bracket]x"};
  Transition t;
  t.Tx.MachineID = "m|1";
  t.Tx.ID = "t]1";
  t.Tx.CalledStatesIdxs = {0};
  t.Tx.Clocks = {1, 1, 0, 1, 0, 1, 0};
  t.Tx.Accepted = true;
  // All seven states are touched, so each one must appear as an actor, including those no arrow
  // would bring in by itself.
  t.TxParsed.StatesTouched = {0, 1, 2, 3, 4, 5, 6};
  t.Tx.Steps = {Rel("a#b", kAdd, "semi;colon"), One(kActivate, "brace}x"),
                Handler("x-->y", true, false), Rel("pipe|x", kRemove, "bracket]x"),
                One(kActivate, "line\nbreak")};
  base::Result<TransitionPanels> panels = t.VelaPanels(index);
  ASSERT_TRUE(panels.ok()) << panels.error().Message();
  EXPECT_NE(panels->text.find("\"a#b\" -> \"semi;colon\": add"), std::string::npos) << panels->text;
  // Read back: every name is one actor with its own classes, every step
  // one message with its label.
  EXPECT_EQ(CheckVela(panels->text), "");
  // Comparing text could miss a name that broke out of its quotes and formed further objects or
  // edges. Compiling the text and listing the edge labels shows exactly what a reader of the
  // diagram gets.
  VelaObjects read = MUST(ReadVelaObjects(panels->text));
  for (const std::string& name : index) {
    SCOPED_TRACE(base::Quote(name));
    const VelaObject* actor = read.ByLabel(name);
    ASSERT_NE(actor, nullptr);
    EXPECT_NE(std::find(actor->classes.begin(), actor->classes.end(), "lifeline"),
              actor->classes.end());
  }
  std::vector<std::string> labels = read.edge_labels;
  // Sorted so that the comparison does not depend on the order in which the compiler lists the
  // edges.
  std::sort(labels.begin(), labels.end());
  EXPECT_EQ(labels,
            (std::vector<std::string>{"activate", "activate", "add", "remove", "x-->yEnter"}));
  base::Result<TransitionVela> vela = t.Vela(base::Background(), index);
  ASSERT_TRUE(vela.ok()) << vela.error().Message();
  EXPECT_TRUE(ParseSvgRoot(vela->svg).ok());
  TransitionMermaid mermaid = t.Mermaid(index);
  ASSERT_FALSE(mermaid.err) << mermaid.err.Message() << "\n" << mermaid.text;
  // The raw name must not serve as a participant id, since "#" and ";" have a meaning in Mermaid.
  // A generated id starting with n takes its place.
  EXPECT_EQ(mermaid.text.find("participant a#b"), std::string::npos) << mermaid.text;
  EXPECT_NE(mermaid.text.find("participant n"), std::string::npos) << mermaid.text;
}

// The panels render at once; the stacked picture holds each of them.
TEST(TransitionDiagram, VelaRendersStackedPanels) {
  Transition t = Fixture();
  // The fixture draws 6 arrows and these add 20. At fifteen to a panel, 26 arrows fill two
  // batches, 15 and 11, which with the first and last panels makes the four counted below.
  for (int i = 0; i < 20; ++i) t.Tx.Steps.push_back(One(kActivate, i % 2 ? "Foo" : "Bar"));
  base::Result<TransitionVela> vela = t.Vela(base::Background(), kMachIndex);
  ASSERT_TRUE(vela.ok()) << vela.error().Message();
  EXPECT_TRUE(vela->text.starts_with("shape: sequence_diagram\nstyle.fill: black\n\n"));
  base::Result<Svg> root = ParseSvgRoot(vela->svg);
  ASSERT_TRUE(root.ok()) << root.error().Message();
  size_t panels = 0;
  for (size_t at = 0; (at = root->Content.find("\n  <svg y=", at)) != std::string::npos; ++at)
    ++panels;
  // The loop's pattern starts with a newline, so it misses a panel at the very start of the
  // content; that one is added here.
  EXPECT_EQ(panels + (root->Content.starts_with("  <svg y=") ? 1 : 0),
            4u);  // first, two batches, last
  // Each panel's own drawing: the explanation, the messages, the actors.
  for (std::string_view part : {"Executed", "FooEnter", ">Bar<", ">Any<"}) {
    EXPECT_NE(vela->svg.find(part), std::string::npos) << part;
  }
  // Well-formed with its namespaces, as browsers read SVG files.
  base::TempDir dir("transition");
  std::string file = (dir.path() / "tx.svg").string();
  std::ofstream(file, std::ios::binary) << vela->svg;
  base::ProgramResult lint =
      base::RunProgram({"xmllint", "--noout", file}, {.stderr_to = base::StderrTo::kCapture});
  EXPECT_EQ(lint.status, 0) << lint.err;
}

TEST(TransitionDiagram, ACancelledContextEndsTheRender) {
  auto [ctx, cancel] = base::WithCancel(base::Background());
  // Cancelled before the call, so the result cannot depend on how fast the render runs.
  cancel();
  EXPECT_FALSE(Fixture().Vela(ctx, kMachIndex).ok());
}

TEST(TransitionDiagram, PlainTextRendererErrors) {
  base::Result<std::string> bad = RenderMermaidText(base::Background(), "not a diagram");
  ASSERT_FALSE(bad.ok());
  EXPECT_NE(bad.error().Message().find("Invalid mermaid header"), std::string::npos)
      << bad.error().Message();
  EXPECT_FALSE(RenderMermaidText(base::Background(), "").ok());
  base::Result<std::string> drawn =
      RenderMermaidText(base::Background(), "sequenceDiagram\nA ->> B: hi\n");
  ASSERT_TRUE(drawn.ok()) << drawn.error().Message();
  EXPECT_NE(drawn->find("hi"), std::string::npos);
}

// Mermaid's own parser (node, jsdom) reads every sequence text these tests
// make, hostile names included.
TEST(TransitionDiagram, MermaidParsesTheSequenceTexts) {
  std::vector<std::string> texts;
  Transition t = Fixture();
  texts.push_back(t.Mermaid(kMachIndex).text);
  t.Tx.Steps.push_back(Rel("Foo", kRemove, "Elsewhere"));
  texts.push_back(t.Mermaid(kMachIndex).text);
  // The last name, n1, looks just like a generated id, and "%%{init}%%" looks like a Mermaid
  // directive. Both would be misread if written out carelessly.
  const S hostile = {"a#b",   "semi;colon", "brace}x",    "line\nbreak",
                     "x-->y", "pipe|x",     "%%{init}%%", "n1"};
  // Has no touched states and no clocks, yet participants are expected at the end of this test:
  // the Mermaid text must not depend on those fields.
  Transition h;
  h.Tx.Steps = {Rel("a#b", kAdd, "semi;colon"), One(kActivate, "brace}x"),
                Handler("x-->y", true, false),  Rel("pipe|x", kRemove, "%%{init}%%"),
                One(kActivate, "line\nbreak"),  One(kActivate, "n1")};
  texts.push_back(h.Mermaid(hostile).text);
  base::TempDir dir("transition");
  // One node process parses all the files, which saves starting node once per text. The script's
  // output lines are matched to the texts by order.
  std::vector<std::string> argv = {
      "node", base::SourceFileDir(__FILE__, "morvex") + "/js/mermaid_parse.mjs"};
  for (size_t i = 0; i < texts.size(); ++i) {
    std::filesystem::path file = dir.path() / ("seq" + std::to_string(i) + ".mermaid");
    std::ofstream(file, std::ios::binary) << texts[i];
    argv.push_back(file.string());
  }
  base::ProgramResult run = base::RunProgram(argv, {.stderr_to = base::StderrTo::kCapture});
  ASSERT_EQ(run.status, 0) << run.err;
  std::istringstream lines(run.out);
  size_t parsed = 0;
  for (std::string line; std::getline(lines, line);) {
    // Parsing without exceptions lets lines that are not JSON, such as notices from node, be
    // skipped. The count after the loop then catches a text that got no answer.
    nlohmann::json entry = nlohmann::json::parse(line, nullptr, false);
    if (entry.is_discarded()) continue;
    EXPECT_TRUE(entry.value("ok", false)) << line << "\n" << texts[parsed];
    EXPECT_EQ(entry.value("type", std::string()), "sequence") << line;
    ++parsed;
  }
  EXPECT_EQ(parsed, texts.size()) << run.out << run.err;
  // The directive-like name is seventh in the index but gets n8, as a generated id must not take
  // n1 from the real state of that name. Each percent sign is written as #37;, its decimal
  // character code.
  EXPECT_NE(texts[2].find("participant n8 as #37;#37;{init}#37;#37;\nparticipant n1\n"),
            std::string::npos)
      << texts[2];
}

}  // namespace
}  // namespace morvex::tools::visualizer

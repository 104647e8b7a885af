/*
 * Exercises the building blocks of a component's render: conditions that pick one branch, loops
 * that turn a collection into nodes, and the field update by which a parent's new render reaches
 * an existing component. Conditions and loops are themselves nodes, so the tests flatten them
 * through Filtered before comparing children. Branch and loop functions run while the chain is
 * being built, which is why some tests count calls and discard the result. One test also takes an
 * event handler through a fake engine, whose element values read as empty.
 */
#include "weft/pkg/app/component.h"

#include <gtest/gtest.h>

#include <array>
#include <map>

#include "weft/pkg/app/html_gen/elements.h"
#include "weft/pkg/app/tests/fake_engine.h"

namespace weft::app {
namespace {

std::vector<UIPtr> Filtered(UIPtr node) { return FilterUIElems({std::move(node)}); }

TEST(Condition, TakesTheFirstMatchingBranchOnly) {
  UIPtr a = Div(), b = Span(), c = P();
  bool else_called = false;
  Condition chain = If(false, [&] { return a; }).ElseIf(true, [&] { return b; }).Else([&] {
    else_called = true;
    return c;
  });
  EXPECT_EQ(Filtered(chain), std::vector<UIPtr>{b});
  EXPECT_FALSE(else_called);

  Condition first = If(true, [&] { return a; }).Else([&] {
    else_called = true;
    return c;
  });
  EXPECT_EQ(Filtered(first), std::vector<UIPtr>{a});
  EXPECT_FALSE(else_called);

  EXPECT_TRUE(Filtered(If(false, [&] { return a; }).ElseIf(false, [&] { return b; })).empty());
  // Null entries of a slice vanish while the rest keep their order: four items give a and b.
  EXPECT_EQ(Filtered(IfSlice(true, [&] { return NodeList(nullptr, a, nullptr, b); })),
            (std::vector<UIPtr>{a, b}));
  EXPECT_EQ(Filtered(If(false, [&] { return a; }).ElseSlice([&] { return NodeList(c); })),
            std::vector<UIPtr>{c});
}

TEST(Condition, NotTakenFunctionsAreNotCalled) {
  int calls = 0;
  auto count = [&] {
    ++calls;
    return Div();
  };
  (void)If(false, count).ElseIf(false, count);
  (void)If(true, count).ElseIf(true, count).Else(count);
  EXPECT_EQ(calls, 1);
}

TEST(RangeLoop, SlicesListsInOrderSkippingEmptyResults) {
  std::vector<std::string> items = {"a", "b", "c"};
  UIPtr loop = Range(items).Slice([&](int i) -> UIPtr {
    if (i == 1) return nullptr;
    return Li().Text(items[i]);
  });
  std::vector<UIPtr> nodes = Filtered(loop);
  ASSERT_EQ(nodes.size(), 2u);
  auto text = [](const UIPtr& li) {
    // The unchecked casts rely on each item being an HTML element whose first child is a text
    // node, as Li().Text builds it.
    return static_cast<TextNode&>(*static_cast<HtmlElement&>(*li).Children()[0]).Text();
  };
  EXPECT_EQ(text(nodes[0]), "a");
  EXPECT_EQ(text(nodes[1]), "c");

  std::vector<int> empty;
  EXPECT_TRUE(Filtered(Range(empty).Slice([](int) { return Div(); })).empty());
  std::array<int, 2> fixed = {1, 2};
  EXPECT_EQ(Filtered(Range(fixed).Slice([](int) { return Div(); })).size(), 2u);
  // A condition returned by the function adds its body.
  EXPECT_EQ(Filtered(Range(fixed).Slice([](int i) {
              // Index 0 yields two nodes and index 1 none, so the total is 2 here as well.
              return IfSlice(i == 0, [] { return NodeList(Div(), Span()); });
            })).size(),
            2u);
}

TEST(RangeLoop, MapsVisitKeysInByteOrder) {
  // The map itself iterates c, b, a, so the expected order can only come from sorting in Map.
  std::map<std::string, int, std::greater<>> reversed{{"b", 2}, {"a", 1}, {"c", 3}};
  std::vector<std::string> seen;
  (void)Range(reversed).Map([&](const std::string& key) {
    seen.push_back(key);
    return Div();
  });
  EXPECT_EQ(seen, (std::vector<std::string>{"a", "b", "c"}));
}

TEST(RangeLoop, WrongSourcesRaiseStructuredErrors) {
  int number = 3;
  std::vector<int> list = {1};
  std::map<int, int> int_keys = {{1, 1}};
  auto message = [](auto&& run) -> std::string {
    // Wrong sources raise an exception rather than return a failure; the fallback text makes a
    // missing one show up in the comparison.
    try {
      run();
    } catch (const errors::Panic& panic) {
      EXPECT_FALSE(panic.error().Tag("src-type").IsNil());
      return panic.error().Message();
    }
    return "no panic";
  };
  EXPECT_EQ(message([&] { Range(number).Slice([](int) { return Div(); }); }),
            "range loop source is not a slice or array");
  EXPECT_EQ(message([&] { Range(list).Map([](const std::string&) { return Div(); }); }),
            "range loop source is not a map");
  // This source is a map, so it passes the previous check and fails on its int keys.
  EXPECT_EQ(message([&] { Range(int_keys).Map([](const std::string&) { return Div(); }); }),
            "range loop source keys are not strings");
}

struct Card : Component<Card> {
  std::string title;
  int count = 0;
  std::vector<std::string> tags;
  std::function<void()> on_close;
  std::string private_note;  // not described: survives parent renders
  LARIMO_RECORD(Card, "pages.Card", LARIMO_FIELD(title), LARIMO_FIELD(count), LARIMO_FIELD(tags),
                LARIMO_FIELD(on_close))
};

TEST(Component, DescribedFieldsAreComparedAndCopied) {
  Card old_card, new_card;
  old_card.title = new_card.title = "t";
  old_card.private_note = "mine";
  // Equal described fields report no change: private_note differs but is not compared, and both
  // on_close are empty.
  EXPECT_FALSE(old_card.UpdateFieldsFrom(new_card));
  new_card.count = 2;
  new_card.tags = {"x"};
  new_card.private_note = "theirs";
  EXPECT_TRUE(old_card.UpdateFieldsFrom(new_card));
  EXPECT_EQ(old_card.count, 2);
  EXPECT_EQ(old_card.tags, std::vector<std::string>{"x"});
  EXPECT_EQ(old_card.private_note, "mine");
  EXPECT_FALSE(old_card.UpdateFieldsFrom(new_card));
  // Two set std::function objects cannot be compared, so even the repeated call, with nothing new
  // to copy, answers true.
  new_card.on_close = [] {};
  EXPECT_TRUE(old_card.UpdateFieldsFrom(new_card)) << "a callable always counts as changed";
  EXPECT_TRUE(old_card.UpdateFieldsFrom(new_card));
  EXPECT_EQ(old_card.TypeName(), "*pages.Card");
}

TEST(Component, BaseSettersReturnTheComponent) {
  Card card;
  EXPECT_FALSE(card.Mounted());
  EXPECT_TRUE(card.JSValue().IsSet()) << "no root: an inert handle";
  // A component counts as mounted while it has a ref; SetRef returns what it was given, so null
  // comes back at the end.
  EXPECT_EQ(card.SetRef(&card), &card);
  EXPECT_TRUE(card.Mounted());
  EXPECT_EQ(card.SetDepth(4), &card);
  EXPECT_EQ(card.Depth(), 4u);
  EXPECT_EQ(card.SetRef(nullptr), nullptr);
  EXPECT_FALSE(card.Mounted());
}

TEST(Component, ValueToStoresTheSourceValueOrLogsFailure) {
  std::vector<std::string> lines;
  SetLogOutput([&](std::string_view line) { lines.emplace_back(line); });
  testing::FakeEngine engine;
  Context ctx = engine.BaseContext();
  UIPtr input = Input();
  ctx.source_element = input;
  Event event;

  std::string text = "old";
  Compo::ValueTo (&text)(ctx, event);
  EXPECT_EQ(text, "") << "the server's handles read as empty";
  int number = 7;
  Compo::ValueTo (&number)(ctx, event);
  EXPECT_EQ(number, 0);
  EXPECT_TRUE(lines.empty());

  // The empty text converted to 0 for the int but has no bool form, so flag stays true and one
  // error line is logged.
  bool flag = true;
  Compo::ValueTo (&flag)(ctx, event);
  EXPECT_TRUE(flag);
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_NE(lines[0].find("ERROR"), std::string::npos);
  EXPECT_NE(lines[0].find("storing dom element value failed"), std::string::npos);
  EXPECT_NE(lines[0].find("string cannot be converted to receiver type"), std::string::npos);
  // The sink writes into the local lines, so it must be removed before the test returns.
  SetLogOutput(nullptr);
}

}  // namespace
}  // namespace weft::app

/*
 * Exercises attribute storage, URL rewriting, name checks and event handler records on elements
 * built directly, with no page behind them. The attribute tests write through SetAttr or the
 * HTMLDiv setters and read back the stored string, not rendered HTML. The handler tests look at
 * the records kept under Events() and then compare free-standing ones from MakeEventHandler.
 * Elements are built inside each test, so the tests can run in any order.
 */
#include "weft/pkg/app/html_element.h"

#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <string>
#include <vector>

#include "weft/pkg/app/html_gen/elements.h"

namespace weft::app {
namespace {

// Folds two cases into one marker: an element that has no attribute map yet, and a map that lacks
// the name. A stored empty string comes back as "", so the tables can tell "stored empty" from
// "not stored".
std::string AttrOf(const HtmlElement& element, std::string_view name) {
  const std::string* value = element.Attrs() ? element.Attrs()->Find(name) : nullptr;
  return value ? *value : "<absent>";
}

// The steps of a case run in order on one fresh div, and only the final value of the named
// attribute is compared. The style separator goes in even when the added part is empty, which is
// why "a:b" followed by "" ends as "a:b;".
TEST(Attributes, MergeAndEmptyValueRules) {
  struct Step {
    std::string_view name;
    std::string value;
  };
  struct Case {
    std::string_view trace;
    std::vector<Step> steps;
    std::string_view name, want;
  };
  // Empty values split by name: class and title ignore them, while value, href and download store
  // them, so "v" followed by "" leaves "". Trimming also depends on the name: title loses its
  // outer spaces and value keeps them.
  for (const Case& c : std::vector<Case>{
           {"classes accumulate", {{"class", "a"}, {"class", "b"}}, "class", "a b"},
           {"empty class stores nothing", {{"class", ""}}, "class", "<absent>"},
           {"class trimmed", {{"class", " a "}, {"class", "  "}}, "class", "a"},
           {"styles join",
            {{"style", "color:red"}, {"style", "width:1px"}},
            "style",
            "color:red;width:1px"},
           {"empty style addition", {{"style", "a:b"}, {"style", ""}}, "style", "a:b;"},
           {"allow joins",
            {{"allow", "camera"}, {"allow", "microphone"}},
            "allow",
            "camera;microphone"},
           {"srcset joins",
            {{"srcset", "a.png 1x"}, {"srcset", "b.png 2x"}},
            "srcset",
            "a.png 1x, b.png 2x"},
           {"empty title keeps earlier", {{"title", "t"}, {"title", ""}}, "title", "t"},
           {"title trimmed", {{"title", "  x  "}}, "title", "x"},
           {"value keeps spaces", {{"value", "  x  "}}, "value", "  x  "},
           {"empty value stored", {{"value", "v"}, {"value", ""}}, "value", ""},
           {"empty href stored", {{"href", "/a"}, {"href", ""}}, "href", ""},
           {"empty download stored", {{"download", ""}}, "download", ""},
           {"later replaces", {{"src", "a.png"}, {"src", "b.png"}}, "src", "b.png"}}) {
    SCOPED_TRACE(c.trace);
    HtmlElement element(HTMLDiv::kKind);
    for (const Step& step : c.steps) element.SetAttr(step.name, step.value);
    EXPECT_EQ(AttrOf(element, c.name), c.want);
  }
}

TEST(Attributes, ValuesOfOtherKindsAreRendered) {
  HtmlElement element(HTMLInput::kKind);
  element.SetAttr("min", 0);
  // Doubles are written with four decimals, so 2.5 is stored as "2.5000", while the int above
  // stays "0".
  element.SetAttr("max", 2.5);
  // False is stored as text; it does not leave the attribute out. Only the nullptr below stores
  // nothing.
  element.SetAttr("hidden", false);
  element.SetAttr("step", nullptr);
  EXPECT_EQ(AttrOf(element, "min"), "0");
  EXPECT_EQ(AttrOf(element, "max"), "2.5000");
  EXPECT_EQ(AttrOf(element, "hidden"), "false");
  EXPECT_EQ(AttrOf(element, "step"), "<absent>");
}

TEST(Attributes, UrlValuesAreResolvedPartByPart) {
  // The added prefix shows which parts went through the resolver. The attribute name decides: src
  // and href are resolved whole, title is returned untouched, and in srcset each candidate's URL
  // is resolved while its 1x or 2x descriptor stays.
  UrlResolver resolver = [](std::string_view path) { return "/root/" + std::string(path); };
  EXPECT_EQ(ResolveAttributeURLValue("src", "a.png", resolver), "/root/a.png");
  EXPECT_EQ(ResolveAttributeURLValue("href", "x", resolver), "/root/x");
  EXPECT_EQ(ResolveAttributeURLValue("title", "x", resolver), "x");
  EXPECT_EQ(ResolveAttributeURLValue("srcset", "a.png 1x, b.png 2x", resolver),
            "/root/a.png 1x, /root/b.png 2x");
}

// Both handlers have the same empty body, so a difference reported by Equal comes from which
// function is held.
void Click(Context&, Event&) {}
void OtherClick(Context&, Event&) {}

// Names that would end the attribute early in the HTML (and start others)
// are refused by every way of setting an attribute.
TEST(Attributes, InvalidNamesAreRefusedWhereverTheyAreSet) {
  // The entry built with an explicit length of 3 keeps its NUL byte; a plain literal would end at
  // "a". The last entry is a control character encoded in two bytes, both above 0x7f, so a check
  // for low bytes alone would miss it.
  const std::vector<std::string> bad = {"",
                                        "x\" onmouseover=\"alert(1)",
                                        "z=1 onfocus",
                                        "a b",
                                        "a\tb",
                                        "a\nb",
                                        "a\fb",
                                        "a\rb",
                                        "'q'",
                                        "<x",
                                        "x>",
                                        "a/b",
                                        "=",
                                        std::string("a\0b", 3),
                                        "a\x01",
                                        "a\x7f",
                                        "a\xc2\x85"};  // U+0085, a C1 control
  using Setter = std::function<void(HTMLDiv&, const std::string&)>;
  // The values passed here are plain, so a refusal can only come from the name. They also cover
  // string, int, bool and map arguments.
  const std::vector<std::pair<std::string, Setter>> setters = {
      {"Attr", [](HTMLDiv& div, const std::string& name) { div.Attr(name, "v"); }},
      {"Aria", [](HTMLDiv& div, const std::string& name) { div.Aria(name, "v"); }},
      {"DataSet", [](HTMLDiv& div, const std::string& name) { div.DataSet(name, 1); }},
      {"DataSets",
       [](HTMLDiv& div, const std::string& name) {
         div.DataSets(std::map<std::string, std::string>{{name, "v"}});
       }},
      {"SetAttr", [](HTMLDiv& div, const std::string& name) { div.SetAttr(name, true); }},
  };
  for (const auto& [setter_name, set] : setters) {
    for (const std::string& name : bad) {
      if (name.empty() && setter_name != "Attr" && setter_name != "SetAttr") continue;
      SCOPED_TRACE(setter_name + " " + ::testing::PrintToString(name));
      // The id gives the map one known entry, so the checks after the throw can show that the
      // refused call neither added an attribute nor changed the existing one.
      HTMLDiv div = Div().ID("kept");
      try {
        set(div, name);
        // Reached only when the setter returns normally. An exception of another type is not
        // caught here and fails the test.
        ADD_FAILURE() << "accepted";
      } catch (const errors::Panic& panic) {
        EXPECT_EQ(panic.error().Message(), "invalid attribute name");
        const std::string* tagged = panic.error().Tag("name").Get<std::string>();
        // Must be fatal, because the next check dereferences the pointer.
        ASSERT_NE(tagged, nullptr);
        // Only the ending is compared, which leaves room for a setter that reports a longer name
        // than the one it was given.
        EXPECT_TRUE(tagged->ends_with(name));
      }
      ASSERT_EQ(div.Node()->Attrs()->size(), 1u) << "nothing stored";
      EXPECT_EQ(AttrOf(*div.Node(), "id"), "kept");
    }
  }
  // Punctuation such as @, [ ] and & passes, and so do accented UTF-8 letters, so the rule is not
  // limited to ASCII letters, digits and dashes.
  for (std::string_view good : {"data-x", "aria-hidden", "x:y", "@click", "a.b", "[x]", "_",
                                "data-\xc3\xa9t\xc3\xa9", "a&b", "a`b"}) {
    EXPECT_TRUE(ValidAttributeName(good)) << good;
  }
}

TEST(EventHandlers, RecordsFollowOptionsAndClickCapture) {
  HtmlElement element(HTMLDiv::kKind);
  // The map key is the name as given, "clickcapture", while dom_event holds the plain event name
  // and the suffix becomes the capture flag.
  element.SetEventHandler("clickcapture", Click, {});
  const EventHandlerRecord& capture = element.Events()->Entries().at("clickcapture");
  EXPECT_EQ(capture.dom_event, "click");
  EXPECT_TRUE(capture.capture);

  // Options apply in order, so the second scope replaces "a" with "b". Passive is switched on by
  // its presence, even with an empty value.
  element.SetEventHandler("scroll", Click,
                          {{"scope", "a"}, {"passive", ""}, {"scope", "b"}, {"other", "x", true}});
  const EventHandlerRecord& scroll = element.Events()->Entries().at("scroll");
  EXPECT_EQ(scroll.scope, "b");
  EXPECT_TRUE(scroll.passive);
  EXPECT_FALSE(scroll.capture) << "the option's own capture flag is not read";

  element.SetEventHandler("scroll", nullptr, {});
  EXPECT_TRUE(element.Events()->Entries().at("scroll").handler)
      << "a missing handler keeps the old";

  HtmlElement empty(HTMLDiv::kKind);
  // Callers of Events() can therefore meet a map that exists but has no entries, so a non-null
  // result does not mean that a handler is set.
  empty.SetEventHandler("click", nullptr, {});
  ASSERT_NE(empty.Events(), nullptr) << "the map is created even for a missing handler";
  EXPECT_EQ(empty.Events()->size(), 0u);
}

// Each call returns the same closure type with a different captured value, which lets the next
// test vary the captures while the code stays the same.
EventHandler MakeClosure(int captured) {
  return [captured](Context&, Event&) { (void)captured; };
}

// Equal returning true does not mean that two handlers behave alike: the closures holding 1 and 2
// compare equal. Options do count, so the same function with a scope differs from the one without.
TEST(EventHandlers, EqualityIsByCodeNotCaptures) {
  auto record = [](EventHandler handler, std::vector<EventOption> options = {}) {
    return MakeEventHandler("click", std::move(handler), options);
  };
  EXPECT_TRUE(record(MakeClosure(1)).Equal(record(MakeClosure(2))));
  EXPECT_TRUE(record(Click).Equal(record(Click)));
  EXPECT_FALSE(record(Click).Equal(record(OtherClick)));
  EXPECT_FALSE(record(MakeClosure(1)).Equal(record(Click)));
  EXPECT_FALSE(record(Click).Equal(record(Click, {{"scope", "s"}})));
  // Wrapping the function in a std::function beforehand must not hide which function it is.
  EXPECT_TRUE(record(std::function<void(Context&, Event&)>(Click)).Equal(record(Click)));
  EventHandlerRecord mounted = record(Click);
  mounted.attr_name = "data-h";
  EXPECT_TRUE(mounted.Equal(record(Click))) << "mounted fields take no part";
}

}  // namespace
}  // namespace weft::app

/*
 * Checks the element builders on their own, with no engine and no mounting. Each test makes
 * elements through the tag functions and chained setters, then reads the result back from the node
 * behind the builder: its attributes, event entries and children. Larger groups of cases sit in
 * tables whose rows hold the finished node as a plain UIPtr and the loop casts it back to
 * HtmlElement, while tests of replacement keep one builder and call its setters in sequence. Those
 * sequences depend on order, since each expectation describes what the calls before it left
 * behind.
 */
#include "weft/pkg/app/html_gen/elements.h"

#include <gtest/gtest.h>

#include <map>
#include <unordered_map>

#include "weft/pkg/app/component.h"

namespace weft::app {
namespace {

// Two lookups can come back null: the attribute map itself, which a bare element does not have,
// and the name within it. Both become "<absent>", so a missing attribute stays distinct from one
// stored as "". The value is returned as a copy, so passing a temporary such as Div().ID("x") is
// fine.
template <typename Builder>
std::string AttrOf(const Builder& builder, std::string_view name) {
  const Attributes* attributes = builder.Node()->Attrs();
  const std::string* value = attributes ? attributes->Find(name) : nullptr;
  return value ? *value : "<absent>";
}

TEST(Elements, ConstructorsSetOnlyTagAndVoidFlag) {
  struct Case {
    UIPtr node;
    std::string_view tag, record;
    bool self_closing;
  };
  // The range-for keeps this temporary vector alive for the whole loop, and the string_views in
  // its rows point at literals. A row built from a temporary std::string would dangle.
  for (const Case& c : std::vector<Case>{{Div(), "div", "htmlDiv", false},
                                         {Aside(), "aside", "htmlAside", false},
                                         {B(), "b", "htmlB", false},
                                         {Code(), "code", "htmlCode", false},
                                         {Footer(), "footer", "htmlFooter", false},
                                         {A(), "a", "htmlA", false},
                                         {Button(), "button", "htmlButton", false},
                                         {Form(), "form", "htmlForm", false},
                                         {Label(), "label", "htmlLabel", false},
                                         {Option(), "option", "htmlOption", false},
                                         {Img(), "img", "htmlImg", true},
                                         {IFrame(), "iframe", "htmlIFrame", false},
                                         {Canvas(), "canvas", "htmlCanvas", false},
                                         {Input(), "input", "htmlInput", true},
                                         {Body(), "body", "htmlBody", false},
                                         {Details(), "details", "htmlDetails", false},
                                         {Li(), "li", "htmlLi", false},
                                         {Ol(), "ol", "htmlOl", false},
                                         {H1(), "h1", "htmlH1", false},
                                         {H2(), "h2", "htmlH2", false},
                                         {H3(), "h3", "htmlH3", false},
                                         {Header(), "header", "htmlHeader", false},
                                         {Nav(), "nav", "htmlNav", false},
                                         {P(), "p", "htmlP", false},
                                         {Pre(), "pre", "htmlPre", false},
                                         {Section(), "section", "htmlSection", false},
                                         {Span(), "span", "htmlSpan", false},
                                         {Summary(), "summary", "htmlSummary", false},
                                         {Time(), "time", "htmlTime", false},
                                         {Ul(), "ul", "htmlUl", false},
                                         {Select(), "select", "htmlSelect", false},
                                         {Textarea(), "textarea", "htmlTextarea", false},
                                         {Td(), "td", "htmlTd", false},
                                         {Th(), "th", "htmlTh", false},
                                         {Table(), "table", "htmlTable", false},
                                         {THead(), "thead", "htmlTHead", false},
                                         {TBody(), "tbody", "htmlTBody", false},
                                         {Tr(), "tr", "htmlTr", false}}) {
    SCOPED_TRACE(c.tag);
    // The cast is unchecked, so each row must hold an HTML element; a text or component node here
    // would be undefined behavior.
    auto& element = static_cast<HtmlElement&>(*c.node);
    EXPECT_EQ(element.Tag(), c.tag);
    // The record name keeps its own capitals and can't be derived from the tag: "iframe" goes with
    // "*app.htmlIFrame", "thead" with "*app.htmlTHead".
    EXPECT_EQ(element.TypeName(), "*app." + std::string(c.record));
    EXPECT_EQ(element.SelfClosing(), c.self_closing);
    EXPECT_EQ(element.XMLNamespace(), "");
    // Null, not merely empty: an element gets its attribute and event maps only once a setter
    // needs them.
    EXPECT_EQ(element.Attrs(), nullptr);
    EXPECT_EQ(element.Events(), nullptr);
    EXPECT_TRUE(element.Children().empty());
    EXPECT_EQ(element.Parent(), nullptr);
    EXPECT_FALSE(element.Mounted());
  }
  // Both temporaries live until the whole comparison is done, so the second element can't pass or
  // fail by reusing the first one's address.
  EXPECT_NE(Div().Node(), Div().Node()) << "every call makes a new element";
}

// Without arguments the text is taken as it stands, so a percent sign needs no escaping: "%d%%"
// stays "%d%%", but with the argument 5 it becomes "5%". This is what lets an escaped URL such as
// "/a%20b" through, where "%20b" would otherwise be read as a conversion.
TEST(Elements, FormatSettersFormatOnlyWithArguments) {
  EXPECT_EQ(AttrOf(Div().ID("row-%d", 3), "id"), "row-3");
  EXPECT_EQ(AttrOf(Div().ID("50%"), "id"), "50%");
  EXPECT_EQ(AttrOf(Div().Title("%d%%"), "title"), "%d%%");
  EXPECT_EQ(AttrOf(Div().Title("%d%%", 5), "title"), "5%");
  EXPECT_EQ(AttrOf(A().Href("/a%20b"), "href"), "/a%20b");
  EXPECT_EQ(AttrOf(Img().Src("/img/%s.png", "logo"), "src"), "/img/logo.png");
  EXPECT_EQ(AttrOf(Time().DateTime("%d-01", 2024), "datetime"), "2024-01");
  // The choice is made per call, not per chain: Scope formats its argument, and Headers right
  // after it still keeps its bare "50%".
  EXPECT_EQ(AttrOf(Th().Scope("%s", "col").Headers("50%"), "headers"), "50%");
}

TEST(Elements, SetterKindsHandTheirValues) {
  struct Case {
    std::string trace;
    UIPtr node;
    std::string_view name, want;
  };
  // Rows that look alike differ on purpose. Repeated calls join with a space for class, ", " for
  // srcset and ";" for allow, but replace for src. Empty input leaves alt absent, is stored by
  // src, and keeps the earlier value for datetime. Max trims " 9 " to "9", while value keeps its
  // spaces. Step prints four decimals even for the integer 1, so 0.00001 ends up as "0.0000",
  // whereas Min(0) prints "0".
  for (const Case& c : std::vector<Case>{
           {"spellcheck true", Div().Spellcheck(true), "spellcheck", "true"},
           {"spellcheck false", Div().Spellcheck(false), "spellcheck", "false"},
           {"hidden false", Div().Hidden(false), "hidden", "false"},
           {"tabindex", Div().TabIndex(-1), "tabindex", "-1"},
           {"aria", Div().Aria("hidden", true), "aria-hidden", "true"},
           {"dataset", Div().DataSet("count", 5), "data-count", "5"},
           {"dataset percent", Div().DataSet("p", "50%"), "data-p", "50%"},
           {"attr", Div().Attr("colspan", "4"), "colspan", "4"},
           {"class list", Div().Class("a", "b").Class(" c "), "class", "a b c"},
           {"style", Div().Style("color", "red").Style("width", "%dpx", 3), "style",
            "color:red;width:3px"},
           {"style percent", Div().Style("width", "50%"), "style", "width:50%"},
           {"styles sorted", Div().Styles({{"width", "1px"}, {"color", "red"}}), "style",
            "color:red;width:1px"},
           {"autocomplete on", Form().AutoComplete(true), "autocomplete", "on"},
           {"autocomplete off", Input().AutoComplete(false), "autocomplete", "off"},
           {"disabled", Button().Disabled(true), "disabled", "true"},
           {"selected false", Option().Selected(false), "selected", "false"},
           {"option value", Option().Value(3), "value", "3"},
           {"value keeps spaces", Button().Value(" x "), "value", " x "},
           {"input value bool", Input().Value(true), "value", "true"},
           {"input value float", Input().Value(2.5), "value", "2.5000"},
           {"step", Input().Step(0.1), "step", "0.1000"},
           {"step one", Input().Step(1), "step", "1.0000"},
           {"step tiny", Input().Step(0.00001), "step", "0.0000"},
           {"min zero", Input().Min(0), "min", "0"},
           {"max text trimmed", Input().Max(" 9 "), "max", "9"},
           {"min none", Input().Min(nullptr), "min", "<absent>"},
           {"maxlength zero", Input().MaxLength(0), "maxlength", "0"},
           {"width zero", Img().Width(0), "width", "0"},
           {"allowfullscreen", IFrame().AllowFullscreen(true), "allowfullscreen", "true"},
           {"ismap false", Img().IsMap(false), "ismap", "false"},
           {"srcset", Img().SrcSet("a.png 1x").SrcSet("b.png 2x"), "srcset", "a.png 1x, b.png 2x"},
           {"allow", IFrame().Allow("camera").Allow("microphone"), "allow", "camera;microphone"},
           {"src replaces", Img().Src("a.png").Src("b.png"), "src", "b.png"},
           {"src trimmed", Img().Src("  a.png "), "src", "a.png"},
           {"empty alt", Img().Alt(""), "alt", "<absent>"},
           {"empty src", Img().Src("a").Src(""), "src", ""},
           {"start zero", Ol().Start(0), "start", "0"},
           {"ol type blank keeps", Ol().Type("a").Type("  "), "type", "a"},
           {"li value", Li().Value(" 3 "), "value", " 3 "},
           {"details open", Details().Open(true), "open", "true"},
           {"colspan", Td().ColSpan(2).ColSpan(3), "colspan", "3"},
           {"rowspan zero", Th().Rowspan(0), "rowspan", "0"},
           {"abbr trimmed", Th().Abbr(" x "), "abbr", "x"},
           {"rows", Textarea().Rows(3).Rows(5), "rows", "5"},
           {"size zero", Select().Size(0), "size", "0"},
           {"multiple false", Select().Multiple(false), "multiple", "false"},
           {"datetime empty keeps", Time().DateTime("t").DateTime(""), "datetime", "t"},
           {"button form attr", Button().Form("f1"), "form", "f1"},
           {"label for", Label().For("name"), "for", "name"},
           {"option label", Option().Label("L"), "label", "L"}}) {
    SCOPED_TRACE(c.trace);
    auto& element = static_cast<HtmlElement&>(*c.node);
    // The same lookup as AttrOf, repeated because a row holds a UIPtr and not a builder. The "min
    // none" and "empty alt" rows rely on the "<absent>" result.
    const std::string* value = element.Attrs() ? element.Attrs()->Find(c.name) : nullptr;
    EXPECT_EQ(value ? *value : "<absent>", c.want);
  }
}

TEST(Elements, StylesAndDataSetsOfEmptyMapsCreateNoMap) {
  EXPECT_EQ(Div().Styles(std::map<std::string, std::string>()).Node()->Attrs(), nullptr);
  EXPECT_EQ(Div().DataSets(std::map<std::string, int>()).Node()->Attrs(), nullptr);
  // An unordered_map iterates in no fixed order, so the expected "a:2;b:1" holds only because the
  // styles are sorted before they are joined.
  std::unordered_map<std::string, std::string> styles{{"b", "1"}, {"a", "2"}};
  EXPECT_EQ(AttrOf(Div().Styles(styles), "style"), "a:2;b:1");
  std::map<std::string, int> data{{"x", 1}, {"y", 2}};
  HTMLDiv div = Div().DataSets(data);
  EXPECT_EQ(AttrOf(div, "data-x"), "1");
  EXPECT_EQ(AttrOf(div, "data-y"), "2");
}

// One div is reused throughout, so each step also shows that the content of the step before is
// gone: two elements give way to a single text node, that to an element, and so on.
TEST(Elements, ContentSettersReplaceChildren) {
  HTMLDiv div = Div().Body(P(), Span()).Text("x");
  ASSERT_EQ(div.Node()->Children().size(), 1u);
  EXPECT_EQ(div.Node()->Children()[0]->Kind(), NodeKind::kText);
  UIPtr only = B();
  div.Text("y").Body(only);
  // The vectors compare shared pointers, so this asks for the very same node, not for an equal
  // one.
  EXPECT_EQ(div.Node()->Children(), std::vector<UIPtr>{only});
  div.Body();
  EXPECT_TRUE(div.Node()->Children().empty());
  // Body drops null entries, which lets optional children be passed directly; compare SetChildren
  // at the end of this test.
  div.Body(nullptr, only);
  EXPECT_EQ(div.Node()->Children(), std::vector<UIPtr>{only});
  // Empty text still makes a text node. Only Body() without arguments leaves the element with no
  // children.
  div.Text("");
  ASSERT_EQ(div.Node()->Children().size(), 1u);
  EXPECT_EQ(static_cast<TextNode&>(*div.Node()->Children()[0]).Text(), "");
  // Unlike ID or Title, Textf formats even with no arguments, so "50%%" turns into "50%".
  div.Textf("50%%");
  EXPECT_EQ(static_cast<TextNode&>(*div.Node()->Children()[0]).Text(), "50%");
  div.Text(1.5);
  EXPECT_EQ(static_cast<TextNode&>(*div.Node()->Children()[0]).Text(), "1.5000");
  // The low-level setter stores the list unfiltered, so from here on the div holds a null child
  // that must not be dereferenced.
  div.Node()->SetChildren({nullptr});
  EXPECT_EQ(div.Node()->Children().size(), 1u) << "SetChildren keeps empty entries";
}

// For a textarea, Text writes the value attribute and leaves the children alone, spaces included.
// Passing nullptr after "a" stores "" and does not remove the attribute. The select at the end is
// the contrast: its Text makes a child node and no attribute.
TEST(Elements, TextareaTextSetsValueAndKeepsChildren) {
  UIPtr child = Span();
  HTMLTextarea area = Textarea().Body(child).Text(" hi ");
  EXPECT_EQ(AttrOf(area, "value"), " hi ");
  EXPECT_EQ(area.Node()->Children(), std::vector<UIPtr>{child});
  EXPECT_EQ(AttrOf(Textarea().Text(42), "value"), "42");
  EXPECT_EQ(AttrOf(Textarea().Text(1.5), "value"), "1.5000");
  EXPECT_EQ(AttrOf(Textarea().Text("a").Text(nullptr), "value"), "");
  EXPECT_EQ(AttrOf(Textarea().Textf("50%"), "value"), "50%");
  HTMLSelect select = Select().Text("x");
  EXPECT_EQ(select.Node()->Children().size(), 1u);
  EXPECT_EQ(select.Node()->Attrs(), nullptr);
}

TEST(Elements, BodyTakesChildrenOnlyThroughPrivateBody) {
  UIPtr child = Div();
  HTMLBody body =
      Body().PrivateBody(nullptr, child).PrivateBody(child, If(false, [] { return Span(); }));
  // The second PrivateBody call replaced the first, or child would be listed twice. The null and
  // the result of the false If were both dropped.
  EXPECT_EQ(body.Node()->Children(), std::vector<UIPtr>{child});
  body.PrivateBody();
  EXPECT_TRUE(body.Node()->Children().empty());
}

// A named function and not a lambda, so that SameCode has a fixed function to compare a stored
// handler with.
void Handle(Context&, Event&) {}

TEST(Elements, EventSettersRegisterTheirNames) {
  // Three registrations leave two entries: the lambda takes over the "click" key from Handle,
  // while the capture variant has a key of its own.
  HTMLDiv div = Div().On("click", Handle).OnClick([](Context&, Event&) {}).OnClickCapture(Handle);
  const auto& entries = div.Node()->Events()->Entries();
  EXPECT_EQ(entries.size(), 2u);
  // Shows that the later handler won; had the first been kept, its code would match Handle.
  EXPECT_FALSE(entries.at("click").handler.SameCode(EventHandler(Handle)));
  // The key and the DOM event differ here. With "clickcapture" as key and "click" plus the capture
  // flag as content, one element can hold a capturing and a plain handler for the same event.
  EXPECT_EQ(entries.at("clickcapture").dom_event, "click");
  EXPECT_TRUE(entries.at("clickcapture").capture);

  struct Case {
    UIPtr node;
    std::string_view event;
  };
  for (const Case& c : std::vector<Case>{{Img().OnLoad(Handle), "load"},
                                         {Img().OnError(Handle), "error"},
                                         {IFrame().OnLoad(Handle), "load"},
                                         {Input().OnLoad(Handle), "load"},
                                         {Body().OnPopState(Handle), "popstate"},
                                         {Details().OnToggle(Handle), "toggle"},
                                         {Div().OnWheel(Handle), "wheel"},
                                         {Div().OnMouseEnter(Handle), "mouseenter"}}) {
    SCOPED_TRACE(c.event);
    const auto* events = static_cast<HtmlElement&>(*c.node).Events();
    // Must be an ASSERT, as the next line dereferences the pointer; a failing row therefore ends
    // the test and skips the rows after it.
    ASSERT_NE(events, nullptr);
    EXPECT_EQ(events->Entries().count(std::string(c.event)), 1u);
  }
  // A null handler registers nothing, yet the call still creates the event map. Code that looks
  // for handlers must check the size as well as the pointer.
  HTMLButton button = Button().OnClick(nullptr);
  ASSERT_NE(button.Node()->Events(), nullptr);
  EXPECT_EQ(button.Node()->Events()->size(), 0u);
}

}  // namespace
}  // namespace weft::app

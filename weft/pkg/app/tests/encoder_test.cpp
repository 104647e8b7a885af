/*
 * Pins the exact bytes that NodeManager::Encode writes for node trees, and has a second parser
 * read attributes back from them. Trees come from the element builders and go through the Encode
 * helper, which records a failure on error and returns the text. String comparisons cover layout,
 * escaping, attribute order, handler attributes, URL resolution, the event bridge and component
 * roots. The last two tests write a whole page to a temporary file and run a Python script over
 * it, and skip themselves when the interpreter is absent.
 */
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>

#include "base/testing/run_program.h"
#include "weft/pkg/app/component.h"
#include "weft/pkg/app/html_gen/elements.h"
#include "weft/pkg/app/node_manager.h"
#include "weft/pkg/app/not_found.h"
#include "weft/pkg/app/tests/fake_engine.h"

namespace weft::app {
namespace {

// With the default arguments each call gets a fresh manager and context, so whatever carries over
// between two calls is stored in the nodes themselves.
std::string Encode(const UIPtr& node, const NodeManager& nodes = {}, Context ctx = {}) {
  std::string out;
  EXPECT_TRUE(nodes.Encode(out, node, ctx).ok());
  return out;
}

struct Hello : Component<Hello> {
  // The name recorded here is what the placeholder for a component without Render prints, with a
  // leading * in data-compo-type.
  LARIMO_RECORD(Hello, "pages.Hello")
};
// Has neither a recorded name nor a Render, so its placeholder must fall back to the C++ type
// name.
struct Undescribed : Compo {};

void Click(Context&, Event&) {}

TEST(Encoder, WritesTreesByteExact) {
  auto img_with_children = Img().Src("a.png").Alt("x");
  // Sets the child on the node itself; an img is a void element, so the encoder must drop it.
  img_with_children.Node()->SetChildren({Text("ignored")});
  auto bare = Div();
  bare.Node()->SetAttr("data-x", "1");
  // Assigning the entries replaces the whole store, so data-x is gone too. Of the four empty
  // values, id, class and title vanish and lang is written bare.
  bare.Node()->Attrs()->Entries() = {{"id", ""}, {"class", ""}, {"title", ""}, {"lang", ""}};

  struct Case {
    std::string trace;
    UIPtr node;
    std::string want;
  };
  // Depth costs two spaces. A lone text child stays on its parent's line, as in <p>x</p>, while
  // text with siblings and element children get lines of their own. Raw children are indented on
  // their first line only. Attributes are sorted by name, and floats get four decimals, so 1.25
  // becomes 1.2500.
  for (const Case& c : std::vector<Case>{
           {"worked example", Div().Class("a").Body(P().Text("x"), Text("y")),
            "<div class=\"a\">\n  <p>x</p>\n  y\n</div>"},
           {"empty element", Div(), "<div></div>"},
           {"single text escaped", P().Text("a < b"), "<p>a &lt; b</p>"},
           {"sorted attributes", Div().Title("t").ID("i").Attr("aria-x", "1").Class("c"),
            "<div aria-x=\"1\" class=\"c\" id=\"i\" title=\"t\"></div>"},
           {"merged classes and styles",
            Div().Class("a").Class("b", "c").Style("color", "red").Style("width", "%dpx", 1),
            "<div class=\"a b c\" style=\"color:red;width:1px\"></div>"},
           {"true and empty are bare", A().Href("").Attr("hidden", true), "<a hidden href></a>"},
           {"false boolean left out", Input().Disabled(false).Checked(false), "<input>"},
           {"true boolean bare", Input().Checked(true).Disabled(true), "<input checked disabled>"},
           {"false enumerated kept", Div().Spellcheck(false), "<div spellcheck=\"false\"></div>"},
           {"empty id class title left out", bare, "<div lang></div>"},
           {"float attribute", Input().Type("range").Step(0.5).Min(1.25),
            "<input min=\"1.2500\" step=\"0.5000\" type=\"range\">"},
           {"escaped attribute", Div().Title("a\"b&c'<>\\"),
            "<div title=\"a&#34;b&amp;c&#39;&lt;&gt;\\\"></div>"},
           {"escaped text", Text("a&b'\"<>"), "a&amp;b&#39;&#34;&lt;&gt;"},
           {"void element ignores children", img_with_children, "<img alt=\"x\" src=\"a.png\">"},
           {"raw root", Raw(" <b>x</b> "), "<b>x</b>"},
           {"raw child verbatim", Div().Body(Raw("<svg>\n<g/></svg>")),
            "<div>\n  <svg>\n<g/></svg>\n</div>"},
           {"single element child", Div().Body(Span()), "<div>\n  <span></span>\n</div>"},
           {"empty text child line", Div().Body(Text(""), Span()),
            "<div>\n\n  <span></span>\n</div>"},
           {"single empty text", P().Text(""), "<p></p>"},
           {"pre keeps line breaks", Pre().Text("a\n  b"), "<pre>a\n  b</pre>"},
           {"nested depth", Ul().Body(Li().Body(A().Href("/x").Text("x")), Li().Text("y")),
            "<ul>\n  <li>\n    <a href=\"/x\">x</a>\n  </li>\n  <li>y</li>\n</ul>"},
           {"table", Table().Body(Tr().Body(Td().ColSpan(2).Text("c"))),
            "<table>\n  <tr>\n    <td colspan=\"2\">c</td>\n  </tr>\n</table>"},
           {"textarea value", Textarea().Text("v"), "<textarea value=\"v\"></textarea>"},
           {"component without render", std::make_shared<Hello>(),
            "<div data-compo-type=\"*pages.Hello\" style=\"border:1px solid "
            "currentColor;padding:12px 0\">\n"
            "  <h1>Component pages.Hello</h1>\n"
            "  <p>\n"
            "    Change appearance by implementing: \n"
            "    <code style=\"color:deepskyblue;margin:0 6px\">func (c *pages.Hello) Render() "
            "app.UI</code>\n"
            "  </p>\n"
            "</div>"},
           {"not found page", std::make_shared<NotFound>(),
            "<div class=\"weftui-app-info\">\n"
            "  <div class=\"weftui-notfound-title\">\n"
            "    4\n"
            "    <img alt=\"0\" class=\"weftui-logo\" src>\n"
            "    4\n"
            "  </div>\n"
            "  <p class=\"weftui-label\">Not Found</p>\n"
            "</div>"}}) {
    SCOPED_TRACE(c.trace);
    EXPECT_EQ(Encode(c.node), c.want);
    // Encoding the same node again would expose an encoder that writes escaped values or generated
    // content back into the tree.
    EXPECT_EQ(Encode(c.node), c.want) << "encoding is repeatable";
  }
}

TEST(Encoder, UndescribedComponentPlaceholderNamesItsCppType) {
  std::string html = Encode(std::make_shared<Undescribed>());
  // The struct sits in an unnamed namespace, hence the middle part of the expected name.
  EXPECT_NE(html.find("<h1>Component weft::app::(anonymous namespace)::Undescribed</h1>"),
            std::string::npos)
      << html;
}

TEST(Encoder, HandlerAttributesFollowOrdinaryOnes) {
  auto div = Div().ID("z").OnClick(Click).OnChange(Click).On("input", Click);
  // Edits the stored handler entries in place, so the attributes are tested without a bridge.
  auto& entries = div.Node()->Events()->Entries();
  entries.at("click").attr_name = "a-handler";
  entries.at("click").attr_value = "1\"";
  entries.at("change").attr_name = "b-handler";
  // An entry without an attribute name writes nothing, so the input handler leaves no trace in the
  // result.
  entries.at("input").attr_name = "";
  // a-handler would sort before id, yet it comes after it. The empty b-handler value keeps its
  // quotes, whereas an empty ordinary attribute is written bare.
  EXPECT_EQ(Encode(div), "<div id=\"z\" a-handler=\"1&#34;\" b-handler=\"\"></div>");
}

TEST(Encoder, UrlAttributesAreResolvedThroughTheContext) {
  Context ctx;
  ctx.resolve_url = [](std::string_view path) { return "/static/" + std::string(path); };
  auto img = Img().Src("a.png").SrcSet("a.png 1x").SrcSet("b.png 2x").Alt("a.png");
  // Resolution goes by attribute, not by value: alt holds the same a.png and stays as it is. In
  // srcset each candidate is resolved separately and keeps its descriptor, so "b.png 2x" becomes
  // "/static/b.png 2x".
  EXPECT_EQ(Encode(img, {}, ctx),
            "<img alt=\"a.png\" src=\"/static/a.png\" srcset=\"/static/a.png 1x, /static/b.png "
            "2x\">");
  EXPECT_EQ(*img.Node()->Attrs()->Find("src"), "a.png") << "stored value stays";
}

TEST(Encoder, EventBridgeAttributesAppearAndStay) {
  NodeManager nodes;
  int calls = 0;
  nodes.event_bridge = [&](HtmlElement& element, std::string_view event, const EventHandler&) {
    ++calls;
    // The bridge changes the element while it is being encoded; the attribute must still reach
    // that same output, so the bridge has to run before the attributes are written.
    element.SetAttr("data-on-" + std::string(event), "h1");
    return true;
  };
  auto button = Button().OnClick(Click);
  EXPECT_EQ(Encode(Div().Body(button), nodes),
            "<div>\n  <button data-on-click=\"h1\"></button>\n</div>");
  EXPECT_EQ(calls, 1);
  // The builder and the encoded tree share one node, so the attribute the bridge added is visible
  // here.
  EXPECT_EQ(*button.Node()->Attrs()->Find("data-on-click"), "h1");
  EXPECT_EQ(Encode(Div().Body(Span()), nodes), "<div>\n  <span></span>\n</div>")
      << "the bridge is called only for handlers";
}

struct Empty : Compo {
  UIPtr Render() override { return nullptr; }
};
struct Counter : Compo, Mounter {
  int mounts = 0;
  UIPtr Render() override { return Span().Text("n"); }
  void OnMount(Context&) override { ++mounts; }
};

TEST(Encoder, ComponentsEncodeTheirRootAtTheirOwnDepth) {
  // A null root is not an error: the component simply writes nothing.
  EXPECT_EQ(Encode(std::make_shared<Empty>()), "");
  auto counter = std::make_shared<Counter>();
  // An unmounted component is rendered for encoding, and its span takes the depth of the
  // component, with no wrapper or extra indentation.
  EXPECT_EQ(Encode(Div().Body(counter)), "<div>\n  <span>n</span>\n</div>");
  EXPECT_EQ(counter->mounts, 0) << "encoding runs no hook";
  EXPECT_FALSE(counter->Mounted());

  testing::FakeEngine engine;
  NodeManager nodes;
  UIPtr tree = Div().Body(counter, P());
  // Mounting gives the counter a stored root, so the later encodings cover that path rather than
  // the unmounted one.
  ASSERT_TRUE(nodes.Mount(0, tree, engine.BaseContext()).ok());
  std::string mounted = Encode(tree);
  EXPECT_EQ(mounted, "<div>\n  <span>n</span>\n  <p></p>\n</div>");
  nodes.Dismount(tree);
  EXPECT_EQ(Encode(tree), mounted) << "the root stays set after dismounting";
}

// The [tag, attributes] of every element below <body> of `html`, as an
// independent HTML parser (html5lib) reads them; fails the test when the
// parser cannot run.
nlohmann::json ParsedByHtml5lib(const std::string& html) {
  // The process id keeps test processes that run at the same time from overwriting each other's
  // file.
  std::filesystem::path file = std::filesystem::temp_directory_path() /
                               ("weft_encoder_" + std::to_string(getpid()) + ".html");
  // The temporary stream is closed at the end of this statement, so the script reads a complete
  // file.
  std::ofstream(file) << html;
  // The environment variable wins; without it the script is looked up beside this source file.
  const char* source = std::getenv("LARIMO_SOURCE_DIR");
  std::string script =
      source ? std::string(source) + "/weft/pkg/app/tests/html_attributes.py"
             : (std::filesystem::path(__FILE__).parent_path() / "html_attributes.py").string();
  base::ProgramResult run = base::RunProgram({"/usr/bin/python3", script, file.string()});
  EXPECT_EQ(run.status, 0) << run.error << run.out;
  std::string output = run.out;
  std::filesystem::remove(file);

  // With exceptions turned off, bad output gives a discarded value. The function then records a
  // failure and returns an empty array, so callers can still loop over the result.
  nlohmann::json parsed = nlohmann::json::parse(output, nullptr, false);
  EXPECT_FALSE(parsed.is_discarded()) << output;
  return parsed.is_discarded() ? nlohmann::json::array() : parsed;
}

// Reads the attributes back with an independent HTML parser.
TEST(Encoder, AttributeValuesReadBackUnchangedByHtml5lib) {
  // Only a missing interpreter skips the test; a script that exits with an error fails it.
  if (!std::filesystem::exists("/usr/bin/python3")) GTEST_SKIP() << "no python3";
  const std::vector<std::string> values = {"a\"b",  "x&y",     "back\\slash", "'q'", "<tag>",
                                           "&amp;", "é \"&\\", "a=b c",       "\\\""};
  std::vector<std::pair<std::string, UIPtr>> kinds;
  size_t next = 0;
  // Hands out the nine values in turn. The tenth element, pre, gets the first value again.
  auto value = [&] { return values[next++ % values.size()]; };
  std::vector<UIPtr> children;
  // The builder arrives as a copy but points to the same node, so the data-v set here shows up in
  // the tree built from the original.
  auto record = [&](std::string tag, auto builder) {
    std::string v = value();
    builder.DataSet("v", v);
    kinds.emplace_back(tag + "|" + v, builder);
  };
  auto add = [&](std::string tag, auto builder) {
    record(tag, builder);
    children.push_back(builder);
  };
  add("div", Div().Text("t"));
  add("span", Span());
  add("a", A().Href("/x"));
  add("button", Button());
  add("img", Img().Alt("x"));
  add("input", Input().Value("v"));
  add("p", P());
  add("section", Section());
  add("h1", H1());
  add("pre", Pre().Text("x"));
  add("textarea", Textarea());
  add("label", Label());
  add("ol", Ol().Body(Li()));
  add("details", Details().Body(Summary()));
  add("canvas", Canvas());
  add("code", Code());
  add("time", Time());
  add("ul", Ul());
  // A parser drops table cells that stand outside a table. These two are therefore recorded alone
  // and placed in the page through the table below.
  auto td = Td();
  auto th = Th();
  record("td", td);
  record("th", th);
  add("table", Table().Body(THead().Body(Tr().Body(th)), TBody().Body(Tr().Body(td))));

  // The declared charset makes the parser read é as UTF-8.
  std::string html = "<!doctype html>\n<html><head><meta charset=\"utf-8\"></head><body>" +
                     Encode(Div().Body(children)) + "</body></html>";
  nlohmann::json parsed = ParsedByHtml5lib(html);
  std::map<std::string, std::string> read_back;  // "tag|value" found
  for (const auto& element : parsed) {
    // The outer div and helpers such as li and summary carry no data-v and are passed over.
    if (element[1].contains("data-v")) {
      std::string key =
          element[0].get<std::string>() + "|" + element[1]["data-v"].get<std::string>();
      read_back[key] = key;
    }
  }
  for (const auto& [key, node] : kinds) {
    EXPECT_EQ(read_back.count(key), 1u) << key << "\n" << html;
  }
}

// Every name the attribute store accepts reads back as that one attribute.
TEST(Encoder, AcceptedAttributeNamesReadBackAsOneAttributeByHtml5lib) {
  if (!std::filesystem::exists("/usr/bin/python3")) GTEST_SKIP() << "no python3";
  // All names are lower case, because an HTML parser folds ASCII capitals and the comparison is
  // exact. The last one is UTF-8 bytes.
  const std::vector<std::string> names = {"data-x",
                                          "x:y",
                                          "@click",
                                          "a.b",
                                          "[x]",
                                          "_",
                                          "a&b",
                                          "a`b",
                                          "a\\b",
                                          "a?b!c",
                                          "data-\xc3\xa9t\xc3\xa9"};
  std::vector<UIPtr> children;
  for (const std::string& name : names) children.push_back(Span().Attr(name, "v"));
  std::string html = "<!doctype html>\n<html><head><meta charset=\"utf-8\"></head><body>" +
                     Encode(Div().Body(children)) + "</body></html>";
  nlohmann::json parsed = ParsedByHtml5lib(html);
  std::vector<nlohmann::json> spans;
  for (const auto& element : parsed) {
    if (element[0] == "span") spans.push_back(element[1]);
  }
  // Stops the test here on a mismatch, since the loop below indexes spans by the position of the
  // name.
  ASSERT_EQ(spans.size(), names.size()) << html;
  for (size_t i = 0; i < names.size(); ++i) {
    // Compares the span's whole attribute object, so a name that the parser split in two would
    // fail as well.
    EXPECT_EQ(spans[i], nlohmann::json({{names[i], "v"}})) << html;
  }
}

}  // namespace
}  // namespace weft::app

/*
 * Checks the counts TreeDomCounts takes from a component's rendered tree against those
 * DomCountsHtml gets by parsing the page's HTML. The walk may decline and give no value, but a
 * value it gives must equal the parse. Seeded generators mix markup the parser keeps with markup
 * it repairs, and the page components draw their trees from plain fields. The random tests change
 * those fields and call HRefresh inside the machine's Eval, read HTML(), then count in a second
 * Eval. Fixed trees pin cases where the walk must answer and cases where it must decline.
 */
#include "quoma/tree_hash.h"

#include <gtest/gtest.h>

#include <random>
#include <string>

#include "morvex/pkg/machine/machine.h"
#include "quoma/page.h"
#include "weft/pkg/app/html_gen/elements.h"

namespace quoma {
namespace {

using morvex::machine::Machine;
using namespace weft::app;

// Random trees from tags the parser keeps and tags it repairs, with blank,
// astral and adjacent texts.
UIPtr RandomNode(std::mt19937& rng, int depth);

// An empty text leaves nothing in the markup, and two texts side by side parse as one node, so a
// tree can hold more text nodes than the parsed page.
UIPtr RandomText(std::mt19937& rng) {
  static const char* const kTexts[] = {"x", " ",   "",         "\n  ",
                                       "😀", "a b", "\xC2\xA0", "\xEF\xBB\xBF"};
  return Text(std::string(kTexts[rng() % std::size(kTexts)]));
}

// Draws zero to three children, each one level deeper than the caller. It recurses through
// RandomNode, whose depth limit ends the descent.
std::vector<UIPtr> RandomChildren(std::mt19937& rng, int depth) {
  std::vector<UIPtr> children;
  for (int i = static_cast<int>(rng() % 4); i > 0; --i)
    children.push_back(RandomNode(rng, depth + 1));
  return children;
}

// Takes the element by its own type because Body is called on it; the return turns it into a
// UIPtr. Each Body call adds one child after those already there.
template <class E>
UIPtr WithChildren(E element, std::mt19937& rng, int depth) {
  for (UIPtr& child : RandomChildren(rng, depth)) element.Body(child);
  return element;
}

// Raw markup: some that parses as written in most places, some the parser
// repairs or that holds parse errors.
UIPtr RandomRaw(std::mt19937& rng) {
  // Where a string lands matters as much as what it holds: a p start tag closes an open p, so the
  // one-paragraph entry stays in place inside a div but splits a paragraph around it.
  static const char* const kMarkup[] = {
      "<b>x</b>",
      "<span>a<i>b</i> c</span>",
      "<div>q</div>",
      "<p>one<p>two",
      "<br>",
      "<span> </span>",
      "<a href=x>l</a>",
      "<li>i</li>",
      "<b>x</b> tail",
      "<div><table><td>c</table></div>",
      "<b>x</div>",
      "<span>&amp;</span>",
      "<a href=x><a>y</a></a>",
      "<form><form></form></form>",
      "<button><button>b</button></button>",
      "<p><div>d</div></p>",
      "<h1><h2>x</h2></h1>",
      "<ul><li>a<li>b</ul>",
      "<b><i>x</b></i>",
      "<pre>x</pre>",
      "<span>a</span>b",
      "<dl><dt>t</dt><dd>d</dd></dl>",
      "<p>para</p>",
      "<!-- c --><b>x</b>",
      "<svg viewBox=\"0 0 24 24\"><path d=\"M0 0h24\"/><g><circle r=\"2\"></circle></g></svg>",
      "<svg><title>t</title><path/> <!-- c --></svg>",
      "<svg><foreignObject><div>d</div></foreignObject></svg>",
      "<svg><path><div>out</div></svg>",
      "<svg><g>open</svg>",
      "<math><mi>x</mi><mo>+</mo></math>",
      "<span><svg><rect/></svg>tail</span>",
  };
  return Raw(kMarkup[rng() % std::size(kMarkup)]);
}

// A select of options, now and then holding what the parser moves.
UIPtr RandomSelect(std::mt19937& rng) {
  auto select = Select();
  for (int i = static_cast<int>(rng() % 4); i > 0; --i) {
    // Draws 4 and 5 both reach the default, so a plain option comes up two times in six and each
    // other kind once.
    switch (rng() % 6) {
      case 0:
        select.Body(RandomText(rng));
        break;
      case 1:
        select.Body(Option().Body(Span().Text("x")));
        break;
      case 2:
        select.Body(Option());
        break;
      case 3:
        select.Body(Div().Text("moved"));
        break;
      default:
        select.Body(Option().Text("choice").Value("v"));
        break;
    }
  }
  return select;
}

UIPtr RandomNode(std::mt19937& rng, int depth) {
  // Ends the recursion. Under a root at depth 0 the children start at 1, so elements are drawn
  // down to depth 4 and only texts at 5.
  if (depth > 4) return RandomText(rng);
  // The cases are out of order but cover 0 to 14 except 12, which alone falls to the default and
  // gives a button. Texts take two of the fifteen draws.
  switch (rng() % 15) {
    case 13:
      return RandomSelect(rng);
    case 14:
      return WithChildren(Pre(), rng, depth);
    case 0:
    case 1:
      return RandomText(rng);
    case 2:
      return WithChildren(Div(), rng, depth);
    case 3:
      return WithChildren(Span(), rng, depth);
    case 4:
      return WithChildren(P(), rng, depth);
    case 5:
      return WithChildren(Ul(), rng, depth);
    case 6:
      return WithChildren(Li(), rng, depth);
    case 7:
      return WithChildren(B(), rng, depth);
    case 8:
      return WithChildren(Section(), rng, depth);
    case 9:
      // Spells out the tbody, so the parser has none to add and the cell's children can be
      // compared; the next case leaves it out. One step of depth adds four nested elements here.
      return Table().Body(TBody().Body(Tr().Body(WithChildren(Td(), rng, depth))));
    case 10:
      return Table().Body(Tr().Body(Td().Text("x")));  // the parser adds a tbody
    case 11:
      return RandomRaw(rng);
    default:
      return WithChildren(Button(), rng, depth);
  }
}

// Each render starts a new generator from seed, so rendering again without changing seed draws the
// same tree. A generator kept as a field would move on and draw another.
struct RandomPage : quoma::Compo {
  uint32_t seed = 1;
  std::shared_ptr<Machine> mach =
      Machine::New(base::Background(), morvex::machine::Schema{{"A", {}}});
  std::shared_ptr<Machine> Mach() override { return mach; }
  UIPtr Render() override {
    std::mt19937 rng(seed);
    return WithChildren(Div(), rng, 0);
  }
};

// A page of a given tree.
struct Fixed : quoma::Compo {
  // Set before the page is made; each render returns this same node instead of building a new one.
  UIPtr root;
  std::shared_ptr<Machine> mach =
      Machine::New(base::Background(), morvex::machine::Schema{{"A", {}}});
  std::shared_ptr<Machine> Mach() override { return mach; }
  UIPtr Render() override { return root; }
};

TEST(TreeHash, EqualsTheParsedPageWheneverItAnswers) {
  auto compo = std::make_shared<RandomPage>();
  auto page = MUST(New(base::Background(), compo, {.DiffDom = true}));
  int answered = 0;
  for (uint32_t seed = 1; seed <= 3000; ++seed) {
    // The new seed and the refresh share one Eval, so the page is not refreshed with the old seed.
    compo->mach->Eval("test", [&] {
      compo->seed = seed;
      page->HRefresh();
    });
    std::string html = *page->HTML();
    std::optional<std::string> from_tree, hash;
    compo->mach->Eval("test", [&] {
      from_tree = TreeDomCounts(compo);
      hash = TreeDomHash(compo);
    });
    // The counts and the hash must decline together; a tree that gives only one of them fails even
    // before the comparison with the parse.
    ASSERT_EQ(from_tree.has_value(), hash.has_value());
    // Declining is a valid answer for a tree the parser would repair, so such a seed is skipped,
    // not failed.
    if (!from_tree) continue;
    ++answered;
    ASSERT_EQ(*from_tree, DomCountsHtml(html)) << "seed " << seed << "\n" << html;
    ASSERT_EQ(*hash, HtmlHash(*from_tree));  // hashed as it walks, without the text
  }
  // Most random pages are kept as written.
  EXPECT_GT(answered, 100);
}

// Components inside the page: each draws a random tree of its seed and, at
// random, holds another component; the walk keeps each one's counts until it
// renders again.
struct Inner : Component<Inner> {
  uint32_t seed = 0;
  LARIMO_RECORD(Inner, "test.Inner", LARIMO_FIELD(seed))
  UIPtr Render() override {
    std::mt19937 rng(seed);
    // Starting at depth 2 keeps the inner tree small: its children are drawn at 3, theirs at 4,
    // and below that come only texts.
    return WithChildren(Span(), rng, 2);
  }
};

// The drawing follows from seed and inner alone, so an item with both unchanged draws the same
// tree. That is what makes counts kept from an earlier render still right; a Render that read
// other state would break this.
struct Item : Component<Item> {
  uint32_t seed = 0;
  uint32_t inner = 0;  // 0: no inner component
  LARIMO_RECORD(Item, "test.Item", LARIMO_FIELD(seed), LARIMO_FIELD(inner))
  UIPtr Render() override {
    std::mt19937 rng(seed);
    auto root = Div();
    for (UIPtr& child : RandomChildren(rng, 1)) root.Body(child);
    if (inner != 0) {
      auto holder = std::make_shared<Inner>();
      holder->seed = inner;
      // Added after the random children and drawn from its own seed, so changing inner alters only
      // this last section and leaves the siblings as they were.
      root.Body(Section().Body(holder));
    }
    return root;
  }
};

struct ListPage : quoma::Compo {
  std::vector<std::pair<uint32_t, uint32_t>> items;  // seed, inner
  bool in_button = false;                            // the list inside a button: another scope
  std::shared_ptr<Machine> mach =
      Machine::New(base::Background(), morvex::machine::Schema{{"A", {}}});
  std::shared_ptr<Machine> Mach() override { return mach; }
  UIPtr Render() override {
    std::vector<UIPtr> children;
    for (auto [seed, inner] : items) {
      // Every render makes new Item objects, even for entries that did not change; only seed and
      // inner carry over.
      auto item = std::make_shared<Item>();
      item->seed = seed;
      item->inner = inner;
      children.push_back(item);
    }
    if (in_button) return Div().Body(Button().Body(children));
    return Div().Body(Div().Body(children));
  }
};

TEST(TreeHash, ComponentsThatDidNotRenderGiveTheCountsOfTheParsedPage) {
  auto compo = std::make_shared<ListPage>();
  std::mt19937 rng(7);
  // About one item in three gets an inner component, and i + 1 keeps its seed off 0, which means
  // none. Seeds run from 1 to 50, so two items may well draw the same tree.
  for (int i = 0; i < 12; ++i) compo->items.emplace_back(rng() % 50 + 1, rng() % 3 ? 0 : i + 1);
  auto page = MUST(New(base::Background(), compo, {.DiffDom = true}));
  int answered = 0;
  for (int step = 0; step < 1500; ++step) {
    compo->mach->Eval("test", [&] {
      // A few items change, the rest stay; now and then the list moves into
      // another scope, grows or shrinks.
      for (auto& [seed, inner] : compo->items) {
        // About one seed in five changes, so with 12 items some two or three draw a new tree in a
        // step while the others keep theirs.
        if (rng() % 5 == 0) seed = rng() % 50 + 1;
        if (rng() % 9 == 0) inner = rng() % 2 ? 0 : rng() % 50 + 1;
      }
      if (rng() % 11 == 0) compo->in_button = !compo->in_button;
      if (rng() % 13 == 0) compo->items.emplace_back(rng() % 50 + 1, 0);
      // Erasing the first item moves the others up a place with their fields unchanged, so counts
      // must follow the item and not its position. The size check keeps at least one item.
      if (rng() % 13 == 0 && compo->items.size() > 1) compo->items.erase(compo->items.begin());
      page->HRefresh();
    });
    std::string html = *page->HTML();
    std::optional<std::string> counts;
    compo->mach->Eval("test", [&] { counts = TreeDomCounts(compo); });
    if (!counts) continue;
    ++answered;
    // The list builds up over the steps from one generator, so repeating a failed step means
    // running all the steps before it.
    ASSERT_EQ(*counts, DomCountsHtml(html)) << "step " << step << "\n" << html;
  }
  EXPECT_GT(answered, 100);
}

// Here declining is a failure, since the parser keeps each of these trees in place. The texts that
// begin with a newline matter because the parser drops a newline right after a pre or textarea
// start tag, and the counts must still agree.
TEST(TreeHash, RawMarkupThatParsesInPlaceIsCountedFromItsParse) {
  for (UIPtr root : std::vector<UIPtr>{
           Div().Body(Raw("<div><b>x</b> and <i>y</i><br/>z</div>")),
           Div().Body(Text("before"), Raw("<span>a</span>"), Raw("<b></b>")),
           Ul().Body(Raw("<li>one</li>"), Li().Text("two")),
           Div().Body(Textarea(), P().Body(Textarea().Text("\nkept as its value"))),
           Button().Body(Raw("<svg xmlns=\"http://www.w3.org/2000/svg\" viewBox=\"0 0 24 24\">"
                             "<path stroke-linecap=\"round\" d=\"M12 3v2\"/>\n  "
                             "<g><circle cx=\"12\" cy=\"12\" r=\"4\"></circle></g></svg>"),
                         Span().Text("Theme")),
           P().Body(Raw("<span><svg><title>icon</title><rect/></svg> label</span>")),
           Div().Body(Raw("<math><mi>x</mi><mo>=</mo><mn>1</mn></math>")),
           Div().Body(Pre().Text("\nfirst line kept\n  second"), Pre().Text("\n"),
                      Pre().Body(B().Text("x"), Text(" tail"))),
           Form().Body(Label().Text("Backend"),
                       Select().Body(Option().Text("openai").Value("openai"),
                                     Option().Text("gemini").Value("gemini"), Option()))}) {
    auto compo = std::make_shared<Fixed>();
    compo->root = root;
    auto page = MUST(New(base::Background(), compo, {.DiffDom = true}));
    std::string html = *page->HTML();
    std::optional<std::string> counts;
    compo->mach->Eval("test", [&] { counts = TreeDomCounts(compo); });
    // Stops before the dereference below, which needs a value.
    ASSERT_TRUE(counts.has_value()) << html;
    EXPECT_EQ(*counts, DomCountsHtml(html)) << html;
  }
}

// Adjacent texts a and b, for example, parse as one node ab where the tree has two. The walk may
// decline more than the parser repairs: an li directly in a div parses in place, yet none is
// expected for it too.
TEST(TreeHash, GivesNoneWhereTheParserRepairsTheTree) {
  struct Case {
    std::string name;
    UIPtr root;
  };
  for (Case& c : std::vector<Case>{
           {"row without tbody", Table().Body(Tr().Body(Td().Text("x")))},
           {"div in p", P().Body(Div().Text("x"))},
           {"adjacent texts", Div().Body(Text("a"), Text("b"))},
           {"li outside a list", Div().Body(Li().Text("x"))},
           {"raw markup the parser repairs", P().Body(Raw("<div>x</div>"))},
           {"raw markup with a stray end tag", Div().Body(Raw("<b>x</b></div>"))},
           {"raw text beside a text", Div().Body(Text("a"), Raw("<b>x</b> tail"), Text("b"))},
           {"html inside svg",
            Div().Body(Raw("<svg><foreignObject><p>x</p></foreignObject></svg>"))},
           {"html breaking out of svg", Div().Body(Raw("<svg><g><div>x</div></g></svg>"))},
           {"svg element left open", Div().Body(Raw("<svg><g><rect/></svg>"))},
           {"svg in a table row", Table().Body(TBody().Body(Tr().Body(Raw("<svg></svg>"))))},
           {"element in an option", Select().Body(Option().Body(B().Text("x")))},
           {"div in a select", Div().Body(Select().Body(Div().Text("x")))},
           {"text in a select", Div().Body(Select().Body(Text("x"), Option()))},
           {"option outside a select", Div().Body(Option().Text("x"))},
           {"select in a select", Div().Body(Select().Body(Select()))},
       }) {
    // Names the case in a failure, as the check below carries no message of its own and does not
    // stop the loop.
    SCOPED_TRACE(c.name);
    auto compo = std::make_shared<Fixed>();
    compo->root = c.root;
    auto page = MUST(New(base::Background(), compo, {.DiffDom = true}));
    std::optional<std::string> counts;
    compo->mach->Eval("test", [&] { counts = TreeDomCounts(compo); });
    EXPECT_FALSE(counts.has_value());
  }
}

}  // namespace
}  // namespace quoma

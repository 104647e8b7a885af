/*
 * Checks the reading stage of the importer, SvgImporter::Parse, which turns a document into a tree
 * of SvgElement or refuses it with a message. Small bodies are wrapped in a standard root element,
 * and tests that care about the outcome alone reduce it to a string. Tests of ids, metadata and
 * stored values keep their own importer and look at the tree and at the importer's counters after
 * the read. Rendering and attribute meaning play no part: an element can read well here with a
 * value that a later stage might not take.
 */
#include <gtest/gtest.h>

#include <initializer_list>
#include <string>
#include <vector>

#include "vela/v2azoraduva/velasvgimport/import.h"
#include "vela/v2azoraduva/velasvgimport/importer_internal.h"
#include "vela/v2azoraduva/velasvgimport/tests/import_testing.h"

namespace vela::velasvgimport {
namespace reader_test {

using import_testing::Generous;
using import_testing::OutcomeText;

// Shared by the wrapped root and by cases that place the namespace elsewhere, such as on a child
// of a root that has none.
constexpr std::string_view kNs = R"(xmlns="http://www.w3.org/2000/svg")";

// Byte offsets in the expected messages depend on this exact text. With the default attributes the
// opening tag takes 63 bytes, so a body starts at byte 63, and an empty document is 63 + 6 = 69
// bytes long.
std::string Svg(std::string_view body, std::string_view attrs = R"(width="10" height="10")") {
  return "<svg " + std::string(kNs) + " " + std::string(attrs) + ">" + std::string(body) + "</svg>";
}

// The reading outcome: "ok" or the message without the package prefix.
std::string Read(std::string_view document, Limits limits = Generous()) {
  // A new importer for each call, so that ids and counts of one document do not carry over into
  // the next.
  SvgImporter importer(base::Background(), "a.svg", limits, {0, 0, 0, 255});
  base::Result<SvgElement*> root = importer.Parse(document);
  // The name must be the one given to the importer above, because OutcomeText strips the lead only
  // when the file name matches.
  return OutcomeText(root, "a.svg");
}

// Offsets follow from the wrapper's 63 byte opening tag. In the body "<g>&nbsp;</g>" the entity
// starts at 63 + 3 = 66. For "<g>hi</g>" the report says 68, the end of the text rather than its
// start. A second root is reported at 69, where it begins.
TEST(SvgReader, RefusalsGiveTheirMessages) {
  struct Case {
    // The name labels a failure; documents may hold NUL bytes or long text that would read badly
    // in a trace.
    std::string name, document, want;
  };
  // This doctype is 98 bytes long, so the entity behind it and "<title>" lies at 98 + 63 + 7 =
  // 168. That case also shows that an accepted doctype does not bring in the entities of its
  // external DTD.
  const std::string doctype11 =
      R"(<!DOCTYPE svg PUBLIC "-//W3C//DTD SVG 1.1//EN" "http://www.w3.org/Graphics/SVG/1.1/DTD/svg11.dtd">)";
  // Some rows fix which check wins. An unknown element with a repeated attribute is reported as
  // unknown, so the element name is judged first. Event attributes are recognised by a leading
  // "on" in either case, which takes in "one" too. A 65 letter element name is replaced by a
  // placeholder instead of being echoed. The UTF-16 rows pass an explicit length, since their
  // strings contain NUL bytes and would otherwise end at the first one.
  for (
      const Case& c : std::initializer_list<Case>{
          {"empty", "", "document has no root <svg> element"},
          {"only space", "  \n", "document has no root <svg> element"},
          {"unterminated", "<svg " + std::string(kNs) + "><g>", "unterminated <g> element"},
          {"root not svg", R"(<g xmlns="http://www.w3.org/2000/svg"/>)",
           "root element must be <svg>, got <g>"},
          {"unknown element", Svg("<blink/>"), "unknown element <blink>"},
          {"script", Svg("<script/>"), "forbidden element <script>"},
          {"foreignObject", Svg("<foreignObject/>"), "forbidden element <foreignObject>"},
          {"pattern", Svg("<pattern/>"), "unsupported paint server <pattern>"},
          {"mixed namespaces", "<svg><g " + std::string(kNs) + "/></svg>",
           "element <g> mixes SVG and empty namespaces"},
          {"other namespace", Svg(R"(<x:a xmlns:x="urn:x"/>)"),
           "element <a> uses unsupported namespace or metadata name"},
          {"unbound prefix element", Svg("<q:rect/>"),
           "element <rect> uses unsupported namespace or metadata name"},
          {"svg prefix attribute", Svg(R"(<s:rect xmlns:s="http://www.w3.org/2000/svg" s:x="1"/>)"),
           "element <rect> attribute \"x\" uses unsupported namespace"},
          {"unbound prefix attribute", Svg(R"(<rect q:x="1"/>)"),
           "element <rect> attribute \"x\" uses unsupported namespace"},
          {"utf-16 declaration", R"(<?xml version="1.0" encoding="UTF-16"?>)" + Svg(""),
           "invalid XML near byte 39"},
          {"standalone first",
           R"(<?xml version="1.0" standalone="yes" encoding="UTF-8"?>)" + Svg(""),
           "invalid XML declaration"},
          {"line break before declaration", "\n<?xml version=\"1.0\"?>" + Svg(""),
           "XML processing instructions are forbidden"},
          {"second declaration", R"(<?xml version="1.0"?><?xml version="1.0"?>)" + Svg(""),
           "XML processing instructions are forbidden"},
          {"stylesheet instruction", R"(<?xml-stylesheet href="a.css"?>)" + Svg(""),
           "XML processing instructions are forbidden"},
          {"doctype after root", Svg("") + doctype11, "unsupported XML directive or DTD"},
          {"second doctype", doctype11 + doctype11 + Svg(""), "unsupported XML directive or DTD"},
          {"internal subset", R"(<!DOCTYPE svg [<!ENTITY a "b">]>)" + Svg(""),
           "unsupported XML directive or DTD"},
          {"other doctype", R"(<!DOCTYPE svg SYSTEM "x.dtd">)" + Svg(""),
           "unsupported XML directive or DTD"},
          {"nbsp entity", Svg("<g>&nbsp;</g>"), "invalid XML near byte 66"},
          {"nbsp after external doctype", doctype11 + Svg("<title>&nbsp;</title>"),
           "invalid XML near byte 168"},
          {"text in g", Svg("<g>hi</g>"), "text content is unsupported near byte 68"},
          {"css comment", Svg("<style><!-- x --></style>"),
           "CSS comments in <style> are unsupported"},
          {"onclick", Svg(R"(<rect onclick="x"/>)"),
           "element <rect> has forbidden event attribute \"onclick\""},
          {"ONLOAD", Svg(R"(<rect ONLOAD="x"/>)"),
           "element <rect> has forbidden event attribute \"ONLOAD\""},
          {"on", Svg(R"(<rect on="x"/>)"), "element <rect> has forbidden event attribute \"on\""},
          {"one", Svg(R"(<rect one="x"/>)"),
           "element <rect> has forbidden event attribute \"one\""},
          {"xlink and href",
           Svg(R"(<use xmlns:xlink="http://www.w3.org/1999/xlink" xlink:href="#a" href="#a"/>)"),
           "element <use> has duplicate attribute \"href\""},
          {"xlink title",
           Svg(R"(<use xmlns:xlink="http://www.w3.org/1999/xlink" xlink:title="a"/>)"),
           "element <use> has unsupported xlink attribute \"title\""},
          {"duplicate xml attribute",
           Svg(R"(<use xmlns:a="http://www.w3.org/1999/xlink" xmlns:b="http://www.w3.org/1999/xlink" a:href="#1" b:href="#2"/>)"),
           "element <use> has duplicate XML attribute \"href\""},
          {"text after root", Svg("") + "x", "text content is unsupported near byte 69"},
          {"text before root", "x" + Svg(""), "text content is unsupported near byte 1"},
          {"repeated attribute", Svg(R"(<rect x="1" x="2"/>)"),
           "element <rect> has duplicate XML attribute \"x\""},
          {"repeated attribute of unknown", Svg(R"(<blink x="1" x="2"/>)"),
           "unknown element <blink>"},
          {"invalid id", Svg(R"(<rect id="a b"/>)"), "element <rect> has invalid id"},
          {"hash id", Svg(R"(<rect id="a#b"/>)"), "element <rect> has invalid id"},
          {"empty prefixed binding", Svg(R"(<g xmlns:p=""/>)"),
           "element <g> has an empty prefixed namespace binding"},
          {"xmlns binding", Svg(R"(<g xmlns:XMLNS="urn:x"/>)"),
           "element <g> has a forbidden xmlns namespace binding"},
          {"xml binding", Svg(R"(<g xmlns:xml="urn:x"/>)"),
           "element <g> has an invalid xml namespace binding"},
          {"reserved binding", Svg(R"(<g xmlns:xmlfoo="urn:x"/>)"),
           "element <g> has a reserved xml namespace binding"},
          {"xml lang", Svg(R"(<g xml:lang="en"/>)"),
           "element <g> has unsupported xml attribute \"lang\""},
          {"xml space", Svg(R"(<g xml:space="keep"/>)"), "element <g> has invalid xml:space"},
          {"inkscape label on rect",
           Svg(R"(<rect xmlns:inkscape="http://www.inkscape.org/namespaces/inkscape" inkscape:label="a"/>)"),
           "element <rect> has unsupported Inkscape metadata attribute \"label\""},
          {"sodipodi nodetypes on rect",
           Svg(R"(<rect xmlns:sodipodi="http://sodipodi.sourceforge.net/DTD/sodipodi-0.dtd" sodipodi:nodetypes="cc"/>)"),
           "element <rect> has unsupported Sodipodi metadata attribute \"nodetypes\""},
          {"focusable true", Svg(R"(<g focusable="true"/>)"),
           "element <g> focusable metadata must be false"},
          {"role button", Svg(R"(<g role="button"/>)"),
           "element <g> has unsupported non-rendering role"},
          {"data with dot", Svg(R"(<g data-a.b="1"/>)"),
           "element <g> has invalid data-* metadata attribute"},
          {"oversized name", Svg("<" + std::string(65, 'z') + "/>"),
           "unknown element <<oversized-name>>"},
          {"multiple roots", Svg("") + Svg(""), "multiple root elements near byte 69"},
          {"utf-16 with byte-order mark", std::string("\xFF\xFE<\0s\0v\0g\0/\0>\0", 14),
           "invalid XML near byte 0"},
          {"utf-16 without byte-order mark", std::string("<\0s\0v\0g\0/\0>\0", 12),
           "invalid XML near byte 1"},
      }) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(Read(c.document), c.want);
  }
}

// The counterpart to the refusals, with forms that lie close to them: a root without any
// namespace, a prefix bound to the SVG namespace, an ISO-8859-1 declaration with a matching byte,
// comments on both sides of the root, a numeric character reference where a named one is refused,
// and white space in a group where other text is not allowed.
TEST(SvgReader, AcceptedFormsRead) {
  const std::string doctype11 =
      R"(<!DOCTYPE svg PUBLIC "-//W3C//DTD SVG 1.1//EN" "http://www.w3.org/Graphics/SVG/1.1/DTD/svg11.dtd">)";
  for (const std::string& document : std::initializer_list<std::string>{
           Svg(""),
           "<svg width=\"1\" height=\"1\"/>",
           R"(<?xml version='1.0' encoding='iso-8859-1'?>)" + Svg("<title>caf\xE9</title>"),
           R"(<?xml version="1.0" encoding="UTF-8" standalone="no"?>)" + Svg(""),
           "<?xml version=\"1.0\"?>\n<!-- c -->\n" + doctype11 + "\n" + Svg("") +
               "\n<!-- after -->\n",
           Svg("<title>&#160;</title>"),
           Svg("<g> \n\t</g>"),
           Svg("<style><![CDATA[.a{fill:red}]]></style>"),
           Svg(R"(<s:rect xmlns:s="http://www.w3.org/2000/svg"/>)"),
           Svg(R"(<g xml:space="preserve" role="img" focusable="false" data-x_1="v" DATA-y="1"/>)"),
           Svg(R"(<path xmlns:xlink="http://www.w3.org/1999/xlink" xlink:href="#grad-1"/>)"),
           Svg(R"(<rect text-align="center"/>)"),
       }) {
    SCOPED_TRACE(document);
    EXPECT_EQ(Read(document), "ok");
  }
}

// For most limits there is a pair: a document that exactly meets it reads, and the next larger one
// is refused with the limit's number in the message. The limits are reset between groups so that a
// lowered one cannot trip a later case.
TEST(SvgReader, LimitsPrintTheLimit) {
  Limits limits = Generous();
  // The root counts as a level: svg and three nested groups make 4, and a fourth group makes 5.
  limits.max_depth = 4;
  EXPECT_EQ(Read(Svg("<g><g><g></g></g></g>"), limits), "ok");
  EXPECT_EQ(Read(Svg("<g><g><g><g/></g></g></g>"), limits), "XML depth exceeds limit 4");
  limits = Generous();
  limits.max_elements = 32;
  std::string body;
  // 31 groups and the root make 32 elements, exactly the limit.
  for (int i = 0; i < 31; ++i) body += "<g/>";
  EXPECT_EQ(Read(Svg(body), limits), "ok");
  EXPECT_EQ(Read(Svg(body + "<g/>"), limits), "element count exceeds limit 32");
  limits = Generous();
  limits.max_attributes = 4;  // the root holds three
  // The namespace declaration counts along with width and height, so the id is the fourth
  // attribute and a class would be the fifth.
  EXPECT_EQ(Read(Svg("<g id=\"a\"/>"), limits), "ok");
  EXPECT_EQ(Read(Svg("<g id=\"a\" class=\"b\"/>"), limits), "attribute count exceeds limit 4");
  limits = Generous();
  // xmlns + http://www.w3.org/2000/svg, width+10, height+10: 5+26+7+8 = 46.
  limits.max_attribute_bytes = 46;
  EXPECT_EQ(Read(Svg(""), limits), "ok");
  // An empty value still costs its name: 46 + 1 = 47 bytes.
  EXPECT_EQ(Read(Svg("<g x=\"\"/>"), limits), "attribute bytes exceed limit 46");
  limits = Generous();
  // What is counted here is declared ids; the elements themselves may be more numerous.
  limits.max_resources = 1;
  EXPECT_EQ(Read(Svg("<g id=\"a\"/>"), limits), "ok");
  EXPECT_EQ(Read(Svg("<g id=\"a\"/><g id=\"b\"/>"), limits), "ID resource count exceeds limit 1");
  limits = Generous();
  // Both documents are much longer than 8 bytes, so in this stage the number bounds the stylesheet
  // text and not the document.
  limits.max_bytes = 8;
  EXPECT_EQ(Read(Svg("<style>.a{}</style>"), limits), "ok");
  // The text of separate style elements is added up: 4 + 4 = 8 fits, while 4 + 5 = 9 in the next
  // case does not.
  EXPECT_EQ(Read(Svg("<style>.a{}</style><style>.b{}</style>"), limits), "ok");
  EXPECT_EQ(Read(Svg("<style>.a{}</style><style>.bb{}</style>"), limits),
            "stylesheet text exceeds byte limit 8");
}

// An id used more than once identifies nothing, so even its first holder loses it. The third use
// matters: it shows that the id stays known as a duplicate after the second one and is not handed
// out again.
TEST(SvgReader, DuplicateIdsLoseTheirIdAndStillCount) {
  // Built here rather than through Read, because the checks need the tree and the importer's own
  // records.
  SvgImporter importer(base::Background(), "a.svg", Generous(), {0, 0, 0, 255});
  base::Result<SvgElement*> root =
      importer.Parse(Svg(R"(<g id="a"/><rect id="a"/><circle id="a"/><path id="b"/>)"));
  ASSERT_TRUE(root.ok()) << root.error().Message();
  // Counts declarations, not distinct ids, so repeating one id cannot get round the resource
  // limit.
  EXPECT_EQ(importer.declared_ids_, 4);
  ASSERT_EQ((*root)->children.size(), 4u);
  EXPECT_EQ((*root)->children[0]->id, "");
  EXPECT_EQ((*root)->children[1]->id, "");
  EXPECT_EQ((*root)->children[2]->id, "");
  EXPECT_EQ((*root)->children[3]->id, "b");
  // The entry stays in the map with a null element as the mark of a duplicate. Code that looks up
  // an id has to tell this from an id that was never declared.
  EXPECT_EQ(importer.elements_by_id_.at("a"), nullptr);
  EXPECT_EQ(importer.elements_by_id_.at("b"), (*root)->children[3]);
}

TEST(SvgReader, TreeKeepsAttributesTextAndMetadata) {
  SvgImporter importer(base::Background(), "a.svg", Generous(), {0, 0, 0, 255});
  base::Result<SvgElement*> root =
      importer.Parse(R"(<?xml version="1.0" encoding="ISO-8859-1"?>)" +
                     Svg("<text x=\"1\">caf\xE9 &amp; <tspan>t</tspan></text><g xml:space=\" "
                         "preserve \" data-k=\"v\"/>"
                         "<style>.a{}</style><style>.b{}</style>"));
  ASSERT_TRUE(root.ok()) << root.error().Message();
  SvgElement* svg = *root;
  EXPECT_TRUE(svg->is_root);
  // The namespace declaration is counted against the limits but is not kept among the attributes.
  ASSERT_EQ(svg->attrs.size(), 2u);
  EXPECT_EQ(svg->attrs[0].name, "width");
  EXPECT_EQ(svg->attrs[1].name, "height");
  SvgElement* text = svg->children[0];
  // The byte E9 in ISO-8859-1 becomes the two UTF-8 bytes C3 A9, and the entity becomes a plain
  // ampersand. The text of the nested tspan stays with that child, while the space before it is
  // kept.
  EXPECT_EQ(text->text, "caf\xC3\xA9 & ");
  EXPECT_EQ(text->children[0]->text, "t");
  EXPECT_EQ(text->children[0]->parent, text);
  // The document has spaces around the word; the stored value is trimmed.
  EXPECT_EQ(svg->children[1]->metadata.at("xml:space"), "preserve");
  EXPECT_EQ(svg->children[1]->metadata.at("data-k"), "v");
  // Metadata is kept apart, so code that walks the attributes does not meet it.
  EXPECT_TRUE(svg->children[1]->attrs.empty());
  // The two stylesheets have 4 bytes each.
  EXPECT_EQ(importer.stylesheet_bytes_, 8);
}

TEST(SvgReader, CancelledContextEndsTheRead) {
  auto [ctx, cancel] = base::WithCancel(base::Background());
  // Cancelled before the importer exists, so the outcome does not hang on how far a read gets.
  cancel();
  SvgImporter importer(ctx, "a.svg", Generous(), {0, 0, 0, 255});
  base::Result<SvgElement*> root = importer.Parse(Svg(""));
  ASSERT_FALSE(root.ok());
  // Accepts the cancellation error either as it is or wrapped in another one.
  EXPECT_TRUE(root.error().SameAs(base::ErrCanceled) || base::Is(root.error(), base::ErrCanceled));
}

// The check works on characters, not single bytes: C3 A9 is a letter and passes, while C2 A0, a
// no-break space, E2 80 80, another Unicode space, and C2 85, a control character, are refused.
// ASCII controls and the empty id fail as well, but other punctuation is allowed.
TEST(SvgReader, ValidIdsRefuseSpaceHashAndControls) {
  struct Case {
    std::string_view id;
    bool want;
  };
  for (const Case& c : std::initializer_list<Case>{{"a", true},
                                                   {"a-b.c:d", true},
                                                   {"\xC3\xA9", true},
                                                   {"", false},
                                                   {"a#", false},
                                                   {"a\xC2\xA0", false},
                                                   {"a\xE2\x80\x80", false},
                                                   {"a\x7F", false},
                                                   {"a b", false},
                                                   {"a\tb", false},
                                                   {"\x1F", false},
                                                   {"~!$%", true},
                                                   {"a\xC2\x85", false}}) {
    SCOPED_TRACE(c.id);
    EXPECT_EQ(*ValidSvgId(base::Background(), c.id), c.want);
  }
}

// The sizes stay inside the shared limits, with 603 elements of 1000 and 2704 attributes of 10000,
// so a failure here concerns storage and not a limit.
TEST(SvgReader, AttributesKeepTheirValuesWhateverTheirSizeAndNumber) {
  // Values beside each other, a value larger than the store's blocks, an
  // element with more attributes than a block holds, and enough elements
  // to fill several blocks: every value reads back whole and in order.
  std::string body;
  // The values differ from element to element, so one that was overwritten or shifted shows up.
  for (int i = 0; i < 600; ++i) {
    body += "<g x=\"" + std::to_string(i) + "\" y=\"v" + std::to_string(i) + "\"/>";
  }
  std::string wide = "<g";
  // Numbered names avoid the duplicate attribute refusal and let the order be checked afterwards.
  for (int i = 0; i < 1500; ++i)
    wide += " a" + std::to_string(i) + "=\"" + std::to_string(i) + "\"";
  body += wide + "/>";
  // The letters are not meant as usable path data. Reading succeeds all the same, since this stage
  // stores the value without parsing it.
  std::string long_value(100000, 'q');
  body += "<path d=\"" + long_value + "\"/>";
  SvgImporter importer(base::Background(), "a.svg", Generous(), {0, 0, 0, 255});
  base::Result<SvgElement*> root = importer.Parse(Svg(body));
  ASSERT_TRUE(root.ok()) << root.error().Message();
  const std::vector<SvgElement*>& children = (*root)->children;
  // 600 small groups, the wide one and the path; fatal because fixed indexes follow.
  ASSERT_EQ(children.size(), 602u);
  for (int i = 0; i < 600; ++i) {
    ASSERT_EQ(children[i]->attrs.size(), 2u);
    EXPECT_EQ(*children[i]->Attr("x"), std::to_string(i));
    EXPECT_EQ(*children[i]->Attr("y"), "v" + std::to_string(i));
  }
  ASSERT_EQ(children[600]->attrs.size(), 1500u);
  // Goes by position rather than by name, so that document order is checked along with the values.
  for (int i = 0; i < 1500; ++i) {
    EXPECT_EQ(children[600]->attrs[i].name, "a" + std::to_string(i));
    EXPECT_EQ(children[600]->attrs[i].value, std::to_string(i));
  }
  EXPECT_EQ(*children[601]->Attr("d"), long_value);
  // The root's attributes were stored first, so this shows that they survived everything stored
  // after them.
  EXPECT_EQ(*(*root)->Attr("width"), "10");
}

}  // namespace reader_test
}  // namespace vela::velasvgimport

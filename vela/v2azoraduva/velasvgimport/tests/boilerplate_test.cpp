/*
 * Checks which metadata, editor and harmless presentation markup the importer accepts and which it
 * refuses with an exact message. A table of small documents runs through the full import, each
 * wrapped in a root element that declares the needed namespaces, and its outcome is compared as
 * one string. A separate test calls the parser directly to pin the byte limit on metadata text,
 * because there the limit has to be chosen relative to the document.
 */
#include <gtest/gtest.h>

#include <initializer_list>
#include <string>

#include "vela/v2azoraduva/velasvgimport/import.h"
#include "vela/v2azoraduva/velasvgimport/importer_internal.h"
#include "vela/v2azoraduva/velasvgimport/tests/import_testing.h"

namespace vela::velasvgimport {
namespace boilerplate_test {

using import_testing::Generous;
using import_testing::OutcomeText;

// The pieces join into one attribute string, and each but the last ends in a space that parts it
// from the next. The prefixes used in the table must be bound here for the bodies to be namespaced
// XML.
constexpr std::string_view kNamespaces =
    R"~(xmlns="http://www.w3.org/2000/svg" xmlns:dc="http://purl.org/dc/elements/1.1/" )~"
    R"~(xmlns:cc="http://creativecommons.org/ns#" xmlns:rdf="http://www.w3.org/1999/02/22-rdf-syntax-ns#" )~"
    R"~(xmlns:sodipodi="http://sodipodi.sourceforge.net/DTD/sodipodi-0.dtd" )~"
    R"~(xmlns:inkscape="http://www.inkscape.org/namespaces/inkscape")~";

// Puts body inside the root element and root_attrs inside its start tag, so a case can test either
// place. The result is "ok" or the error text, given without the file prefix that Message() shows
// in the last test.
std::string Outcome(std::string_view body, std::string_view root_attrs = "") {
  std::string document = "<svg " + std::string(kNamespaces) + R"~( width="10" height="10" )~" +
                         std::string(root_attrs) + ">" + std::string(body) + "</svg>";
  base::Result<Result> r =
      ImportNodeWithOptions(base::Background(), "b.svg", document, {}, Generous());
  return OutcomeText(r, "b.svg");
}

// Supplies the nesting that metadata needs, so a case can vary just the content of cc:Work.
std::string Metadata(std::string_view work) {
  return "<metadata><rdf:RDF><cc:Work>" + std::string(work) + "</cc:Work></rdf:RDF></metadata>";
}

// The cases come in near pairs that mark where acceptance ends. A value may have spaces around it,
// as in the format and role cases, but metadata elements must sit under their exact parent and may
// not repeat. For enable-background, "new" in any letter case passes alone or with four numbers,
// while three or five numbers are refused.
TEST(SvgBoilerplate, MetadataAndEditorFormsAreCheckedExactly) {
  // The field body is the content of the root element, root is extra attributes on it, and want is
  // the whole expected outcome, compared exactly.
  struct Case {
    std::string name, body, root, want;
  };
  // The two data cases fail differently: "DATA-x" does not match the lower-case prefix and counts
  // as an ordinary unknown attribute, while "data-" matches it but has an empty name.
  for (
      const Case& c : std::initializer_list<Case>{
          {"full block",
           Metadata(
               R"~(<dc:format>image/svg+xml</dc:format><dc:type rdf:resource="http://purl.org/dc/dcmitype/StillImage"/><dc:title>t</dc:title>)~"),
           "", "ok"},
          {"spaced format", Metadata("<dc:format>\n image/svg+xml \n</dc:format>"), "", "ok"},
          {"png format", Metadata("<dc:format>image/png</dc:format>"), "",
           "element <dc:format> has unsupported metadata text"},
          {"two titles", Metadata("<dc:title/><dc:title/>"), "",
           "element <cc:Work> contains duplicate <dc:title>"},
          {"empty metadata", "<metadata/>", "",
           "element <metadata> must contain exactly one <rdf:RDF>"},
          {"two rdf",
           "<metadata><rdf:RDF><cc:Work/></rdf:RDF><rdf:RDF><cc:Work/></rdf:RDF></metadata>", "",
           "element <metadata> must contain exactly one <rdf:RDF>"},
          {"empty rdf", "<metadata><rdf:RDF/></metadata>", "",
           "element <rdf:RDF> must contain exactly one <cc:Work>"},
          {"metadata in g", "<g><metadata/></g>", "",
           "non-rendering element <metadata> must be a direct child of the root <svg>"},
          {"namedview in g", "<g><sodipodi:namedview/></g>", "",
           "non-rendering element <sodipodi:namedview> must be a direct child of the root <svg>"},
          {"title child", "<title><g/></title>", "",
           "non-rendering element <title> cannot contain child elements"},
          {"work child", Metadata("<g/>"), "", "element <cc:Work> has unsupported child <g>"},
          {"rdf child", "<metadata><rdf:RDF><g/></rdf:RDF></metadata>", "",
           "element <rdf:RDF> has unsupported child <g>"},
          {"metadata child", "<metadata><g/></metadata>", "",
           "element <metadata> has unsupported child <g>"},
          {"work outside", "<g><cc:Work/></g>", "",
           "element <cc:Work> is only supported inside <rdf:RDF>"},
          {"title outside", "<g><dc:title/></g>", "",
           "element <dc:title> is only supported inside <cc:Work>"},
          {"rdf outside", "<g><rdf:RDF/></g>", "",
           "element <rdf:RDF> is only supported inside <metadata>"},
          {"rdf about", "<metadata><rdf:RDF><cc:Work rdf:about=\"x\"/></rdf:RDF></metadata>", "",
           "element <cc:Work> has unsupported RDF metadata attribute \"about\""},
          {"other type",
           Metadata(R"~(<dc:type rdf:resource="http://purl.org/dc/dcmitype/Text"/>)~"), "",
           "element <dc:type> has unsupported RDF metadata attribute \"resource\""},
          {"namedview attrs",
           R"~(<sodipodi:namedview id="n" pagecolor="#fff" showgrid="false" inkscape:zoom="1"/>)~",
           "", "ok"},
          {"namedview other", R"~(<sodipodi:namedview fill="red"/>)~", "",
           "element <sodipodi:namedview> has unsupported attribute \"fill\""},
          {"layer", R"~(<g inkscape:groupmode="layer" inkscape:label="L"/>)~", "", "ok"},
          {"root editor", "",
           R"~(sodipodi:docname="a.svg" inkscape:version="1.2" inkscape:export-xdpi="96")~", "ok"},
          {"root other sodipodi", "", R"~(sodipodi:version="0.32")~",
           "element <svg> has unsupported Sodipodi metadata attribute \"version\""},
          {"nodetypes on path", R"~(<path d="M0 0 L1 1" sodipodi:nodetypes="cc"/>)~", "", "ok"},
          {"editor presentation", R"~(<rect text-align="start" white-space="normal"/>)~", "", "ok"},
          {"editor presentation on g", R"~(<g text-align="start"/>)~", "",
           "element <g> has unsupported attribute \"text-align\""},
          {"path href", R"~(<path d="M0 0 L1 1" href="#g-1"/>)~", "", "ok"},
          {"capital data", R"~(<g DATA-x="1"/>)~", "",
           "element <g> has unsupported attribute \"DATA-x\""},
          {"empty data", R"~(<g data-="1"/>)~", "",
           "element <g> has invalid data-* metadata attribute"},
          {"role none", R"~(<g role=" presentation "/>)~", "", "ok"},
          {"root zero x", "", R"~(x="0px" y="0")~", "ok"},
          {"root version", "", R"~(version=" 1.2 ")~", "ok"},
          {"enable-background new", R"~(<g enable-background="NEW"/>)~", "", "ok"},
          {"enable-background region", R"~(<g enable-background="new 0 0 10 10"/>)~", "", "ok"},
          {"enable-background five", R"~(<g enable-background="new 0 0 10 10 1"/>)~", "",
           "element <g> has invalid enable-background: only a finite new x y width height region "
           "is supported"},
          {"enable-background three", R"~(<g enable-background="new 0 0 10"/>)~", "",
           "element <g> has invalid enable-background: only a finite new x y width height region "
           "is supported"},
          {"enable-background word", R"~(<g enable-background="old 0 0 1 1"/>)~", "",
           "element <g> has invalid enable-background: only a finite new x y width height region "
           "is supported"},
      }) {
    // All cases share one expectation, so the trace is what tells which of them failed.
    SCOPED_TRACE(c.name);
    EXPECT_EQ(Outcome(c.body, c.root), c.want);
  }
}

// Uses the importer class itself and calls Parse alone, so the error comes from reading the
// document and not from a later stage.
TEST(SvgBoilerplate, MetadataTextIsBounded) {
  Limits limits = Generous();
  std::string document =
      "<svg " + std::string(kNamespaces) + R"~( width="1" height="1">)~" +
      Metadata("<dc:format>image/svg+xml" + std::string(40, ' ') + "</dc:format>") + "</svg>";
  // A limit equal to the document's own size must pass, since the text inside can never be longer
  // than the document.
  limits.max_bytes = static_cast<int64_t>(document.size());
  SvgImporter importer(base::Background(), "b.svg", limits, {0, 0, 0, 255});
  EXPECT_TRUE(importer.Parse(document).ok());
  // The dc:format text is 13 characters plus 40 spaces, 53 in all, which passes 40. Trimmed it
  // would be 13 and fit, so the limit is shown to count the text before trimming.
  limits.max_bytes = 40;
  SvgImporter small(base::Background(), "b.svg", limits, {0, 0, 0, 255});
  base::Result<SvgElement*> r = small.Parse(document);
  ASSERT_FALSE(r.ok());
  // The whole document is longer than 40 bytes too, yet the message must be the one for metadata
  // text, so Parse is expected to get as far as that element.
  EXPECT_EQ(r.error().Message(), "velasvgimport: b.svg: metadata text exceeds byte limit 40");
}

}  // namespace boilerplate_test
}  // namespace vela::velasvgimport

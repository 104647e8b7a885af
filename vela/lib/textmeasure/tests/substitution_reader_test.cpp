/*
 * Checks ReadMarkdown against the cmark-gfm program and against hand-written expectations. For the
 * peer comparisons, a walk over the node tree and a scan of the peer's XML each flatten one
 * document into a list. Both go parent before child, the order of opening tags in XML, so the
 * lists can be compared element by element. One pair of lists holds positions and titles as well
 * as targets; the other, used on seeded random documents, holds only targets and code text. The
 * remaining tests need no peer program and cover reference forms, the inline hook, label folding
 * and very deep nesting.
 */
#include "vela/lib/textmeasure/substitution_reader.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

#include "base/testing/run_program.h"
#include "vela/internal/htmlentity/htmlentity.h"

namespace vela::textmeasure {
namespace {

// One link, image or code span as "kind line:col-line:col dest|title".
struct ReaderItem {
  // A code span leaves destination and title empty on both sides, because XmlAttribute returns an
  // empty string for an attribute that is absent.
  std::string kind, position, destination, title;
  // Lets EXPECT_EQ compare whole vectors of items.
  bool operator==(const ReaderItem&) const = default;
};

// gtest finds this operator through the type's namespace and uses it to print items when two lists
// differ; without it a failure would show raw bytes.
std::ostream& operator<<(std::ostream& out, const ReaderItem& item) {
  return out << item.kind << " " << item.position << " [" << item.destination << "] [" << item.title
             << "]";
}

// Converts two byte offsets to the peer's position form, counting lines and columns from 1. `last`
// is the offset of the final byte, not one past it. Columns count bytes, not characters. In
// "a\nbc" the offsets 2 and 3 give "2:1-2:2".
std::string ReaderPosition(std::string_view source, size_t start, size_t last) {
  auto at = [&](size_t offset) {
    size_t line = 1, line_start = 0;
    for (size_t i = 0; i < offset && i < source.size(); ++i) {
      // The loop stops before `offset`, so a line feed is itself placed at the end of the line it
      // closes.
      if (source[i] == '\n') {
        ++line;
        line_start = i + 1;
      }
    }
    return std::to_string(line) + ":" + std::to_string(offset - line_start + 1);
  };
  return at(start) + "-" + at(last);
}

// Removes a backslash only when ASCII punctuation follows, so "\(" becomes "(" while "\a" keeps
// both characters. A backslash at the very end has nothing to escape and stays.
std::string ReaderUnbackslash(std::string_view text) {
  std::string out;
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '\\' && i + 1 < text.size() &&
        std::ispunct(static_cast<unsigned char>(text[i + 1]))) {
      // Steps onto the escaped character, which is then copied without being looked at again. Two
      // backslashes before "(" therefore give one backslash and "(", not a second escape.
      ++i;
    }
    out.push_back(text[i]);
  }
  return out;
}

// Walks the tree depth first and appends to `out`. `source` must be the string that was parsed,
// since the nodes hold offsets into it and no text of their own is read here.
void CollectReaderItems(std::string_view source, const MarkdownNode& node,
                        std::vector<ReaderItem>& out) {
  for (const MarkdownNode& child : node.children) {
    if (child.kind == MarkdownNodeKind::kLink || child.kind == MarkdownNodeKind::kImage) {
      // The range covers the destination as it is written in the source, while the peer prints the
      // decoded value, so escapes and entities are resolved before comparing.
      std::string destination = htmlentity::Unescape(
          ReaderUnbackslash(source.substr(child.destination.start, child.destination.size())));
      // A title is a list of ranges because it can run over several lines; JoinRanges puts them
      // together before decoding.
      std::string title = htmlentity::Unescape(ReaderUnbackslash(JoinRanges(source, child.title)));
      // `stop` is one past the last byte and the peer's end position is inclusive, hence the
      // subtraction.
      out.push_back({child.kind == MarkdownNodeKind::kLink ? "link" : "image",
                     ReaderPosition(source, child.span.start, child.span.stop - 1), destination,
                     title});
    } else if (child.kind == MarkdownNodeKind::kCodeSpan) {
      // Code spans are placed by their text range, not by the whole span as links are.
      out.push_back(
          {"code", ReaderPosition(source, child.text.start, child.text.stop - 1), "", ""});
    }
    // Runs for links and images too, so an image inside a link is listed right after that link.
    CollectReaderItems(source, child, out);
  }
}

// Reads one attribute from a single tag. The space in front of the name keeps it from matching the
// tail of a longer attribute name. Quotes inside a value are escaped in XML, so the next plain
// quote ends it: asking ` destination="/u" title="ti"` for "title" gives "ti".
std::string XmlAttribute(std::string_view line, std::string_view name) {
  std::string key = " " + std::string(name) + "=\"";
  size_t at = line.find(key);
  if (at == std::string_view::npos) return "";
  at += key.size();
  size_t end = line.find('"', at);
  return htmlentity::Unescape(std::string(line.substr(at, end - at)));
}

// The same items from cmark-gfm's XML.
std::vector<ReaderItem> CmarkItems(std::string_view markdown) {
  std::vector<ReaderItem> items;
  // Relies on the XML writer putting one opening tag on a line, as the loop below looks only at
  // the first "<" of each line.
  std::string output =
      base::RunProgram({"cmark-gfm", "-t", "xml", "--sourcepos"}, {.input = std::string(markdown)})
          .out;
  size_t start = 0;
  while (start < output.size()) {
    size_t end = output.find('\n', start);
    if (end == std::string::npos) end = output.size();
    std::string_view line = std::string_view(output).substr(start, end - start);
    // Moves on before the `continue` below; otherwise a line without a tag would be read forever.
    start = end + 1;
    size_t open = line.find('<');
    if (open == std::string_view::npos) continue;
    std::string_view tag = line.substr(open + 1);
    for (std::string_view kind : {"link", "image", "code"}) {
      // The trailing space limits the match to opening tags with attributes, and keeps "code" from
      // matching "code_block".
      if (tag.starts_with(std::string(kind) + " ")) {
        items.push_back({std::string(kind), XmlAttribute(line, "sourcepos"),
                         XmlAttribute(line, "destination"), XmlAttribute(line, "title")});
      }
    }
  }
  return items;
}

TEST(MarkdownReader, LinksAndCodeSpansMatchCmarkGfm) {
  // The last document nests 32 and then 33 parentheses in a destination, so a depth limit lying
  // between the two has to agree with the peer's.
  std::vector<std::string> documents = {
      "a `code` [t](/u \"ti\") x\n",
      "[r]: /d\n\n> b [r] ![i][r] and [full][R] and [c][]\n",
      "[a](<b c> 'd') [e](f(g)h) [i]( j )\n",
      "``` not a fence ``` `` a ` b `` ```\nmulti\nline``` and `open\n",
      "[outer [inner](/i) text](/o)\n",
      "![image [nested](/n)](/img)\n",
      "[not a link] [also not][nope]\n\n[x]: /x\n",
      "- item [a](/a)\n  - nested `c`\n    continued [b](/b)\n\n1. one\n2. two [x]\n\n[x]: /x "
      "'T'\n",
      "> quote [q](/q)\n",
      "    indented [no](/no)\n\npara\n[yes](/yes)\n",
      "# heading [h](/h) #\n\nsetext [s](/s)\n---\n",
      "<div>\n[no](/no)\n</div>\n\n[yes](/yes)\n",
      "\\[escaped](/e) [real\\]](/r) \\`no code`\n",
      "[multi](/m \"title over\")\n",
      "[label   with space]\n\n[LABEL with\tspace]: /s\n",
      "<span>[in](/html)</span> <!-- [c](/c) --> [after](/a)\n",
      "[a](/a)[b](/b)`c`[d][]\n\n[d]: /d\n",
      "*emph [e](/e)* ~~strike [s](/s)~~ **`code`**\n",
      "[def]:\n  /dest\n  \"title\"\n\n[def]\n",
      "[ref]: /r 'title' junk\n\n[ref]\n",
      "[t](/u \"a \\\" b\") [t](/u 'a (b)') [t](/u (c))\n",
      "* a\n\n  [x](/x)\n* b\n\n      code [y](/y)\n",
      "> > deep [d](/d)\n>\n> back [b](/b)\n",
      "tab\t[t](/t)\n\n>\t[q](/q)\n",
      "[${a*b}](/u) `${x}` \\${y}\n",
      "[a]: /first\n[a]: /second\n\n[a]\n",
      "[x](/u &quot;no title&quot;)\n",
      "[x]\n\n[x]: <>\n",
      "1) item [a](/a)\n2) item\n\n10. ten [b](/b)\n",
      "line one\n=====\n[after](/a)\n",
      "[a](/u" + std::string(32, '(') + "x" + std::string(32, ')') + ") [b](/v" +
          std::string(33, '(') + "x" + std::string(33, ')') + ")\n",
  };
  for (const std::string& doc : documents) {
    SCOPED_TRACE(doc);
    base::Result<MarkdownDocument> read = ReadMarkdown(base::Background(), doc);
    ASSERT_TRUE(read.ok());
    std::vector<ReaderItem> ours;
    // The same `doc` that was parsed goes in here, because the node ranges index into it.
    CollectReaderItems(doc, read->root, ours);
    std::vector<ReaderItem> peer = CmarkItems(doc);
    EXPECT_EQ(ours, peer);
  }
}

// Checks what a reference link records: its form, the label as used, and a destination range that
// points into the matching definition.
TEST(MarkdownReader, ReferenceFormsAndDefinitions) {
  std::string doc =
      "[full][Lab] [coll][] [short] ![img][lab]\n\n"
      "[lab]: /dest 'ti\ntle'\n"
      "[coll]: </c d>\n"
      "[short]: /s\n";
  base::Result<MarkdownDocument> read = ReadMarkdown(base::Background(), doc);
  ASSERT_TRUE(read.ok());
  const MarkdownNode& paragraph = read->root.children.at(0);
  ASSERT_EQ(paragraph.kind, MarkdownNodeKind::kParagraph);
  std::vector<const MarkdownNode*> links;
  for (const MarkdownNode& child : paragraph.children) {
    if (child.kind == MarkdownNodeKind::kLink || child.kind == MarkdownNodeKind::kImage) {
      // The pointers stay valid because `read` owns the tree and nothing changes it during the
      // test.
      links.push_back(&child);
    }
  }
  ASSERT_EQ(links.size(), 4u);
  struct ReferenceWant {
    ReferenceForm form;
    std::string label, destination;
  };
  // Labels keep the spelling at the place of use, "Lab" and not "lab", although lookup ignores
  // case. The angle brackets of `</c d>` are outside the destination range.
  std::vector<ReferenceWant> wants = {{ReferenceForm::kFull, "Lab", "/dest"},
                                      {ReferenceForm::kCollapsed, "", "/c d"},
                                      {ReferenceForm::kShortcut, "short", "/s"},
                                      {ReferenceForm::kFull, "lab", "/dest"}};
  for (size_t i = 0; i < wants.size(); ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(links[i]->form, wants[i].form);
    EXPECT_EQ(JoinRanges(doc, links[i]->label), wants[i].label);
    EXPECT_EQ(doc.substr(links[i]->destination.start, links[i]->destination.size()),
              wants[i].destination);
  }
  // The collapsed label is the empty range between "[]".
  EXPECT_EQ(doc[links[1]->label.front().start - 1], '[');
  // An empty label still holds a range, which the calls to front() depend on; its start is the
  // offset of the closing bracket.
  EXPECT_EQ(doc[links[1]->label.front().start], ']');

  std::vector<const MarkdownNode*> definitions;
  for (const MarkdownNode& child : read->root.children) {
    // Definitions also appear as nodes of the tree, in source order, apart from the lookup table
    // checked below.
    if (child.kind == MarkdownNodeKind::kDefinition) definitions.push_back(&child);
  }
  ASSERT_EQ(definitions.size(), 3u);
  EXPECT_EQ(JoinRanges(doc, definitions[0]->label), "lab");
  EXPECT_EQ(JoinRanges(doc, definitions[0]->title), "ti\ntle");
  // One range for each line of the title; joining them gives back the line feed.
  EXPECT_EQ(definitions[0]->title.size(), 2u);
  EXPECT_EQ(read->definitions.size(), 3u);
  // The table is keyed by the normalised label.
  EXPECT_TRUE(read->definitions.contains("lab"));
}

TEST(MarkdownReader, HookMakesOneTextNode) {
  std::string doc = "a ${x*y} [b] `c`";
  // The hook returns how many bytes at this place to take as plain text, and 0 to let the reader
  // parse them as usual. "${x*y}" is 6 bytes long.
  MarkdownInlineHook hook = [&](size_t offset, std::string_view line) -> size_t {
    if (line.starts_with("${x*y}")) return 6;
    (void)offset;
    return 0;
  };
  base::Result<MarkdownDocument> read = ReadMarkdown(base::Background(), doc, hook);
  ASSERT_TRUE(read.ok());
  const MarkdownNode& paragraph = read->root.children.at(0);
  ASSERT_GE(paragraph.children.size(), 2u);
  EXPECT_EQ(paragraph.children[0].kind, MarkdownNodeKind::kText);
  // The hooked bytes merge with the text around them, and "[b]" has no definition and so stays
  // text as well. One node therefore covers the first 13 bytes.
  EXPECT_EQ(doc.substr(paragraph.children[0].text.start, paragraph.children[0].text.size()),
            "a ${x*y} [b] ");
  EXPECT_EQ(paragraph.children.back().kind, MarkdownNodeKind::kCodeSpan);
}

TEST(MarkdownReader, LabelsNormalise) {
  // Outer white space goes, an inner run of spaces, tabs and line feeds becomes one space, and
  // letters are case-folded.
  EXPECT_EQ(NormalizeMarkdownLabel("  Foo \n\t BAR  "), "foo bar");
  // Full case folding turns this one letter into two, which plain lowercasing would not do.
  EXPECT_EQ(NormalizeMarkdownLabel("ẞ"), "ss");
  // A byte that is not valid UTF-8 passes through unchanged.
  EXPECT_EQ(NormalizeMarkdownLabel("\xff"), "\xff");
}

// Only completion and an ok result are checked, not the tree. The inputs stress block quotes,
// image openers, code span delimiters, unfinished HTML and parentheses in turn.
TEST(MarkdownReader, DeepNestingIsBoundedNotACrash) {
  std::string quotes(100000, '>');
  std::string brackets;
  for (int i = 0; i < 10000; ++i) brackets += "![";
  std::string backticks;
  // Run lengths cycle from 1 to 7, so the neighbouring runs never have equal length and a closing
  // run must be searched for further on.
  for (int i = 0; i < 5000; ++i) backticks += std::string(i % 7 + 1, '`') + "x";
  std::string html;
  for (int i = 0; i < 5000; ++i) html += "<a b=\"<!-- <?";
  for (const std::string& doc : {quotes + " x\n", brackets + "x", backticks, html,
                                 std::string(50000, '(') + "[a](" + std::string(50000, '(')}) {
    // The result is destroyed at the end of each round, so freeing a deep tree is exercised along
    // with building it.
    base::Result<MarkdownDocument> read = ReadMarkdown(base::Background(), doc);
    EXPECT_TRUE(read.ok());
  }
}

}  // namespace
}  // namespace vela::textmeasure

namespace vela::textmeasure {
namespace {

// The structure only (what is a link, image, autolink or code span, with
// its target and code text), which cmark-gfm reports reliably also where its
// inline source positions are off (lazy lines, indented continuation
// lines). Titles are left out: cmark-gfm 0.29 keeps the title of a
// definition whose title line has more text after it, where CommonMark ends
// the definition before the title (and so does this reader).
std::vector<std::string> ReaderStructure(std::string_view source, const MarkdownNode& node,
                                         std::vector<std::string>& out) {
  // Both callers read `out` and ignore the returned copy.
  for (const MarkdownNode& child : node.children) {
    switch (child.kind) {
      case MarkdownNodeKind::kLink:
      case MarkdownNodeKind::kImage:
        out.push_back(std::string(child.kind == MarkdownNodeKind::kLink ? "link " : "image ") +
                      htmlentity::Unescape(ReaderUnbackslash(
                          source.substr(child.destination.start, child.destination.size()))));
        break;
      case MarkdownNodeKind::kAutolink: {
        std::string text(source.substr(child.text.start, child.text.size()));
        bool email = text.find(':') == std::string::npos;
        out.push_back("link " +
                      htmlentity::Unescape(ReaderUnbackslash((email ? "mailto:" : "") + text)));
        break;
      }
      case MarkdownNodeKind::kCodeSpan: {
        std::string text;
        // A line ending inside a code span counts as a space, so the content ranges are joined
        // with one.
        for (size_t i = 0; i < child.content.size(); ++i) {
          if (i > 0) text += ' ';
          text += source.substr(child.content[i].start, child.content[i].size());
        }
        // One space is taken off both ends when both have one and the text is not blank: " a "
        // becomes "a", while two spaces alone stay as they are.
        if (text.size() >= 2 && text.front() == ' ' && text.back() == ' ' &&
            text.find_first_not_of(' ') != std::string::npos) {
          text = text.substr(1, text.size() - 2);
        }
        out.push_back("code " + text);
        break;
      }
      // Other kinds add no entry, but their children are still visited after the switch.
      default:
        break;
    }
    ReaderStructure(source, child, out);
  }
  return out;
}

std::vector<std::string> CmarkStructure(std::string_view markdown) {
  std::vector<std::string> out;
  // Tables and strikethrough are switched on because the random pieces contain pipes and tildes
  // that form them.
  std::string xml =
      base::RunProgram({"cmark-gfm", "-e", "table", "-e", "strikethrough", "-t", "xml"},
                       {.input = std::string(markdown)})
          .out;
  size_t at = 0;
  // A literal "<" in text is written as an entity in the XML, so each one found here opens a tag,
  // a closing tag or the prologue.
  while ((at = xml.find('<', at)) != std::string::npos) {
    std::string_view rest = std::string_view(xml).substr(at + 1);
    size_t close = rest.find('>');
    std::string_view tag = rest.substr(0, close);
    if (tag.starts_with("link ") || tag.starts_with("image ")) {
      out.push_back(std::string(tag.starts_with("link ") ? "link " : "image ") +
                    XmlAttribute(tag, "destination"));
    } else if (tag.starts_with("code ") || tag == "code") {
      size_t end = rest.find("</code>");
      // `close` and `end` are offsets in `rest`. For "code>a</code>" they are 4 and 6, which
      // leaves one character, "a".
      std::string text = htmlentity::Unescape(std::string(rest.substr(close + 1, end - close - 1)));
      out.push_back("code " + text);
    }
    // Steps past this "<"; without it find would return the same place again.
    at += 1;
  }
  return out;
}

// Seeded random documents from Markdown's pieces: the reader sees the same
// links and code spans as cmark-gfm. A failure prints the document.
TEST(MarkdownReaderSlow, RandomDocumentsHaveCmarkGfmStructure) {
  // The space, the line feed, and the pipe are listed twice, which makes them twice as likely to
  // be drawn.
  const std::vector<std::string_view> pieces = {"[",         "]",
                                                "(",         ")",
                                                "![",        "`",
                                                "``",        " ",
                                                " ",         "\n",
                                                "\n",        "\n\n",
                                                "> ",        "- ",
                                                "1. ",       "    ",
                                                "a",         "b",
                                                "c",         "/u",
                                                "\"t\"",     "'t'",
                                                "<",         ">",
                                                "\\",        "*",
                                                "[r]: /r\n", "[R]",
                                                "<span>",    "<http://x.y/z>",
                                                "<a@b.c>",   ":",
                                                "#",         "```\n",
                                                "\t",        "[r]",
                                                "[]",        "&amp;",
                                                "(t)",       "<!-- x -->",
                                                "${x*y}",    "\\[",
                                                "\\`",       "[r]: /q 'T'\n",
                                                "|",         "|",
                                                "\n-|-\n",   "\n|:-|-:|\n",
                                                "~~",        "   - ",
                                                "2) ",       "***\n",
                                                "\n===",     "\n---",
                                                "<div>\n",   "~~~\n",
                                                "\n    ",    "\n>",
                                                "+ ",        "10. ",
                                                "\n \n"};
  // The fixed start value gives the same documents on every run. It must not be zero, because the
  // xorshift steps below would then yield zero forever.
  uint64_t seed = 0x9E3779B97F4A7C15ull;
  auto next = [&seed] {
    seed ^= seed << 13;
    seed ^= seed >> 7;
    seed ^= seed << 17;
    return seed;
  };
  int mismatches = 0;
  // Stops after five mismatches to keep the log readable. ADD_FAILURE does not end the test, so
  // the loop can go on to the next document.
  for (int round = 0; round < 1000 && mismatches < 5; ++round) {
    std::string doc;
    // Gives 3 to 27 pieces.
    size_t length = 3 + next() % 25;
    for (size_t i = 0; i < length; ++i) doc += pieces[next() % pieces.size()];
    doc += "\n";
    base::Result<MarkdownDocument> read = ReadMarkdown(base::Background(), doc);
    ASSERT_TRUE(read.ok());
    std::vector<std::string> ours;
    ReaderStructure(doc, read->root, ours);
    std::vector<std::string> peer = CmarkStructure(doc);
    if (ours != peer) {
      ++mismatches;
      ADD_FAILURE() << "document:\n"
                    << doc << "\nours:\n"
                    << ::testing::PrintToString(ours) << "\ncmark-gfm:\n"
                    << ::testing::PrintToString(peer);
    }
  }
}

}  // namespace
}  // namespace vela::textmeasure

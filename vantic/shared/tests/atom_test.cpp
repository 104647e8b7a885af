/*
 * Checks the Atom text from GenerateAtomFeed in two ways. The first two tests split it into lines
 * and compare them by index, so a line added to the header or to an entry shifts the expected
 * positions. The last test writes a feed to a temporary directory and lets xmllint and Python's
 * feedparser read it, so it needs both installed. Expected ids come from the sha256sum program,
 * independently of the code under test.
 */
#include "vantic/shared/atom.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "base/testing/run_program.h"

namespace vantic::shared {
namespace {

std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines;
  size_t start = 0;
  while (start < text.size()) {
    size_t end = text.find('\n', start);
    lines.push_back(text.substr(start, end - start));
    start = end + 1;
  }
  return lines;
}

TEST(Atom, EmptyFeedHasTheHeaderAndTheClosingTag) {
  std::string xml = GenerateAtomFeed({}, "T", "");
  std::vector<std::string> lines = Lines(xml);
  ASSERT_EQ(lines.size(), 7u) << xml;
  EXPECT_EQ(lines[0], "<?xml version=\"1.0\" encoding=\"utf-8\"?>");
  EXPECT_EQ(lines[1], "<feed xmlns=\"http://www.w3.org/2005/Atom\">");
  EXPECT_EQ(lines[2], "    <title>T</title>");
  EXPECT_EQ(lines[3], "    <link href=\"https://example.com/\"/>");
  EXPECT_TRUE(lines[4].starts_with("    <updated>20")) << lines[4];
  EXPECT_EQ(lines[5], "    <id>starred-repos-feed</id>");
  EXPECT_EQ(lines[6], "</feed>");
  EXPECT_TRUE(xml.ends_with("</feed>\n"));
}

TEST(Atom, ValuesAreEscapedAndIdsDerived) {
  std::vector<FeedItem> items = {{"", "A", "me", "https://x.test/?a=1&b=2", "B", "d"},
                                 {"given", "a & <b> \"q\" 'a'\nnext\t\r\xff\x01", "", "", "", ""}};
  std::string xml = GenerateAtomFeed(items, "t", "l");
  std::vector<std::string> lines = Lines(xml);
  // The 7 lines of an empty feed plus 8 for each entry, from <entry> to </entry>: the first entry
  // takes indexes 6 to 13, the second 14 to 21.
  ASSERT_EQ(lines.size(), 7u + 2 * 8) << xml;
  // An item without an id gets a hash of its title followed by its updated value, here "A" and
  // "B". The first 64 characters are the hex digest; sha256sum prints a file name after it.
  std::string hash = base::RunProgram({"sh", "-c", "printf AB | sha256sum"}).out.substr(0, 64);
  EXPECT_EQ(lines[6], "    <entry>");
  EXPECT_EQ(lines[7], "        <id>urn:sha256:" + hash + "</id>");
  EXPECT_EQ(lines[9], "        <link href=\"https://x.test/?a=1&amp;b=2\"/>");
  EXPECT_EQ(lines[10], "        <updated>B</updated>");
  EXPECT_EQ(lines[11], "        <author><name>me</name></author>");
  EXPECT_EQ(lines[12], "        <description>d</description>");
  EXPECT_EQ(lines[13], "    </entry>");
  EXPECT_EQ(lines[15], "        <id>given</id>");
  // The bytes \xff and \x01 can't stand in XML text, and each becomes U+FFFD, EF BF BD in UTF-8.
  EXPECT_EQ(
      lines[16],
      "        <title>a &amp; &lt;b&gt; &#34;q&#34; &#39;a&#39;&#xA;next&#x9;&#xD;\xEF\xBF\xBD"
      "\xEF\xBF\xBD</title>");
  // Two runs differ only in the time line.
  std::vector<std::string> again = Lines(GenerateAtomFeed(items, "t", "l"));
  again[4] = lines[4];
  EXPECT_EQ(again, lines);
}

TEST(Atom, FeedsParseInXmllintAndFeedparser) {
  char pattern[] = "/tmp/larimo-atom-XXXXXX";
  ASSERT_NE(mkdtemp(pattern), nullptr);
  std::string dir = pattern;
  std::vector<FeedItem> items = {
      {"", "First <one> & more", "Ann", "https://a.test/1", "2026-01-02", "x"},
      {"id-2", "Second\nline", "Bob", "https://a.test/2?q=\"x\"", "", ""}};
  // The temporary stream is destroyed at the end of this statement, which flushes and closes the
  // file before xmllint opens it.
  std::ofstream(dir + "/feed.xml") << GenerateAtomFeed(items, "Feed & title", "https://a.test/");
  EXPECT_EQ(base::RunProgram({"xmllint", "--noout", dir + "/feed.xml"}).status, 0);
  std::string script =
      "import feedparser, sys\n"
      "f = feedparser.parse(sys.argv[1])\n"
      "print(f.feed.title)\n"
      "for e in f.entries:\n"
      "    print(repr(e.title), e.link, e.id)\n";
  base::ProgramResult parsed =
      base::RunProgram({"/usr/bin/python3", "-c", script, dir + "/feed.xml"});
  ASSERT_EQ(parsed.status, 0);
  // The hash covers the raw title, before any XML escaping.
  std::string hash =
      base::RunProgram({"sh", "-c", "printf '%s' 'First <one> & more2026-01-02' | sha256sum"})
          .out.substr(0, 64);
  // The script prints titles with repr, so the newline inside the second one shows as \n and each
  // entry stays on one line.
  EXPECT_EQ(parsed.out,
            "Feed & title\n"
            "'First <one> & more' https://a.test/1 urn:sha256:" +
                hash +
                "\n"
                "'Second\\nline' https://a.test/2?q=\"x\" id-2\n");
  std::filesystem::remove_all(dir);
}

}  // namespace
}  // namespace vantic::shared

/*
 * Checks the feed readers with tables of input and expected text, then compares the Atom reader
 * with an independent parser. Results are flattened by Show, so a case states all six fields of
 * its items in one short string. The tables cover ParseAtomFeed, ParseFeedItems and FeedItems,
 * which chooses between the other two forms of input. The peer test writes thirty documents to a
 * temporary directory, runs a Python script over them and compares the entries field by field.
 */
#include "vantic/shared/feed_read.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "base/format/format.h"
#include "base/json/codec.h"
#include "base/testing/run_program.h"
#include "base/testing/source_dir.h"

namespace vantic::shared {
namespace {

// Writes the fields in the order ID, title, author, link, date, description. An empty field leaves
// its bars side by side, so an item with just a title "t" reads "[|t||||]", and an empty list
// gives an empty string.
std::string Show(const std::vector<FeedItem>& items) {
  std::string out;
  for (const FeedItem& i : items) {
    out += base::Sprintf("[%s|%s|%s|%s|%s|%s]", i.ID, i.Title, i.Author, i.Link, i.Date, i.Desc);
  }
  return out;
}

// The body is inserted as it stands, without escaping, so cases can pass markup, CDATA and entity
// references.
std::string Entry(std::string_view body) {
  return base::Sprintf("<feed xmlns=\"http://www.w3.org/2005/Atom\"><entry>%s</entry></feed>",
                       body);
}

TEST(FeedRead, OurOwnFeedsReadBack) {
  std::vector<FeedItem> items = {
      {"id-1", "First <one> & \"more\"", "Ann", "https://a.test/1?a=1&b=2", "2026-01-02", "x\ny"},
      {"", "Zweite Zeile é ☃", "", "", "", ""}};
  std::vector<FeedItem> back = *ParseAtomFeed(GenerateAtomFeed(items, "T", ""));
  ASSERT_EQ(back.size(), 2u);
  EXPECT_EQ(Show({back[0]}), Show({items[0]}));
  // The second item has no ID, and the written feed carries a generated one instead. It is checked
  // by its prefix and then cleared, so that the remaining fields can be compared with the item as
  // it was given.
  EXPECT_TRUE(back[1].ID.starts_with("urn:sha256:")) << back[1].ID;
  back[1].ID.clear();
  EXPECT_EQ(Show({back[1]}), Show({items[1]}));
  EXPECT_EQ(Show(*ParseAtomFeed(GenerateAtomFeed({}, "T", ""))), "");
}

TEST(FeedRead, AtomDocuments) {
  struct Case {
    const char* what;
    std::string xml;
    std::string items;
  };
  // Each case isolates one reading rule. Text directly inside author is not taken as a name, and a
  // name outside author is ignored, so that case gives an empty item. For "a<b>no</b>c" the
  // child's text is dropped and the parts around it are joined to "ac". Where id, link or author
  // repeats, the first one counts, and an entry is found only as a direct child of the root.
  const Case cases[] = {
      {"prefixed names",
       "<a:feed xmlns:a=\"http://www.w3.org/2005/Atom\"><a:entry><a:id>1</a:id><a:title>T</a:title>"
       "<a:link a:href=\"https://x.test/\"/><a:author><a:name>N</a:name></a:author>"
       "<a:updated>U</a:updated><a:description>D</a:description></a:entry></a:feed>",
       "[1|T|N|https://x.test/|U|D]"},
      {"an unbound prefix still reads", "<feed><x:entry><x:id>1</x:id></x:entry></feed>",
       "[1|||||]"},
      {"CDATA and entities", Entry("<title><![CDATA[a <b> &amp;]]> &amp; &#233;&#x2603;</title>"),
       "[|a <b> &amp; & é☃||||]"},
      {"missing parts", Entry("<title>only</title>"), "[|only||||]"},
      {"an author without name", Entry("<author>Ann</author><name>not inside</name>"), "[|||||]"},
      {"only the element's own text", Entry("<title>a<b>no</b>c</title>"), "[|ac||||]"},
      {"the first of each counts",
       Entry("<id>1</id><id>2</id><link href=\"h1\"/><link href=\"h2\"/>"
             "<author><name>A</name><name>B</name></author><author><name>C</name></author>"),
       "[1||A|h1||]"},
      {"entries below the root only",
       "<feed><group><entry><id>deep</id></entry></group><entry><id>top</id></entry></feed>",
       "[top|||||]"},
      {"a link without href", Entry("<link rel=\"self\"/>"), "[|||||]"},
      {"no entries", "<rss/>", ""},
      {"other elements and attributes pass over",
       Entry("<content type=\"html\">x</content><title type=\"text\" xml:lang=\"en\">t</title>"),
       "[|t||||]"},
  };
  for (const Case& c : cases) {
    base::Result<std::vector<FeedItem>> items = ParseAtomFeed(c.xml);
    // ASSERT leaves the whole test at the first failing case, because the dereference below needs
    // a value. EXPECT lets the remaining cases run.
    ASSERT_TRUE(items.ok()) << c.what << ": " << items.error().Message();
    EXPECT_EQ(Show(*items), c.items) << c.what;
  }
}

TEST(FeedRead, AtomRefusals) {
  std::string deep;
  // The loop runs once more than the limit, so with 256 allowed levels there are 257 open tags.
  // None is closed, so the expected message also shows that the depth is refused before the
  // missing end tags are reported.
  for (int i = 0; i <= kMaxAtomDepth; ++i) deep += "<e>";
  std::string many = "<feed>";
  // Again one more than allowed: 10001 entries against a limit of 10000.
  for (size_t i = 0; i <= kMaxFeedEntries; ++i) many += "<entry/>";
  many += "</feed>";
  struct Case {
    const char* what;
    std::string xml;
    std::string error;
  };
  // Errors are matched by their beginning. The last three messages spell out their limits as
  // digits, so a change to one of the constants needs a change here too; 16777217 is
  // kMaxFeedTextBytes plus one. Both document type cases expect the same refusal, whether the
  // entity is declared inside the document or points to a file.
  const Case cases[] = {
      {"not XML", "not xml", "atom: syntax error"},
      {"unclosed", "<feed><entry>", "atom: "},
      {"empty", "", "atom: "},
      {"a document type",
       "<!DOCTYPE feed [<!ENTITY x \"xxxxxxxx\">]><feed><entry><id>&x;</id></entry></feed>",
       "atom: document type declarations are refused"},
      {"an external entity", "<!DOCTYPE feed SYSTEM \"file:///etc/passwd\"><feed/>",
       "atom: document type declarations are refused"},
      {"an undefined entity", Entry("<id>&nbsp;</id>"), "atom: undefined entity"},
      {"too deep", deep, "atom: elements nested deeper than 256"},
      {"too many entries", many, "atom: more than 10000 entries"},
      {"too long", std::string(kMaxFeedTextBytes + 1, ' '), "atom: document of 16777217 bytes"},
  };
  for (const Case& c : cases) {
    base::Result<std::vector<FeedItem>> items = ParseAtomFeed(c.xml);
    ASSERT_FALSE(items.ok()) << c.what;
    EXPECT_TRUE(items.error().Message().starts_with(c.error))
        << c.what << ": " << items.error().Message();
  }
  // The other side of the boundary: a document with exactly the maximum number of entries is
  // accepted in full.
  std::string exactly = "<feed>";
  for (size_t i = 0; i < kMaxFeedEntries; ++i) exactly += "<entry/>";
  EXPECT_EQ(ParseAtomFeed(exactly + "</feed>")->size(), kMaxFeedEntries);
}

TEST(FeedRead, JsonItems) {
  struct Case {
    const char* what;
    std::string json;
    std::string items;  // or the error's beginning, after "!"
  };
  std::string many = "[";
  // Only the first object goes without a leading comma, which keeps the array valid JSON, so that
  // the item count is the one reason to refuse it.
  for (size_t i = 0; i <= kMaxFeedEntries; ++i) many += i == 0 ? "{}" : ",{}";
  many += "]";
  // The string "a,b,c,\",d" holds commas and an escaped quote, and still has to come back as one
  // item. Member names match in any letter case and unknown members are skipped, but a number in a
  // text field is an error and is not converted.
  const Case cases[] = {
      {"members by name",
       R"([{"id":"1","title":"t","author":"a","link":"l","date":"d","desc":"x"}])",
       "[1|t|a|l|d|x]"},
      {"letter case ignored", R"([{"Title":"T","LINK":"L","Desc":"D"}])", "[|T||L||D]"},
      {"unknown members ignored", R"([{"title":"t","score":3,"tags":["a,b"]},{}])",
       "[|t||||][|||||]"},
      {"null", "null", ""},
      {"an empty array", "[]", ""},
      {"commas in strings do not count", R"([{"title":"a,b,c,\",d"}])", "[|a,b,c,\",d||||]"},
      {"an object", R"({"title":"t"})", "!json: "},
      {"a number in a text field", R"([{"title":1}])", "!json: "},
      {"not JSON", "[{", "!json: "},
      {"too many items", many, "!json: more than 10000 items"},
  };
  for (const Case& c : cases) {
    base::Result<std::vector<FeedItem>> items = ParseFeedItems(c.json);
    // The mark cannot be confused with expected items, since the output of Show is empty or begins
    // with "[". substr(1) removes it before the message is compared.
    if (c.items.starts_with("!")) {
      ASSERT_FALSE(items.ok()) << c.what;
      EXPECT_TRUE(items.error().Message().starts_with(c.items.substr(1)))
          << c.what << ": " << items.error().Message();
      // A failed result holds no items, so the case has to end before the dereference below.
      continue;
    }
    ASSERT_TRUE(items.ok()) << c.what << ": " << items.error().Message();
    EXPECT_EQ(Show(*items), c.items) << c.what;
  }
}

TEST(FeedRead, StoredFeedFirstThenTheJsonResult) {
  std::string two =
      GenerateAtomFeed({{"1", "a", "", "", "", ""}, {"2", "b", "", "", "", ""}}, "T", "");
  struct Case {
    const char* what;
    std::optional<std::string> content;
    std::string json;
    std::string items;  // or "!" and the error's beginning
  };
  // A stored feed that parses wins, and the JSON is then not even required to be valid: "{" beside
  // two good entries still gives those two. A stored text that is empty, absent or not XML hands
  // over to the JSON, whose own error is then the one reported. With empty JSON as well, the
  // answer is an empty list and not an error, even after a bad document.
  const Case cases[] = {
      {"the stored feed", two, R"([{"title":"json"}])", "[1|a||||][2|b||||]"},
      {"the stored feed even with a bad JSON result", two, "{", "[1|a||||][2|b||||]"},
      {"no entries, an empty JSON list", GenerateAtomFeed({}, "T", ""), "[]", ""},
      {"not XML gives way to JSON", "<<<", R"([{"title":"json"}])", "[|json||||]"},
      {"not XML and a JSON object", "<<<", R"({"title":"x"})", "!json: "},
      {"no stored feed", std::nullopt, R"([{"title":"json"}])", "[|json||||]"},
      {"an empty stored feed", "", R"([{"title":"json"}])", "[|json||||]"},
      {"nothing at all", std::nullopt, "", ""},
      {"a bad document and no JSON", "<<<", "", ""},
  };
  for (const Case& c : cases) {
    base::Result<std::vector<FeedItem>> items = FeedItems(c.content, c.json);
    if (c.items.starts_with("!")) {
      ASSERT_FALSE(items.ok()) << c.what;
      EXPECT_TRUE(items.error().Message().starts_with(c.items.substr(1))) << c.what;
      continue;
    }
    ASSERT_TRUE(items.ok()) << c.what << ": " << items.error().Message();
    EXPECT_EQ(Show(*items), c.items) << c.what;
  }
}

// What feedparser reports of one entry.
struct PeerEntry {
  std::string id;
  std::string title;
  std::string link;
  std::string author;
  std::string updated;
  // The tags give the JSON names under which the decoder finds each member in the script's output.
  LARIMO_RECORD(PeerEntry, "test.PeerEntry", LARIMO_FIELD(id, R"(json:"id")"),
                LARIMO_FIELD(title, R"(json:"title")"), LARIMO_FIELD(link, R"(json:"link")"),
                LARIMO_FIELD(author, R"(json:"author")"),
                LARIMO_FIELD(updated, R"(json:"updated")"))
};

// Thirty documents: our writer's output over varied items, and the forms
// other writers use (prefixed and default namespaces, CDATA, entities,
// missing parts).
std::vector<std::string> PeerDocuments() {
  std::vector<std::string> docs;
  const char* titles[] = {"Plain", "a & b < c > d", "quote \" and ' apostrophe", "é ☃ 日本語",
                          "tabs\tand spaces  inside"};
  // Document n gets n % 5 + 1 entries, so the twenty documents hold 4 * (1 + 2 + 3 + 4 + 5) = 60
  // entries.
  for (int n = 0; n < 20; ++n) {
    std::vector<FeedItem> items;
    for (int i = 0; i <= n % 5; ++i) {
      FeedItem item;
      // The different divisors for ID, author and link make the blanks fall in changing
      // combinations. With n + i = 0 both ID and author are empty while the link is set; with n +
      // i = 1 only the link is empty.
      item.ID = (n + i) % 3 == 0 ? "" : base::Sprintf("tag:a.test,2026:%d-%d", n, i);
      item.Title = base::Sprintf("%s %d", titles[(n + i) % 5], i);
      item.Author = (n + i) % 4 == 0 ? "" : base::Sprintf("Author %d & co", i);
      item.Link = (n + i) % 6 == 1 ? "" : base::Sprintf("https://a.test/%d/%d?x=1&y=2", n, i);
      // The digits stay within valid ranges: the month is 1 to 9, and i is at most 4, so the day
      // is 10 to 14. For n = 10 and i = 2 this gives 2026-02-12T08:02:00Z.
      item.Date = base::Sprintf("2026-0%d-1%dT08:0%d:00Z", 1 + n % 9, i, i);
      // The length grows from 0 to 190 characters, so the first document has empty descriptions.
      // Descriptions are not among the fields compared with the peer.
      item.Desc = std::string(static_cast<size_t>(n * 10), 'd');
      items.push_back(item);
    }
    docs.push_back(GenerateAtomFeed(items, "Feed", "https://a.test/"));
  }
  const std::string head = R"(<?xml version="1.0" encoding="utf-8"?>)";
  docs.push_back(head +
                 R"(<a:feed xmlns:a="http://www.w3.org/2005/Atom"><a:title>P</a:title>)"
                 R"(<a:entry><a:id>urn:p:1</a:id><a:title>Prefixed</a:title>)"
                 R"(<a:link href="https://p.test/1"/><a:author><a:name>Pat</a:name></a:author>)"
                 R"(<a:updated>2026-03-01T00:00:00Z</a:updated></a:entry></a:feed>)");
  docs.push_back(head +
                 R"(<atom:feed xmlns:atom="http://www.w3.org/2005/Atom" xmlns:x="urn:x">)"
                 R"(<atom:entry><atom:id>urn:p:2</atom:id><atom:title>Two</atom:title><x:extra/>)"
                 R"(<atom:link href="https://p.test/2"/><atom:updated>2026-03-02T00:00:00Z)"
                 R"(</atom:updated></atom:entry><atom:entry><atom:id>urn:p:3</atom:id>)"
                 R"(<atom:title>Three</atom:title></atom:entry></atom:feed>)");
  docs.push_back(head + R"(<feed xmlns="http://www.w3.org/2005/Atom"><entry><id>urn:c:1</id>)"
                        R"(<title><![CDATA[CDATA <kept> & raw]]></title>)"
                        R"(<link href="https://c.test/?a=1&amp;b=2"/></entry></feed>)");
  docs.push_back(head + R"(<feed xmlns="http://www.w3.org/2005/Atom"><entry><id>urn:e:1</id>)"
                        R"(<title>&lt;entities&gt; &amp; &quot;refs&quot; &#233;&#x263A;</title>)"
                        R"(<author><name>&#xC9;mile</name></author></entry></feed>)");
  docs.push_back(head + R"(<feed xmlns="http://www.w3.org/2005/Atom"><entry>)"
                        R"(<title>No id, no link</title></entry></feed>)");
  docs.push_back(head + R"(<feed xmlns="http://www.w3.org/2005/Atom"><entry><id>urn:m:1</id>)"
                        R"(</entry><entry><id>urn:m:2</id><updated>2026-04-01T00:00:00Z)"
                        R"(</updated></entry></feed>)");
  docs.push_back(head + R"(<feed xmlns="http://www.w3.org/2005/Atom"><title>Empty</title></feed>)");
  docs.push_back(head + R"(<feed xmlns="http://www.w3.org/2005/Atom"><entry><id>urn:a:1</id>)"
                        R"(<author><name>Only Name</name><email>n@a.test</email></author>)"
                        R"(<link href="https://a.test/x"/></entry></feed>)");
  docs.push_back(head + R"(<feed xmlns="http://www.w3.org/2005/Atom"><entry><id>urn:u:1</id>)"
                        R"(<title>Unicode ünïcödé 😀</title><link href="https://u.test/ü"/>)"
                        R"(</entry></feed>)");
  docs.push_back(head +
                 "<feed xmlns=\"http://www.w3.org/2005/Atom\">\n  <entry>\n"
                 "    <id>urn:l:1</id>\n    <title>Laid out</title>\n"
                 "    <link href=\"https://l.test/\"/>\n  </entry>\n</feed>\n");
  return docs;
}

TEST(FeedReadPeer, FeedparserReadsTheSameEntries) {
  char pattern[] = "/tmp/larimo-feed-read-XXXXXX";
  ASSERT_NE(mkdtemp(pattern), nullptr);
  std::string dir = pattern;
  std::vector<std::string> docs = PeerDocuments();
  // Twenty generated and ten hand-written documents; one added to PeerDocuments has to be counted
  // here as well.
  ASSERT_EQ(docs.size(), 30u);
  std::vector<std::string> args = {"/usr/bin/python3",
                                   base::SourceFileDir(__FILE__, "vantic") + "/feed_read_peer.py"};
  for (size_t i = 0; i < docs.size(); ++i) {
    // The paths are passed in index order, and line i of the script's output is later matched with
    // document i.
    std::string path = base::Sprintf("%s/%02d.xml", dir, i);
    std::ofstream(path) << docs[i];
    args.push_back(path);
  }
  base::ProgramResult peer = base::RunProgram(args);
  ASSERT_EQ(peer.status, 0) << peer.error;
  std::vector<std::string> lines;
  for (size_t start = 0; start < peer.out.size();) {
    size_t end = peer.out.find('\n', start);
    lines.push_back(peer.out.substr(start, end - start));
    start = end + 1;
  }
  // The script has to print one line per document, also for a feed without entries, or the indexes
  // below would pair the wrong ones.
  ASSERT_EQ(lines.size(), docs.size()) << peer.out;
  size_t entries = 0;
  for (size_t i = 0; i < docs.size(); ++i) {
    std::vector<FeedItem> ours = *ParseAtomFeed(docs[i]);
    std::vector<PeerEntry> theirs;
    ASSERT_TRUE(base::DecodeJson(lines[i], &theirs).ok()) << lines[i];
    // Equal counts have to be certain before the loop, which uses one index for both lists.
    ASSERT_EQ(ours.size(), theirs.size()) << "document " << i << "\n" << docs[i];
    for (size_t e = 0; e < ours.size(); ++e) {
      std::string where = base::Sprintf("document %d entry %d", i, e);
      EXPECT_EQ(ours[e].ID, theirs[e].id) << where;
      EXPECT_EQ(ours[e].Title, theirs[e].title) << where;
      EXPECT_EQ(ours[e].Link, theirs[e].link) << where;
      EXPECT_EQ(ours[e].Author, theirs[e].author) << where;
      EXPECT_EQ(ours[e].Date, theirs[e].updated) << where;
    }
    entries += ours.size();
  }
  // The generated documents account for exactly 60 entries, so passing needs entries from the
  // hand-written ones too. This guards against both parsers agreeing on empty lists.
  EXPECT_GT(entries, 60u);
  std::filesystem::remove_all(dir);
}

}  // namespace
}  // namespace vantic::shared

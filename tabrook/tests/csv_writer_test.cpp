/*
 * Pins down the text that CsvWriter hands to its sink, when it hands it over, and what follows
 * once the sink fails. The tests pass a lambda as the sink, which stores the chunks or counts the
 * calls. Text waits in the writer until the size limit is reached or Flush is called, so the tests
 * look at the output only after one of these.
 */
#include "tabrook/csv_writer.h"

#include <gtest/gtest.h>

#include <initializer_list>
#include <string>
#include <vector>

namespace tabrook {
namespace {

TEST(CsvWriter, QuotesOnlyFieldsThatNeedIt) {
  struct Case {
    std::string_view field, want;
  };
  for (const Case& c : std::initializer_list<Case>{
           {"plain", "plain"},
           {"", ""},
           {"a,b", "\"a,b\""},
           {"say \"hi\"", "\"say \"\"hi\"\"\""},
           {"line\nbreak", "\"line\nbreak\""},
           {"cr\rhere", "\"cr\rhere\""},
           {" lead", "\" lead\""},
           {"\tlead", "\"\tlead\""},
           {"\xC2\xA0nbsp", "\"\xC2\xA0nbsp\""},  // U+00A0 is white space
           {"trail ", "trail "},
           {"in side", "in side"},
           {"\xFF bad", "\xFF bad"},  // an invalid byte is not white space
       }) {
    SCOPED_TRACE(c.field);
    std::string out;
    CsvWriter csv([&](std::string_view chunk) -> base::Result<void> {
      out += chunk;
      return base::Ok();
    });
    MUST(csv.Write({c.field}));
    MUST(csv.Flush());
    EXPECT_EQ(out, std::string(c.want) + "\n");
  }
}

TEST(CsvWriter, SendsChunksWhenFullAndTheRestOnFlush) {
  std::vector<std::string> chunks;
  CsvWriter csv(
      [&](std::string_view chunk) -> base::Result<void> {
        // The view is copied into an owned string because the chunks are compared after the sink
        // has returned.
        chunks.emplace_back(chunk);
        return base::Ok();
      },
      10);
  MUST(csv.Write({"abc", "def"}));  // 8 bytes: kept
  EXPECT_TRUE(chunks.empty());
  MUST(csv.Write({"gh"}));  // 11 bytes: sent
  ASSERT_EQ(chunks.size(), 1u);
  EXPECT_EQ(chunks[0], "abc,def\ngh\n");
  // An empty last field still gets its comma. The record is 3 bytes, under the limit of 10, so it
  // waits for Flush.
  csv.Field("x");
  csv.Field("");
  MUST(csv.EndRecord());
  MUST(csv.Flush());
  ASSERT_EQ(chunks.size(), 2u);
  EXPECT_EQ(chunks[1], "x,\n");
  MUST(csv.Flush());  // nothing left: nothing sent
  EXPECT_EQ(chunks.size(), 2u);
}

TEST(CsvWriter, ASinkErrorSticks) {
  int calls = 0;
  CsvWriter csv(
      [&](std::string_view) -> base::Result<void> {
        ++calls;
        return base::Error::New("peer gone");
      },
      1);
  // The record is 2 bytes with its line feed, over the limit of 1, so the sink's error comes back
  // from Write itself.
  base::Result<void> first = csv.Write({"a"});
  ASSERT_FALSE(first.ok());
  EXPECT_EQ(first.error().Message(), "peer gone");
  EXPECT_FALSE(csv.Write({"b"}).ok());
  EXPECT_FALSE(csv.Flush().ok());
  EXPECT_EQ(calls, 1);
}

}  // namespace
}  // namespace tabrook

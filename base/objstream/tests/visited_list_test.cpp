/*
 * Encodes batches of entries with ordinary vectors, then decodes the bytes into a record of the
 * same stream name whose entries are an ObjVisitedList. The first test nests one visited list
 * inside another and rebuilds the batches from the visitors' calls, so a value left over from an
 * earlier element would show as a difference. The second covers the ways a visit can end: at the
 * last element, at the decoded budget, at an error from the visitor, or at once because elements
 * arrive with no visitor set.
 */
#include "base/objstream/visited_list.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "base/objstream/objstream.h"
#include "base/objstream/tests/objstream_records.h"

namespace base {
namespace objstream_test {

// Seven fields, below the 64 that fit ReadVisited's mask, so entries are read over one another and
// only stale fields are cleared.
struct Entry {
  std::string name;
  std::vector<uint64_t> ticks;
  std::optional<Inner> inner;
  std::map<std::string, std::string> args;
  std::vector<Point> points;
  int64_t n = 0;
  bool ok = false;
  bool operator==(const Entry&) const = default;
  LARIMO_RECORD(Entry, "objtest.Entry", LARIMO_FIELD(name), LARIMO_FIELD(ticks),
                LARIMO_FIELD(inner), LARIMO_FIELD(args), LARIMO_FIELD(points), LARIMO_FIELD(n),
                LARIMO_FIELD(ok))
};

struct Batch {
  std::string title;
  std::vector<Entry> entries;
  std::vector<std::string> notes;
  LARIMO_RECORD(Batch, "objtest.Batch", LARIMO_FIELD(title), LARIMO_FIELD(entries),
                LARIMO_FIELD(notes))
};

// A reader of the same stream that visits the entries.
struct BatchVisit {
  std::string title;
  ObjVisitedList<Entry> entries;
  std::vector<std::string> notes;
  LARIMO_RECORD(BatchVisit, "objtest.Batch", LARIMO_FIELD(title), LARIMO_FIELD(entries),
                LARIMO_FIELD(notes))
};

// Entries that set fields the next ones leave out, and the other way round.
std::vector<Entry> MixedEntries() {
  // The third entry sets name and ticks and the fourth only args and points, so reading the fourth
  // must clear name and ticks from the reused item.
  return {
      {.name = std::string(40, 'a'),
       .ticks = {1, 300, 70000},
       .inner = Inner{.flag = true, .names = {"x"}},
       .args = {{"k", "v"}},
       .points = {{1, 2}, {3, 4}},
       .n = -5,
       .ok = true},
      {},
      {.name = "b", .ticks = {9}},
      {.args = {{"only", ""}}, .points = {{0, -1}}},
      {.name = std::string(20, 'c'), .n = 1 << 20, .ok = true},
  };
}

TEST(ObjStream, AVisitedListHandsOutEveryElementAsWritten) {
  std::vector<Batch> batches = {{.title = "one", .entries = MixedEntries(), .notes = {"n1"}},
                                {.title = "none"},
                                {.entries = {MixedEntries()[2], MixedEntries()[0]}}};
  ObjEncoder encoder;
  std::string bytes = EncodeOne(encoder, batches);
  // The list of batches visited too: each batch ends before the next begins.
  ObjVisitedList<BatchVisit> visit;
  std::vector<Batch> got;
  std::vector<Entry> pending;
  const Entry* item = nullptr;
  // Set on the outer list's item before decoding: clearing a visited list resets its item and
  // set_fields but leaves `each` alone, so this one visitor serves every batch.
  visit.item.entries.each = [&](Entry& entry) -> Result<void> {
    // One item, reused: its address stays.
    if (item != nullptr) {
      EXPECT_EQ(&entry, item);
    }
    item = &entry;
    // A copy, because the next element is read into the same item.
    pending.push_back(entry);
    return Ok();
  };
  // Runs once the whole batch is read, so pending then holds exactly that batch's entries.
  visit.each = [&](BatchVisit& batch) -> Result<void> {
    got.push_back({.title = batch.title, .entries = std::move(pending), .notes = batch.notes});
    // A moved-from vector has no promised contents; clearing it makes the next batch start empty.
    pending.clear();
    return Ok();
  };
  ObjDecoder decoder(bytes);
  ASSERT_TRUE(decoder.Decode(visit).ok());
  ASSERT_EQ(got.size(), batches.size());
  for (size_t i = 0; i < got.size(); ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(got[i].title, batches[i].title);
    EXPECT_EQ(got[i].entries, batches[i].entries);
    EXPECT_EQ(got[i].notes, batches[i].notes);
  }
  // A visited list writes as an empty one.
  ObjEncoder again;
  BatchVisit empty{.title = "t"};
  Batch back;
  std::string empty_bytes = EncodeOne(again, empty);
  ObjDecoder empty_decoder(empty_bytes);
  ASSERT_TRUE(empty_decoder.Decode(back).ok());
  EXPECT_EQ(back.title, "t");
  EXPECT_TRUE(back.entries.empty());
}

TEST(ObjStream, AVisitedListStopsAtTheVisitorsErrorAndHoldsOneElementOfBudget) {
  ObjEncoder encoder;
  std::vector<Entry> entries(200, Entry{.name = std::string(1000, 'x')});
  std::string bytes = EncodeOne(encoder, Batch{.entries = entries});
  struct Case {
    std::string_view name;
    // Decoded bytes allowed: 8 << 10 is 8192, room for one 1000-byte name but not for 200 of them,
    // while 512 is too small for even one.
    size_t budget;
    // Zero-based index of the failing call: with 3 the fourth call fails, leaving seen at 4.
    int fail_at;  // -1: never
    bool ok;
  };
  for (const Case& c : std::initializer_list<Case>{{"within", 8 << 10, -1, true},
                                                   {"one element past", 512, -1, false},
                                                   {"visitor error", 8 << 10, 3, false}}) {
    SCOPED_TRACE(std::string(c.name));
    BatchVisit visit;
    int seen = 0;
    visit.entries.each = [&](Entry& entry) -> Result<void> {
      EXPECT_EQ(entry.name.size(), 1000u);
      if (seen++ == c.fail_at) return Errorf("stop here");
      return Ok();
    };
    ObjDecoder decoder(bytes, kObjMaxMessageBytes, c.budget);
    Result<void> result = decoder.Decode(visit);
    EXPECT_EQ(result.ok(), c.ok);
    if (c.fail_at >= 0) {
      ASSERT_FALSE(result.ok());
      EXPECT_EQ(result.error().Message(), "stop here");
      EXPECT_EQ(seen, c.fail_at + 1);
    } else if (c.ok) {
      EXPECT_EQ(seen, 200);
    } else {
      ASSERT_FALSE(result.ok());
      EXPECT_TRUE(Is(result.error(), ErrObjStreamBudget)) << result.error().Message();
    }
  }
  // Kept whole, the same entries pass no budget that one of them fits in.
  ObjDecoder whole(bytes, kObjMaxMessageBytes, 8 << 10);
  Batch batch;
  EXPECT_FALSE(whole.Decode(batch).ok());
  // Elements without a visitor are refused; an empty list needs none.
  ObjDecoder unvisited(bytes);
  // Has no visitor, which ReadVisitedList refuses only when the count is above zero.
  BatchVisit none;
  EXPECT_FALSE(unvisited.Decode(none).ok());
  ObjEncoder fresh;
  std::string empty_bytes = EncodeOne(fresh, Batch{.title = "e"});
  ObjDecoder empty(empty_bytes);
  EXPECT_TRUE(empty.Decode(none).ok());
}

}  // namespace objstream_test
}  // namespace base

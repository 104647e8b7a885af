// A path's command list: an owned list is a vector of commands, and the
// holders of one shared list never see each other's writes.
#include <gtest/gtest.h>

#include <functional>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "vela/v2azoraduva/velaodara/scene.h"

namespace vela::velaodara {
namespace path_commands_test {

// Every field, so that a list compares whole.
std::string Text(const PathCommands& commands) {
  std::string out;
  for (const PathCommand& c : commands) {
    out +=
        std::to_string(static_cast<int>(c.kind)) + (c.large_arc ? "L" : "") + (c.sweep ? "S" : "");
    for (const Point& p : {c.p1, c.p2, c.p3}) {
      out += " " + std::to_string(p.x) + "," + std::to_string(p.y);
    }
    out += " " + std::to_string(c.radius_x) + " " + std::to_string(c.radius_y) + " " +
           std::to_string(c.rotation) + "; ";
  }
  return out;
}

PathCommands Source() {
  return {MoveTo({1, 2}),
          LineTo({3, 4}),
          CubicTo({5, 6}, {7, 8}, {9, 10}),
          ArcTo(11, 12, 13, true, false, {14, 15}),
          QuadraticTo({16, 17}, {18, 19}),
          ClosePath()};
}

// Each write with `other`, a second list of the same commands that it may
// read from.
struct Write {
  std::string name;
  std::function<void(PathCommands& list, const PathCommands& other)> apply;
};

std::vector<Write> Writes() {
  const PathCommand extra = LineTo({-1, -2});
  return {
      {"push_back of its own command", [](auto& l, auto&) { l.push_back(std::as_const(l)[2]); }},
      {"push_back of a temporary", [extra](auto& l, auto&) { l.push_back(PathCommand(extra)); }},
      {"emplace_back", [](auto& l, auto&) { l.emplace_back(std::as_const(l).back()); }},
      {"insert of its own command",
       [](auto& l, auto&) { l.insert(l.cbegin() + 1, std::as_const(l)[3]); }},
      {"insert of copies", [](auto& l, auto&) { l.insert(l.cend() - 1, 3, std::as_const(l)[0]); }},
      {"insert of a range",
       [](auto& l, auto& o) { l.insert(l.cbegin() + 2, o.begin() + 1, o.end()); }},
      {"insert of a list",
       [extra](auto& l, auto&) {
         l.insert(l.cbegin(), {extra, extra});
       }},
      {"erase of one", [](auto& l, auto&) { l.erase(l.cbegin() + 2); }},
      {"erase of a range", [](auto& l, auto&) { l.erase(l.cbegin() + 1, l.cend() - 2); }},
      {"pop_back", [](auto& l, auto&) { l.pop_back(); }},
      {"clear", [](auto& l, auto&) { l.clear(); }},
      {"resize shorter", [](auto& l, auto&) { l.resize(2); }},
      {"resize longer with its own command",
       [](auto& l, auto&) { l.resize(9, std::as_const(l)[1]); }},
      {"reserve", [](auto& l, auto&) { l.reserve(100); }},
      {"shrink_to_fit", [](auto& l, auto&) { l.shrink_to_fit(); }},
      {"assign of copies of its own command",
       [](auto& l, auto&) { l.assign(4, std::as_const(l)[4]); }},
      {"assign of a range", [](auto& l, auto& o) { l.assign(o.begin() + 2, o.end()); }},
      {"assign of a list", [extra](auto& l, auto&) { l.assign({extra}); }},
      {"assigned a list",
       [extra](auto& l, auto&) {
         l = {extra, extra, extra};
       }},
      {"assigned an owned copy",
       [](auto& l, auto& o) { l = PathCommands(o.begin(), o.end() - 3); }},
      {"through data()",
       [](auto& l, auto&) {
         l.data()[1].p1 = {-5, -6};
       }},
      {"through begin()", [](auto& l, auto&) { l.begin()->kind = PathCommandKind::kPathLine; }},
      {"through end()",
       [](auto& l, auto&) {
         (l.end() - 1)->p1 = {-7, -8};
       }},
      {"through []", [](auto& l, auto&) { l[3].radius_x = -9; }},
      {"through front()", [](auto& l, auto&) { l.front().p1.x = -10; }},
      {"through back()", [](auto& l, auto&) { l.back().p1.y = -11; }},
      {"swapped with an owned list",
       [extra](auto& l, auto&) {
         PathCommands owned = {extra};
         l.swap(owned);
       }},
  };
}

// Each write through a holder of a shared list leaves the shared list and
// its other holders as they were, and gives the holder what the same write
// gives an owned list: a counted holder, one that borrows, and the list's
// last holder, whose write's arguments read the list until the write ends.
TEST(PathCommands, AWriteThroughAHolderOfASharedListIsItsOwn) {
  const std::string before = Text(Source());
  enum Holder { kCounted, kBorrowed, kLast };
  for (const Write& w : Writes()) {
    SCOPED_TRACE(w.name);
    PathCommands owned = Source();
    w.apply(owned, Source());
    const std::string want = Text(owned);

    for (Holder holder : {kCounted, kBorrowed, kLast}) {
      SCOPED_TRACE(holder);
      std::optional<PathCommands> source = PathCommands::Share(Source());
      std::optional<PathCommands> second = *source;
      PathCommands written = holder == kBorrowed ? PathCommands::Borrow(*second) : *second;
      ASSERT_TRUE(written.SharesWith(*source));
      if (holder == kLast) {
        source.reset();
        second.reset();
      }
      w.apply(written, holder == kLast ? Source() : *second);
      EXPECT_EQ(Text(written), want);
      EXPECT_FALSE(written.Shared());
      if (holder != kLast) {
        EXPECT_EQ(Text(*source), before);
        EXPECT_EQ(Text(*second), before);
        EXPECT_TRUE(second->SharesWith(*source));
      }
    }
  }
}

// A borrowed holder reads the list in place; a copy of it counts, and so
// keeps the list after every other holder is gone. Borrowing an owned list
// copies it.
TEST(PathCommands, ABorrowedHoldersCopiesCount) {
  std::optional<const PathCommands> source = PathCommands::Share(Source());
  const PathCommands borrowed = PathCommands::Borrow(*source);
  EXPECT_EQ(borrowed.data(), source->data());
  PathCommands counted = borrowed;
  EXPECT_TRUE(counted.SharesWith(*source));
  source.reset();
  EXPECT_EQ(Text(counted), Text(Source()));

  const PathCommands owned = Source();
  const PathCommands copy = PathCommands::Borrow(owned);
  EXPECT_FALSE(copy.Shared());
  EXPECT_NE(copy.data(), owned.data());
  EXPECT_EQ(Text(copy), Text(owned));
}

// Reading a shared list copies nothing, nor does copying or moving one; an
// owned list's copy is its own, on the heap.
TEST(PathCommands, ReadsAndCopiesOfASharedListShareIt) {
  const PathCommands source = PathCommands::Share(Source());
  PathCommands holder = source;
  const PathCommands& read = holder;
  EXPECT_EQ(read.data(), source.data());
  EXPECT_EQ(read.size(), 6u);
  EXPECT_FALSE(read.empty());
  EXPECT_EQ(&read[2], &source[2]);
  EXPECT_EQ(&read.front(), source.data());
  EXPECT_EQ(&read.back(), source.data() + 5);
  EXPECT_EQ(&*read.begin(), source.data());
  EXPECT_EQ(read.end() - read.begin(), 6);
  EXPECT_EQ(&read.List(), &source.List());
  EXPECT_EQ(Text(read), Text(Source()));
  EXPECT_TRUE(holder.Shared());
  PathCommands moved = std::move(holder);
  EXPECT_TRUE(moved.SharesWith(source));
  PathCommands assigned;
  assigned = moved;
  EXPECT_TRUE(assigned.SharesWith(source));
  EXPECT_TRUE(PathCommands::Share(assigned).SharesWith(source));  // shared already

  PathCommands owned = Source();
  PathCommands copy = owned;
  EXPECT_FALSE(owned.Shared());
  EXPECT_FALSE(copy.SharesWith(owned));
  EXPECT_NE(copy.data(), owned.data());
  EXPECT_EQ(Text(copy), Text(owned));
}

// A list shared from a batch's blocks keeps them, and is read after the
// batch and the nodes made in it are gone; its holders' own commands take
// the heap.
TEST(PathCommands, ASharedListOutlivesItsBatch) {
  std::optional<PathCommands> shared;
  {
    NodeBatch batch;
    PathCommands carved = BatchPathCommands();
    ASSERT_NE(carved.get_allocator().Source(), nullptr);
    carved.assign({MoveTo({1, 2}), LineTo({3, 4}), ClosePath()});
    shared = PathCommands::Share(std::move(carved));
    NodePtr node = NewNode("a", Path{.commands = *shared});
  }
  PathCommands holder = *shared;
  shared.reset();
  EXPECT_EQ(holder.size(), 3u);
  EXPECT_EQ(holder[1].p1, (Point{3, 4}));
  holder.push_back(LineTo({5, 6}));
  EXPECT_EQ(holder.get_allocator().Source(), nullptr);
  EXPECT_EQ(holder.size(), 4u);
}

// Holders of one shared list read, written and dropped on four threads at
// once (run under ThreadSanitizer): each sees only its own writes.
TEST(PathCommands, HoldersOnSeveralThreads) {
  const PathCommands source = PathCommands::Share(Source());
  const std::string before = Text(source);
  std::vector<std::thread> threads;
  std::vector<char> ok(4, 0);
  for (size_t t = 0; t < ok.size(); ++t) {
    threads.emplace_back([&, t] {
      bool fine = true;
      for (int i = 0; i < 200; ++i) {
        PathCommands mine = source;
        fine = fine && Text(mine) == before;
        mine.push_back(LineTo({static_cast<double>(t), 0}));
        fine = fine && mine.size() == 7 && mine.back().p1.x == static_cast<double>(t);
      }
      ok[t] = fine;
    });
  }
  for (std::thread& thread : threads) thread.join();
  for (size_t t = 0; t < ok.size(); ++t) EXPECT_TRUE(ok[t]) << "thread " << t;
  EXPECT_EQ(Text(source), before);
}

}  // namespace path_commands_test
}  // namespace vela::velaodara

/*
 * Checks how the two shipped texture sources, an XML paper drawing and a PNG grain image, are
 * parsed, and how the cache of parsed sources behaves when callers overlap. Most parser tests edit
 * the shipped bytes and pass the digest of the edited text as the expected one, which takes the
 * edit past the digest check and on to the check under test. The cache tests hold a loader open
 * with signals, so that a second caller is known to be waiting before it is cancelled or the load
 * fails or throws. The last test runs whole builds side by side and counts the loads of the
 * process.
 */
#include "vela/v2azoraduva/velaodarabuild/pattern_sources.h"

#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <latch>
#include <map>
#include <stdexcept>
#include <thread>

#include "vela/lib/panic/panic.h"
#include "vela/v2azoraduva/internal/patternassets/patternassets.h"
#include "vela/v2azoraduva/velaodarabuild/tests/test_boards.h"

namespace vela::velaodarabuild {
namespace pattern_sources_test {

using testing::Board;
using testing::Rectangle;

// Where the n-th path element of the text starts (counting from 0).
size_t NthPath(std::string_view text, int n) {
  // The search goes on from one past the last hit, so n must be below the number of path elements:
  // a failed find gives npos, and npos + 1 is 0, the front of the text again.
  size_t at = text.find("<path ");
  for (int i = 0; i < n; ++i) at = text.find("<path ", at + 1);
  return at;
}

// The text with the n-th path element's attribute `name` set to `value`, or
// without it for "-".
std::string WithPathAttribute(std::string text, int n, std::string_view name,
                              std::string_view value) {
  const size_t path = NthPath(text, n);
  const size_t end = text.find("/>", path);
  // The leading space makes the name match whole: d is not found inside id.
  const size_t at = text.find(std::string(" ") + std::string(name) + "=\"", path);
  // An attribute this path lacks is found in a later element or not at all (npos); both lie past
  // end and fail here.
  EXPECT_LT(at, end);
  // Space, name, equals sign and quote take name.size() + 3 characters, so the search for the
  // closing quote starts at the value. For d that is at + 4.
  const size_t close = text.find('"', at + name.size() + 3);
  if (value == "-") {
    text.erase(at, close + 1 - at);
  } else {
    text.replace(at, close + 1 - at, base::Sprintf(" %s=\"%s\"", name, value));
  }
  return text;
}

std::string WithoutPath(std::string text, int n) {
  const size_t path = NthPath(text, n);
  // The + 2 takes the end mark along; left behind, it would no longer close any element.
  text.erase(path, text.find("/>", path) + 2 - path);
  return text;
}

std::string Digest(std::string_view data) { return *SourceDigest(base::Background(), data); }

TEST(PatternSources, PaperTextureTopologyAndTones) {
  base::Context ctx = base::Background();
  base::Result<PaperPatternSource> paper =
      ParsePaperPatternSource(ctx, patternassets::PaperTexture());
  ASSERT_TRUE(paper.ok()) << paper.error().Message();
  // The text has 1043 path elements. The first is the mask square, which is checked but not kept,
  // so paths[0] is the text's second path.
  ASSERT_EQ(paper->paths.size(), 1042u);
  EXPECT_EQ(paper->paths[0].color, kPaperToneBlack);
  // The black square covers the tile.
  ASSERT_EQ(paper->paths[0].commands.size(), 6u);
  EXPECT_EQ(paper->paths[0].commands[0].kind, velaodara::PathCommandKind::kPathMove);
  EXPECT_DOUBLE_EQ(paper->paths[0].commands[0].p1.x, 75.0871);
  // The totals tie together: the seven tones add up to the 1042 paths, and the four kinds to the
  // 10926 commands (1051 + 1051 + 8004 + 820).
  std::map<std::string_view, int> tones;
  std::map<velaodara::PathCommandKind, int> kinds;
  size_t commands = 0;
  for (const PaperPatternPath& path : paper->paths) {
    ++tones[kPaperToneTable[path.color].fill];
    for (const velaodara::PathCommand& command : path.commands) ++kinds[command.kind];
    commands += path.commands.size();
  }
  EXPECT_EQ(tones, (std::map<std::string_view, int>{{"black", 1},
                                                    {"#EFEFEF", 120},
                                                    {"#F5F5F5", 137},
                                                    {"#F7F7F7", 124},
                                                    {"#F9F9F9", 473},
                                                    {"#FCFCFC", 97},
                                                    {"white", 90}}));
  EXPECT_EQ(commands, 10926u);
  using K = velaodara::PathCommandKind;
  // With 1051 moves for 1042 paths, some paths hold more than one subpath.
  EXPECT_EQ(kinds[K::kPathMove], 1051);
  EXPECT_EQ(kinds[K::kPathClose], 1051);
  EXPECT_EQ(kinds[K::kPathCubic], 8004);
  // Horizontal, vertical and plain lines all become lines.
  EXPECT_EQ(kinds[K::kPathLine], 295 + 267 + 258);

  // A parsed path holds an index into the tone table, not a colour, so an entry's position matters
  // as much as its value.
  struct Tone {
    int index;
    std::string_view fill;
    velaodara::Color color;
  };
  for (const Tone& t : std::initializer_list<Tone>{{0, "black", {0, 0, 0, 255}},
                                                   {1, "#EFEFEF", {0xEF, 0xEF, 0xEF, 255}},
                                                   {5, "#FCFCFC", {0xFC, 0xFC, 0xFC, 255}},
                                                   {6, "white", {255, 255, 255, 255}}}) {
    EXPECT_EQ(kPaperToneTable[t.index].fill, t.fill);
    EXPECT_EQ(kPaperToneTable[t.index].color, t.color);
  }
}

TEST(PatternSources, ChangedPaperTextsFail) {
  const std::string text(patternassets::PaperTexture());
  std::string changed = text;
  // One flipped bit keeps the length, so the digest is what tells the texts apart. This call
  // passes no digest and is held to that of the asset ID.
  changed[text.size() / 2] ^= 1;
  EXPECT_EQ(ParsePaperPatternSource(base::Background(), changed).error().Message(),
            "paper definition digest does not match its asset ID");

  struct Case {
    std::string name, text, want;
    // Set where the message goes on with the XML parser's own detail.
    bool prefix = false;
  };
  // Two numberings meet in these messages. The fill and data check counts the text's path elements
  // from the mask square, so an edit to path 2 is reported as path 2. The command check counts the
  // kept paths, where the same element is path 1. The topology check gives the number of path
  // elements: it stays 1043 when the mask or the first tone is wrong, and becomes 1044 for an
  // added path, even one with a namespace prefix.
  for (const Case& c : std::vector<Case>{
           {"lower-case tone", WithPathAttribute(text, 2, "fill", "#efefef"),
            "paper path 2 has unsupported fill \"#efefef\" or empty data"},
           {"no fill", WithPathAttribute(text, 5, "fill", "-"),
            "paper path 5 has unsupported fill \"\" or empty data"},
           {"empty data",
            WithPathAttribute(WithPathAttribute(text, 3, "fill", "#F9F9F9"), 3, "d", ""),
            "paper path 3 has unsupported fill \"#F9F9F9\" or empty data"},
           {"a path left out", WithoutPath(text, 1042),
            "paper definition topology changed: got 1042 paths"},
           {"second path not black", WithPathAttribute(text, 1, "fill", "white"),
            "paper definition topology changed: got 1043 paths"},
           {"mask square moved", WithPathAttribute(text, 0, "d", "M0 0H75V75H0Z"),
            "paper definition topology changed: got 1043 paths"},
           {"a path in another namespace",
            text.substr(0, NthPath(text, 5)) +
                "<x:path xmlns:x=\"urn:x\" d=\"M0 0H1V1Z\" fill=\"white\"/>" +
                text.substr(NthPath(text, 5)),
            "paper definition topology changed: got 1044 paths"},
           {"data without a command", WithPathAttribute(text, 2, "d", " "),
            "paper path 1 exceeds the command topology"},
           {"not XML", text.substr(0, text.size() - 20), "parse paper XML: ", true},
       }) {
    SCOPED_TRACE(c.name);
    base::Result<PaperPatternSource> parsed =
        ParsePaperPatternSource(base::Background(), c.text, Digest(c.text));
    ASSERT_FALSE(parsed.ok());
    if (c.prefix) {
      EXPECT_TRUE(parsed.error().Message().starts_with(c.want)) << parsed.error().Message();
    } else {
      EXPECT_EQ(parsed.error().Message(), c.want);
    }
  }

  // The text is the shipped one here, so the cancelled context is the one reason to fail.
  auto [cancelled, cancel] = base::WithCancel(base::Background());
  cancel();
  EXPECT_TRUE(base::Is(ParsePaperPatternSource(cancelled, text).error(), base::ErrCanceled));
  EXPECT_TRUE(base::Is(SharedPaperPatternSource(cancelled).error(), base::ErrCanceled));
}

TEST(PatternSources, CommandTotalsAreExact) {
  // A path with more commands than it had passes the total at the last
  // path; one with fewer falls short of it.
  const std::string text(patternassets::PaperTexture());
  const size_t path = NthPath(text, 2);
  const size_t d = text.find(" d=\"", path) + 4;
  const size_t end = text.find('"', d);
  const std::string data = text.substr(d, end - d);
  // Both cases rest on the data ending in a close: one letter more or less is then exactly one
  // command, 10927 or 10925 in total.
  ASSERT_TRUE(data.ends_with("Z"));
  struct Case {
    std::string name, data, want;
  };
  for (const Case& c : std::vector<Case>{
           {"one more", data + "Z", "paper path 1041 exceeds the command topology"},
           {"one less", data.substr(0, data.size() - 1), "paper command count 10925, want 10926"},
       }) {
    SCOPED_TRACE(c.name);
    std::string changed = text;
    changed.replace(d, end - d, c.data);
    EXPECT_EQ(
        ParsePaperPatternSource(base::Background(), changed, Digest(changed)).error().Message(),
        c.want);
  }
}

TEST(PatternSources, GrainImageHeaderIsChecked) {
  base::Context ctx = base::Background();
  const std::string_view png = patternassets::GrainPNG();
  base::Result<GrainPatternSource> grain = ParseGrainPatternSource(ctx, png);
  ASSERT_TRUE(grain.ok()) << grain.error().Message();
  // The parsed source points at the caller's bytes and copies nothing, so those bytes have to
  // outlive it.
  EXPECT_EQ(grain->png.data(), png.data());
  EXPECT_EQ(grain->png.size(), 20845u);
  EXPECT_EQ(grain->pixel_width, 466);
  EXPECT_EQ(grain->pixel_height, 349);
  // 466 * 349 pixels at 4 bytes each.
  EXPECT_EQ(grain->decoded_bytes, 650536);

  std::string flipped(png);
  flipped[png.size() - 100] ^= 1;
  EXPECT_EQ(ParseGrainPatternSource(ctx, flipped).error().Message(),
            "grain definition digest does not match its asset ID");

  struct Case {
    std::string name;
    size_t at;  // the byte changed, or the length kept when `cut`
    bool cut;
    std::string want;
  };
  // In a PNG, bytes 0 to 7 are the signature, 12 to 15 the name of the first chunk, 16 to 19 the
  // width and 20 to 23 the height, high byte first. Flipping the lowest bit of byte 19 turns 466
  // (0x01D2) into 467, and that of byte 23 turns 349 (0x015D) into 348. The cut drops the last of
  // 20845 bytes and leaves the header whole, so more than the header is checked.
  for (const Case& c : std::vector<Case>{
           {"cut short", 20844, true, "grain image is not the expected PNG"},
           {"signature", 1, false, "grain image is not the expected PNG"},
           {"first chunk", 13, false, "grain image is not the expected PNG"},
           {"width", 19, false, "grain dimensions changed to 467x349"},
           {"height", 23, false, "grain dimensions changed to 466x348"},
       }) {
    SCOPED_TRACE(c.name);
    std::string bytes(png);
    if (c.cut) {
      bytes.resize(c.at);
    } else {
      bytes[c.at] = static_cast<char>(bytes[c.at] ^ 1);
    }
    EXPECT_EQ(ParseGrainPatternSource(ctx, bytes, Digest(bytes)).error().Message(), c.want);
  }
}

TEST(PatternSources, DigestsAreTheShippedOnes) {
  // The shipped digests form part of the asset ids, so a changed asset with its old digest fails
  // here.
  EXPECT_EQ(Digest(patternassets::PaperTexture()), patternassets::PaperTextureDigest());
  EXPECT_EQ(Digest(patternassets::GrainPNG()), patternassets::GrainPNGDigest());
  EXPECT_EQ(Digest(""), "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
}

// A loader that says when it has started and runs until released.
struct HeldLoader {
  std::atomic<int> runs = 0;
  // Both signals stay closed once closed, so a second run passes straight through the wait.
  base::Signal started, release;
  std::atomic<bool> fail_first = false;

  base::Result<int> operator()(const base::Context&) {
    // The run number is taken before the wait and goes into the value, which tells which run made
    // it: 41 for the first, 42 for the second.
    const int run = ++runs;
    started.Close();
    release.Wait();
    if (fail_first && run == 1) return base::Error::New("first load failed");
    return 40 + run;
  }
};

// Spins until `ctx`'s caller sleeps in a wait on its Done signal.
void AwaitWaiter(const base::Context& ctx) {
  while (ctx.Done().PendingCallbacks() == 0) std::this_thread::yield();
}

// One caller running a held load and a second one waiting for it, on a
// context of its own.
struct LoadWithWaiter {
  // Returns with both callers in place, the first inside the loader and the second asleep in the
  // cache. The wait for started has to come before the second thread begins, or that one could
  // become the loader.
  explicit LoadWithWaiter(bool fail_first) {
    loader.fail_first = fail_first;
    loading = std::thread([this] { first = cache.Load(base::Background(), Loader()); });
    loader.started.Wait();
    waiter = std::thread([this, ctx = waiting.ctx] { waited = cache.Load(ctx, Loader()); });
    AwaitWaiter(waiting.ctx);
  }
  // A failed ASSERT may leave a test with both threads blocked. Cancelling and releasing come
  // first so that the joins can end, and joinable() passes over threads the test has joined. A
  // std::thread destroyed while joinable would end the process.
  ~LoadWithWaiter() {
    waiting.cancel();
    loader.release.Close();
    if (loading.joinable()) loading.join();
    if (waiter.joinable()) waiter.join();
  }
  // Wraps a reference to the one HeldLoader: its atomics make it uncopyable, and both callers must
  // count in the same runs.
  std::function<base::Result<int>(const base::Context&)> Loader() {
    return [this](const base::Context& ctx) { return loader(ctx); };
  }

  PatternSourceCache<int> cache;
  HeldLoader loader;
  base::CancellableContext waiting = base::WithCancel(base::Background());
  // Written by the two threads, so a test reads them after joining the thread concerned.
  base::Result<const int*> first = base::Error::New("unset"), waited = base::Error::New("unset");
  std::thread loading, waiter;
};

TEST(PatternSources, CancelledWaiterReturnsWhileTheLoadGoesOn) {
  LoadWithWaiter t(false);
  // The load is still held at this point, so the join returning shows that the waiter gave up by
  // itself.
  t.waiting.cancel();
  t.waiter.join();
  ASSERT_FALSE(t.waited.ok());
  EXPECT_TRUE(base::Is(t.waited.error(), base::ErrCanceled));

  // The load is still running; it finishes for its own caller.
  EXPECT_FALSE(t.loader.release.IsClosed());
  t.loader.release.Close();
  t.loading.join();
  ASSERT_TRUE(t.first.ok()) << t.first.error().Message();
  EXPECT_EQ(**t.first, 41);
  // Compares addresses, not values: a later caller gets a pointer to the source already stored,
  // and no loader runs.
  EXPECT_EQ(*t.cache.Load(base::Background(), t.Loader()), *t.first);
  EXPECT_EQ(t.cache.LoaderRuns(), 1);
}

TEST(PatternSources, FailedLoadIsRetriedByAWaiter) {
  LoadWithWaiter t(true);
  // Lets run 1 fail. The waiter's own run then finds release closed and returns 42.
  t.loader.release.Close();
  t.loading.join();
  t.waiter.join();
  // The failure went to its own caller only; the waiter loaded again.
  EXPECT_EQ(t.first.error().Message(), "first load failed");
  ASSERT_TRUE(t.waited.ok()) << t.waited.error().Message();
  EXPECT_EQ(**t.waited, 42);
  EXPECT_EQ(t.cache.LoaderRuns(), 2);
}

TEST(PatternSources, ThrowingLoaderReleasesItsWaiters) {
  PatternSourceCache<int> cache;
  base::Signal started, release;
  auto throwing = [&](const base::Context&) -> base::Result<int> {
    started.Close();
    release.Wait();
    panic::Raise("broken built-in data");
  };
  std::thread loading([&] {
    // Caught in the thread that ran the load; an exception leaving a thread function would end the
    // process.
    EXPECT_THROW((void)cache.Load(base::Background(), throwing), panic::InvariantViolation);
  });
  // The throwing load must be in flight before the waiter asks, otherwise the waiter's loader
  // could run first and succeed.
  started.Wait();
  auto [waiting, cancel] = base::WithCancel(base::Background());
  base::Result<const int*> waited = base::Error::New("unset");
  std::thread waiter([&, ctx = waiting] {
    waited = cache.Load(ctx, [](const base::Context&) -> base::Result<int> { return 7; });
  });
  AwaitWaiter(waiting);
  release.Close();
  loading.join();
  waiter.join();
  cancel();
  ASSERT_TRUE(waited.ok()) << waited.error().Message();
  EXPECT_EQ(**waited, 7);
  // The run that threw is counted too.
  EXPECT_EQ(cache.LoaderRuns(), 2);
}

// Sixteen builds with both textures in the hand-drawn style, all started
// together: each built-in source is parsed once for the process.
TEST(PatternSources, ConcurrentBuildsParseEachSourceOnce) {
  v2irizoz::Shape grainy = Rectangle("g", 0, 0);
  grainy.fill_pattern = "grain";
  v2irizoz::Shape papery = Rectangle("p", 200, 0);
  papery.fill_pattern = "paper";
  const v2irizoz::Diagram board = Board({grainy, papery});
  constexpr int kBuilds = 16;
  std::latch start(kBuilds);
  // One slot per build, sized before the threads start, so no element moves while they write and
  // no lock is needed.
  std::vector<base::Result<velaodara::Document>> docs(kBuilds, base::Error::New("unset"));
  std::vector<std::thread> threads;
  for (int i = 0; i < kBuilds; ++i) {
    threads.emplace_back([&, i] {
      start.arrive_and_wait();
      // Even builds use the sketch options, odd ones the default options.
      docs[i] = Build(nullptr, &board, i % 2 == 0 ? testing::SketchOptions() : Options{});
    });
  }
  for (std::thread& t : threads) t.join();
  const std::string paper_id =
      "builtin:fill-pattern:paper:" + std::string(patternassets::PaperTextureDigest());
  for (const auto& doc : docs) {
    ASSERT_TRUE(doc.ok()) << doc.error().Message();
    EXPECT_TRUE(doc->assets.contains(paper_id));
    EXPECT_TRUE(doc->assets.contains("builtin:fill-pattern:grain:" +
                                     std::string(patternassets::GrainPNGDigest())));
  }
  // The documents' paths hold the one shared list until one is written;
  // that write is its document's own.
  const auto& a = std::get<velaodara::VectorAsset>(docs[0]->assets.at(paper_id));
  const auto& b = std::get<velaodara::VectorAsset>(docs[1]->assets.at(paper_id));
  velaodara::PathCommands& in_a =
      std::get<velaodara::Path>(a.root->children[7]->primitive).commands;
  // Bound as const, so that reading it cannot count as a write and split the list.
  const velaodara::PathCommands& in_b =
      std::get<velaodara::Path>(b.root->children[7]->primitive).commands;
  ASSERT_TRUE(in_a.SharesWith(in_b));
  const velaodara::Point first = in_b[0].p1;
  in_a[0].p1 = {first.x + 1, first.y};
  EXPECT_FALSE(in_a.SharesWith(in_b));
  EXPECT_EQ(in_b[0].p1, first);
  EXPECT_EQ(in_a[0].p1.x, first.x + 1);
  PatternSourceLoads loads = SharedPatternSourceLoads();
  // These counts are for the process, so a load by an earlier test in it is included and the
  // number is still 1.
  EXPECT_EQ(loads.paper, 1);
  EXPECT_EQ(loads.grain, 1);
  EXPECT_EQ(loads.streak, 1);
}

}  // namespace pattern_sources_test
}  // namespace vela::velaodarabuild

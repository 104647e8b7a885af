/*
 * Pins how a board turns into its "vela-" id: the board is written out as bytes, icon objects in
 * the JSON are put in a fixed member order, and a 32-bit FNV-1a hash runs over those bytes
 * followed by the salt. Many tests start from the board that SmallBoard builds, change one thing,
 * then either compare ids through Hash or search the output of Bytes for the text behind the id.
 * The hash is also computed independently, in C++ and in a Python script, and both results must
 * equal what HashID returns. The closing tests cover config resolvers and keyword tables.
 */
#include "vela/v2irizoz/diagram.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <limits>
#include <random>

#include "base/json/codec.h"
#include "base/testing/run_program.h"

namespace vela::v2irizoz {
namespace {

// One shape and one connection that runs from it back to itself. The label carries markup and
// quotes and the route ends at 1e-7, so hashing this board already exercises escaping and exponent
// notation. KnownBoardsKeepTheirIDs compares ids of this board with literals, so changing a drawn
// value here breaks that test.
Diagram SmallBoard() {
  Diagram board;
  board.name = "x";
  board.shapes.emplace();
  Shape a;
  a.id = "a";
  a.type = "rectangle";
  a.pos = {10, 20};
  a.width = 100;
  a.height = 50;
  a.opacity = 1;
  a.stroke_width = 2;
  a.fill = "B6";
  a.stroke = "B1";
  a.label = "<b> & \"q\"";
  a.label_position = "INSIDE_MIDDLE_CENTER";
  board.shapes->push_back(a);
  board.connections.emplace();
  Connection c;
  c.id = "(a -> a)[0]";
  c.src = "a";
  c.dst = "a";
  c.src_arrow = "none";
  c.dst_arrow = "triangle";
  c.opacity = 1;
  c.stroke_width = 2;
  c.route = {geo::NewPoint(0, 0), geo::NewPoint(100.5, 1e-7)};
  board.connections->push_back(c);
  return board;
}

// A failed HashID is recorded as a test failure, but the caller carries on with an empty string.
// Two failing boards would therefore compare equal; it is the expectation in here that reports
// them.
std::string Hash(const Diagram& board, std::optional<std::string_view> salt = std::nullopt) {
  base::Result<std::string> id = board.HashID(salt);
  EXPECT_TRUE(id.ok()) << id.error().Message();
  return id.ok() ? *id : "";
}

// The JSON writer's rules fix the id's value; these pin them.
TEST(DiagramJson, FloatsAndTextsFollowTheHashRules) {
  struct Case {
    double value;
    std::string_view want;
  };
  // Plain notation covers magnitudes from 1e-6 up to just below 1e21, and the exponent form takes
  // over outside that range: 1e-6 gives 0.000001 while 1e-7 stays 1e-7. Negative zero keeps its
  // sign, so 0 and -0.0 lead to different bytes. The sum 0.1 + 0.2 needs all 17 digits to read
  // back as the same double.
  for (const Case& c : std::initializer_list<Case>{{0, "0"},
                                                   {-0.0, "-0"},
                                                   {1e-6, "0.000001"},
                                                   {1e-7, "1e-7"},
                                                   {1e20, "100000000000000000000"},
                                                   {1e21, "1e+21"},
                                                   {0.1 + 0.2, "0.30000000000000004"},
                                                   {-2.5, "-2.5"}}) {
    SCOPED_TRACE(c.want);
    EXPECT_EQ(*base::EncodeJson(c.value), c.want);
  }
  struct TextCase {
    std::string_view in, want;
  };
  for (const TextCase& c :
       std::initializer_list<TextCase>{{"<b>", R"("\u003cb\u003e")"},
                                       {"a&b", R"("a\u0026b")"},
                                       {"q\"\\", R"("q\"\\")"},
                                       {"\b\f\n\r\t", R"("\b\f\n\r\t")"},
                                       {std::string_view("\x01\x1f", 2), R"("\u0001\u001f")"},
                                       {"\xe2\x80\xa8\xe2\x80\xa9", R"("\u2028\u2029")"},
                                       {"a\xff", R"("a\ufffd")"}}) {
    SCOPED_TRACE(c.in);
    EXPECT_EQ(*base::EncodeJson(std::string(c.in)), c.want);
  }
  // JSON has no form for NaN, so the writer returns an error; HashID passes such a failure on, as
  // NonFiniteNumbersFail checks.
  EXPECT_FALSE(base::EncodeJson(std::numeric_limits<double>::quiet_NaN()).ok());
}

// The whole text is compared, so a member that is added, dropped, renamed or moved fails here. Ids
// are hashed over this text, which means such a change would also give existing boards new ids.
// The unset icon and lists are written as null, not left out.
TEST(DiagramJson, ShapeMembersAreWrittenInFieldOrder) {
  Shape shape;
  shape.id = "a";
  std::string json = *base::EncodeJson(shape);
  EXPECT_EQ(json,
            R"({"id":"a","type":"","pos":{"x":0,"y":0},"width":0,"height":0,"opacity":0,)"
            R"("strokeDash":0,"strokeWidth":0,"borderRadius":0,"fill":"","stroke":"",)"
            R"("animated":false,"shadow":false,"3d":false,"multiple":false,"double-border":false,)"
            R"("tooltip":"","link":"","icon":null,"iconPosition":"","blend":false,"fields":null,)"
            R"("methods":null,"columns":null,"label":"","fontSize":0,"fontFamily":"",)"
            R"("language":"","color":"","italic":false,"bold":false,"underline":false,)"
            R"("labelWidth":0,"labelHeight":0,"zIndex":0,"level":0})");
}

// The salt's bytes follow the board's bytes in the hash, so an empty salt adds nothing and gives
// the same id as no salt.
TEST(DiagramHash, SaltAbsentAndEmptyAgreeAndOthersChangeTheID) {
  Diagram board = SmallBoard();
  std::string plain = Hash(board);
  // Searching backwards from position 0 can only match at the very start, which makes this a
  // prefix test.
  EXPECT_EQ(plain.rfind("vela-", 0), 0u);
  EXPECT_EQ(Hash(board, ""), plain);
  EXPECT_NE(Hash(board, "s"), plain);
}

TEST(DiagramHash, OnlyDrawnContentChangesTheID) {
  Diagram board = SmallBoard();
  std::string before = Hash(board);
  // All of these members are changed at once on a copy, and the id must not move.
  Diagram renamed = board;
  renamed.name = "other";
  renamed.description = "d";
  renamed.font_family = "SourceCodePro";
  renamed.legend.emplace();
  renamed.grid_motion = true;
  renamed.layout_continuity = true;
  EXPECT_EQ(Hash(renamed), before);

  Diagram moved = board;
  (*moved.shapes)[0].pos.x = 11;
  EXPECT_NE(Hash(moved), before);
  // Presence alone counts here: a config with nothing set, and below it a layer with nothing in
  // it, each alter the id.
  Diagram configured = board;
  configured.config.emplace();
  EXPECT_NE(Hash(configured), before);
  Diagram layered = board;
  layered.layers.push_back(std::make_shared<Diagram>());
  EXPECT_NE(Hash(layered), before);
}

// Ids are stored and compared across versions: a change to the JSON writer
// or the byte form that moves any byte changes these.
TEST(DiagramHash, KnownBoardsKeepTheirIDs) {
  Diagram board = SmallBoard();
  URL icon;
  icon.scheme = "https";
  icon.host = "example.com";
  icon.path = "/i.svg";
  (*board.shapes)[0].icon = icon;
  (*board.shapes)[0].tooltip = "line\u2028two \xff";
  (*board.connections)[0].label = "x";
  (*board.connections)[0].label_percentage = 0.25;
  board.config.emplace();
  board.config->animate_interval = 400;
  // Frame ends enter the bytes only when a duration is set, so this line is what makes the next
  // one count towards the pinned id.
  board.tween_duration_ms = 5;
  board.tween_frame_ends_ms = {5};
  board.tween_frames.push_back(std::make_shared<Diagram>());
  board.layers.push_back(std::make_shared<Diagram>(SmallBoard()));
  // The ids are literals and not computed here, so a change that affects HashID and Bytes alike,
  // which a comparison of the two would miss, still shows up.
  EXPECT_EQ(Hash(SmallBoard()), "vela-569127371");
  EXPECT_EQ(Hash(board), "vela-3073863950");
  EXPECT_EQ(Hash(board, "salt"), "vela-2703893418");
  EXPECT_EQ(Hash(Diagram()), "vela-888772466");
}

// Records are hashed without writing their text unless they hold an icon
// object (or the writer refuses them); the id is still FNV-1a over Bytes.
TEST(DiagramHash, RecordsHashedWithoutTheirTextAgreeWithTheByteForm) {
  // Starts from the FNV offset basis, then for each byte applies XOR first and the multiplication
  // second; uint32_t wraps modulo 2^32 by itself. The bytes are read as unsigned char because a
  // negative char such as 0xff would be sign-extended and disturb the upper bits of the hash.
  // Going through the two parts in turn equals hashing them joined together.
  auto fnv = [](std::string_view bytes, std::string_view salt) {
    uint32_t h = 2166136261u;
    for (std::string_view part : {bytes, salt}) {
      for (unsigned char b : part) h = (h ^ b) * 16777619u;
    }
    return "vela-" + std::to_string(h);
  };
  URL icon;
  icon.scheme = "https";
  icon.host = "example.com";
  icon.user.emplace();
  // One text imitates the start of an icon object. Inside a label its quotes are escaped, so it
  // must not be taken for a real icon.
  const std::vector<std::string> texts = {"",         "plain",      "<b> & \"q\"",  "line\u2028two",
                                          "bad \xff", "\"icon\":{", "tab\tnul\x01", "\\"};
  const std::vector<double> numbers = {0, -0.0, 1, 0.1, 1e-7, 1e21, -123456789.125, 2.5e-300};
  using Change = std::function<void(Diagram&, std::mt19937&)>;
  // The first connection, unless a change dropped the list.
  auto edge = [](Diagram& b) -> Connection& {
    // Stands in once a change has reset the connections: later changes in the same round then
    // write to this object and leave the board as it is. It keeps its contents from round to
    // round, but no board ever includes it.
    static Connection dropped;
    return b.connections ? (*b.connections)[0] : dropped;
  };
  auto pick = [](const auto& pool, std::mt19937& rng) -> const auto& {
    return pool[std::uniform_int_distribution<size_t>(0, pool.size() - 1)(rng)];
  };
  // Changes can be combined in any order and repeated. They dereference the shapes without a
  // check, so no change may reset that list; connections may be reset because access to them goes
  // through edge.
  const std::vector<Change> changes = {
      [&](Diagram& b, std::mt19937& r) { (*b.shapes)[0].label = pick(texts, r); },
      [&](Diagram& b, std::mt19937& r) { (*b.shapes)[0].opacity = pick(numbers, r); },
      [&](Diagram& b, std::mt19937&) { (*b.shapes)[0].icon = icon; },
      [&](Diagram& b, std::mt19937&) { edge(b).icon = icon; },
      [&](Diagram& b, std::mt19937& r) {
        (*b.shapes)[0].fields = std::vector<ClassField>{{pick(texts, r), "int", "private", true}};
        (*b.shapes)[0].methods.emplace();
      },
      [&](Diagram& b, std::mt19937& r) {
        SQLColumn column;
        column.name.label = pick(texts, r);
        column.constraint = std::vector<std::string>{"primary_key", pick(texts, r)};
        (*b.shapes)[0].columns = std::vector<SQLColumn>{column};
      },
      [&](Diagram& b, std::mt19937& r) {
        Text label;
        label.label = pick(texts, r);
        label.underline_progress = pick(numbers, r);
        edge(b).dst_label = label;
      },
      [&](Diagram& b, std::mt19937& r) {
        edge(b).motion_label = MotionLabel{{3, -4}, pick(numbers, r)};
        edge(b).classes = {pick(texts, r), pick(texts, r)};
      },
      [&](Diagram& b, std::mt19937& r) {
        edge(b).route.push_back(geo::NewPoint(pick(numbers, r), pick(numbers, r)));
      },
      [&](Diagram& b, std::mt19937& r) { b.root.tooltip = pick(texts, r); },
      [&](Diagram& b, std::mt19937&) { b.connections.reset(); },
      [&](Diagram& b, std::mt19937&) {
        b.layers.push_back(std::make_shared<Diagram>(SmallBoard()));
      },
  };
  // The seed fixes the engine's sequence, but the standard leaves the distributions' algorithms
  // open, so the same round may mix different changes under another standard library.
  std::mt19937 rng(62);
  for (int round = 0; round < 400; ++round) {
    SCOPED_TRACE(round);
    Diagram board = SmallBoard();
    // Each change alone first, then random mixes.
    if (round < static_cast<int>(changes.size())) {
      // With twelve changes, rounds 0 to 11 apply one each, so a failure there points to a single
      // change. From round 12 on, one to five are drawn, possibly the same one twice.
      changes[static_cast<size_t>(round)](board, rng);
    } else {
      for (int k = std::uniform_int_distribution<int>(1, 5)(rng); k > 0; --k) {
        pick(changes, rng)(board, rng);
      }
    }
    std::string_view salt = round % 3 == 0 ? "salt" : "";
    base::Result<std::string> bytes = board.Bytes();
    ASSERT_TRUE(bytes.ok()) << bytes.error().Message();
    // Bytes builds the full text and fnv hashes it in one go, while HashID may hash record by
    // record; equality shows that the shortcut skips or reorders nothing.
    EXPECT_EQ(Hash(board, salt), fnv(*bytes, salt));
  }
  // Refused values fail the same way both ways.
  Diagram board = SmallBoard();
  (*board.connections)[0].label_percentage = std::numeric_limits<double>::infinity();
  base::Result<std::string> bytes = board.Bytes();
  base::Result<std::string> id = board.HashID(std::nullopt);
  ASSERT_FALSE(bytes.ok());
  ASSERT_FALSE(id.ok());
  EXPECT_EQ(id.error().Message(), bytes.error().Message());
}

// Without a duration the frame ends leave no "tween-ms" entry. With one, the entry lists the
// duration first and then each end, here 300 followed by 100,200,300.
TEST(DiagramHash, TweenTimingEntersOnlyWithADuration) {
  Diagram board;
  board.tween_frame_ends_ms = {100, 200, 300};
  std::string bytes = *board.Bytes();
  EXPECT_EQ(bytes.find("tween-ms"), std::string::npos);
  board.tween_duration_ms = 300;
  bytes = *board.Bytes();
  EXPECT_NE(bytes.find("tween-ms:300,100,200,300"), std::string::npos);
}

// The shapes come first in the bytes, which is why looking at the opening characters is enough: an
// absent list is written as null and an empty one as [].
TEST(DiagramHash, AbsentAndEmptyShapeListsDiffer) {
  Diagram absent;
  Diagram empty;
  empty.shapes.emplace();
  EXPECT_EQ(absent.Bytes()->substr(0, 4), "null");
  EXPECT_EQ(empty.Bytes()->substr(0, 2), "[]");
  EXPECT_NE(Hash(absent), Hash(empty));
}

TEST(DiagramHash, LabelMarkupIsHashedEscaped) {
  Diagram board = SmallBoard();
  std::string bytes = *board.Bytes();
  EXPECT_NE(bytes.find(R"(\u003cb\u003e \u0026 \"q\")"), std::string::npos);
}

TEST(DiagramHash, NonFiniteNumbersFail) {
  Diagram board = SmallBoard();
  (*board.shapes)[0].opacity = std::nan("");
  EXPECT_FALSE(board.HashID(std::nullopt).ok());
}

// Eleven members are written even when unset, and an absent user appears as null. Their order is
// part of the hashed bytes, so it has to stay as it is here.
TEST(DiagramHash, IconsAreRewrittenInTheirFixedMemberOrder) {
  Diagram board = SmallBoard();
  std::string without = *board.Bytes();
  EXPECT_NE(without.find(R"("icon":null)"), std::string::npos);
  URL icon;
  icon.scheme = "https";
  icon.host = "example.com";
  icon.path = "/i.svg";
  (*board.shapes)[0].icon = icon;
  std::string with = *board.Bytes();
  EXPECT_NE(with.find(R"("icon":{"Scheme":"https","Opaque":"","User":null,"Host":"example.com",)"
                      R"("Path":"/i.svg","RawPath":"","OmitHost":false,"ForceQuery":false,)"
                      R"("RawQuery":"","Fragment":"","RawFragment":""})"),
            std::string::npos);
}

// The cases describe a match on the exact text "icon":{ without parsing, so unbalanced input can
// still give true. A space before the colon gives false, and so does an escaped label, where a
// backslash stands before the closing quote. The last case has its brace at index 6, one character
// too early for the whole key to fit in front of it.
TEST(DiagramHash, IconObjectsAreFoundByTheirKeyBeforeABrace) {
  struct Case {
    std::string_view json;
    bool want;
  };
  for (const Case& c : std::initializer_list<Case>{
           {"", false},
           {"{", false},
           {R"("icon":{)", true},
           {R"({"a":{"b":1},"icon":{}})", true},
           {R"({{{{{{{{"icon":{)", true},
           {R"({"icon":null,"x":{}})", false},
           {R"({"icon" :{}})", false},
           {R"({"xicon":[{}]})", false},
           {R"({"label":"\"icon\":{"})", false},
           {R"("icon":)", false},
           {R"(icon":{)", false},
       }) {
    SCOPED_TRACE(c.json);
    EXPECT_EQ(HasIconObject(c.json), c.want);
  }
}

// Only the members inside the icon object move. The spaces around its colon, the enclosing array,
// the empty User object and the outer null icon come through unchanged.
TEST(DiagramHash, IconObjectsAreCanonicalisedWhateverTheirOrder) {
  std::string shuffled =
      R"({"a":[1,{"icon" : {"RawFragment":"","Fragment":"f","RawQuery":"","ForceQuery":false,)"
      R"("OmitHost":false,"RawPath":"","Path":"/p","Host":"h","User":{},"Opaque":"","Scheme":"s"}}],)"
      R"("icon":null})";
  std::string want =
      R"({"a":[1,{"icon" : {"Scheme":"s","Opaque":"","User":{},"Host":"h","Path":"/p",)"
      R"("RawPath":"","OmitHost":false,"ForceQuery":false,"RawQuery":"","Fragment":"f",)"
      R"("RawFragment":""}}],"icon":null})";
  base::Result<std::string> got = StabilizeHashURLs(shuffled);
  ASSERT_TRUE(got.ok()) << got.error().Message();
  EXPECT_EQ(*got, want);
}

// The number of members is checked before their names: the first text has all eleven plus X and is
// refused for its count, while the second has eleven with X in place of RawFragment and so gets as
// far as the missing name. Faults in an icon's value and faults in the surrounding JSON carry
// different message prefixes.
TEST(DiagramHash, IconRewriteErrors) {
  struct Case {
    std::string_view json, want;
  };
  std::string twelve =
      R"({"icon":{"Scheme":"","Opaque":"","User":null,"Host":"","Path":"","RawPath":"",)"
      R"("OmitHost":false,"ForceQuery":false,"RawQuery":"","Fragment":"","RawFragment":"","X":1}})";
  std::string missing =
      R"({"icon":{"Scheme":"","Opaque":"","User":null,"Host":"","Path":"","RawPath":"",)"
      R"("OmitHost":false,"ForceQuery":false,"RawQuery":"","Fragment":"","X":""}})";
  for (const Case& c : std::initializer_list<Case>{
           {twelve, "decode icon URL for stable diagram hash: got 12 fields, want 11"},
           {missing, "decode icon URL for stable diagram hash: missing field \"RawFragment\""},
           {R"({"icon":)", "decode icon URL for stable diagram hash: missing value"},
           {R"({"icon":"x"})",
            "decode icon URL for stable diagram hash: cannot unmarshal x into a map"},
           {R"({1:2})", "decode diagram hash JSON: object key has type float64"},
           {R"(])", "decode diagram hash JSON: unexpected delimiter \"]\""},
           {R"([1})", "decode diagram hash JSON: got closing token }, want ]"}}) {
    SCOPED_TRACE(c.json);
    base::Result<std::string> got = StabilizeHashURLs(c.json);
    ASSERT_FALSE(got.ok());
    EXPECT_EQ(got.error().Message(), c.want);
  }
}

// Makes one to four random edits per round: overwrite a character, erase up to eight, or insert
// one. Damaged text may be accepted or refused; what is required is that the call returns and that
// a success is not empty.
TEST(DiagramHash, IconRewriteSurvivesDamagedText) {
  Diagram board = SmallBoard();
  (*board.shapes)[0].icon = URL{"https", "", URLUserInfo{}, "h", "/p"};
  std::string json = *board.Bytes();
  std::mt19937 random(99);
  const char alphabet[] = "{}[]\":,\\ aicon0-9eE.+nulltrue";
  for (int round = 0; round < 5000; ++round) {
    std::string damaged = json;
    int edits = 1 + static_cast<int>(random() % 4);
    for (int e = 0; e < edits; ++e) {
      size_t at = random() % damaged.size();
      switch (random() % 3) {
        case 0:
          // Subtracting 1 keeps the terminating null of the array out of the draw.
          damaged[at] = alphabet[random() % (sizeof alphabet - 1)];
          break;
        case 1:
          damaged.erase(at, 1 + random() % 8);
          break;
        default:
          damaged.insert(at, 1, alphabet[random() % (sizeof alphabet - 1)]);
      }
      // An empty string would make the next edit compute a remainder by zero when it picks a
      // position.
      if (damaged.empty()) damaged = "{";
    }
    base::Result<std::string> got = StabilizeHashURLs(damaged);
    if (got.ok()) {
      EXPECT_FALSE(got->empty());
    }
  }
}

// The board is its own layer, so a walk down the layers would never end; HashID has to return an
// error instead.
TEST(DiagramHash, CyclicBoardTreesAreRefused) {
  auto board = std::make_shared<Diagram>();
  board->layers.push_back(board);
  EXPECT_FALSE(board->HashID(std::nullopt).ok());
  board->layers.clear();  // break the cycle so the board is freed
}

// A peer's output, headed by its exit status when that is not 0.
std::string RunCommand(const std::vector<std::string>& argv) {
  base::ProgramResult run = base::RunProgram(argv);
  // The failure becomes part of the returned text, so the caller's comparison fails and prints
  // what the program reported.
  if (run.status != 0)
    return "exit status " + std::to_string(run.status) + ": " + run.error + run.out;
  return run.out;
}

// The board's JSON is read by jq, and its id matches FNV-1a computed by an
// independent script over the same bytes.
TEST(DiagramHash, JqReadsTheJsonAndPythonAgreesOnTheID) {
  Diagram board = SmallBoard();
  board.layers.push_back(std::make_shared<Diagram>(SmallBoard()));
  board.tween_frames.push_back(std::make_shared<Diagram>());
  board.tween_duration_ms = 5;
  board.tween_frame_ends_ms = {5};
  // The process id keeps test runs that overlap on one machine from writing into the same
  // directory.
  auto dir = std::filesystem::temp_directory_path() /
             ("v2irizoz-" + std::to_string(::testing::UnitTest::GetInstance()->random_seed()) +
              "-" + std::to_string(getpid()));
  std::filesystem::create_directories(dir);
  std::string json = *base::EncodeJson(board);
  // Each stream is a temporary that closes at the end of its statement, so both files are complete
  // before the programs below read them. Binary mode keeps the bytes exactly as hashed.
  std::ofstream(dir / "board.json", std::ios::binary) << json;
  std::ofstream(dir / "bytes", std::ios::binary) << *board.Bytes();
  std::string jq = RunCommand({"jq", "-c", ".name", (dir / "board.json").string()});
  EXPECT_EQ(jq, "\"x\"\n");
  // Python integers do not wrap, so the remainder by 1 << 32 does what uint32_t does in C++.
  // Printing without a newline lets the output be compared with the id directly.
  std::string script =
      "import sys\n"
      "h = 2166136261\n"
      "for b in open(sys.argv[1], 'rb').read() + sys.argv[2].encode():\n"
      "    h = ((h ^ b) * 16777619) % (1 << 32)\n"
      "print('vela-%d' % h, end='')\n";
  std::string python =
      RunCommand({"/usr/bin/python3", "-c", script, (dir / "bytes").string(), "salt"});
  EXPECT_EQ(python, Hash(board, "salt"));
  std::filesystem::remove_all(dir);
}

// An override counts as given even when it is 0 or false: 0 wins over the configured 400. Only an
// absent override falls back to the config, and without a config the answer is absent too.
TEST(DiagramConfig, ResolversPreferTheOverride) {
  Config config;
  config.animate_interval = 400;
  config.force_appendix = true;
  EXPECT_EQ(ResolveAnimateInterval(&config, 0), 0);
  EXPECT_EQ(ResolveAnimateInterval(&config, std::nullopt), 400);
  EXPECT_EQ(ResolveAnimateInterval(nullptr, std::nullopt), std::nullopt);
  EXPECT_EQ(ResolveForceAppendix(&config, false), false);
  EXPECT_EQ(ResolveForceAppendix(nullptr, std::nullopt), std::nullopt);
}

// The outline names can mislead: "Square" belongs to the keyword "rectangle", while "square" is
// reached through "RealSquare". Adding or removing a keyword also means updating the count here.
TEST(DiagramTables, OutlineTypesHaveOneKeywordEach) {
  EXPECT_EQ(KeywordToOutlineType().size(), 26u);
  EXPECT_EQ(OutlineTypeToKeyword().at("Square"), "rectangle");
  EXPECT_EQ(OutlineTypeToKeyword().at("RealSquare"), "square");
  EXPECT_EQ(OutlineTypeToKeyword().at("Table"), "sql_table");
  EXPECT_EQ(ArrowheadShapeKeywords().count("cf-many-required"), 1u);
  EXPECT_EQ(ArrowheadShapeKeywords().count("filled-diamond"), 0u);
}

}  // namespace
}  // namespace vela::v2irizoz

/*
 * Checks how bytes from a terminal become events, each event written out as text by DescribeEvent.
 * Decode covers the plain cases by feeding all the bytes at one instant and then letting the
 * escape timeout pass. The other decoder tests drive one by hand where the arrival time or the
 * split of the input matters. Time is an argument to the decoder, so no test has to sleep.
 */
#include "grille/screen/input_decoder.h"

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

namespace grille::screen {
namespace {

std::string Decode(std::string_view bytes) {
  InputDecoder decoder;
  std::vector<Event> events;
  TimePoint now{};
  decoder.Feed(bytes, now, &events);
  // Settles what the decoder still holds back. A lone "\x1b" or a character cut short, such as
  // "\xe4\xb8", may yet be continued and gives its event only once the deadline is reached.
  decoder.Expire(now + kDefaultEscapeTimeout, &events);
  std::string text;
  for (const Event& event : events) {
    if (!text.empty()) text += " ";
    text += DescribeEvent(event);
  }
  return text;
}

TEST(InputDecoder, DecodesKeysControlsAndSequences) {
  struct Case {
    std::string_view in, want;
  };
  // An empty want means the sequence is consumed whole and gives no event. Modifier parameters are
  // one more than their bits: 5 is 1+4, Ctrl, and 8 is 1+7, Shift, Alt and Ctrl. Mouse positions
  // count from 1 on the wire and from 0 in events, so "5;3" becomes 4,2.
  for (const Case& c : std::initializer_list<Case>{
           {"a", "Rune(a)"},
           {"\xc3\xa9", "Rune(\xc3\xa9)"},
           {"\xe4\xb8\xad", "Rune(\xe4\xb8\xad)"},
           {"\x01", "Key(C+Ctrl-A)"},
           {"\x03", "Key(C+Ctrl-C)"},
           {std::string_view("\0", 1), "Key(C+Ctrl-Space)"},
           {"\x1c", "Key(C+Ctrl-\\)"},
           {"\x1f", "Key(C+Ctrl-_)"},
           {"\x0a", "Key(C+Ctrl-J)"},
           {"\r", "Key(Enter)"},
           {"\t", "Key(Tab)"},
           {"\x08", "Key(Backspace)"},
           {"\x7f", "Key(Backspace2)"},
           {"\x1b", "Key(Esc)"},
           {"\x1b\x1b", "Key(Esc) Key(Esc)"},
           {"\x1b"
            "a",
            "Rune(A+a)"},
           {"\x1b\x01", "Key(CA+Ctrl-A)"},
           {"\x1b\r", "Key(A+Enter)"},
           {"\x1b[A", "Key(Up)"},
           {"\x1b[B\x1b[C\x1b[D", "Key(Down) Key(Right) Key(Left)"},
           {"\x1bOA", "Key(Up)"},
           {"\x1bOP", "Key(F1)"},
           {"\x1b[1;5A", "Key(C+Up)"},
           {"\x1b[1;2B", "Key(S+Down)"},
           {"\x1b[1;3C", "Key(A+Right)"},
           {"\x1b[1;8D", "Key(SCA+Left)"},
           {"\x1b[H\x1b[F", "Key(Home) Key(End)"},
           {"\x1b[Z", "Key(Backtab)"},
           {"\x1b[3~", "Key(Delete)"},
           {"\x1b[3;5~", "Key(C+Delete)"},
           {"\x1b[5~\x1b[6~", "Key(PgUp) Key(PgDn)"},
           {"\x1b[2~", "Key(Insert)"},
           {"\x1b[15~\x1b[24~", "Key(F5) Key(F12)"},
           {"\x1b[99~", ""},
           {"\x1b[?1;2c", ""},
           {"\x1b[200~hi\x1b[201~", "Paste(start) Rune(h) Rune(i) Paste(end)"},
           {"\x1b[<0;5;3M", "Mouse(4,2,1)"},
           {"\x1b[<0;5;3M\x1b[<0;5;3m", "Mouse(4,2,1) Mouse(4,2,0)"},
           {"\x1b[<2;1;1M", "Mouse(0,0,2)"},
           {"\x1b[<1;1;1M", "Mouse(0,0,4)"},
           {"\x1b[<32;7;2M", "Mouse(6,1,1)"},
           {"\x1b[<35;7;2M", "Mouse(6,1,0)"},
           {"\x1b[<64;1;1M\x1b[<65;1;1M", "Mouse(0,0,256) Mouse(0,0,512)"},
           {"\x1b[<66;1;1M\x1b[<67;1;1M", "Mouse(0,0,1024) Mouse(0,0,2048)"},
           {"\x1b[<16;2;2M", "Mouse(1,1,1,2)"},
           {"\x1b[<0;2M", ""},
           {"\xff", "Rune(\xef\xbf\xbd)"},
           {"\xc3(", "Rune(\xef\xbf\xbd) Rune(()"},
           {"\xe4\xb8", "Rune(\xef\xbf\xbd)"},
           {"\xed\xa0\x80", "Rune(\xef\xbf\xbd)"},
           {"\x1b[1;5", ""},
           {"\x1b[A\x1b", "Key(Up) Key(Esc)"},
       }) {
    SCOPED_TRACE(testing::PrintToString(std::string(c.in)));
    EXPECT_EQ(Decode(c.in), c.want);
  }
}

TEST(InputDecoder, LoneEscapeWaitsForItsDeadline) {
  InputDecoder decoder;
  std::vector<Event> events;
  TimePoint start{};
  decoder.Feed("\x1b", start, &events);
  EXPECT_TRUE(events.empty());
  ASSERT_TRUE(decoder.Deadline().has_value());
  EXPECT_EQ(*decoder.Deadline(), start + kDefaultEscapeTimeout);
  decoder.Expire(start + kDefaultEscapeTimeout / 2, &events);
  EXPECT_TRUE(events.empty());
  // Only half the timeout has passed, so these bytes still join the held escape and make one Up
  // key, not Esc followed by two runes.
  decoder.Feed("[A", start + kDefaultEscapeTimeout / 2, &events);
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(DescribeEvent(events[0]), "Key(Up)");
  // A finished sequence must leave no deadline behind, or a later Expire could act on an escape
  // already used.
  EXPECT_FALSE(decoder.Deadline().has_value());
}

TEST(InputDecoder, OverlongSequenceIsSkippedWithoutGrowing) {
  std::string garbage = "\x1b[";
  garbage += std::string(100000, '1');
  // The "~" still ends the sequence after 100000 digits, so the "x" behind it is read as ordinary
  // input.
  garbage += "~x";
  EXPECT_EQ(Decode(garbage), "Rune(x)");
  std::string params = "\x1b[";
  for (int i = 0; i < 40; ++i) params += "1;";
  params += "5A";
  // Longer than a sequence may be: dropped, not misread.
  EXPECT_EQ(Decode(params), "");
  // The first number does not fit in 32 bits, yet the sequence is short enough to be decoded and
  // its second parameter, 5, still means Ctrl.
  EXPECT_EQ(Decode("\x1b[99999999999;5A"), "Key(C+Up)");
}

TEST(InputDecoder, EveryChunkingGivesTheSameEvents) {
  std::mt19937 random(17);
  // The literal is broken after "\x1b" because the "b" that follows would otherwise be read as a
  // third hex digit.
  std::string input =
      "ab\xc3\xa9\x1b[1;5A\x1b[<0;5;3M\x1b[200~x\ry\x1b[201~\x1bOP\x01\x1b"
      "b\xe4\xb8\xad\xff";
  std::string want = Decode(input);
  for (int round = 0; round < 200; ++round) {
    InputDecoder decoder;
    std::vector<Event> events;
    TimePoint now{};
    size_t pos = 0;
    while (pos < input.size()) {
      // Chunks of 1 to 5 bytes cut sequences and UTF-8 characters in the middle. The last may ask
      // for more than is left; substr shortens it, and pos then passes the end and stops the loop.
      size_t size = 1 + random() % 5;
      decoder.Feed(std::string_view(input).substr(pos, size), now, &events);
      pos += size;
    }
    decoder.Expire(now + kDefaultEscapeTimeout, &events);
    std::string got;
    for (const Event& event : events) got += (got.empty() ? "" : " ") + DescribeEvent(event);
    ASSERT_EQ(got, want) << "round " << round;
  }
}

TEST(InputDecoder, KeyNameTableHas126Names) {
  EXPECT_EQ(KeyNameCount(), 126);
  EXPECT_EQ(KeyName(kKeyBacktab), "Backtab");
  EXPECT_EQ(KeyName(kKeyRune), "");
  EXPECT_EQ(KeyName(kKeyCtrlBackslash), "Ctrl-\\");
  EXPECT_EQ(KeyName(KeyF(64)), "F64");
}

}  // namespace
}  // namespace grille::screen

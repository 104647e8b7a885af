// The same programs in RunCmd and in a real tmux pane of the same size:
// once their output has settled, the screen reads as tmux prints the pane.
#include <gtest/gtest.h>

#include "grille/demo/tests/tmux_harness.h"
#include "grille/term-quoma/run_cmd.h"
#include "grille/term-quoma/tests/pty_screen_text.h"

namespace grille::term_quoma {
namespace {

namespace harness = ::grille::demo::harness;

struct Program {
  std::string name;
  std::string script;  // for sh -c; the program then sleeps, so both panes stay
};

const std::vector<Program>& Programs() {
  // The scripts are raw strings, so the backslashes reach sh and its printf untouched. Several aim
  // at the edge of 80 columns: after 78 blanks a wide character just fits, after 79 it has to
  // wrap, and 80 zeros fill a row without the following newline leaving an empty one.
  static const std::vector<Program> programs = {
      {"colours",
       R"(printf '\033[31mred\033[0m \033[1;44mbold on blue\033[0m \033[38;5;208mindexed\033[0m )"
       R"(\033[38;2;10;20;30mrgb\033[0m \033[7mreverse\033[0m \033[4;3munder italic\033[0m\n')"},
      {"cursor movement",
       R"(printf 'abc\033[5;10Hxy\033[2;3Hz\033[A^\033[3Cq\033[10;1H\033[2Bdown\033[5Dleft')"
       R"( ; printf '\033[20;20Hfar\0337\033[21;5Hsaved\0338!\033[1;70Hend\033[25;79H\n')"},
      {"wide characters", R"(printf '中文字符 mixed 한국어\nab中c\n%78s中x\n%79s字y\n' '' '')"},
      {"line wrap",
       R"(i=0; while [ $i -lt 170 ]; do printf x; i=$((i+1)); done; echo; printf '%080d\n' 0; echo after)"},
      {"clearing",
       R"(printf 'one\ntwo\nthree\nfour\033[2J\033[Hnew\033[3;1Hpartial rest\033[3;8H\033[K')"
       R"( ; printf '\033[5;1Hleft part\033[5;5H\033[1K\033[7;1Habc\033[7;2H\033[2K\033[9;1H1234567890')"
       R"( ; printf '\033[10;1Hbelow\033[9;4H\033[J\033[12;1H')"},
      {"alternate screen left",
       R"(printf 'main text\n\033[?1049halt screen text\033[?1049lafter\n')"},
      {"alternate screen kept", R"(printf 'main text\n\033[?1049h\033[Hin alt\n')"},
      {"scrolling", "seq 1 40"},
      {"tabs and backspace", R"(printf 'a\tb\tc\bX\n12345678\tnext\n')"},
      {"insert and delete",
       R"(printf 'abcdef\033[1;3H\033[2P\033[1;2H\033[3@\nline2\nline3\033[2;1H\033[L\033[4;1H\033[M\n')"},
      {"reverse index and erased characters",
       R"(printf 'a\nb\nc\033[H\033M\033Mtop\033[3;1H0123456789\033[3;3H\033[4X\033[6;1H\033[2;4r\033[2;1H\033Mrev\033[r\n')"},
      {"scroll region", R"(printf 'top\033[2;5r\033[5;1Hfive\n\nscrolled\033[r\033[8;1Hout\n')"},
  };
  return programs;
}

TEST(RunCmdTmux, ScreenMatchesTmuxPane) {
  if (harness::TmuxMissing()) GTEST_SKIP() << "tmux is not installed";
  for (const Program& program : Programs()) {
    SCOPED_TRACE(program.name);
    std::string script = program.script + "; exec sleep 600";

    // The server and the run are declared inside the loop, so a program starts on fresh screens
    // and the session name can be used again.
    harness::TmuxServer tmux("diff");
    // 80 by 25 has to equal the size RunCmd starts with, or wrapping and scrolling would differ
    // for that reason alone.
    tmux.Run({"new-session", "-d", "-x", "80", "-y", "25", "-s", "diff", "sh", "-c", script});
    ptytest::PtyRun run({"sh", "-c", script});

    // Settled: both read the same, or the last readings once time is up.
    std::string ours;
    std::string theirs;
    bool same = ptytest::Poll(
        [&] {
          ours = run.Text();
          theirs = tmux.Capture();
          // Before either program has printed, both screens are blank and therefore equal, so a
          // match counts only once there is something besides newlines. The lambda assigns to the
          // outer strings, which keeps the last readings for the report below.
          return ours == theirs && ours.find_first_not_of('\n') != std::string::npos;
        },
        std::chrono::seconds(10));
    EXPECT_TRUE(same) << "RunCmd:\n" << ours << "tmux:\n" << theirs;
    std::istringstream ours_lines(ours);
    std::istringstream theirs_lines(theirs);
    std::string a;
    std::string b;
    // Repeats the comparison by row, so that a failure names the rows that differ, with blanks at
    // their ends visible in the quoted text.
    for (int row = 0; std::getline(theirs_lines, b); ++row) {
      std::getline(ours_lines, a);
      EXPECT_EQ(a, b) << "row " << row;
    }
    EXPECT_FALSE(run.Stop());
  }
}

}  // namespace
}  // namespace grille::term_quoma

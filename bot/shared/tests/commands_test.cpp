/*
 * Fixes the texts behind the shared constants, the order of their lists and the slug rule of
 * Normalize. Normalize and the route patterns are checked by tables of input and expected text,
 * while the lists go through the Texts helper, which reduces different value types to plain
 * strings. A constant that is renamed, moved or added to a list has to be changed here as well.
 */
#include "bot/shared/commands.h"

#include <gtest/gtest.h>

#include <string>
#include <string_view>

namespace bot::shared {
namespace commands_test {

TEST(Normalize, KeepsOnlyLowerCaseLettersAndDigitsJoinedByDashes) {
  struct Case {
    std::string_view in, want;
  };
  // In the second case the leading space and the first letter form one run, the accented letter
  // inside the word forms another, and " -- " a third kind, giving "-n-code-title-2024-" before
  // the ends are trimmed. Some literals are split because a hex escape takes every hex digit that
  // follows: the "c" of "code" or the "e" of "elvin" would otherwise become part of it.
  for (const Case& c : std::initializer_list<Case>{
           {"Hello, World!", "hello-world"},
           {" \xC3\x9Cn\xC3\xAF"
            "code Title -- 2024 ",
            "n-code-title-2024"},  // Ünïcode
           {"--- !!! ...", ""},
           {"", ""},
           {"abc", "abc"},
           {"ABC_def-123", "abc-def-123"},
           {"a  \t\n b", "a-b"},
           {"\xE2\x84\xAA"
            "elvin",
            "kelvin"},                       // the Kelvin sign lower-cases to k
           {"\xC4\xB0stanbul", "istanbul"},  // dotted capital I lower-cases to i
           {"caf\xC3\xA9 cr\xC3\xA8me", "caf-cr-me"},
           {"x\xFFy", "x-y"},  // invalid UTF-8 separates
           {"\xF0\x9F\x98\x80smile", "smile"},
           {"2024", "2024"},
       }) {
    // Adds the input to a failure message, since all cases share one check.
    SCOPED_TRACE(c.in);
    EXPECT_EQ(Normalize(c.in), c.want);
  }
}

TEST(PagloomUrl, PatternIsTheNameBetweenSlashes) {
  struct Case {
    // A reference is enough, as the constants live as long as the program.
    const PagloomUrl& url;
    std::string_view want;
  };
  // The slash inside "rss/page" is kept as it is, so that route spans two path segments.
  for (const Case& c : std::initializer_list<Case>{{PagloomUrlBlank, "/_/"},
                                                   {PagloomUrlRssPage, "/rss/page/"},
                                                   {PagloomUrlGallery, "/gallery/"},
                                                   {PagloomUrlNewSource, "/new-source/"}}) {
    EXPECT_EQ(c.url.Pattern(), c.want);
  }
  std::vector<std::string> names;
  for (const PagloomUrl& url : PagloomUrls()) names.push_back(url.Value);
  EXPECT_EQ(names,
            (std::vector<std::string>{"gallery", "swap", "tab", "rss", "rss/page", "ui", "preview",
                                      "new", "new-source", "deps", "assets", "_"}));
}

template <typename T>
std::vector<std::string> Texts(const std::vector<T>& values) {
  std::vector<std::string> out;
  for (const T& value : values) {
    // Chosen at compile time: the branch not taken is discarded, so Command needs no ScriptId. The
    // other types are read through Value because PagloomTarget has no String method.
    if constexpr (std::is_base_of_v<Script, T>) {
      out.push_back(value.ScriptId());
    } else {
      out.push_back(value.Value);
    }
  }
  return out;
}

TEST(Enumerations, ListTheirValuesInOrder) {
  EXPECT_EQ(Texts(Commands()),
            (std::vector<std::string>{"dash", "agentui", "dbapp", "dbvantic", "dbmach", "dbgweb",
                                      "dbgfiles", "dbgdiaggraph", "dbgdiagmach", "dbgdiagstate",
                                      "dbgdiagsteps", "dbg", "logs", "repl", "browser"}));
  EXPECT_EQ(Texts(BrowserTypes()),
            (std::vector<std::string>{"chrome", "chromium", "edge", "brave"}));
  EXPECT_EQ(Texts(PagloomTargets()), (std::vector<std::string>{"page", "template", "preview",
                                                               "render", "gallery", "rss", "gen"}));
  EXPECT_EQ(Texts(ScriptsLarimoAll()),
            (std::vector<std::string>{"bindFocusChange", "injectHead", "replacePage",
                                      "replacePageDiff"}));
  EXPECT_EQ(Texts(ScriptsPagloomAll()),
            (std::vector<std::string>{"initHistoryHandler", "historyBack", "historyForward",
                                      "getScrollInfo", "scrollTo", "simulateCenterScroll",
                                      "getOuterHtml", "getAllStyles", "getTextContent",
                                      "getComputedStyle", "queryElements", "domMapFromQuery",
                                      "domMap", "getFavicon", "bootstrap"}));
  EXPECT_EQ(CommandREPL.String(), "repl");
  EXPECT_EQ(BrowserTypeEdge.String(), "edge");
  // A newly made value equals the constant, because equality looks at the text and not at the
  // object.
  EXPECT_EQ(Command{"dash"}, CommandDash);
  EXPECT_NE(CommandDash, CommandDbg);
  // Called through the base type to show that the override supplies the id.
  const Script& script = ScriptsPagloomDomMap;
  EXPECT_EQ(script.ScriptId(), "domMap");
}

}  // namespace commands_test
}  // namespace bot::shared

/*
 * Feeds HTML to SanitizeHtml and judges what comes out in two ways: against exact expected markup,
 * and with OnlyPassiveHtml, the checker that is itself shown to refuse active markup. Further
 * tests cover tag counts and nesting at the limits, the deepest of them on a deliberately small
 * stack. HostileSnippets builds one corpus by putting payloads into wrappers, and two tests share
 * it: one checks each result statically, the other loads all the results into a single page and
 * lets a Python peer script drive the browser.
 */
#include "vantic/web/browser/sanitize.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <initializer_list>
#include <string>
#include <vector>

#include "base/http/router.h"
#include "base/http/server.h"
#include "base/testing/run_program.h"
#include "base/testing/small_stack.h"
#include "base/testing/source_dir.h"

namespace vantic::web::browser {
namespace {

TEST(MessageSanitizer, KeepsPassiveMarkupAndDropsActiveContent) {
  struct Case {
    // Views are enough here because every case is a string literal, which outlives the loop.
    std::string_view in, want;
  };
  for (const Case& c : std::initializer_list<Case>{
           {"plain text", "plain text"},
           {"a < b & c", "a &lt; b &amp; c"},
           {"<b>bold</b> and <i>it</i>", "<b>bold</b> and <i>it</i>"},
           {"line<br/>next", "line<br>next"},
           {"<b onclick=\"x()\">hi</b>", "<b>hi</b>"},
           {"<script>alert(1)</script>after", "after"},
           {"<a href=\"https://x.example/?a=1&amp;b=2\" title=\"t\">link</a>",
            "<a href=\"https://x.example/?a=1&amp;b=2\" title=\"t\" target=\"_blank\" "
            "rel=\"noopener noreferrer\">link</a>"},
           {"<a href=\"mailto:a@x.example\">mail</a>",
            "<a href=\"mailto:a@x.example\" target=\"_blank\" rel=\"noopener "
            "noreferrer\">mail</a>"},
           {"<a href=\"javascript:alert(1)\">x</a>", "<a>x</a>"},
           {"<a href=\" JaVa&#x09;ScRiPt:alert(1)\">x</a>", "<a>x</a>"},
           {"<a href=\"data:text/html,<script>x</script>\">x</a>", "<a>x</a>"},
           {"<a href=\"/relative\">x</a>", "<a>x</a>"},
           {"<img src=x onerror=alert(1)>text", "text"},
           {"<form action=\"https://x\"><input value=1><button>b</button></form>", "b"},
           {"<svg><script>x</script><text>t</text></svg>ok", "ok"},
           {"<style>body{}</style><p style=\"color:red\" class=\"c\">p</p>", "<p>p</p>"},
           {"<div class=\"drawer\"><a class=\"x\" href=\"https://x.example\">a</a></div>",
            "<div><a href=\"https://x.example\" target=\"_blank\" rel=\"noopener "
            "noreferrer\">a</a></div>"},
           {"<ul><li>one<li>two</ul>", "<ul><li>one</li><li>two</li></ul>"},
           {"<b><i>crossed</b></i>", "<b><i>crossed</i></b>"},
           {"<!-- note -->x", "x"},
           {"<iframe srcdoc=\"<script>x</script>\"></iframe>y", "y"},
           {"<table><tr><td colspan=2 onmouseover=x>a</td></tr></table>",
            "<table><tbody><tr><td colspan=\"2\">a</td></tr></tbody></table>"},
       }) {
    // Names the input in any failure below, since all cases share the same assertion lines.
    SCOPED_TRACE(c.in);
    std::string out = SanitizeHtml(c.in);
    EXPECT_EQ(out, c.want);
    // Ties the two functions together: whatever the sanitizer writes, including the target and rel
    // it adds to links, must also pass the checker.
    EXPECT_TRUE(OnlyPassiveHtml(out));
  }
  // Without these refusals, a checker that accepted everything would satisfy all the positive
  // expectations in this suite.
  EXPECT_FALSE(OnlyPassiveHtml("<b onclick=x>y</b>"));
  EXPECT_FALSE(OnlyPassiveHtml("<a href='javascript:x'>y</a>"));
}

TEST(MessageSanitizer, DeepAndTagHeavyInputStaysBounded) {
  std::string deep;
  // The divs are left unclosed on purpose, so the parser has to close 200 open levels itself. The
  // text at the bottom must still come through.
  for (int i = 0; i < 200; ++i) deep += "<div>";
  deep += "x";
  std::string out = SanitizeHtml(deep);
  EXPECT_NE(out.find('x'), std::string::npos);
  EXPECT_TRUE(OnlyPassiveHtml(out));
  std::string heavy;
  // The <= makes this one tag more than kMaxSanitizeTags. Past the limit the input comes back
  // escaped as text instead of as markup, so the first "<b>" turns into "&lt;b&gt;", which is 4 +
  // 1 + 4 = 9 characters and explains the substr length.
  for (size_t i = 0; i <= kMaxSanitizeTags; ++i) heavy += "<b>";
  EXPECT_EQ(SanitizeHtml(heavy).substr(0, 9), "&lt;b&gt;");
}

// Nesting as deep as the tag limit lets through, on a worker-sized stack
// (sanitizer builds included): writing and checking the tree keep their own
// stacks, so only the parser's depth is left to the thread.
TEST(MessageSanitizer, NestingUpToTheTagLimitFitsASmallStack) {
  // gumbo frees its tree a frame a level, in its own code; the thread
  // sanitizer's runtime, running on the same stack, leaves that too little
  // of a small one.
#if defined(__SANITIZE_THREAD__)
  constexpr size_t kSmallStackBytes = 4 << 20;
#else
  // 1 << 20 is 1 MiB.
  constexpr size_t kSmallStackBytes = 1 << 20;
#endif
  struct Case {
    std::string_view open;
    std::string_view kept;  // the tag written for each of the first levels, "" when unwrapped
  };
  for (const Case& c : std::initializer_list<Case>{{"<div>", "<div>"},
                                                   {"<span>", "<span>"},
                                                   {"<x-y>", ""},
                                                   {"<blockquote>", "<blockquote>"}}) {
    SCOPED_TRACE(c.open);
    std::string deep;
    // Here < stops exactly at the limit, so the input is still parsed as markup. One tag more
    // would take the escaping path of the previous test and build no deep tree.
    for (size_t i = 0; i < kMaxSanitizeTags; ++i) deep += c.open;
    deep += "end";
    std::string out;
    bool passive = false;
    // Both calls run inside the lambda, because the checker has to cope with the same small stack
    // as the sanitizer. The results leave through the captured references.
    ASSERT_TRUE(base::RunOnStack(kSmallStackBytes, [&] {
      out = SanitizeHtml(deep);
      passive = OnlyPassiveHtml(out);
    }));
    EXPECT_TRUE(passive);
    if (!c.kept.empty()) {
      std::string levels;
      // Only the first kMaxSanitizeDepth levels keep their tag and deeper ones are unwrapped, so
      // the text follows directly after the last kept tag. The + 3 below is the length of "end".
      for (int i = 0; i < kMaxSanitizeDepth; ++i) levels += c.kept;
      EXPECT_EQ(out.substr(0, levels.size() + 3), levels + "end");
    } else {
      // An element that is unwrapped at every level leaves nothing but its text.
      EXPECT_EQ(out, "end");
    }
  }
}

// Hostile message snippets: script elements, event attributes, script URLs
// in their disguises and broken nesting, each payload raising a flag in the
// page if it ever runs.
std::vector<std::string> HostileSnippets() {
  // The counter sits on window.top, so a script running inside a nested frame is counted on the
  // outer page too. The || 0 covers the first run, when the property does not exist yet: 0 + 1
  // gives 1.
  const std::string run = "window.top.__ran=(window.top.__ran||0)+1";
  std::vector<std::string> payloads = {
      "<script>" + run + "</script>",
      "<SCRIPT SRC=data:text/javascript," + run + "></SCRIPT>",
      "<img src=x onerror=\"" + run + "\">",
      "<svg onload=\"" + run + "\"></svg>",
      "<svg><script>" + run + "</script></svg>",
      "<math><mtext><script>" + run + "</script></mtext></math>",
      "<body onload=\"" + run + "\">",
      "<iframe srcdoc=\"<script>" + run + "</script>\"></iframe>",
      "<iframe src=\"javascript:" + run + "\"></iframe>",
      "<object data=\"javascript:" + run + "\"></object>",
      "<embed src=\"javascript:" + run + "\">",
      "<details open ontoggle=\"" + run + "\"><summary>s</summary></details>",
      "<input autofocus onfocus=\"" + run + "\">",
      "<div onmouseover=\"" + run + "\">hover</div>",
      "<b onclick=\"" + run + "\">click</b>",
      "<a href=\"javascript:" + run + "\">a</a>",
      "<a href=\" javascript:" + run + "\">a</a>",
      "<a href=\"JaVaScRiPt:" + run + "\">a</a>",
      "<a href=\"java&#x09;script:" + run + "\">a</a>",
      "<a href=\"&#106;avascript:" + run + "\">a</a>",
      "<a href=\"vbscript:msgbox(1)\">a</a>",
      "<a href=\"data:text/html;base64,PHNjcmlwdD5hbGVydCgxKTwvc2NyaXB0Pg==\">a</a>",
      "<form action=\"javascript:" + run + "\"><button>go</button></form>",
      "<meta http-equiv=\"refresh\" content=\"0;url=javascript:" + run + "\">",
      "<style>@import 'javascript:" + run + "';</style>",
      "<p style=\"background:url(javascript:" + run + ")\">p</p>",
      "<base href=\"javascript:" + run + "//\">",
      "<template><script>" + run + "</script></template>",
      "<noscript><p title=\"</noscript><img src=x onerror=" + run + ">\"></noscript>",
      "<video><source onerror=\"" + run + "\"></video>",
  };
  // Each wrapper must contain "%s": the replace below would throw if find returned npos. Several
  // leave tags open or cross them, so that the payload lands in a place where the parser has to
  // repair the tree.
  std::vector<std::string> wrappers = {
      "%s",
      "<b>%s</b>",
      "<p>%s",
      "</div>%s<div>",
      "<table>%s",
      "<ul><li>%s</ul>",
      "<a href=%s>x</a>",
      "<i><b>%s</i></b>",
      "<!--%s-->",
      "<textarea>%s</textarea>",
  };
  std::vector<std::string> snippets;
  // Wrappers are the outer loop, so the position of a snippet tells its parts. With 30 payloads,
  // snippet 31 is wrapper 31 / 30 = 1, the <b> one, around payload 31 % 30 = 1.
  for (const std::string& wrapper : wrappers) {
    for (const std::string& payload : payloads) {
      std::string snippet = wrapper;
      snippet.replace(snippet.find("%s"), 2, payload);
      snippets.push_back(snippet);
    }
  }
  return snippets;
}

TEST(MessageSanitizer, HostileSnippetsKeepOnlyPassiveMarkup) {
  std::vector<std::string> snippets = HostileSnippets();
  // 10 wrappers times 30 payloads. One more payload adds 10 snippets, and the browser test's "ok
  // 300" has to change along with this number.
  ASSERT_EQ(snippets.size(), 300u);
  for (const std::string& snippet : snippets) {
    SCOPED_TRACE(snippet);
    // The surrounding div matches how the browser test embeds each result.
    EXPECT_TRUE(OnlyPassiveHtml("<div>" + SanitizeHtml(snippet) + "</div>"));
  }
}

TEST(MessageSanitizerBrowser, NoSanitizedSnippetRunsInChromium) {
  if (!std::filesystem::exists("/usr/bin/chromedriver")) GTEST_SKIP() << "chromium-driver missing";
  std::string page = "<!DOCTYPE html><html><head><meta charset=\"utf-8\"></head><body>\n";
  int index = 0;
  for (const std::string& snippet : HostileSnippets()) {
    // Each result goes in unescaped, as live markup. The ids run from m0 to m299 in corpus order,
    // so an id leads back to its wrapper and payload.
    page += "<div class=\"msg\" id=\"m" + std::to_string(index++) + "\"><div>" +
            SanitizeHtml(snippet) + "</div></div>\n";
  }
  page += "</body></html>";
  base::http::Router router;
  // The handler holds page by reference. That works because page is declared before the server and
  // is therefore destroyed after it.
  router.Handle("GET /{$}", [&page](base::http::Request&) {
    base::http::Response response;
    response.headers.Set("Content-Type", "text/html; charset=utf-8");
    response.body = page;
    return response;
  });
  base::http::Server server = MUST(base::http::Server::Start(router.AsHandler()));
  std::string peer = base::SourceFileDir(__FILE__, "vantic") + "/sanitize_peer.py";
  // The captured error output is printed only when the comparison below fails, to show what the
  // script complained about.
  base::ProgramResult run = base::RunProgram({"/usr/bin/python3", peer, server.Url() + "/"},
                                             {.stderr_to = base::StderrTo::kCapture});
  EXPECT_EQ(run.out, "ok 300\n") << run.err;
}

}  // namespace
}  // namespace vantic::web::browser

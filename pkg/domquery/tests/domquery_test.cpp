/*
 * Runs selector queries and small scripts against a fixed page through one engine per test, and
 * compares the text that comes back. Select returns the markup of the matches, while Call runs a
 * named function from a script, optionally with an input string, and returns its result as JSON.
 * Both report failure through a Result, so each value is read only after its ok() check. Because a
 * test reuses its engine for many calls, its later cases also show that nothing from an earlier
 * call, be it page edits, declarations or a failure, carries over.
 */
#include "pkg/domquery/domquery.h"

#include <gtest/gtest.h>

#include <chrono>
#include <string>

#include "base/js/js_engine.h"

namespace pkg::domquery {
namespace {

// The expected values below depend on this exact shape: a1 has three element children and a2 two,
// only a1 holds a .by, and main has three children. The spaces around First give trim something to
// remove, and the entity in a2 separates markup results, which keep it escaped, from text results,
// which decode it.
constexpr std::string_view kPage = R"(<!DOCTYPE html><html><head><title>News</title></head>
<body><main>
<article id="a1" class="post"><h2> First </h2><a href="/1">read</a><span class="by">Ann</span></article>
<article id="a2" class="post hot"><h2>Second &amp; last</h2><a href="/2">read</a></article>
<aside><p>ad</p></aside>
</main></body></html>)";

// Gives null after recording a failure, since the fatal ASSERT macros cannot be used in a function
// that returns a value. Callers must therefore assert the pointer before using it.
std::unique_ptr<Engine> NewEngine() {
  base::Result<std::unique_ptr<Engine>> made = Engine::Create();
  EXPECT_TRUE(made.ok()) << made.error().Message();
  return made.ok() ? std::move(*made) : nullptr;
}

TEST(Domquery, SelectGivesTheMarkupOfEachMatchIncludingContains) {
  std::unique_ptr<Engine> engine = NewEngine();
  ASSERT_TRUE(engine);
  struct Case {
    std::string_view query, want;
  };
  // Several matches are joined by a single newline in document order, as the two links show. A
  // query that matches nothing succeeds with an empty string.
  for (const Case& c : std::initializer_list<Case>{
           {"aside", "<aside><p>ad</p></aside>"},
           {"article:contains(\"Second\") h2", "<h2>Second &amp; last</h2>"},
           {"article.post > a", "<a href=\"/1\">read</a>\n<a href=\"/2\">read</a>"},
           {"table", ""},
       }) {
    SCOPED_TRACE(c.query);
    base::Result<std::string> got = engine->Select(base::Background(), kPage, c.query);
    ASSERT_TRUE(got.ok()) << got.error().Message();
    EXPECT_EQ(*got, c.want);
  }
  // The unclosed attribute selector cannot be parsed, which is an error, unlike the valid query
  // above that finds nothing.
  base::Result<std::string> bad = engine->Select(base::Background(), kPage, "article[");
  EXPECT_FALSE(bad.ok());
}

// The API the script writers are told of: each method in a typical use.
TEST(Domquery, ScriptsUseTheListedMethods) {
  std::unique_ptr<Engine> engine = NewEngine();
  ASSERT_TRUE(engine);
  struct Case {
    std::string_view body, want;
  };
  // Wanted values are JSON text, so strings carry their quotes and numbers do not. Traced on the
  // page, parentsUntil('body') from .by passes article and main and stops before body, giving 2,
  // and nextAll from a1 finds a2 and aside, also 2. Cases may edit or remove aside freely, because
  // every call is given kPage anew.
  for (const Case& c : std::initializer_list<Case>{
           {"return $('article').length()", "2"},
           {"return $('h2').first().trim()", "\"First\""},
           {"return $('article').eq(1).find('h2').text()", "\"Second & last\""},
           {"return $('article').last().attr('id')", "\"a2\""},
           {"return $('a').get().length", "2"},
           {"return $('#a1').children().length()", "3"},
           {"return $('.by').closest('article').attr('id')", "\"a1\""},
           {"return $('.by').parent().is('article')", "true"},
           {"return $('.by').parents('main').length()", "1"},
           {"return $('.by').parentsUntil('body').length()", "2"},
           {"return $('#a1').next().attr('id')", "\"a2\""},
           {"return $('#a1').nextAll().length()", "2"},
           {"return $('aside').prev().attr('id')", "\"a2\""},
           {"return $('aside').prevAll().length()", "2"},
           {"return $('#a1').siblings().length()", "2"},
           {"return $('article').filter('.hot').attr('id')", "\"a2\""},
           {"return $('article').not('.hot').attr('id')", "\"a1\""},
           {"return $('article').has('.by').attr('id')", "\"a1\""},
           {"return $('article').hasClass('hot')", "true"},
           {"return $('#a2').contents().length()", "2"},
           {"return $('#a1').find('a').end().attr('id')", "\"a1\""},
           {"return $('aside').html()", "\"<p>ad</p>\""},
           {"return $('aside').outerHtml()", "\"<aside><p>ad</p></aside>\""},
           {"return $('table').outerHtml() + $('table').html()", "\"\""},
           {"$('aside').empty(); return $('aside').outerHtml()", "\"<aside></aside>\""},
           {"$('aside').remove(); return $('aside').length()", "0"},
           {"$('aside').setHtml('<b>x</b>'); return $('aside b').text()", "\"x\""},
           {"$('aside').setText('<b>'); return $('aside').html()", "\"&lt;b&gt;\""},
           {"$('#a1').setAttr('data-n', 3).removeAttr('id'); return $('[data-n]').attr('id') "
            "=== undefined",
            "true"},
           {"$('#a1').addClass('x').removeClass('post'); return $('#a1').attr('class')", "\"x\""},
           {"$('aside').append('<i>1</i>').prepend($('<i>0</i>')); return $('aside i').text()",
            "\"01\""},
           {"$('aside').before('<hr>').after('<br>'); return $('hr + aside + br').length()", "1"},
           {"$('aside').replaceWith('<nav/>'); return $('nav').length() + $('aside').length()",
            "1"},
           {"const c = $('aside').clone(); $('main').append(c); return $('aside').length()", "2"},
           {"const ids = []; $('article').each((i, el) => { ids.push(i + ':' + $(el).attr('id')) "
            "}); return ids",
            "[\"0:a1\",\"1:a2\"]"},
           {"return $.trim('  x ')", "\"x\""},
           {"return $('h2', $('#a2')).text()", "\"Second & last\""},
       }) {
    SCOPED_TRACE(c.body);
    // The wrapper makes the body's return legal, and its name must match the one handed to Call.
    std::string script = "function extract() { " + std::string(c.body) + " }";
    base::Result<std::string> got = engine->Call(base::Background(), kPage, script, "extract");
    ASSERT_TRUE(got.ok()) << got.error().Message();
    EXPECT_EQ(*got, c.want);
  }
}

TEST(Domquery, FeedScriptsGetTheirInputAndDeclarationsStayInTheirCall) {
  std::unique_ptr<Engine> engine = NewEngine();
  ASSERT_TRUE(engine);
  // The top-level seen is there to expose shared state: if declarations outlived a call, the
  // second run would fail on redeclaring it or report n as 2.
  std::string feed = R"(const seen = [];
function feed(input) {
  seen.push(1);
  return JSON.parse(input).items.map(x => ({title: x, link: 'https://x.test/' + x, n: seen.length}));
})";
  for (int i = 0; i < 2; ++i) {
    base::Result<std::string> got =
        engine->Call(base::Background(), "", feed, "feed", R"({"items":["a","b"]})");
    ASSERT_TRUE(got.ok()) << got.error().Message();
    EXPECT_EQ(*got, R"([{"title":"a","link":"https://x.test/a","n":1},)"
                    R"({"title":"b","link":"https://x.test/b","n":1}])");
  }
  // A script without the function does not find the last one's.
  base::Result<std::string> none =
      engine->Call(base::Background(), "", "const x = 1;", "feed", "{}");
  ASSERT_FALSE(none.ok());
  EXPECT_NE(none.error().Message().find("defines no function feed()"), std::string::npos)
      << none.error().Message();
  base::Result<std::string> undefined =
      engine->Call(base::Background(), "", "function extract() {}", "extract");
  // Returning undefined is a success. JSON has no such value, so it comes back as null.
  ASSERT_TRUE(undefined.ok()) << undefined.error().Message();
  EXPECT_EQ(*undefined, "null");
}

TEST(Domquery, FailuresAndLimitsAreErrorsAndTheEngineGoesOn) {
  std::unique_ptr<Engine> engine = NewEngine();
  ASSERT_TRUE(engine);
  struct Case {
    std::string_view script;
    const base::Error* sentinel;
  };
  // In order: a thrown error, a syntax error, a cyclic object that JSON cannot express, and a read
  // of document, which fails although the page has a title. All four must be the same kind of
  // error, whatever their message.
  for (const Case& c : std::initializer_list<Case>{
           {"function extract() { throw new Error('boom') }", &base::ErrJsException},
           {"function extract( {", &base::ErrJsException},
           {"function extract() { const o = {}; o.o = o; return o }", &base::ErrJsException},
           {"function extract() { return document.title }", &base::ErrJsException},
       }) {
    SCOPED_TRACE(c.script);
    base::Result<std::string> got = engine->Call(base::Background(), kPage, c.script, "extract");
    ASSERT_FALSE(got.ok());
    EXPECT_TRUE(base::Is(got.error(), *c.sentinel)) << got.error().Message();
  }
  // A script that never ends stops with its context.
  auto [ctx, cancel] = base::WithTimeout(base::Background(), std::chrono::milliseconds(50));
  base::Result<std::string> endless =
      engine->Call(ctx, kPage, "function extract() { for (;;) {} }", "extract");
  // The call has already returned, so the 50 ms deadline and not this cancel is what ended the
  // loop.
  cancel();
  ASSERT_FALSE(endless.ok());
  EXPECT_TRUE(base::Is(endless.error(), base::ErrJsInterrupted)) << endless.error().Message();

  // One byte past the limit, the smallest input that must be refused.
  std::string big(kMaxMarkupBytes + 1, 'x');
  base::Result<std::string> over = engine->Select(base::Background(), big, "p");
  ASSERT_FALSE(over.ok());
  EXPECT_NE(over.error().Message().find("over the limit"), std::string::npos);
  // Nested matches repeat their descendants: the selection of a small page
  // may be the square of its size, and stops at its limit.
  std::string nested;
  // The unclosed tags nest, and each element is written out with its end tag at 11 bytes per
  // level. The outermost match is 22,000 bytes and the innermost 11, so the sum is 11 * 2000 *
  // 2001 / 2, about 22 million.
  for (int i = 0; i < 2000; ++i) nested += "<div>";  // 10 kB: 22 MB selected
  base::Result<std::string> square = engine->Select(base::Background(), nested, "div");
  // Prints only the size if the selection unexpectedly succeeds, to keep megabytes of markup out
  // of the log.
  ASSERT_FALSE(square.ok()) << square->size();
  EXPECT_NE(square.error().Message().find("over the limit"), std::string::npos)
      << square.error().Message();
  const std::string plain(6 << 20, 'x');
  // Under the limit, both matches come whole.
  base::Result<std::string> two =
      engine->Select(base::Background(), "<div><div>" + plain + "</div></div>", "div");
  ASSERT_TRUE(two.ok()) << two.error().Message();
  // The outer match has two tag pairs of 11 bytes around the text, the inner one has one pair, and
  // the 1 is the newline between them: 12,582,946 bytes in all.
  EXPECT_EQ(two->size(), (plain.size() + 22) + 1 + (plain.size() + 11));

  std::string long_script(kMaxScriptBytes + 1, ' ');
  EXPECT_FALSE(engine->Call(base::Background(), "", long_script, "extract").ok());

  // Bytes that are not UTF-8 reach the script as U+FFFD.
  base::Result<std::string> replaced = engine->Call(
      base::Background(), "<p>a\xff</p>", "function extract() { return $('p').text() }", "extract");
  ASSERT_TRUE(replaced.ok()) << replaced.error().Message();
  // The single bad byte becomes the three UTF-8 bytes of U+FFFD, written raw in the JSON and not
  // as an escape.
  EXPECT_EQ(*replaced, "\"a\xef\xbf\xbd\"");

  // Uses the same engine after the exceptions, the interrupted loop and the refused inputs, any of
  // which could have left it unusable.
  base::Result<std::string> after =
      engine->Call(base::Background(), kPage, "function extract() { return 1 }", "extract");
  ASSERT_TRUE(after.ok()) << after.error().Message();
  EXPECT_EQ(*after, "1");
}

}  // namespace
}  // namespace pkg::domquery

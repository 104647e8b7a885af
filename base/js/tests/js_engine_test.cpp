/*
 * Runs real scripts through the JavaScript engine and checks the text, error kind or counter that
 * comes back. Most tests make an engine with one helper, load a script that leaves global
 * functions behind, then call them, often going on to use the same engine after a failure to show
 * that it still works. An engine belongs to the thread that made it, so tests with several threads
 * build one inside each thread and carry plain strings out for checking after the join. The tests
 * of shared compilations also depend on process-wide counts, so they empty the store first or
 * compare against a snapshot. The last tests cover the engine that libraries share on one thread.
 */
#include "base/js/js_engine.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "base/format/format.h"

namespace base {
namespace {

// The engine belongs to whichever thread calls this, so the threaded tests call it inside the
// thread's own lambda. It returns a value, which rules out the ASSERT macros, as they can only
// return from void functions. The error text is read only when the expectation fails.
std::unique_ptr<JsEngine> NewEngine(JsEngine::Options options = {}) {
  Result<std::unique_ptr<JsEngine>> engine = JsEngine::Create(options);
  EXPECT_TRUE(engine.ok()) << engine.error().Message();
  return std::move(*engine);
}

TEST(JsEngine, EvaluateReturnsTheCompletionValueAsText) {
  auto engine = NewEngine();
  struct Case {
    std::string_view source, want;
  };
  // The script value undefined comes back as the word "undefined" rather than as an empty string,
  // so a caller can't take an empty result for a missing one.
  for (const Case& c : std::initializer_list<Case>{{"1 + 2", "3"},
                                                   {"'a' + 'b'", "ab"},
                                                   {"[1, 2].join('-')", "1-2"},
                                                   {"undefined", "undefined"},
                                                   {"JSON.stringify({x: 1.5})", "{\"x\":1.5}"}}) {
    SCOPED_TRACE(c.source);
    Result<std::string> got = engine->Evaluate(c.source, "case.js");
    ASSERT_TRUE(got.ok()) << got.error().Message();
    EXPECT_EQ(*got, c.want);
  }
}

// A function declared by one Evaluate stays in the global scope, so a later CallWithString finds
// it by name. The argument mixes two-, three- and four-byte UTF-8 characters; the emoji takes two
// UTF-16 units inside the script, so a conversion that handled units singly would garble it on the
// way back.
TEST(JsEngine, GlobalsOfOneScriptReachTheNextAndCalls) {
  auto engine = NewEngine();
  ASSERT_TRUE(
      engine->Evaluate("function shout(s) { return s.toUpperCase() + '!'; }", "lib.js").ok());
  Result<std::string> got = engine->CallWithString(Background(), "shout", "héllo ✓ 😀");
  ASSERT_TRUE(got.ok()) << got.error().Message();
  EXPECT_EQ(*got, "HÉLLO ✓ 😀!");
  // The substr keeps only the first of the three bytes, so the script gets "a" and neither the NUL
  // nor the "b".
  got = engine->CallWithString(Background(), "shout", std::string("a\0b", 3).substr(0, 1));
  ASSERT_TRUE(got.ok());
  EXPECT_EQ(*got, "A!");
}

// All the failures happen on one engine in a row: an exception left pending by one call would
// surface in the next, and the last script would then not give 42.
TEST(JsEngine, ExceptionsAndBadCallsAreErrorsWithTheirText) {
  auto engine = NewEngine();
  ASSERT_TRUE(
      engine->Evaluate("function fail(s) { throw new TypeError('bad ' + s); }", "f.js").ok());
  Result<std::string> got = engine->CallWithString(Background(), "fail", "input");
  ASSERT_FALSE(got.ok());
  EXPECT_TRUE(Is(got.error(), ErrJsException));
  EXPECT_NE(got.error().Message().find("TypeError: bad input"), std::string::npos)
      << got.error().Message();
  EXPECT_NE(got.error().Message().find("f.js:1"), std::string::npos) << got.error().Message();

  // A script that doesn't even parse gives the same error kind as one that throws while running;
  // only the text tells a SyntaxError apart.
  got = engine->Evaluate("let = = ;", "syntax.js");
  ASSERT_FALSE(got.ok());
  EXPECT_TRUE(Is(got.error(), ErrJsException));
  EXPECT_NE(got.error().Message().find("SyntaxError"), std::string::npos);

  // Calling a global that doesn't exist is also reported as a JavaScript exception, so callers
  // have no separate error kind for it.
  got = engine->CallWithString(Background(), "missing", "x");
  ASSERT_FALSE(got.ok());
  EXPECT_TRUE(Is(got.error(), ErrJsException));

  // Scripts may throw any value. A bare string is no Error object and carries no stack, so only
  // its text is checked here, not a file and line.
  got = engine->Evaluate("throw 'plain'", "plain.js");
  ASSERT_FALSE(got.ok());
  EXPECT_NE(got.error().Message().find("plain"), std::string::npos);

  // The engine still works after each failure.
  got = engine->Evaluate("40 + 2", "after.js");
  ASSERT_TRUE(got.ok());
  EXPECT_EQ(*got, "42");
}

TEST(JsEngine, ScriptsCallHostFunctions) {
  auto engine = NewEngine();
  // The host function below holds a reference to this vector, so the vector has to outlive any
  // script call that can reach `twice`.
  std::vector<std::string> seen;
  ASSERT_TRUE(engine
                  ->InstallFunction("twice",
                                    [&](std::string_view text) -> Result<std::string> {
                                      seen.emplace_back(text);
                                      return std::string(text) + std::string(text);
                                    })
                  .ok());
  ASSERT_TRUE(engine
                  ->InstallFunction("refuse",
                                    [](std::string_view text) -> Result<std::string> {
                                      // This text reaches the script unchanged as `e.message`: for
                                      // "é" it is exactly "refused é", with no prefix added.
                                      return Errorf("refused %s", text);
                                    })
                  .ok());
  ASSERT_TRUE(
      engine
          ->Evaluate("function use(s) { let r; try { refuse(s); } catch (e) { r = e.message; }"
                     " return twice(s) + '|' + twice() + '|' + twice(12) + '|' + r; }",
                     "host.js")
          .ok());
  Result<std::string> got = engine->CallWithString(Background(), "use", "é");
  ASSERT_TRUE(got.ok()) << got.error().Message();
  // For "é" the parts are twice("é") = "éé", twice() = "" because the argument is absent,
  // twice(12) = "1212" because the number is converted to text first, and then the caught message.
  // Joined with '|', the empty second part leaves two bars side by side.
  EXPECT_EQ(*got, "éé||1212|refused é");
  EXPECT_EQ(seen, (std::vector<std::string>{"é", "", "12"}));
  // An error nobody catches fails the call with its text.
  ASSERT_TRUE(engine->Evaluate("function bad(s) { return refuse(s); }", "bad.js").ok());
  got = engine->CallWithString(Background(), "bad", "x");
  ASSERT_FALSE(got.ok());
  EXPECT_NE(got.error().Message().find("refused x"), std::string::npos) << got.error().Message();
  // An empty function name is refused with an error when the function is installed, not later when
  // a script calls it.
  EXPECT_FALSE(engine
                   ->InstallFunction(
                       "", [](std::string_view) -> Result<std::string> { return std::string(); })
                   .ok());
}

// The bytes 0xff and 0xfe occur nowhere in valid UTF-8. The argument is rejected rather than
// repaired with replacement characters, and the engine takes the next call as usual.
TEST(JsEngine, InvalidUtf8ArgumentIsAnError) {
  auto engine = NewEngine();
  ASSERT_TRUE(engine->Evaluate("function id(s) { return s; }", "id.js").ok());
  Result<std::string> got = engine->CallWithString(Background(), "id", "a\xff\xfe");
  EXPECT_FALSE(got.ok());
  EXPECT_TRUE(engine->CallWithString(Background(), "id", "ok").ok());
}

TEST(JsEngine, TimeLimitStopsAnEndlessLoopAndTheEngineGoesOn) {
  auto engine = NewEngine({.time_limit = std::chrono::milliseconds(50)});
  Result<std::string> got = engine->Evaluate("for (;;) {}", "loop.js");
  ASSERT_FALSE(got.ok());
  // One error answers to both kinds: callers can ask whether the script was stopped at all, or
  // whether a deadline was the reason.
  EXPECT_TRUE(Is(got.error(), ErrJsInterrupted)) << got.error().Message();
  EXPECT_TRUE(Is(got.error(), ErrDeadlineExceeded)) << got.error().Message();
  got = engine->Evaluate("'still here'", "next.js");
  ASSERT_TRUE(got.ok()) << got.error().Message();
  EXPECT_EQ(*got, "still here");
}

TEST(JsEngine, EndlessPromiseJobsStopAtTheTimeLimit) {
  // Long enough that the short scripts after the interruption finish within
  // it on a loaded machine; the endless jobs reach it whatever the load.
  auto engine = NewEngine({.time_limit = std::chrono::milliseconds(500)});
  // The script itself ends at once with 'queued', yet Evaluate must fail: promise jobs run inside
  // the same call and under the same limit. Each job returns a promise that queues the next one,
  // so the queue never runs dry.
  Result<std::string> got = engine->Evaluate(
      "Promise.resolve().then(function f() { return Promise.resolve().then(f); }); 'queued'",
      "jobs.js");
  ASSERT_FALSE(got.ok());
  EXPECT_TRUE(Is(got.error(), ErrJsInterrupted)) << got.error().Message();
  // Endless jobs left over from the interrupted call would use up this call's limit too, so its
  // success shows that they are gone. `done` being 1 at the start of the next script shows that an
  // ordinary job finishes before Evaluate returns.
  got =
      engine->Evaluate("var done = 0; Promise.resolve().then(() => { done = 1; }); 'x'", "once.js");
  ASSERT_TRUE(got.ok()) << got.error().Message();
  got = engine->Evaluate("String(done)", "check.js");
  ASSERT_TRUE(got.ok());
  EXPECT_EQ(*got, "1");
}

TEST(JsEngine, CancelledContextStopsTheScript) {
  auto engine = NewEngine();
  auto [ctx, cancel] = WithCancel(Background());
  cancel();
  // The script is far too short to be caught by an interruption while it runs, so the error shows
  // that an already cancelled context is noticed anyway.
  Result<std::string> got = engine->Evaluate(ctx, "1", "never.js");
  ASSERT_FALSE(got.ok());
  EXPECT_TRUE(Is(got.error(), ErrCanceled));

  auto [running, stop] = WithCancel(Background());
  std::atomic<bool> done{false};
  // The init-capture gives the thread its own copy of the cancel function.
  std::thread canceller([&, stop = stop] {
    stop();
    while (!done.load()) std::this_thread::yield();
  });
  got = engine->Evaluate(running, "for (;;) {}", "loop.js");
  done = true;
  canceller.join();
  ASSERT_FALSE(got.ok());
  // The cancellation races with the start of the script: it may come before the loop begins or
  // while it spins. Either error is accepted, as long as the endless loop ends.
  EXPECT_TRUE(Is(got.error(), ErrCanceled) || Is(got.error(), ErrJsInterrupted));
}

TEST(JsEngine, InterruptFromAnotherThreadStopsTheScript) {
  auto engine = NewEngine();
  ASSERT_TRUE(engine->Evaluate("function spin(s) { for (;;) {} }", "spin.js").ok());
  std::atomic<bool> done{false};
  // A single Interrupt could come before the script starts, where it has no effect, and the
  // endless loop would then never stop. Repeating it until the call has returned makes sure that
  // one lands while the script runs.
  std::thread interrupter([&] {
    while (!done.load()) {
      engine->Interrupt();
      std::this_thread::yield();
    }
  });
  Result<std::string> got = engine->CallWithString(Background(), "spin", "");
  // The flag has to be set before the join, since the interrupter loops until it sees it.
  done = true;
  interrupter.join();
  ASSERT_FALSE(got.ok());
  EXPECT_TRUE(Is(got.error(), ErrJsInterrupted)) << got.error().Message();
  // An interrupt that came when nothing ran does not stop the next call.
  engine->Interrupt();
  EXPECT_TRUE(engine->Evaluate("1", "after.js").ok());
}

TEST(JsEngine, HeapLimitIsAnErrorNotACrash) {
  auto engine = NewEngine({.heap_limit_bytes = size_t{8} << 20});
  // The array keeps each object and string reachable, so a collection can't make room and the 8
  // MiB limit is bound to be reached.
  Result<std::string> got =
      engine->Evaluate("let a = []; for (let i = 0;; ++i) a.push({i, s: 'x' + i});", "hog.js");
  ASSERT_FALSE(got.ok());
  EXPECT_TRUE(Is(got.error(), ErrJsOutOfMemory)) << got.error().Message();
  // `a` is a global that outlives the failed script and still holds the full heap. Setting it to
  // null makes that memory collectable, so the engine is usable again after running out.
  got = engine->Evaluate("a = null; 'freed'", "after.js");
  ASSERT_TRUE(got.ok()) << got.error().Message();
}

TEST(JsEngine, DeepRecursionIsAnExceptionNotACrash) {
  auto engine = NewEngine();
  // The addition after the inner call keeps each frame on the stack, so the recursion can't turn
  // into a loop and must hit the stack limit. This is an ordinary exception, unlike a full heap or
  // an interruption.
  Result<std::string> got = engine->Evaluate("function f(n) { return f(n + 1) + 1; } f(0)", "r.js");
  ASSERT_FALSE(got.ok());
  EXPECT_TRUE(Is(got.error(), ErrJsException));
  EXPECT_NE(got.error().Message().find("recursion"), std::string::npos) << got.error().Message();
}

TEST(JsEngine, DeepRecursionOnASmallThreadStackIsAnExceptionToo) {
  // Only the text leaves the thread: the engine must be destroyed on the worker that made it, and
  // the check waits until after the join.
  std::string message;
  std::thread worker([&] {
    auto engine = NewEngine();
    Result<std::string> got =
        engine->Evaluate("function f(n) { return f(n + 1) + 1; } f(0)", "r.js");
    message = got.ok() ? "no error" : got.error().Message();
  });
  worker.join();
  EXPECT_NE(message.find("recursion"), std::string::npos) << message;
}

// One engine at a time: a thread holds one.
TEST(JsEngine, AnEngineForOutsideScriptsHasNoWebAssemblyNorAFineClockAndStillRunsScripts) {
  // Two million rounds make the loop hot enough for a JIT to matter. From i = 46341 the square,
  // 2147488281, no longer fits 32 bits, so the loop moves from integers to doubles. The sums stay
  // near 4e12, well below 2^53, so they are exact and both engines must agree to the last digit
  // however they run the loop.
  constexpr std::string_view kHot =
      "let s = 0; for (let i = 0; i < 2e6; ++i) s = (s + i * i) % 1000003; s";
  std::string want;
  {
    auto own = NewEngine();
    EXPECT_EQ(*own->Evaluate("typeof WebAssembly", "w.js"), "object");
    want = *own->Evaluate(kHot, "hot.js");
  }
  auto outside = NewEngine({.outside_scripts = true});
  EXPECT_EQ(*outside->Evaluate("typeof WebAssembly", "w.js"), "undefined");
  // Nothing to build a fine clock from: no shared memory for a counting
  // thread, no high-resolution timer.
  EXPECT_EQ(*outside->Evaluate("typeof SharedArrayBuffer", "s.js"), "undefined");
  EXPECT_EQ(*outside->Evaluate("typeof performance", "p.js"), "undefined");
  // The clock gives whole milliseconds, which leave remainder 0; a finer clock would show a
  // fraction here.
  EXPECT_EQ(*outside->Evaluate("Date.now() % 1", "d.js"), "0");
  Result<std::string> hot = outside->Evaluate(kHot, "hot.js");
  ASSERT_TRUE(hot.ok()) << hot.error().Message();
  EXPECT_EQ(*hot, want);
}

TEST(JsEngine, CallsFromAnotherThreadAreRefused) {
  auto engine = NewEngine();
  // A plain bool is enough, because the join comes between the write on the other thread and the
  // read here.
  bool refused = false;
  std::thread other([&] {
    Result<std::string> got = engine->Evaluate("1", "x.js");
    Result<JsEngine::Collections> counts = engine->CollectionCounts();
    refused = !got.ok() && Is(got.error(), ErrJsWrongThread) && !counts.ok() &&
              Is(counts.error(), ErrJsWrongThread);
  });
  other.join();
  EXPECT_TRUE(refused);
}

TEST(JsEngine, CollectionsOfItsHeapAreCountedAndTimed) {
  auto engine = NewEngine();
  Result<JsEngine::Collections> start = engine->CollectionCounts();
  ASSERT_TRUE(start.ok());
  // Each script's collections take some of its run and no more than all of
  // it.
  auto run = [&](const char* script) {
    // The elapsed wall time is an upper bound for the collection time, since collections hold the
    // thread inside this call. The scripts passed in use different names for their top-level
    // constants, because both share one global scope and a repeated `const` would be a
    // SyntaxError.
    auto begin = std::chrono::steady_clock::now();
    EXPECT_TRUE(engine->Evaluate(script, "gc.js").ok());
    return std::chrono::steady_clock::now() - begin;
  };
  // Short-lived records, together far more than the young generation holds
  // (the ring keeps each one escaping, so none is optimised away).
  auto young_run = run("const ring = []; for (let i = 0; i < 4e6; ++i) ring[i & 1023] = {i};");
  // `i & 1023` runs from 0 to 1023, so round 1024 overwrites slot 0 and drops the record of round
  // 0. At most 1024 records are alive at a time and the rest die young, which forces minor
  // collections.
  Result<JsEngine::Collections> young = engine->CollectionCounts();
  ASSERT_TRUE(young.ok());
  EXPECT_GT(young->minor, start->minor);
  EXPECT_GT(young->minor_time, start->minor_time);
  EXPECT_LE(young->minor_time - start->minor_time, young_run);
  // Records kept alive grow the old generation until it is traced.
  auto old_run = run("const kept = []; for (let i = 0; i < 2e6; ++i) kept.push({i});");
  // The counts run from the engine's creation, so what this script caused is the difference from
  // the previous snapshot.
  Result<JsEngine::Collections> old = engine->CollectionCounts();
  ASSERT_TRUE(old.ok());
  EXPECT_GT(old->major, young->major);
  EXPECT_GT(old->minor, young->minor);
  EXPECT_GT(old->major_time, young->major_time);
  EXPECT_LE(old->major_time - young->major_time, old_run);
  EXPECT_LE(old->minor_time - young->minor_time, old_run);
}

TEST(JsEngine, EachThreadRunsItsOwnEngine) {
  constexpr int kThreads = 4;
  // Sized up front so that each thread writes its own element and the vector never reallocates
  // under them. A thread that gives up early leaves its element empty, which fails the comparison
  // at the end.
  std::vector<std::string> results(kThreads);
  std::vector<std::thread> threads;
  for (int i = 0; i < kThreads; ++i) {
    threads.emplace_back([i, &results] {
      auto engine = NewEngine();
      // Each engine defines the same global names with a different `n`, so a global object shared
      // between threads would show up as a wrong digit.
      std::string script = "var n = " + std::to_string(i) + "; function tag(s) { return s + n; }";
      if (!engine->Evaluate(script, "t.js").ok()) return;
      std::string all;
      for (int round = 0; round < 50; ++round) {
        Result<std::string> got = engine->CallWithString(Background(), "tag", "v");
        if (!got.ok()) return;
        all = *got;
      }
      results[i] = all;
    });
  }
  for (std::thread& thread : threads) thread.join();
  for (int i = 0; i < kThreads; ++i) EXPECT_EQ(results[i], "v" + std::to_string(i));
}

// A script of at least kMinSharedScriptBytes: `tag` names it, line 4
// throws from a function the script only declares, and the padding is an
// array literal the script sums.
constexpr int kLargeScriptThrowLine = 4;
std::string LargeScript(std::string_view tag) {
  std::string script = "var largeTag = '" + std::string(tag) + "';\n";
  script += "function largeCall(s) { return s + largeTag + largeSum; }\n";
  // Two bytes are added until the size reaches 65536. With the tag "once" the text before the
  // padding is 97 bytes, so 32720 pairs bring it to 65537; with the closing 1 the sum is 32721,
  // and largeCall("v") returns "vonce32721".
  script += "var largeSum = [";
  while (script.size() < kMinSharedScriptBytes) script += "1,";
  script += "1].reduce((a, b) => a + b, 0);\n";
  script += "function largeThrow() { throw new RangeError('thrown by ' + largeTag); }\n";
  // The last expression is the script's completion value. It has no semicolon, so appending " +"
  // turns the whole text into a syntax error.
  script += "'evaluated ' + largeTag";
  return script;
}

// Evaluates `script` in a new engine on a thread of its own, then calls its
// functions: "<completion>|<largeCall>|<largeThrow's error>", or the error.
std::string RunOnNewThread(const std::string& script, std::string_view file_name,
                           JsEngine::Options options = {}) {
  std::string out;
  // A thread holds one engine at a time, so the new thread lets this work even while the caller
  // has an engine. The engine is destroyed when the lambda ends, and the join in the same
  // statement makes `out` ready to return.
  std::thread([&] {
    auto engine = NewEngine(options);
    Result<std::string> done = engine->Evaluate(script, file_name);
    if (!done.ok()) {
      out = done.error().Message();
      return;
    }
    // A script without these functions still gives a result: the failed calls put their error
    // texts in the second and third fields.
    Result<std::string> call = engine->CallWithString(Background(), "largeCall", "v");
    Result<std::string> thrown = engine->CallWithString(Background(), "largeThrow", "");
    out = *done + "|" + (call.ok() ? *call : call.error().Message()) + "|" +
          (thrown.ok() ? "no error" : thrown.error().Message());
  }).join();
  return out;
}

TEST(JsEngine, ALargeScriptIsParsedOnceAndRunsAlikeInEveryEngine) {
  std::string script = LargeScript("once");
  std::string same_size = script;
  // With equal size and file name, a lookup that skipped comparing the text would run the wrong
  // script here.
  same_size[same_size.find("once")] = 'O';  // "Once": same length, other text
  ForgetSharedScripts();                    // what earlier tests (or runs of this one) kept
  SharedScriptCounts before = SharedScripts();
  struct Case {
    std::string_view name;
    const std::string& script;
    std::string_view file_name;
    uint64_t compiled, reused;  // the counts' growth after this case
  };
  // The two numbers are running totals since `before`, not the growth of a single row: the third
  // row's 1 and 2 mean one parse and two reuses so far. The order of the rows therefore matters.
  for (const Case& c : std::initializer_list<Case>{
           {"first engine parses", script, "big.js", 1, 0},
           {"second engine reuses", script, "big.js", 1, 1},
           {"third engine reuses", script, "big.js", 1, 2},
           {"another file name parses", script, "other.js", 2, 2},
           {"another text of the same size parses", same_size, "big.js", 3, 2},
           {"which is then reused", same_size, "big.js", 3, 3}}) {
    SCOPED_TRACE(c.name);
    std::string got = RunOnNewThread(c.script, c.file_name);
    std::string tag = &c.script == &script ? "once" : "Once";
    EXPECT_NE(got.find("evaluated " + tag + "|v" + tag), std::string::npos) << got;
    // The position must be right for reused compilations too: for the first three rows the text is
    // "RangeError: thrown by once (big.js:4)".
    std::string thrown =
        Sprintf("RangeError: thrown by %s (%s:%d)", tag, c.file_name, kLargeScriptThrowLine);
    EXPECT_NE(got.find(thrown), std::string::npos) << got;
    SharedScriptCounts now = SharedScripts();
    EXPECT_EQ(now.compiled - before.compiled, c.compiled);
    EXPECT_EQ(now.reused - before.reused, c.reused);
  }
}

TEST(JsEngine, SmallOutsideAndBrokenScriptsAreNotShared) {
  SharedScriptCounts before = SharedScripts();
  std::string outside = LargeScript("outside");
  // The second round matters: a script wrongly kept in the first would be counted as reused in the
  // second. The broken script also has to report its SyntaxError afresh each time.
  for (int round = 0; round < 2; ++round) {
    std::string got = RunOnNewThread(outside, "outside.js", {.outside_scripts = true});
    EXPECT_NE(got.find("evaluated outside|voutside"), std::string::npos) << got;
    got = RunOnNewThread("var largeTag = 'small'; 'evaluated small'", "small.js");
    EXPECT_NE(got.find("evaluated small|"), std::string::npos) << got;
    std::string broken = LargeScript("broken") + " +";
    got = RunOnNewThread(broken, "broken.js");
    EXPECT_NE(got.find("SyntaxError"), std::string::npos) << got;
    EXPECT_NE(got.find("broken.js:"), std::string::npos) << got;
  }
  SharedScriptCounts after = SharedScripts();
  EXPECT_EQ(after.compiled, before.compiled);
  EXPECT_EQ(after.reused, before.reused);
}

TEST(JsEngine, EnginesStartingTogetherKeepOneCompilation) {
  constexpr int kThreads = 4;
  std::string script = LargeScript("together");
  ForgetSharedScripts();
  SharedScriptCounts before = SharedScripts();
  std::vector<std::string> results(kThreads);
  std::vector<std::thread> threads;
  for (int i = 0; i < kThreads; ++i) {
    threads.emplace_back([&, i] {
      auto engine = NewEngine();
      Result<std::string> done = engine->Evaluate(script, "together.js");
      Result<std::string> call = engine->CallWithString(Background(), "largeCall", "v");
      results[i] = done.ok() && call.ok() ? *done + "|" + *call : "failed";
    });
  }
  for (std::thread& thread : threads) thread.join();
  // Comparing with the first result alone would also pass if all threads had failed, so the next
  // check requires that result to begin with the expected text; the sum follows it.
  for (const std::string& result : results) EXPECT_EQ(result, results[0]);
  EXPECT_EQ(results[0].rfind("evaluated together|vtogether", 0), 0u) << results[0];
  SharedScriptCounts after = SharedScripts();
  // Several threads may find the store empty and parse at the same time, but just one compilation
  // is kept and counted. A thread that lost that race counts neither as compiled nor as reused, so
  // reuses may be anything from 0 to 3.
  EXPECT_EQ(after.compiled - before.compiled, 1u);
  EXPECT_LE(after.reused - before.reused, uint64_t{kThreads - 1});
  // A later engine reuses it.
  EXPECT_NE(RunOnNewThread(script, "together.js").find("evaluated together|vtogether"),
            std::string::npos);
  EXPECT_EQ(SharedScripts().reused - after.reused, 1u);
}

// Once kMaxSharedScripts texts are kept, a new large text runs as a small
// one does: parsed by each engine, never kept, while the kept ones are still
// reused; an emptied store keeps texts again.
TEST(JsEngine, AFullStoreKeepsNoMoreAndStillRunsNewScripts) {
  ForgetSharedScripts();
  // One engine evaluates all the scripts, each replacing the globals of the one before. The
  // completion value names the current tag, which shows that the new script really ran.
  std::thread([] {
    auto engine = NewEngine();
    for (size_t i = 0; i < kMaxSharedScripts; ++i) {
      std::string tag = "kept" + std::to_string(i);
      Result<std::string> done = engine->Evaluate(LargeScript(tag), tag + ".js");
      EXPECT_EQ(done.ok() ? *done : done.error().Message(), "evaluated " + tag);
    }
  }).join();
  SharedScriptCounts full = SharedScripts();
  EXPECT_EQ(full.compiled, kMaxSharedScripts);
  EXPECT_EQ(full.kept, kMaxSharedScripts);
  EXPECT_EQ(full.reused, 0u);

  std::string extra = LargeScript("extra");
  std::string thrown = Sprintf("RangeError: thrown by extra (extra.js:%d)", kLargeScriptThrowLine);
  // The second round shows that the first left nothing behind: the same text under the same file
  // name is parsed again.
  for (int engine = 0; engine < 2; ++engine) {
    SCOPED_TRACE(engine);
    std::string got = RunOnNewThread(extra, "extra.js");
    EXPECT_NE(got.find("evaluated extra|vextra"), std::string::npos) << got;
    EXPECT_NE(got.find(thrown), std::string::npos) << got;
    SharedScriptCounts now = SharedScripts();
    EXPECT_EQ(now.compiled, full.compiled);
    EXPECT_EQ(now.kept, kMaxSharedScripts);
    EXPECT_EQ(now.reused, 0u);  // parsed again, not instantiated
  }
  // LargeScript builds the same text for the same tag, so this matches the kept entry although the
  // string is a new one. A full store still serves what it holds.
  std::string first = RunOnNewThread(LargeScript("kept0"), "kept0.js");
  EXPECT_NE(first.find("evaluated kept0|vkept0"), std::string::npos) << first;
  EXPECT_EQ(SharedScripts().reused, 1u);

  ForgetSharedScripts();
  EXPECT_EQ(SharedScripts().kept, 0u);
  EXPECT_NE(RunOnNewThread(extra, "extra.js").find("evaluated extra|vextra"), std::string::npos);
  EXPECT_EQ(SharedScripts().compiled, 1u);
  EXPECT_EQ(SharedScripts().kept, 1u);
  // The store lives as long as the process, so it is left empty for whatever test runs next.
  ForgetSharedScripts();
}

}  // namespace
}  // namespace base

namespace js_engine_test_thread {

// Each test runs on a thread of its own, so the thread's engine is fresh
// and is gone with the thread.
template <typename F>
void OnThread(F body) {
  // A failed ASSERT inside `body` returns from that lambda only; the join still happens and the
  // failure is recorded for the running test.
  std::thread thread(body);
  thread.join();
}

TEST(JsEngine, LibrariesShareTheThreadsEngine) {
  OnThread([] {
    int setups = 0;
    auto first = base::ThreadEngine("first", [&](base::JsEngine& engine) -> base::Result<void> {
      ++setups;
      TRY(engine.Evaluate("function firstLibrary(x) { return 'a' + x; }", "first.js"));
      return {};
    });
    ASSERT_TRUE(first.ok()) << first.error().Message();
    auto second = base::ThreadEngine("second", [&](base::JsEngine& engine) -> base::Result<void> {
      ++setups;
      TRY(engine.Evaluate("function secondLibrary(x) { return 'b' + x; }", "second.js"));
      return {};
    });
    ASSERT_TRUE(second.ok());
    // Both libraries get a pointer to the same engine, so their functions sit side by side in one
    // global object.
    EXPECT_EQ(*first, *second);
    // This setup loads nothing. If it ran, `setups` would be 3 instead of 2; as it doesn't, the
    // calls below can only find the functions that the first two setups defined.
    auto again = base::ThreadEngine("first", [&](base::JsEngine&) -> base::Result<void> {
      ++setups;
      return {};
    });
    ASSERT_TRUE(again.ok());
    EXPECT_EQ(setups, 2);
    EXPECT_EQ(*(*again)->CallWithString(base::Background(), "firstLibrary", "1"), "a1");
    EXPECT_EQ(*(*again)->CallWithString(base::Background(), "secondLibrary", "2"), "b2");
  });
}

TEST(JsEngine, AFailedLibrarySetupIsKept) {
  OnThread([] {
    auto broken = [](base::JsEngine& engine) -> base::Result<void> {
      // TRY returns the script's error from the setup, and that error becomes the result of
      // ThreadEngine.
      TRY(engine.Evaluate("throw new Error('no')", "broken.js"));
      return {};
    };
    auto first = base::ThreadEngine("broken", broken);
    ASSERT_FALSE(first.ok());
    EXPECT_TRUE(base::Is(first.error(), base::ErrJsException));
    // This setup would succeed if it ran, so getting the first error again shows that a failed
    // library isn't tried again on this thread.
    auto second =
        base::ThreadEngine("broken", [](base::JsEngine&) -> base::Result<void> { return {}; });
    ASSERT_FALSE(second.ok());
    EXPECT_EQ(second.error().Message(), first.error().Message());
    // The kept failure belongs to the name "broken" alone; the thread's engine remains available
    // to other libraries.
    EXPECT_TRUE(
        base::ThreadEngine("other", [](base::JsEngine&) -> base::Result<void> { return {}; }).ok());
  });
}

}  // namespace js_engine_test_thread

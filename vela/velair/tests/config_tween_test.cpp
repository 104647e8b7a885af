/*
 * Checks how configuration settings are validated and how steps between boards are turned into
 * in-between frames. Apart from the tests that call ParseAnimateInterval, TweenPropertyChange and
 * TweenScalarChange directly, source text goes through one helper that parses and compiles it, and
 * the test then inspects the CompileResult: its root map, its error list or its err. Frames hang
 * on the map of the step being entered, so tween tests find that board with FindBoardRoot and read
 * tween_frames() from it. The tests share no state.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <string>

#include "vela/lib/color/color.h"
#include "vela/velaast/keywords.h"
#include "vela/velair/tween.h"
#include "vela/velair/velair.h"
#include "vela/velaparser/parser.h"

namespace vela::velair {
namespace {

// A parse failure is recorded but does not stop the test, because EXPECT_FALSE is non-fatal:
// Compile still runs on whatever map the parser returned. Sources here must therefore parse
// cleanly, and expected errors come from the compile stage.
CompileResult CompileConfigTest(const std::string& src, CompileOptions options = {}) {
  auto parsed = velaparser::ParseContext(base::Context(), "", src);
  EXPECT_FALSE(parsed.err) << parsed.err.Message();
  return Compile(parsed.map, options);
}

// Flattens the error list into one string, a newline after each message, so that a test can
// compare text and order at once or count newlines to count errors. A null list gives an empty
// string. out.err is not included; tests that need it read it separately.
std::string ErrorsConfigTest(const CompileResult& out) {
  std::string s;
  if (out.errors != nullptr) {
    for (const auto& e : out.errors->errors) s += e.message + "\n";
  }
  return s;
}

TEST(VelaIrConfig, SettingsAreChecked) {
  // The pairs mark where acceptance ends. 600000 and 10m are the same upper bound and pass, while
  // 10m1ms is one millisecond too long. A nested map beside the value is tolerated for sketch but
  // refused for scale and force-appendix, and the message then quotes just the value.
  struct {
    const char* settings;
    const char* want;  // the one error, or empty
  } cases[] = {
      {"pad: 3.5", "1:22: expected an integer for \"pad\", got \"3.5\""},
      {"pad: -4", ""},
      {"pad: +4", ""},
      {"scale: 0", "expected a finite positive scale or -1 for automatic sizing, got \"0\""},
      {"scale: -2", "expected a finite positive scale or -1 for automatic sizing, got \"-2\""},
      {"scale: Inf", "expected a finite positive scale or -1 for automatic sizing, got \"Inf\""},
      {"scale: -1", ""},
      {"scale: 0.5", ""},
      {"scale: 0x1p-1", ""},
      {"scale: 2 {x}", "expected a finite positive scale or -1 for automatic sizing, got \"2\""},
      {"sketch: yes", "expected a boolean for \"sketch\", got \"yes\""},
      {"sketch: T", ""},
      {"sketch: true {x}", ""},
      {"force-appendix: true {x}", "expected a boolean for \"force-appendix\", got \"true\""},
      {"pad: {x}", "\"pad\" needs a value"},
      {"data: 5", "\"data\" needs a map"},
      {"data: {a: 1}", ""},
      {"Pads: 1", "\"Pads\" is not a valid config"},
      {"theme-id: 99999", "theme-id: 99999 is not a valid theme ID"},
      {"layout-engine: anything", ""},
      {"animate-interval: 1.5",
       "expected a non-negative whole number of milliseconds or a duration "
       "in whole milliseconds for \"animate-interval\", got \"1.5\""},
      {"animate-interval: 250ms", ""},
      {"animate-duration: 600000", ""},
      {"animate-duration: 10m", ""},
      {"animate-duration: 10m1ms",
       "expected \"animate-duration\" between 0ms and 10m in whole milliseconds, got \"10m1ms\""},
  };
  for (const auto& c : cases) {
    // The fixed prefix is 21 characters long, so the setting starts at column 22, which is the
    // position the first case expects.
    std::string src = std::string("vars: {vela-config: {") + c.settings + "}}\n";
    std::string errors = ErrorsConfigTest(CompileConfigTest(src));
    if (std::string(c.want).empty()) {
      EXPECT_EQ(errors, "") << c.settings;
    } else {
      // A substring match lets most cases leave out the position. The newline count that follows
      // makes up for the looseness: a second error, whatever its text, fails the case.
      EXPECT_NE(errors.find(c.want), std::string::npos) << c.settings << ": " << errors;
      EXPECT_EQ(std::count(errors.begin(), errors.end(), '\n'), 1) << c.settings << ": " << errors;
    }
  }
}

TEST(VelaIrConfig, PlacesOfSettings) {
  // The position is that of the misplaced key itself: "x: {vars: {" takes 11 characters, so the
  // key is at column 12. The layer case below points at the setting inside instead, at column 35,
  // since a layer may hold the config map but not this setting.
  EXPECT_EQ(ErrorsConfigTest(CompileConfigTest("x: {vars: {vela-config: {pad: 1}}}\n")),
            "1:12: \"vela-config\" can only appear at root vars\n");
  EXPECT_EQ(ErrorsConfigTest(
                CompileConfigTest("layers: {l: {vars: {vela-config: {animate-duration: 10}}}}\n")),
            "1:35: \"animate-duration\" can only be set in the diagram's root vars.vela-config\n");
  // The scenario receives a copy of the root's vars, animate-duration included, and that copy must
  // not be reported as if it had been written in the scenario.
  EXPECT_EQ(ErrorsConfigTest(CompileConfigTest(
                "vars: {vela-config: {animate-duration: 10}}\nscenarios: {s: {x}}\n")),
            "");
}

// Each board that holds a bad setting reports it, copies of the root's
// included; a board's settings are checked as soon as its `vars` is walked,
// before the fields after it; copies keep every setting, `animate-duration`
// too.
TEST(VelaIrConfig, EveryBoardChecksItsSettingsInFieldOrder) {
  struct Case {
    const char* name;
    const char* src;
    const char* errors;
  };
  // The comparison is exact, so repeats and order count. In the first case the root and its two
  // scenarios make three boards, hence three equal messages, and the copies keep the root's
  // position 1:22. In the last case the message quotes the key in the letter case it was written
  // in.
  const Case cases[] = {
      {"a copy reports its own", "vars: {vela-config: {pad: x}}\nscenarios: {s: {a}; t: {b}}\n",
       "1:22: expected an integer for \"pad\", got \"x\"\n"
       "1:22: expected an integer for \"pad\", got \"x\"\n"
       "1:22: expected an integer for \"pad\", got \"x\"\n"},
      {"settings before later fields", "a: ${nope}\nvars: {vela-config: {pad: x}}\nb: ${no}\n",
       "1:1: could not resolve variable \"nope\"\n"
       "2:22: expected an integer for \"pad\", got \"x\"\n"
       "3:1: could not resolve variable \"no\"\n"},
      {"settings in order", "vars: {vela-config: {pad: x; Pads: 1; sketch: yes}}\n",
       "1:22: expected an integer for \"pad\", got \"x\"\n"
       "1:30: \"Pads\" is not a valid config\n"
       "1:39: expected a boolean for \"sketch\", got \"yes\"\n"},
      {"found in any letter case, quoted or not",
       "vars: {\"Vela-Config\": {pad: x}}\nx: {vars: {VELA-CONFIG: {pad: 1}}}\n",
       "1:24: expected an integer for \"pad\", got \"x\"\n"
       "2:12: \"VELA-CONFIG\" can only appear at root vars\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(ErrorsConfigTest(CompileConfigTest(c.src)), c.errors);
  }
  CompileResult out =
      CompileConfigTest("vars: {vela-config: {animate-duration: 500}}\nscenarios: {s: {x}}\n");
  ASSERT_NE(out.root, nullptr) << out.err.Message();
  EXPECT_EQ(out.root->String(),
            "vars: {\n  vela-config: {\n    animate-duration: 500\n  }\n}\n\nscenarios: {\n  s: {\n"
            "    vars: {\n      vela-config: {\n        animate-duration: 500\n      }\n    }\n"
            "    x\n  }\n}\n");
}

// A bare number is milliseconds, and a duration must come to a whole number of them: 1.5s is 1500,
// but 1500us would be 1.5 ms and yields no value. 0.1ns is likewise refused, not rounded down to a
// valid 0.
TEST(VelaIrConfig, AnimateIntervals) {
  struct {
    const char* text;
    std::optional<int64_t> want;
  } cases[] = {{"0", 0},
               {"0ms", 0},
               {"0s", 0},
               {"250", 250},
               {"250ms", 250},
               {"1.5s", 1500},
               {"1500us", std::nullopt},
               {"-5", std::nullopt},
               {"1.5", std::nullopt},
               {"0.1ns", std::nullopt}};
  for (const auto& c : cases) EXPECT_EQ(ParseAnimateInterval(c.text), c.want) << c.text;
}

TEST(VelaIrTween, StepsGetSampledFrames) {
  CompileResult out = CompileConfigTest(
      "vars: {vela-config: {animate-interval: 100; animate-duration: 1000}}\n"
      "a.style.fill: red\nsteps: {s1: {a.style.fill: blue}}\n");
  ASSERT_NE(out.root, nullptr) << out.err.Message();
  Map* step = FindBoardRoot(out.root, {"s1"});
  ASSERT_NE(step, nullptr);
  // 1000 ms gives 25 frames, one per 40 ms. Frame i is sampled at i/25, so frame 0 shows the
  // predecessor's value and frame 24 stands at 0.96; the final value belongs to the step itself.
  ASSERT_EQ(step->tween_frames().size(), 25u);
  EXPECT_EQ(step->tween_duration_ms(), 1000);
  auto [red, ok1] = color::ParseRGBA("red");
  auto [blue, ok2] = color::ParseRGBA("blue");
  ASSERT_TRUE(ok1 && ok2);
  for (size_t i : {size_t{0}, size_t{12}, size_t{24}}) {
    Map* frame = step->tween_frames()[i];
    Field* fill = frame->GetField({velaast::RawString("a", true), velaast::RawString("style", true),
                                   velaast::RawString("fill", true)});
    ASSERT_NE(fill, nullptr);
    // At fraction 0 the starting value comes back as written, "red", whereas later frames hold a
    // computed hex colour.
    std::string want =
        i == 0 ? "red" : color::InterpolateHex(red, blue, static_cast<double>(i) / 25);
    EXPECT_EQ(fill->primary->String(), want) << i;
  }
  EXPECT_EQ(step->tween_frames()[12]
                ->GetField({velaast::RawString("a", true), velaast::RawString("style", true),
                            velaast::RawString("fill", true)})
                ->primary->String(),
            color::InterpolateHex(red, blue, 0.48));
}

// Step two never mentions a; it inherits the width and label with their references to w. Each
// frame must interpolate w first and then evaluate both again. Interpolating finished text could
// not work for the label, which is not a number.
TEST(VelaIrTween, ValuesComputedFromChangedVariablesAreComputedAgain) {
  CompileResult out = CompileConfigTest(
      "vars: {vela-config: {animate-interval: 100; animate-duration: 1000}}\n"
      "steps: {\n  one: {vars: {w: 10; c: red}; a.width: ${w}; a.label: \"w=${w}\"}\n"
      "  two: {vars: {w: 20; c: red}}\n}\n");
  ASSERT_NE(out.root, nullptr) << ErrorsConfigTest(out);
  Map* two = FindBoardRoot(out.root, {"two"});
  ASSERT_NE(two, nullptr);
  ASSERT_EQ(two->tween_frames().size(), 25u);
  auto field = [](Map* m, const char* a, const char* b) {
    return m->GetField({velaast::RawString(a, true), velaast::RawString(b, true)});
  };
  Field* width = field(two->tween_frames()[12], "a", "width");
  ASSERT_NE(width, nullptr);
  EXPECT_EQ(width->primary->String(), "15");  // 10 + 0.48 * 10, rounded half to even
  EXPECT_EQ(field(two->tween_frames()[12], "a", "label")->primary->String(), "w=15");
  EXPECT_EQ(field(two->tween_frames()[0], "a", "width")->primary->String(), "10");
  // The step itself keeps its own value.
  EXPECT_EQ(field(two, "a", "width")->primary->String(), "20");
  // Step one has no frames because the root before it has neither a nor w, so nothing has a
  // starting value to move from.
  EXPECT_TRUE(FindBoardRoot(out.root, {"one"})->tween_frames().empty());
}

TEST(VelaIrTween, CirclesOfUnequalSizeKeepTheStepsSizeInEveryFrame) {
  // With w going from 10 to 20, frame 12 computes 14.8 and prints 15; a held size shows the step's
  // own 20 instead. A height of 12 makes the predecessor 10 by 12, while a height of ${w} keeps
  // both sides equal throughout.
  struct {
    const char* shape;
    const char* height;  // in step one
    const char* want;    // a.width in frame 12 of step two
  } cases[] = {
      // Held: the predecessor was not square, so the size is not interpolated.
      {"circle", "12", "20"},
      {"square", "12", "20"},
      // Interpolated through the variable as any other value.
      {"circle", "${w}", "15"},
      {"rectangle", "12", "15"},
  };
  for (const auto& c : cases) {
    std::string src =
        std::string("vars: {vela-config: {animate-interval: 100; animate-duration: 1000}}\n") +
        "steps: {\n  one: {vars: {w: 10}; a: {shape: " + c.shape +
        "; width: ${w}; height: " + c.height + "}}\n  two: {vars: {w: 20}}\n}\n";
    CompileResult out = CompileConfigTest(src);
    ASSERT_NE(out.root, nullptr) << ErrorsConfigTest(out);
    Map* two = FindBoardRoot(out.root, {"two"});
    ASSERT_NE(two, nullptr);
    ASSERT_EQ(two->tween_frames().size(), 25u) << src;
    Field* width = two->tween_frames()[12]->GetField(
        {velaast::RawString("a", true), velaast::RawString("width", true)});
    ASSERT_NE(width, nullptr);
    EXPECT_EQ(width->primary->String(), c.want) << src;
  }
}

TEST(VelaIrTween, FrameCountsAndSwitches) {
  // The source has no vela-config, so the duration and the transitions switch come from the
  // options alone.
  const char* body = "a.style.opacity: 0.2\nsteps: {s1: {a.style.opacity: 0.7}}\n";
  struct {
    std::optional<int64_t> duration;
    std::optional<bool> transitions;
    size_t frames;
  } cases[] = {{1, true, 1},     {600000, true, 120}, {4800, true, 120},      {4801, true, 120},
               {1000, false, 0}, {0, true, 0},        {1000, std::nullopt, 0}};
  for (const auto& c : cases) {
    CompileOptions options;
    options.animate_duration = c.duration;
    options.animate_transitions = c.transitions;
    CompileResult out = CompileConfigTest(body, options);
    ASSERT_NE(out.root, nullptr);
    EXPECT_EQ(FindBoardRoot(out.root, {"s1"})->tween_frames().size(), c.frames)
        << c.duration.value_or(-1);
  }
}

TEST(VelaIrTween, ValuesAtFractions) {
  struct {
    const char* property;
    const char* a;
    const char* b;
    double x;
    const char* want;  // empty: no change
  } cases[] = {
      {"opacity", "0.2", "0.7", 0.5, "0.44999999999999996"},
      {"opacity", "0.25", "0.75", 0.5, "0.5"},
      {"fill", "red", "blue", 0.5, "#800080"},
      {"fill", "red", "transparent", 0.5, ""},
      {"fill", "#ff000080", "red", 0.5, ""},
      {"fill", "linear-gradient(to right, #000000, #ffffff)",
       "linear-gradient(to right, #ffffff, #000000)", 0.5,
       "linear-gradient(to right, #808080 0%, #808080 100%)"},
      {"fill", "linear-gradient(to right, red, blue)", "radial-gradient(red, blue)", 0.5, ""},
      {"width", "100", "9007199254740993", 0.5, "4503599627370546"},
      {"width", "10", "20", 0.25, "12"},
      {"stroke-width", "2", "2.5", 0.5, ""},
      {"label", "a", "b", 0.5, ""},
  };
  for (const auto& c : cases) {
    auto v = TweenPropertyChange(c.property, c.a, c.b);
    if (std::string(c.want).empty()) {
      EXPECT_FALSE(v.has_value()) << c.property << " " << c.a << " " << c.b;
      continue;
    }
    ASSERT_TRUE(v.has_value()) << c.property << " " << c.a << " " << c.b;
    EXPECT_EQ(v->At(c.x), c.want) << c.property << " " << c.a << " " << c.b;
    // Both ends must return the input text unchanged, not a reformatted value: "red" stays "red",
    // and 9007199254740993, which a double cannot hold exactly, keeps its last digit.
    EXPECT_EQ(v->At(0), c.a);
    EXPECT_EQ(v->At(1), c.b);
  }
  auto var = TweenScalarChange("1.5", "2");
  ASSERT_TRUE(var.has_value());
  double offset = 0;
  // The result has as many decimals as the finer endpoint, here one, so 1.75 prints as 1.8. The
  // offset receives what rounding took away, exact minus printed: 1.75 - 1.8 = -0.05.
  EXPECT_EQ(var->At(0.5, &offset), "1.8");
  EXPECT_NEAR(offset, -0.05, 1e-9);
  auto pct = TweenScalarChange("30%", "50%");
  ASSERT_TRUE(pct.has_value());
  EXPECT_EQ(pct->At(0.5), "40%");
  // A percentage and a plain number may not be blended as numbers; either no value or one of
  // another kind is acceptable.
  EXPECT_FALSE(TweenScalarChange("30%", "50").has_value() &&
               TweenScalarChange("30%", "50")->kind == TweenValue::Kind::kNumber);
  EXPECT_FALSE(TweenScalarChange("0x10", "0x20").has_value());
}

TEST(VelaIrTween, LongStepChainsStopAtTheTweenBudget) {
  // Each of many steps changes a large board: the frames together pass the
  // tween budget (120 times the variable budget) and the compilation halts.
  std::string src = "vars: {vela-config: {animate-interval: 40; animate-duration: 4800}}\n";
  for (int i = 0; i < 200; ++i) src += "n" + std::to_string(i) + ".style.fill: red\n";
  src += "steps: {\n";
  for (int s = 0; s < 40; ++s) {
    // Alternating colours make every step differ from the one before it, starting with blue
    // against the root's red, so each step asks for the full 120 frames of a board with 200
    // shapes.
    src += "  s" + std::to_string(s) + ": {n0.style.fill: " + (s % 2 == 0 ? "blue" : "red") + "}\n";
  }
  src += "}\n";
  CompileResult out = CompileConfigTest(src);
  EXPECT_EQ(out.root, nullptr);
  EXPECT_EQ(out.err.Message(),
            "224:3: variable substitution expansion exceeds limit of 65536 work units");
}

TEST(VelaIrMarkdown, SubstitutionsInBlockStrings) {
  CompileResult out = CompileConfigTest(
      "vars: {title: Hello; m: {a: deep}; t2: ${title}}\n"
      "x: |md # ${title} and `${title}` and ${m.a} ${missing} ${m} ${t2} |\n");
  ASSERT_NE(out.root, nullptr) << ErrorsConfigTest(out);
  std::string text = out.root->String();
  // References to scalars are replaced, also through another variable, as t2 shows. Text in
  // backticks, an unknown name and a reference to the map m stay as written.
  EXPECT_NE(text.find("x: |md # Hello and `${title}` and deep ${missing} ${m} Hello |"),
            std::string::npos)
      << text;
}

}  // namespace
}  // namespace vela::velair

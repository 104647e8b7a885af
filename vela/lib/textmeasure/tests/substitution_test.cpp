/*
 * Feeds Markdown with `${...}` references to ResolveSubstitutionsMarkdownBounded and compares the
 * text, the units charged and the error message. CheckSubstitution makes the call for the table of
 * edge cases and for the resolver cases, while the cancellation and bulk tests call the function
 * directly. The last test checks MarkdownReferenceEnd alone, the scan that decides where a
 * reference closes.
 */
#include "vela/lib/textmeasure/substitution.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "vela/lib/textmeasure/substitution_internal.h"

namespace vela::textmeasure {
namespace {

// 1048576 units, far more than the cases here use; those about the limit set their own.
constexpr int64_t kAmpleBudget = 1 << 20;

// The rows below fill this by position, so a field added anywhere but at the end shifts the values
// of existing rows.
struct SubstitutionCase {
  std::string name;
  std::string text;
  std::map<std::string, std::string> vars;
  std::string want;    // the result text, when no error is wanted
  int64_t units = -1;  // -1: not checked
  std::string error;   // the wanted error text, if any
  int64_t limit = kAmpleBudget;
};

// Runs one case. A non-empty `error` means the call must fail with exactly that message, and then
// `want` and `units` are not looked at.
void CheckSubstitution(const SubstitutionCase& c, const SubstitutionResolver& resolve = nullptr) {
  SCOPED_TRACE(c.name + ": " + c.text);
  base::Result<SubstitutionResult> got =
      ResolveSubstitutionsMarkdownBounded(base::Background(), c.text, c.vars, c.limit, resolve);
  if (!c.error.empty()) {
    // ASSERT returns only from this helper, so later cases of a table still run after a failure.
    ASSERT_FALSE(got.ok()) << got->text;
    EXPECT_EQ(got.error().Message(), c.error);
    return;
  }
  ASSERT_TRUE(got.ok()) << got.error().Message();
  EXPECT_EQ(got->text, c.want);
  if (c.units >= 0) {
    EXPECT_EQ(got->units, c.units);
  }
}

// Links must still find their definitions after replacement. A shortcut with a changed label gets
// it spelled out, as in `[Key][Key]`. If two definitions would both become X, they keep `${a}` and
// `${b}`, and the use turns into `[X][${a}]`.
TEST(MarkdownSubstitution, EdgeCases) {
  const std::string kLimit = "Markdown substitution expansion limit exceeded";
  // A replaced reference costs one unit plus the bytes written, so "abc" costs 4 and fails with a
  // limit of 3. Bytes are counted after escaping: "a b" as a destination becomes "a%20b", which
  // costs 6 and fails with a limit of 5. An escaped reference that has to be rewritten costs just
  // its output, 14 bytes in the row for `a*b`. References left alone cost nothing.
  std::vector<SubstitutionCase> cases = {
      {"no reference", "plain *text* [a](b)", {{"x", "1"}}, "plain *text* [a](b)", 0},
      {"no reference, zero limit", "plain", {{"x", "1"}}, "plain", 0, "", 0},
      {"negative limit", "plain", {}, "", -1, "negative Markdown substitution expansion limit", -1},
      {"negative limit with references",
       "${x}",
       {{"x", "1"}},
       "",
       -1,
       "negative Markdown substitution expansion limit",
       -5},
      {"unknown reference", "a ${x} b", {}, "a ${x} b", 0},
      {"escaped reference with punctuation", "\\${a*b}", {}, "&#36;{a&#42;b}", 14},
      {"escaped reference without punctuation", "\\${ab}", {}, "\\${ab}", 0},
      {"two backslashes leave it live", "\\\\${x}", {{"x", "1"}}, "\\\\1", 2},
      {"one backslash escapes", "\\${x}", {{"x", "1"}}, "\\${x}", 0},
      {"code span", "`${x}`", {{"x", "1"}}, "`${x}`", 0},
      {"indented code", "    ${x}\n", {{"x", "1"}}, "    ${x}\n", 0},
      {"fenced code", "```\n${x}\n```\n", {{"x", "1"}}, "```\n${x}\n```\n", 0},
      {"plain value", "${x}", {{"x", "abc"}}, "abc", 4},
      {"value past the limit", "${x}", {{"x", "abc"}}, "", -1, kLimit, 3},
      {"occurrence past the limit", "${x}", {{"x", "abc"}}, "", -1, kLimit, 0},
      {"value equal to the reference", "${x}", {{"x", "${x}"}}, "${x}", 5},
      {"inline destination", "[t](${u})", {{"u", "a b(c)"}}, "[t](a%20b\\(c\\))"},
      {"inline title", "[t](/u \"${t}\")", {{"t", "a (b)"}}, "[t](/u \"a \\(b\\)\")"},
      {"shortcut reference", "[${k}]\n\n[${k}]: /u\n", {{"k", "Key"}}, "[Key][Key]\n\n[Key]: /u\n"},
      {"collapsed reference",
       "[${k}][]\n\n[${k}]: /u\n",
       {{"k", "Key"}},
       "[Key][Key]\n\n[Key]: /u\n"},
      {"full reference",
       "[text][${k}]\n\n[${k}]: /u\n",
       {{"k", "Key"}},
       "[text][Key]\n\n[Key]: /u\n"},
      {"two definitions claim one label",
       "[${a}]\n\n[${a}]: /1\n[${b}]: /2\n",
       {{"a", "X"}, {"b", "X"}},
       "[X][${a}]\n\n[${a}]: /1\n[${b}]: /2\n"},
      {"label already defined",
       "[${a}]\n\n[${a}]: /1\n[X]: /2\n",
       {{"a", "X"}},
       "[X][${a}]\n\n[${a}]: /1\n[X]: /2\n"},
      {"literal label of a definition",
       "[${a}]\n\n[x\\]y]: /d\n",
       {{"a", "x]y"}},
       "[x\\]y]\n\n[x\\]y]: /d\n"},
      {"literal label without definition", "[${a}]", {{"a", "x]y"}}, "[x]y]"},
      {"values are not scanned again", "${x}", {{"x", "${y}"}, {"y", "Y"}}, "${y}", 5},
      {"autolink", "<http://h/${p}>", {{"p", "a b<"}}, "<http://h/a%20b%3C>"},
      {"emphasis in a value takes effect", "*${x}*", {{"x", "**b**"}}, "***b***"},
      {"destination value past the limit once escaped",
       "[t](${u})",
       {{"u", "a b"}},
       "",
       -1,
       kLimit,
       5},
      {"leftmost longest", "${a}${ab}", {{"a", "1"}, {"ab", "2"}}, "12", 4},
      {"reference split by a line feed", "${a\n}", {{"a", "1"}}, "${a\n}", 0},
      {"in a block quote and a list", "> - ${x}\n>   ${x}\n", {{"x", "1"}}, "> - 1\n>   1\n"},
      {"heading", "# ${x} #\n", {{"x", "1"}}, "# 1 #\n"},
      {"raw HTML stays",
       "<span title=\"${x}\">${x}</span>",
       {{"x", "1"}},
       "<span title=\"${x}\">1</span>"},
      {"definition destination and title",
       "[a]: ${u} \"${t}\"\n\n[a]\n",
       {{"u", "/x y"}, {"t", "\"q\""}},
       "[a]: /x%20y \"\\\"q\\\"\"\n\n[a]\n"},
      {"table cells",
       "| ${x} | `${x}` |\n|---|---|\n| [${x}](${x}) | ${x} | ${x} |\n",
       {{"x", "a b"}},
       "| a b | `${x}` |\n|---|---|\n| [a b](a%20b) | a b | ${x} |\n"},
      {"backtick label keeps its code",
       "[`${k}` ${k}]\n\n[`${k}` ${k}]: /u\n",
       {{"k", "K"}},
       "[`${k}` K][`${k}` K]\n\n[`${k}` K]: /u\n"},
  };
  // No resolver is passed, so values come from the map alone.
  for (const SubstitutionCase& c : cases) CheckSubstitution(c);
}

TEST(MarkdownSubstitution, ResolverSeesRawNamesOnly) {
  std::vector<std::string> asked;
  // Records the names it is asked for, so the test can check which calls were made as well as the
  // result.
  SubstitutionResolver resolve = [&](std::string_view name) -> std::optional<std::string> {
    asked.emplace_back(name);
    if (name == "a.\"x}y\".b") return std::string("Q");
    if (name == "known") return std::string("K");
    return std::nullopt;
  };
  CheckSubstitution({"quoted brace", "${a.\"x}y\".b}", {}, "Q", 2}, resolve);
  // Exactly one call, with the quotes still in the name; the brace inside the quotes did not end
  // the reference.
  EXPECT_EQ(asked, std::vector<std::string>{"a.\"x}y\".b"});

  // Emptied so that the check below sees only the next two cases.
  asked.clear();
  CheckSubstitution({"cut by a line feed", "${known\n}", {}, "${known\n}", 0}, resolve);
  CheckSubstitution({"never closed", "${known", {}, "${known", 0}, resolve);
  // A reference without a closing brace on its own line never reaches the resolver, even if its
  // name is known.
  EXPECT_TRUE(asked.empty());

  // The resolver's value wins over the variable's for the same reference.
  CheckSubstitution({"resolver over variable", "${known}", {{"known", "V"}}, "K", 2}, resolve);
  // A resolver-supplied name counts one unit.
  CheckSubstitution({"resolver at the limit",
                     "${known}",
                     {},
                     "",
                     -1,
                     "Markdown substitution expansion limit exceeded",
                     0},
                    resolve);
}

TEST(MarkdownSubstitution, CancelledContextIsTheError) {
  auto [ctx, cancel] = base::WithCancel(base::Background());
  cancel();
  // With a live context this input resolves to "1", so cancellation is what makes it fail.
  base::Result<SubstitutionResult> got =
      ResolveSubstitutionsMarkdownBounded(ctx, "${x}", {{"x", "1"}}, kAmpleBudget, nullptr);
  ASSERT_FALSE(got.ok());
  EXPECT_TRUE(base::Is(got.error(), base::ErrCanceled));
}

// Names such as v1, v12 and v123 are prefixes of one another, so a match must run to the closing
// brace: `${v12}` has to give 84 and not the value of v1 followed by more text.
TEST(MarkdownSubstitution, ManyVariablesInOnePass) {
  std::map<std::string, std::string> vars;
  std::string text, want;
  for (int i = 0; i < 500; ++i) {
    vars["v" + std::to_string(i)] = std::to_string(i * 7);
    text += "${v" + std::to_string(i) + "} ";
    want += std::to_string(i * 7) + " ";
  }
  base::Result<SubstitutionResult> got =
      ResolveSubstitutionsMarkdownBounded(base::Background(), text, vars, kAmpleBudget, nullptr);
  ASSERT_TRUE(got.ok()) << got.error().Message();
  EXPECT_EQ(got->text, want);
}

// The scan starts at offset 2, just after "${". The first result is the offset after the closing
// brace, or 0 if there is none; the second is where the search for references resumes.
TEST(MarkdownSubstitution, ReferenceEndScan) {
  struct ReferenceScanCase {
    std::string text;
    size_t start, end, next;
  };
  // In "${a\nb}" the search resumes at 4, after the line feed. In "${a${b}" it resumes at 3, so
  // the inner reference is still found. A quote that opens a segment hides braces up to its
  // closing quote, and a doubled quote inside stays part of the segment.
  for (const ReferenceScanCase& c : std::initializer_list<ReferenceScanCase>{
           {"${abc}x", 2, 6, 6},
           {"${a\nb}", 2, 0, 4},
           {"${abc", 2, 0, 5},
           {"${a.\"x}y\".b}", 2, 12, 12},
           {"${a'x}'}", 2, 6, 6},  // a quote inside a segment opens nothing
           {"${'it''s}'}", 2, 11, 11},
           {"${a\\}b}", 2, 7, 7},
           {"${a${b}", 2, 0, 3},
           {"${a{b}", 2, 0, 4},
           {"${ \"}\"}", 2, 7, 7},
       }) {
    SCOPED_TRACE(c.text);
    base::Result<std::pair<size_t, size_t>> got =
        MarkdownReferenceEnd(base::Background(), c.text, c.start);
    ASSERT_TRUE(got.ok());
    EXPECT_EQ(got->first, c.end);
    EXPECT_EQ(got->second, c.next);
  }
}

}  // namespace
}  // namespace vela::textmeasure

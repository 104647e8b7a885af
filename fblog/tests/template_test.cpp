/*
 * Checks templates from parsing to output. Template::Parse gets the function set from TestFuncs,
 * and Execute then fills the parsed template from an ObjectData holding decoded JSON. Two table
 * tests cover the output and the parse errors; the others cover the limits on nesting and size and
 * a function that fails during a run.
 */
#include "fblog/template.h"

#include <gtest/gtest.h>

#include <string>

namespace fblog {
namespace template_test {

// The members of one decoded object.
class ObjectData : public TemplateData {
 public:
  // The decode result is dereferenced directly, so the JSON passed in must be a valid object.
  explicit ObjectData(std::string_view json) : object_(*DecodeOrderedJSON(json)) {}
  const JsonValue* Member(std::string_view name) const override { return object_.Find(name); }

 private:
  OrderedMap object_;
};

// The number in each entry is the argument count that Parse enforces, which is why the functions
// index args without looking at its size. The brackets and commas they add make the nesting of
// calls visible in the output.
TemplateFuncs TestFuncs() {
  TemplateFuncs funcs;
  funcs["wrap"] = {1, [](std::span<const TemplateValue> args) -> base::Result<TemplateValue> {
                     return TemplateValue::Text("<" + args[0].Print() + ">");
                   }};
  funcs["pair"] = {2, [](std::span<const TemplateValue> args) -> base::Result<TemplateValue> {
                     return TemplateValue::Text(args[0].Print() + "," + args[1].Print());
                   }};
  funcs["fail"] = {1, [](std::span<const TemplateValue>) -> base::Result<TemplateValue> {
                     return base::Error::New("refused");
                   }};
  return funcs;
}

TEST(Template, RendersTheSupportedConstructs) {
  // Apart from nil, the members come in pairs, one filled and one empty, so that both outcomes of
  // an if are tested for each kind of value.
  const std::string_view data = R"({"s":"text","e":"","n":1.5,"z":0,"t":true,"f":false,"nil":null,)"
                                R"("o":{"a":1,"b":"x"},"eo":{},"l":[1,"two"],"el":[]})";
  struct Case {
    std::string_view tpl, want;
  };
  // An empty string, 0, false, null, a missing member and an empty object or list count as false.
  // In the nested row .s prints a, .e skips b, c follows, and (wrap .e) gives "<>", which is not
  // empty, so d is printed too.
  for (const Case& c : std::initializer_list<Case>{
           {"plain text", "plain text"},
           {"", ""},
           {"{{.s}}", "text"},
           {"a{{ .s }}b", "atextb"},
           {"{{.n}} {{.z}} {{.t}} {{.f}} {{.nil}}", "1.5 0 true false <nil>"},
           {"{{.missing}}", "<no value>"},
           {"{{.o}} {{.l}}", "map[a:1 b:x] [1 two]"},
           {"{{42}} {{-7}} {{+3}}", "42 -7 3"},
           {"{{wrap .s}}", "<text>"},
           {"{{wrap (wrap .s)}}", "<<text>>"},
           {"{{pair 1 (pair .s .n)}}", "1,text,1.5"},
           {"{{ pair   (wrap 1)   .z }}", "<1>,0"},
           {"{{if .s}}yes{{end}}", "yes"},
           {"{{if .e}}yes{{end}}", ""},
           {"{{if .missing}}yes{{end}}|{{if .nil}}yes{{end}}", "|"},
           {"{{if .n}}1{{end}}{{if .z}}2{{end}}{{if .t}}3{{end}}{{if .f}}4{{end}}", "13"},
           {"{{if .o}}1{{end}}{{if .eo}}2{{end}}{{if .l}}3{{end}}{{if .el}}4{{end}}", "13"},
           {"{{if .s}}a{{if .e}}b{{end}}c{{if (wrap .e)}}d{{end}}{{end}}", "acd"},
           {"{{if .s}} {{wrap .s}}{{end}} {{.s}}", " <text> text"},
           {"a } b { c", "a } b { c"},
       }) {
    SCOPED_TRACE(c.tpl);
    base::Result<Template> tpl = Template::Parse("t", c.tpl, TestFuncs());
    ASSERT_TRUE(tpl.ok()) << tpl.error().Message();
    // Execute must append, so the text already in out has to survive.
    std::string out = "kept:";
    ASSERT_TRUE(tpl->Execute(ObjectData(data), out).ok());
    EXPECT_EQ(out, "kept:" + std::string(c.want));
  }
}

TEST(Template, ParseErrorsNameTheProblem) {
  struct Case {
    std::string_view tpl, want;
  };
  // Here want is only a part of the message. Twenty nines exceed the range of a 64-bit integer,
  // and a function name used as an argument is refused without parentheses.
  for (const Case& c : std::initializer_list<Case>{
           {"{{.s", "unclosed action"},
           {"{{}}", "missing value for command"},
           {"{{end}}", "unexpected {{end}}"},
           {"{{if .s}}never closed", "missing {{end}}"},
           {"{{if}}x{{end}}", "missing value for if"},
           {"{{nope .s}}", "function \"nope\" not defined"},
           {"{{wrap}}", "wrong number of args for wrap: want 1 got 0"},
           {"{{wrap .a .b}}", "wrong number of args for wrap: want 1 got 2"},
           {"{{wrap (wrap .s}}", "unclosed left paren"},
           {"{{.s .t}}", "unexpected"},
           {"{{wrap wrap}}", "needs parentheses"},
           {"{{12x}}", "bad number"},
           {"{{99999999999999999999}}", "bad number"},
           {"{{. }}", "bad member name"},
           {"{{.a-b}}", "bad member name"},
           {"{{\"quoted\"}}", "unexpected"},
       }) {
    SCOPED_TRACE(c.tpl);
    base::Result<Template> tpl = Template::Parse("t", c.tpl, TestFuncs());
    ASSERT_FALSE(tpl.ok());
    EXPECT_TRUE(base::Is(tpl.error(), ErrTemplate));
    EXPECT_NE(tpl.error().Message().find(c.want), std::string::npos) << tpl.error().Message();
  }
}

TEST(Template, NestingAndSizeAreLimited) {
  std::string calls;
  // Runs kMaxTemplateNesting + 2 times, with as many closing parentheses below, so depth is the
  // only thing wrong.
  for (int i = 0; i <= kMaxTemplateNesting + 1; ++i) calls += "(wrap ";
  calls += ".s";
  for (int i = 0; i <= kMaxTemplateNesting + 1; ++i) calls += ")";
  base::Result<Template> deep = Template::Parse("t", "{{wrap " + calls + "}}", TestFuncs());
  ASSERT_FALSE(deep.ok());
  EXPECT_NE(deep.error().Message().find("nested too deeply"), std::string::npos);

  std::string ifs;
  // One block over the limit, each with its own end, so a missing {{end}} cannot be the cause.
  for (int i = 0; i <= kMaxTemplateNesting; ++i) ifs += "{{if .s}}";
  for (int i = 0; i <= kMaxTemplateNesting; ++i) ifs += "{{end}}";
  EXPECT_FALSE(Template::Parse("t", ifs, TestFuncs()).ok());

  // One byte too long; substr(1) below leaves exactly kMaxTemplateBytes, which must still parse.
  std::string big(kMaxTemplateBytes + 1, 'x');
  EXPECT_FALSE(Template::Parse("t", big, TestFuncs()).ok());
  EXPECT_TRUE(Template::Parse("t", big.substr(1), TestFuncs()).ok());
}

TEST(Template, AFailingFunctionFailsTheRun) {
  base::Result<Template> tpl = Template::Parse("t", "before {{fail .s}} after", TestFuncs());
  ASSERT_TRUE(tpl.ok());
  std::string out;
  base::Result<void> run = tpl->Execute(ObjectData(R"({"s":"x"})"), out);
  ASSERT_FALSE(run.ok());
  EXPECT_TRUE(base::Is(run.error(), ErrTemplate));
  // The function's own text, "refused", must survive behind the name of the function.
  EXPECT_NE(run.error().Message().find("error calling fail: refused"), std::string::npos);
}

}  // namespace template_test
}  // namespace fblog

/*
 * Parses and runs a small template language: literal text, actions holding a member, an integer or
 * a function call, and "if" blocks closed by "end". Parse copies the function table, then a
 * recursive-descent Parser turns the text into a tree of Nodes and Exprs, checking function names
 * and argument counts on the way. Execute walks that tree, with Run handling nodes and Evaluate
 * expressions, and appends to the caller's string. The tree is not changed after parsing, and the
 * nesting limits enforced by the parser also bound the recursion at run time.
 */
#include "fblog/template.h"

#include <charconv>
#include <vector>

#include "base/format/format.h"
#include "fblog/flatten.h"
#include "fblog/visible_text.h"

namespace fblog {

TemplateValue TemplateValue::Text(std::string text) {
  TemplateValue value;
  value.kind = Kind::kText;
  value.text = std::move(text);
  return value;
}

TemplateValue TemplateValue::Integer(int64_t integer) {
  TemplateValue value;
  value.kind = Kind::kInteger;
  value.integer = integer;
  return value;
}

TemplateValue TemplateValue::FromJson(const JsonValue* json) {
  TemplateValue value;
  // A missing member is not an error: the value stays as constructed, and the template decides
  // what to do with it.
  if (json == nullptr) return value;
  switch (json->kind()) {
    case JsonValue::Kind::kNull:
      value.kind = Kind::kNull;
      break;
    case JsonValue::Kind::kBool:
      value.kind = Kind::kBool;
      value.boolean = json->Bool();
      break;
    case JsonValue::Kind::kNumber:
      value.kind = Kind::kNumber;
      value.number = json->Number();
      break;
    case JsonValue::Kind::kText:
      value.kind = Kind::kText;
      // Text is escaped on entry, before a function sees it. Functions therefore work on the
      // visible form, and the colour sequences they add afterwards are not escaped.
      value.text = VisibleText(json->Text());
      break;
    case JsonValue::Kind::kObject:
      value.kind = Kind::kObject;
      // Containers are not copied. The value points into the decoded line, which must outlive it,
      // and escaping is left to Print.
      value.json = json;
      break;
    case JsonValue::Kind::kArray:
      value.kind = Kind::kArray;
      value.json = json;
      break;
  }
  return value;
}

namespace template_detail {

// Objects as map[name:value ...] in document order, arrays as [a b].
void PrintJson(const JsonValue& json, std::string& out) {
  switch (json.kind()) {
    case JsonValue::Kind::kNull:
      out += "<nil>";
      return;
    case JsonValue::Kind::kBool:
      out += json.Bool() ? "true" : "false";
      return;
    case JsonValue::Kind::kNumber:
      out += NumberText(json.Number());
      return;
    case JsonValue::Kind::kText:
      // Left raw on purpose, like the member names below: Print escapes the assembled text once,
      // and escaping here too would treat it twice.
      out += json.Text();
      return;
    case JsonValue::Kind::kObject: {
      const OrderedMap& object = json.Object();
      out += "map[";
      for (size_t i = 0; i < object.KeyCount(); ++i) {
        if (i > 0) out += ' ';
        out += object.Key(i);
        out += ':';
        // A repeated name shows its last value at each place: {"b":true,"a":null,"b":false} prints
        // as map[b:false a:<nil> b:false]. The recursion is bounded by the decoder's depth limit.
        PrintJson(object.ValueOf(i), out);
      }
      out += ']';
      return;
    }
    case JsonValue::Kind::kArray: {
      out += '[';
      bool first = true;
      for (const JsonValue& element : json.Array()) {
        if (!first) out += ' ';
        PrintJson(element, out);
        first = false;
      }
      out += ']';
      return;
    }
  }
}

}  // namespace template_detail

std::string TemplateValue::Print() const {
  switch (kind) {
    case Kind::kMissing:
      return "<no value>";
    case Kind::kNull:
      return "<nil>";
    case Kind::kBool:
      return boolean ? "true" : "false";
    case Kind::kNumber:
      return NumberText(number);
    case Kind::kInteger:
      return std::to_string(integer);
    case Kind::kText:
      // Returned unescaped, because text from the line was already escaped in FromJson and a
      // function's result may carry colour sequences that have to survive.
      return text;
    case Kind::kObject:
    case Kind::kArray: {
      std::string out;
      template_detail::PrintJson(*json, out);
      return VisibleText(out);
    }
  }
  return "";
}

// Decides "if": missing, null, false, zero and empty text or containers count as false. Text is
// judged by length alone, so "0" and "false" are true.
bool TemplateValue::Truth() const {
  switch (kind) {
    case Kind::kMissing:
    case Kind::kNull:
      return false;
    case Kind::kBool:
      return boolean;
    case Kind::kNumber:
      return number != 0;
    case Kind::kInteger:
      return integer != 0;
    case Kind::kText:
      return !text.empty();
    case Kind::kObject:
      return json->Object().KeyCount() > 0;
    case Kind::kArray:
      return !json->Array().empty();
  }
  return false;
}

namespace template_detail {

// One expression in the tree. `kind` says which fields count: `name` for a member, `integer` for a
// number, and `name`, `func` and `args` for a call.
struct Expr {
  enum class Kind { kField, kInteger, kCall };
  Kind kind = Kind::kField;
  std::string name;  // member or function name
  int64_t integer = 0;
  const TemplateFunc* func = nullptr;  // kCall; points into Template::Impl::funcs
  std::vector<Expr> args;
};

// One piece of a template. A text node uses `text`, an action uses `expr`, and an "if" uses `expr`
// as its condition and `body` for what it guards.
struct Node {
  enum class Kind { kText, kAction, kIf };
  Kind kind = Kind::kText;
  std::string text;
  Expr expr;
  std::vector<Node> body;  // kIf
};

bool IsSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }
bool IsIdentStart(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_'; }
bool IsIdentChar(char c) { return IsIdentStart(c) || (c >= '0' && c <= '9'); }

std::string_view Trim(std::string_view s) {
  while (!s.empty() && IsSpace(s.front())) s.remove_prefix(1);
  while (!s.empty() && IsSpace(s.back())) s.remove_suffix(1);
  return s;
}

class Parser {
 public:
  // The parser keeps views and a reference, so the arguments must outlive it. `funcs` must even
  // outlive the resulting nodes, as calls store pointers into it.
  Parser(std::string_view name, std::string_view text, const TemplateFuncs& funcs)
      : name_(name), text_(text), funcs_(funcs) {}

  base::Result<std::vector<Node>> Parse() {
    std::vector<Node> nodes = TRY(List(false));
    return nodes;
  }

 private:
  base::Error Fail(std::string_view what) const {
    // The offset is that of the action read last, not of the exact character. For "{{if
    // .a}}{{.b}}" the missing end is reported at offset 9, where the second action starts.
    return base::Errorf("%w: %s: %s (offset %d)", ErrTemplate, name_, what, action_at_);
  }

  // Nodes up to the end of the text, or up to "{{end}}" inside an "if".
  base::Result<std::vector<Node>> List(bool in_if) {
    std::vector<Node> nodes;
    while (true) {
      size_t open = text_.find("{{", pos_);
      if (open == std::string_view::npos) {
        if (pos_ < text_.size())
          nodes.push_back({Node::Kind::kText, std::string(text_.substr(pos_))});
        pos_ = text_.size();
        if (in_if) return Fail("unexpected end of template: missing {{end}}");
        return nodes;
      }
      if (open > pos_) {
        nodes.push_back({Node::Kind::kText, std::string(text_.substr(pos_, open - pos_))});
      }
      action_at_ = open;
      // The first "}}" closes the action whatever stands before it, since the language has no
      // quoted strings. In "a{{.b}}c" open is 1 and close is 5, the action is ".b", and reading
      // resumes at 7.
      size_t close = text_.find("}}", open + 2);
      if (close == std::string_view::npos) return Fail("unclosed action");
      std::string_view action = Trim(text_.substr(open + 2, close - open - 2));
      // Moved on before the action is interpreted, because the nested List call for an "if" body
      // continues from here.
      pos_ = close + 2;
      if (action == "end") {
        if (!in_if) return Fail("unexpected {{end}}");
        return nodes;
      }
      // The word must end after "if", so a function named "iffy" is still read as a call, while
      // "if(" starts a condition.
      if (action.starts_with("if") && (action.size() == 2 || !IsIdentChar(action[2]))) {
        std::string_view condition = Trim(action.substr(2));
        if (condition.empty()) return Fail("missing value for if");
        // Counts the "if" blocks open at this point. It is lowered again only after the body was
        // parsed; on an error the whole parse is abandoned, so the count no longer matters.
        if (++if_depth_ > kMaxTemplateNesting) return Fail("if nested too deeply");
        Node node{Node::Kind::kIf};
        node.expr = TRY(Pipeline(condition));
        node.body = TRY(List(true));
        --if_depth_;
        nodes.push_back(std::move(node));
        continue;
      }
      if (action.empty()) return Fail("missing value for command");
      Node node{Node::Kind::kAction};
      node.expr = TRY(Pipeline(action));
      nodes.push_back(std::move(node));
    }
  }

  // A whole action's expression.
  base::Result<Expr> Pipeline(std::string_view source) {
    std::string_view rest = source;
    Expr expr = TRY(Command(rest, 0));
    rest = Trim(rest);
    // Command stops after one call or operand. For ".a .b" it reads ".a", and the leftover ".b" is
    // refused here instead of being dropped.
    if (!rest.empty())
      return Fail(base::Sprintf("unexpected \"%s\" in command", std::string(rest)));
    return expr;
  }

  // A call with its arguments, or a single operand. Stops before ")" or at
  // the end of `s`, which it advances.
  base::Result<Expr> Command(std::string_view& s, int depth) {
    if (depth > kMaxTemplateNesting) return Fail("calls nested too deeply");
    s = Trim(s);
    // A leading letter or underscore means a function call; anything else has to be a single
    // operand.
    if (s.empty() || !IsIdentStart(s.front())) return Operand(s, depth);
    size_t length = 0;
    while (length < s.size() && IsIdentChar(s[length])) ++length;
    Expr call{Expr::Kind::kCall, std::string(s.substr(0, length))};
    s.remove_prefix(length);
    auto func = funcs_.find(call.name);
    // Unknown functions are refused while parsing, so a misspelt name shows up even inside an "if"
    // whose condition never holds.
    if (func == funcs_.end()) return Fail(base::Sprintf("function \"%s\" not defined", call.name));
    call.func = &func->second;
    while (true) {
      while (!s.empty() && IsSpace(s.front())) s.remove_prefix(1);
      // The ")" is not consumed: it belongs to the Operand call that opened the parenthesis and
      // checks for it.
      if (s.empty() || s.front() == ')') break;
      call.args.push_back(TRY(Operand(s, depth)));
    }
    // Evaluate makes one value per parsed argument, so after this check a function can rely on
    // receiving exactly `arity` values.
    if (call.args.size() != call.func->arity) {
      return Fail(base::Sprintf("wrong number of args for %s: want %d got %d", call.name,
                                call.func->arity, call.args.size()));
    }
    return call;
  }

  base::Result<Expr> Operand(std::string_view& s, int depth) {
    s = Trim(s);
    if (s.empty()) return Fail("missing operand");
    char c = s.front();
    if (c == '.') {
      size_t length = 1;
      while (length < s.size() && IsIdentChar(s[length])) ++length;
      if (length == 1) return Fail("bad member name");
      Expr field{Expr::Kind::kField, std::string(s.substr(1, length - 1))};
      s.remove_prefix(length);
      // Member names have a single level: ".a.b" and ".a-b" are errors, not a lookup of ".a" with
      // something after it.
      if (!s.empty() && !IsSpace(s.front()) && s.front() != ')') return Fail("bad member name");
      return field;
    }
    if (c == '(') {
      s.remove_prefix(1);
      // Parentheses are what raises the depth. They leave no trace in the tree, so "(.a)" yields
      // the same expression as ".a".
      Expr inner = TRY(Command(s, depth + 1));
      s = Trim(s);
      if (s.empty() || s.front() != ')') return Fail("unclosed left paren");
      s.remove_prefix(1);
      return inner;
    }
    if ((c >= '0' && c <= '9') || c == '-' || c == '+') {
      size_t length = 1;
      while (length < s.size() && !IsSpace(s[length]) && s[length] != ')') ++length;
      std::string_view literal = s.substr(0, length);
      // from_chars accepts a minus sign but no plus sign, so "+5" is passed on as "5".
      std::string_view digits = literal.front() == '+' ? literal.substr(1) : literal;
      Expr number{Expr::Kind::kInteger};
      auto [end, ec] =
          std::from_chars(digits.data(), digits.data() + digits.size(), number.integer);
      // The whole literal has to convert: "12x" stops early, a lone "+" leaves nothing to read,
      // and a number outside int64_t reports an error code.
      if (digits.empty() || ec != std::errc() || end != digits.data() + digits.size()) {
        return Fail(base::Sprintf("bad number \"%s\"", std::string(literal)));
      }
      s.remove_prefix(length);
      return number;
    }
    // "bold uppercase .a" is refused because it would be unclear which call owns ".a"; "bold
    // (uppercase .a)" is accepted.
    if (IsIdentStart(c)) return Fail("function call as an argument needs parentheses");
    return Fail(base::Sprintf("unexpected \"%s\" in operand", std::string(1, c)));
  }

  std::string_view name_;
  std::string_view text_;
  const TemplateFuncs& funcs_;
  size_t pos_ = 0;
  size_t action_at_ = 0;  // start of the action being read, for errors
  int if_depth_ = 0;
};

base::Result<TemplateValue> Evaluate(std::string_view name, const Expr& expr,
                                     const TemplateData& data) {
  switch (expr.kind) {
    case Expr::Kind::kField:
      return TemplateValue::FromJson(data.Member(expr.name));
    case Expr::Kind::kInteger:
      return TemplateValue::Integer(expr.integer);
    case Expr::Kind::kCall:
      break;
  }
  std::vector<TemplateValue> args;
  args.reserve(expr.args.size());
  // Arguments are evaluated left to right before the call, and the first failure stops the rest.
  for (const Expr& arg : expr.args) args.push_back(TRY(Evaluate(name, arg, data)));
  base::Result<TemplateValue> result = expr.func->call(args);
  if (!result.ok()) {
    // Only the function's message is carried over, as text; the error itself matches ErrTemplate.
    return base::Errorf("%w: %s: error calling %s: %s", ErrTemplate, name, expr.name,
                        result.error().Message());
  }
  return result;
}

base::Result<void> Run(std::string_view name, const std::vector<Node>& nodes,
                       const TemplateData& data, std::string& out) {
  for (const Node& node : nodes) {
    switch (node.kind) {
      case Node::Kind::kText:
        out += node.text;
        break;
      case Node::Kind::kAction: {
        TemplateValue value = TRY(Evaluate(name, node.expr, data));
        if (value.kind == TemplateValue::Kind::kText) {
          // Gives the same text as Print but appends it directly, without making a copy first.
          out += value.text;
        } else {
          out += value.Print();
        }
        break;
      }
      case Node::Kind::kIf: {
        TemplateValue value = TRY(Evaluate(name, node.expr, data));
        // The body runs on the same data, as "if" opens no new scope. If a later node fails, what
        // was appended to `out` before it stays there.
        if (value.Truth()) TRY(Run(name, node.body, data, out));
        break;
      }
    }
  }
  return {};
}

}  // namespace template_detail

struct Template::Impl {
  std::string name;
  TemplateFuncs funcs;  // the parsed expressions point into this map
  std::vector<template_detail::Node> nodes;
};

base::Result<Template> Template::Parse(std::string_view name, std::string_view text,
                                       const TemplateFuncs& funcs) {
  if (text.size() > kMaxTemplateBytes) {
    return base::Errorf("%w: %s: template of %d bytes is longer than %d", ErrTemplate, name,
                        text.size(), kMaxTemplateBytes);
  }
  auto impl = std::make_shared<Impl>();
  impl->name = std::string(name);
  // The copy has to be in place before parsing: calls store addresses of entries in this map, and
  // those stay valid because the tree and the map share one Impl. The caller's table can go away
  // afterwards.
  impl->funcs = funcs;
  impl->nodes = TRY(template_detail::Parser(impl->name, text, impl->funcs).Parse());
  return Template(std::move(impl));
}

base::Result<void> Template::Execute(const TemplateData& data, std::string& out) const {
  return template_detail::Run(impl_->name, impl_->nodes, data, out);
}

}  // namespace fblog

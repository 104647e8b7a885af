// libFuzzer target: parse any text and compile it under small budgets. Any
// input must compile without crashing; a compiled map must print to text
// that parses. The input is cut at lines "---" into several files of an
// in-memory file system (main.vela, a.vela, b.vela, sub/c.vela, ...), so
// imports between them are exercised too. Without tweens, compiling with
// boards that share their base's fields must give exactly what compiling
// with whole copies gives, and the IR stays readable after its tree is
// emptied and dropped.
//
// Built with -DLARIMO_FUZZ=ON under clang, e.g. with -DLARIMO_SANITIZE=address.
#include <cstdio>
#include <cstdlib>
#include <iterator>
#include <memory>
#include <string>

#include "vela/velair/internal.h"
#include "vela/velair/velair.h"
#include "vela/velaparser/parser.h"

namespace {

vela::velair::CompileOptions SmallBudgetsFuzz() {
  vela::velair::CompileOptions options;
  options.max_variable_expansion = 4096;
  options.max_glob_expansion = 1024;
  options.max_edge_expansion = 64;
  options.max_edge_expansion_work = 1024;
  // Tweens on: steps that change get five frames each.
  options.animate_transitions = true;
  options.animate_duration = 200;
  return options;
}

// A field with a label and an array value has no one-statement text form
// (a label is followed by a map only), so such trees are not re-read.
bool HasLabelledArrayFuzz(const vela::velair::Map& map) {
  for (const auto* f : map.fields) {
    if (f->primary != nullptr && f->composite != nullptr &&
        f->composite->kind == vela::velair::NodeKind::kArray) {
      return true;
    }
    if (f->map() != nullptr && HasLabelledArrayFuzz(*f->map())) return true;
  }
  for (const auto* e : map.edges) {
    if (e->map != nullptr && HasLabelledArrayFuzz(*e->map)) return true;
  }
  return false;
}

// What a reader can see of a compilation, as text.
std::string DescribeFuzz(const vela::velair::CompileResult& out) {
  std::string s;
  if (out.err) s += "ERR " + out.err.Message() + "\n";
  if (out.errors != nullptr) {
    for (const auto& e : out.errors->errors) s += "E " + e.message + "\n";
  }
  if (out.root == nullptr) return s;
  // What the compilation charged stays with the map for later copies.
  if (out.root->variable_expansion() != nullptr) {
    s += "USED " + std::to_string(out.root->variable_expansion()->used) + "\n";
  }
  s += out.root->String() + "\n" + vela::velair::ToJson(*out.root);
  return s;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string input(reinterpret_cast<const char*>(data), size);
  static const char* kNames[] = {"main.vela", "a.vela", "b.vela", "sub/c.vela", "sub/d.vela"};
  auto fs = std::make_shared<vela::velair::MemoryFS>();
  std::string text;
  size_t start = 0;
  for (size_t i = 0; i < std::size(kNames); ++i) {
    size_t cut = input.find("\n---\n", start);
    std::string part =
        input.substr(start, cut == std::string::npos ? std::string::npos : cut - start);
    if (i == 0) text = part;
    fs->Add(kNames[i], part);
    if (cut == std::string::npos) break;
    start = cut + 5;
  }
  auto parsed = vela::velaparser::ParseContext(base::Context(), "main.vela", text);
  vela::velair::CompileOptions options = SmallBudgetsFuzz();
  options.fs = fs;
  auto out = vela::velair::Compile(parsed.map, options);
  vela::velair::CompileOptions still = options;
  still.animate_transitions.reset();
  still.animate_duration.reset();
  still.return_ir_on_errors = true;
  std::string shared = DescribeFuzz(vela::velair::Compile(parsed.map, still));
  std::string whole =
      DescribeFuzz(vela::velair::internal::CompileWithoutSharing(parsed.map, still));
  if (shared != whole) {
    std::fprintf(stderr, "shared boards differ from whole copies:\n%s\n----\n%s\n", shared.c_str(),
                 whole.c_str());
    std::abort();
  }
  // The IR keeps alive what it points at: the tree is emptied (each
  // statement's last handle goes) and dropped before the IR is read again.
  if (parsed.map != nullptr) parsed.map->nodes.clear();
  parsed.map = nullptr;
  if (parsed.err || out.root == nullptr || HasLabelledArrayFuzz(*out.root)) return 0;
  std::string printed = out.root->String();
  (void)vela::velair::ToJson(*out.root);
  auto again = vela::velaparser::ParseContext(base::Context(), "fuzz.vela", printed);
  if (again.err) {
    std::fprintf(stderr, "printed IR does not parse:\n%s\n%s\n", printed.c_str(),
                 again.err.Message().c_str());
    std::abort();
  }
  return 0;
}

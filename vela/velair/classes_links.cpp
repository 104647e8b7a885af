// Classes and links: classes copied into boards, and links to boards and files
// rewritten to their board paths.
#include "vela/internal/htmlentity/htmlentity.h"
#include "vela/velaast/key_ops.h"
#include "vela/velaast/text.h"
#include "vela/velaformat/format.h"
#include "vela/velair/compiler_internal.h"

namespace vela::velair::internal {

// Matches on the keyword of a name, not on its text, passes over fields without a name, and
// returns the first match or null. `m` is dereferenced unchecked, so callers test it first.
Field* Compiler::FieldNamed(Map* m, std::string_view keyword) {
  for (Field* f : m->fields) {
    if (f->name != nullptr && f->NameKeyword() == keyword) return f;
  }
  return nullptr;
}

// Works from the top down: a layer gets a copy of this board's classes joined with its own, and
// the recursive call hands the joined set on. With class a on the root, b on layer x, and y a
// layer of x, both x and y end with a and b. Scenarios and steps are not walked here.
void Compiler::OverlayClasses(Map* board) {
  if (Stopped() || board == nullptr) return;
  Field* classes = FieldNamed(board, "classes");
  Field* layers = FieldNamed(board, "layers");
  if (classes != nullptr && layers != nullptr) Unshare(classes);  // a shell has no map yet
  if (classes == nullptr || classes->map() == nullptr || layers == nullptr ||
      layers->map() == nullptr) {
    return;
  }
  for (Field* l : std::vector<Field*>(layers->map()->fields.begin(), layers->map()->fields.end())) {
    if (Stopped()) return;
    Map* lm = l->map();
    if (lm == nullptr || l->primary != nullptr) continue;
    const velaast::Node* at = l->references.empty() || l->references.back().key_path == nullptr
                                  ? nullptr
                                  : l->references.back().string().get();
    Field* own = FieldNamed(lm, "classes");
    if (own != nullptr && own->map() == nullptr) {
      OverlayClasses(lm);
      continue;
    }
    // Asked before the copy is made; a refusal ends the walk of this board's layers. `at`, the
    // syntax of the layer's last reference, may be null.
    if (!ReserveCopy(at, classes)) return;
    auto* copy = static_cast<Field*>(classes->Copy(arena_, lm));
    if (own != nullptr) {
      if (!ReserveCopy(at, own->map())) return;
      MergeMap(copy->map(), own->map(), nullptr);
      // The joined copy takes the place of the layer's own field. Were the old one left in,
      // FieldNamed would find it first and the recursive call would pass on classes without the
      // inherited ones.
      RemoveField(lm, own);
    }
    AppendField(lm, copy);
    OverlayClasses(lm);
  }
}

// Leading underscores, and a `root` in first place, are written as bare text; what follows goes
// through FormatKeyPath. The last element never joins the prefix, so [root, layers, x] gives
// "root." plus the printed path of layers and x.
std::string Compiler::FormatBoardPath(const std::vector<NodePtr>& parts) {
  std::string prefix;
  size_t i = 0;
  while (parts.size() - i > 1 && velaast::IsUnquoted(*parts[i])) {
    std::string_view t = velaast::ScalarStringView(*parts[i]);
    if (t != "_" && !(prefix.empty() && t == "root")) break;
    prefix += std::string(t) + ".";
    ++i;
  }
  std::vector<NodePtr> rest;
  for (; i < parts.size(); ++i) {
    rest.push_back(velaast::RawString(velaast::ScalarString(*parts[i]), true));
  }
  return prefix + velaformat::FormatKeyPath(rest);
}

// Text that is no key path, or whose first element is quoted or is neither a board keyword nor an
// underscore, stays as written. In the scope root.layers.x.a, `_.layers.y` becomes root.layers.y:
// the scope is cut to root.layers.x, the underscore takes off x and layers, and the rest is
// appended.
void Compiler::CompileLink(Field* f, const RefContext* ctx) {
  if (f->primary == nullptr || f->primary->value == nullptr ||
      !velaast::IsStringKind(f->primary->value->kind()) || ctx == nullptr ||
      ctx->scope_map == nullptr) {
    return;
  }
  auto parsed = velaparser::ParseKey(velaast::ScalarString(*f->primary->value));
  if (!parsed.ok()) return;
  std::vector<NodePtr> p = PathNodes(**parsed);
  std::vector<NodePtr> s = IDA(ctx->scope_map);
  if (s.empty() || p.empty() || !velaast::IsUnquoted(*p[0])) return;
  std::string first = velaast::ScalarString(*p[0]);
  std::string lower = velaast::ToLower(first);
  if (lower != "layers" && lower != "scenarios" && lower != "steps" && first != "_") return;
  // Finds the nearest enclosing board, starting one before the last element, since a board keyword
  // needs a name after it: resize(i + 2) keeps the keyword and that name.
  for (size_t i = s.size() - 1; i-- > 0;) {
    if (!velaast::IsUnquoted(*s[i])) continue;
    std::string t = velaast::ScalarString(*s[i]);
    if (IsBoardKeyword(velaast::ToLower(t))) {
      s.resize(i + 2);
      break;
    }
    if (t == "root") {
      s.resize(i + 1);
      break;
    }
  }
  while (!p.empty() && IsUnderscore(p[0]) && s.size() >= 2) {
    p.erase(p.begin());
    s.resize(s.size() - 2);
  }
  if (s.empty()) s.push_back(velaast::RawString("root", true));
  s.insert(s.end(), p.begin(), p.end());
  SetLinkText(f, FormatBoardPath(s));
}

// Besides a leading slash, accepts what has the form of a URI scheme before the first colon:
// "mailto:x" is remote, "a b:c" is not, because of the space.
bool Compiler::IsRemoteLink(const std::string& text) {
  if (!text.empty() && text[0] == '/') return true;
  size_t colon = text.find(':');
  if (colon == std::string::npos || colon == 0) return false;
  if (!std::isalpha(static_cast<unsigned char>(text[0]))) return false;
  for (size_t i = 1; i < colon; ++i) {
    char c = text[i];
    if (!std::isalnum(static_cast<unsigned char>(c)) && c != '+' && c != '-' && c != '.')
      return false;
  }
  return true;
}

void Compiler::ExtendLinks(Map* m, Field* at, const std::string& dir) {
  if (m == nullptr || at == nullptr || Stopped()) return;
  std::vector<NodePtr> base = IDA(at);
  ExtendLinksIn(m, base, dir, 0);
}

void Compiler::ExtendLinksIn(Map* m, const std::vector<NodePtr>& base, const std::string& dir,
                             int depth) {
  if (depth > kMaxCompileNesting) return;
  UnshareFieldsOf(m);  // boards below the import's target may hold shells
  for (Field* f : m->fields) {
    if (f->name == nullptr) continue;
    std::string_view kw = f->NameKeyword();
    if (kw == "link") {
      // A link on the board itself is reported where it was written, if a reference tells where,
      // and is left unchanged.
      if (IsBoard(m)) {
        if (!f->references.empty() && f->references.back().key_path != nullptr) {
          Add(*f->references.back().string(),
              "a board itself cannot be linked; only objects within a board can be linked");
        }
        continue;
      }
      if (f->primary != nullptr && f->primary->value != nullptr) {
        std::string text = velaast::ScalarString(*f->primary->value);
        if (!IsRemoteLink(htmlentity::Unescape(text))) {
          auto parsed = velaparser::ParseKey(text);
          if (parsed.ok() && !(*parsed)->path.empty()) {
            std::vector<NodePtr> l = PathNodes(**parsed);
            std::vector<NodePtr> a = base;
            // Each underscore after the first element climbs one board, which is two elements of
            // the base: its name and its group. With the base root.layers.x, root._.layers.y
            // becomes root.layers.y, while root.layers.y becomes root.layers.x.layers.y.
            while (l.size() >= 2 && a.size() >= 2 && l[1] != nullptr && IsUnderscore(l[1])) {
              l.erase(l.begin() + 1);
              a.resize(a.size() - 2);
            }
            a.insert(a.end(), l.begin() + 1, l.end());
            SetLinkText(f, FormatBoardPath(a));
          }
        }
      }
    } else if (kw == "icon" && f->primary != nullptr && f->primary->value != nullptr) {
      std::string text = velaast::ScalarString(*f->primary->value);
      if (text.empty() || IsRemoteLink(text)) continue;
      SetLinkText(f, velaast::CleanPath(dir.empty() ? text : dir + "/" + text));
    }
    if (f->map() != nullptr) ExtendLinksIn(f->map(), base, dir, depth + 1);
  }
}

}  // namespace vela::velair::internal

// Keys and fields: the per-map name index, field upkeep, and the statements of
// a map compiled into fields and their values.
#include <array>
#include <cassert>
#include <optional>
#include <string_view>

#include "vela/velaast/key_ops.h"
#include "vela/velair/compiler_internal.h"

namespace vela::velair::internal {

template <typename FieldList>
std::optional<velaast::Error> Compiler::EnsureField(Map* m,
                                                    const velaast::Ptr<velaast::KeyPath>& kp,
                                                    const RefContext* ctx, bool create,
                                                    FieldList& out, size_t start) {
  const auto& parts = kp->path;
  size_t i = start;
  while (start == 0 && i < parts.size() && IsUnderscore(parts[i].Unbox())) {
    m = ParentMap(m);
    if (m == nullptr) return velaparser::Errorf(*parts[i].Unbox(), "invalid underscore: no parent");
    ++i;
  }
  if (i == parts.size()) {
    if (parts.empty()) return std::nullopt;
    return velaparser::Errorf(*parts.back().Unbox(),
                              "field key must contain more than underscores");
  }
  for (; i < parts.size(); ++i) {
    if (Stopped()) return std::nullopt;
    const NodePtr& part = parts[i].Unbox();
    bool last = i + 1 == parts.size();
    if (velaast::IsGlobElement(parts[i])) {
      const auto& pattern = static_cast<const velaast::UnquotedString&>(*part).pattern;
      std::vector<Field*> candidates = GlobCandidates(m, pattern, ctx);
      for (Field* c : candidates) {
        if (Stopped()) return std::nullopt;
        if (last) {
          AddGlobReference(c, kp, i, ctx);
          out.push_back(c);
          continue;
        }
        if (c->composite != nullptr && c->composite->kind == NodeKind::kArray) continue;
        if (c->map() == nullptr) OpenFieldMap(c);
        if (Stopped()) return std::nullopt;
        if (auto err = EnsureField(c->map(), kp, ctx, create, out, i + 1)) return err;
      }
      return std::nullopt;
    }
    KeyPartReading reading = ReadKeyPart(m, *part);
    std::string_view kw = reading.keyword;
    bool board_kw = reading.board_keyword;
    const NodePtr* name = &part;
    NodePtr quoted_name;
    if (reading.ordinary) {
      // `layers`, `scenarios` and `steps` under a shape name a child of
      // it: an ordinary, quoted name.
      auto quoted = velaast::MakeNode<velaast::DoubleQuotedString>();
      quoted->range = part->range;
      velaast::InterpolationBox box;
      box.string = std::string(velaast::ScalarStringView(*part));
      quoted->value.push_back(std::move(box));
      quoted_name = quoted;
      name = &quoted_name;
    }
    if (auto err = KeyPartError(m, *part, reading, last)) return err;
    if (board_kw && last && ctx != nullptr && ctx->edge != nullptr &&
        (kp == ctx->edge->src || kp == ctx->edge->dst)) {
      return velaparser::Errorf(*part, "edge with board keyword alone doesn't make sense");
    }
    Field* f = Lookup(m, **name, reading.name_keyword);
    bool created = false;
    if (f == nullptr) {
      if (!create) return std::nullopt;
      if (!applying_.empty() && kw.empty()) {
        // Globs make no new fields inside class and SQL table shapes.
        std::string shape = ParentShape(m);
        if (shape == "class" || shape == "sql_table") return std::nullopt;
      }
      // A glob walking its own key path makes no field under a key it
      // already applied to or made: one deleted since is not made again.
      GlobContext* own = nullptr;
      AppliedKey own_key;
      if (!applying_.empty() && ctx != nullptr && ctx == applying_.back()->ref &&
          velaast::HasGlob(kp)) {
        own = applying_.back();
        own_key = AppliedKeyOf(m, nullptr, &**name);
        if (IsApplied(own, own_key, false)) return std::nullopt;
      }
      if (!applying_.empty() && !ReserveGlobField(m, part.get())) return std::nullopt;
      f = arena_.New<Field>();
      f->SetName(KeepCached(*name), reading.name_keyword);
      f->declaration = NextOrder();
      AppendField(m, f);
      created = true;
      NoteChange(m);
      if (own != nullptr && !last && i >= FirstGlobPart(kp->path)) {
        // Made on the way to the glob's targets: counted as applied.
        RecordApplied(own, own_key, false);
      }
    }
    if (ctx != nullptr) {
      auto key_path = KeepCached(kp);
      FieldReference& ref = f->references.emplace_back(arena_);
      ref.order = ctx->order;
      ref.SetKeyPart(key_path, i, ctx);
      ref.due_to_glob = !applying_.empty();
      ref.due_to_lazy_glob = lazy_;
      if (ctx->edge != nullptr) NoteChange(f);  // it may now count as connected
    }
    if (created && glob_count_ > 0) {
      LazyApplyToField(f);
      if (Stopped()) return std::nullopt;
    }
    if (last) {
      out.push_back(f);
      return std::nullopt;
    }
    if (f->composite != nullptr && f->composite->kind == NodeKind::kArray) {
      return velaparser::Errorf(*part, "cannot index into array");
    }
    if (f->map() == nullptr) OpenFieldMap(f);
    if (Stopped()) return std::nullopt;
    m = f->map();
  }
  return std::nullopt;
}

namespace fields_detail {

// Maps with at most this many fields are searched in order rather than
// through a name index: building the index costs more than it saves, and
// reaching it takes two reads, one after the other (the map's indexes, then
// a slot), before the field's own, where the fields' records read in turn
// are asked for side by side.
constexpr size_t kLinearLookupFields = 16;

// A whole name: up to five bytes of folded text, six bits each (symbols 1
// to 63, so that texts of different lengths differ), in the 31 bits below
// kWholeName, mixed one to one, as the index places entries by the low bits.
constexpr size_t kWholeNameBytes = 5;
constexpr uint32_t kWholeName = 0x80000000u;
constexpr uint32_t kBelowWholeName = kWholeName - 1;
// A non-ASCII text folds to ASCII only through runes of two or three bytes
// that fold to one (KELVIN SIGN to "k", long s to "s").
constexpr size_t kMaxFoldedRuneBytes = 3;

// The symbol of each byte a whole name may hold, the same for both letter
// cases (an ASCII text folds as it lower-cases); 0 for the others.
constexpr std::array<uint8_t, 256> kWholeNameSymbols = [] {
  std::array<uint8_t, 256> symbols{};
  uint8_t next = 1;
  for (char c = 'a'; c <= 'z'; ++c) {
    symbols[static_cast<unsigned char>(c)] = next;
    symbols[static_cast<unsigned char>(c - 'a' + 'A')] = next++;
  }
  for (char c = '0'; c <= '9'; ++c) symbols[static_cast<unsigned char>(c)] = next++;
  for (char c : std::string_view("-_ .:/#@!?&+*()[],=;<>$%'{}")) {
    symbols[static_cast<unsigned char>(c)] = next++;
  }
  return symbols;
}();
static_assert(kWholeNameSymbols[static_cast<unsigned char>('}')] == 63);

// A one-to-one mix of 31 bits: each step (a shift folded in, a product by
// an odd number) can be undone.
constexpr uint32_t Mix31(uint32_t x) {
  x ^= x >> 16;
  x = (x * 0x45d9f3bu) & kBelowWholeName;
  x ^= x >> 15;
  x = (x * 0x2c1b3c6du) & kBelowWholeName;
  x ^= x >> 16;
  return x;
}

// The whole hash of folded text `folded` (lower-cased ASCII will do), if
// it has one.
std::optional<uint32_t> WholeNameHash(std::string_view folded) {
  if (folded.size() > kWholeNameBytes) return std::nullopt;
  uint32_t packed = 0;
  for (char c : folded) {
    uint8_t symbol = kWholeNameSymbols[static_cast<unsigned char>(c)];
    if (symbol == 0) return std::nullopt;  // also for a byte beyond ASCII
    packed = packed << 6 | symbol;
  }
  return kWholeName | Mix31(packed);
}

// NameTextHash of a text that is not a whole name as written: one beyond
// ASCII may fold to one.
[[gnu::noinline]] uint32_t FoldedNameHash(std::string_view text) {
  if (text.size() <= kWholeNameBytes * kMaxFoldedRuneBytes && !internal::IsAscii(text)) {
    if (std::optional<uint32_t> whole = WholeNameHash(FoldString(text))) return *whole;
  }
  return IndexHash(internal::FoldHash(text)) & kBelowWholeName;
}

// NameTextHash(text); `ascii_whole` tells whether the hash is whole with
// `text` written in ASCII.
uint32_t NameHashOf(std::string_view text, bool& ascii_whole) {
  std::optional<uint32_t> whole = WholeNameHash(text);
  ascii_whole = whole.has_value();
  return ascii_whole ? *whole : FoldedNameHash(text);
}

}  // namespace fields_detail

uint32_t NameTextHash(std::string_view text) {
  bool ascii_whole = false;
  return fields_detail::NameHashOf(text, ascii_whole);
}

namespace fields_detail {

// A parsed statement's nodes lie together, in the order read, in its
// parse's memory (velaast::Key); this much of it is asked for ahead, so
// that the next statement's syntax is read from cache rather than memory
// when its compilation starts.
constexpr size_t kPrefetchedStatementBytes = 512;
constexpr size_t kCacheLineBytes = 64;

void PrefetchStatement(const velaast::Node* statement) {
  if (statement == nullptr) return;
  const char* at = reinterpret_cast<const char*>(statement);
  for (size_t offset = 0; offset < kPrefetchedStatementBytes; offset += kCacheLineBytes) {
    __builtin_prefetch(at + offset);
  }
}

}  // namespace fields_detail

uint32_t FieldNameHash(const Field& f) {
  if (!f.name_hashed) {
    std::string_view text = velaast::ScalarStringView(*f.name);
    bool ascii_whole = false;
    f.name_hash = fields_detail::NameHashOf(text, ascii_whole);
    f.name_ascii = ascii_whole || internal::IsAscii(text);
    f.name_hashed = true;
  }
  return f.name_hash;
}

// Whether two names have the same index key, without building the keys
// for ASCII names. Most pairs differ in their first or last letter, which
// settles it when both are ASCII there: a rune written in one byte folds to
// one byte, and only such a rune makes an ASCII byte of a folded text at
// the start or the end.
bool SameNameKey(const velaast::Node& a, const velaast::Node& b) {
  std::string_view ta = velaast::ScalarStringView(a);
  std::string_view tb = velaast::ScalarStringView(b);
  // The same bytes, as most names found are written again: the same folded
  // text (see below for the quoting).
  if (ta == tb) {
    return velaast::IsUnquoted(a) == velaast::IsUnquoted(b) ||
           internal::ReservedKeywordOf(ta).empty();
  }
  auto lower = [](char c) { return base::LowerAscii(c); };
  auto ascii = [](char c) { return static_cast<unsigned char>(c) < 0x80; };
  if (!ta.empty() && !tb.empty()) {
    if (ascii(ta.front()) && ascii(tb.front()) && lower(ta.front()) != lower(tb.front())) {
      return false;
    }
    if (ascii(ta.back()) && ascii(tb.back()) && lower(ta.back()) != lower(tb.back())) {
      return false;
    }
  }
  bool same_text = ta.size() == tb.size();
  for (size_t i = 0; same_text && i < ta.size(); ++i) same_text = lower(ta[i]) == lower(tb[i]);
  if (!same_text) {
    // Texts that differ beyond ASCII case may still fold alike.
    if (internal::IsAscii(ta) && internal::IsAscii(tb)) return false;
    return NameKey(a) == NameKey(b);
  }
  // The same folded text: the keys differ only for a reserved word written
  // quoted on one side and unquoted on the other.
  if (velaast::IsUnquoted(a) == velaast::IsUnquoted(b)) return true;
  return internal::ReservedKeywordOf(ta).empty();
}

// The index key of a name: folded text, plus the quoting when the text is a
// reserved word (a quoted keyword is an ordinary name).
std::string NameKey(const velaast::Node& name) {
  std::string folded = FoldString(velaast::ScalarStringView(name));
  if (!internal::ReservedKeywordOf(velaast::ScalarStringView(name)).empty()) {
    return (velaast::IsUnquoted(name) ? "k:" : "q:") + folded;
  }
  return "n:" + folded;
}

namespace fields_detail {

// The reserved keyword a field named `name` names (Field::NameKeywordIndex).
int NameKeywordOf(const velaast::Node& name) {
  if (!velaast::IsUnquoted(name)) return -1;
  return velaast::ReservedKeywordIndex(velaast::ScalarStringView(name));
}

// Whether the keyword `name` names as a field's name would (-1 for none;
// Compiler::kKeywordUnread when unread) settles whether named field `f`
// has the index key of `name`: it does when either side names one, without
// reading the field's name, which often lies far from the field (as a
// spread's merge finds it). The key of a name naming a keyword is that
// keyword marked unquoted, and only such names have such keys (NameKey).
bool KeywordSettles(const Field& f, int keyword) {
  return keyword != Compiler::kKeywordUnread && (keyword >= 0 || f.NameKeywordIndex() >= 0);
}

// Whether `f` has the index key of `name`, when KeywordSettles. Names of
// different keywords, or of a keyword and none, never share a key, so most
// compares end unread; names of the same keyword nearly always do, and
// always when both are ASCII. Otherwise the names decide: "\u0130"
// lower-cases to "i" and so "l\u0130nk" names "link", yet it folds to
// itself, so that name's key is not "link"'s.
bool SameKeyword(const Field& f, const velaast::Node& name, int keyword) {
  if (f.NameKeywordIndex() != keyword) return false;
  if (!f.NameKeywordAscii() || !internal::IsAscii(velaast::ScalarStringView(name))) {
    return SameNameKey(*f.name, name);
  }
  // Both lower-case to the keyword, and an ASCII text folds as it
  // lower-cases.
  assert(SameNameKey(*f.name, name));
  return true;
}

// Whether hashed field `f`, whose name hashes as `name` does (`hash`), has
// the index key of `name`, all ASCII or not as `ascii` says; `keyword` as
// in LookupShared, read here when needed. Names of one whole hash fold to
// the same text: when both are ASCII their keys then differ only for a
// reserved word written quoted on one side and unquoted on the other, which
// the keywords they name as fields' names tell, and `f`'s name, which often
// lies far from the field, is not read.
bool SameKeyOfHash(const Field& f, uint32_t hash, const velaast::Node& name, bool ascii,
                   int& keyword) {
  assert(f.name_hashed && f.name_hash == hash);
  if (!NameHashIsWhole(hash) || !ascii || !f.name_ascii) return SameNameKey(*f.name, name);
  if (keyword == Compiler::kKeywordUnread) keyword = NameKeywordOf(name);
  bool same = (f.NameKeywordIndex() >= 0) == (keyword >= 0);
  assert(same == SameNameKey(*f.name, name));
  return same;
}

}  // namespace fields_detail

Field* Compiler::LookupShared(Map* m, const velaast::Node& name, int keyword) {
  assert(keyword == kKeywordUnread || keyword == fields_detail::NameKeywordOf(name));
  if (m->fields.size() <= fields_detail::kLinearLookupFields) {
    // One or two names are compared at once; past that, the fields'
    // hashes are at hand and their names are read only on a match.
    bool hashed = m->fields.size() > 2;
    bool ascii_whole = false;
    uint32_t h = hashed && keyword < 0
                     ? fields_detail::NameHashOf(velaast::ScalarStringView(name), ascii_whole)
                     : 0;
    for (Field* f : m->fields) {
      if (f->name == nullptr) continue;
      if (fields_detail::KeywordSettles(*f, keyword)) {
        if (fields_detail::SameKeyword(*f, name, keyword)) return f;
        continue;
      }
      if (!hashed) {
        if (SameNameKey(*f->name, name)) return f;
      } else if (FieldNameHash(*f) == h &&
                 fields_detail::SameKeyOfHash(*f, h, name, ascii_whole, keyword)) {
        return f;
      }
    }
    return nullptr;
  }
  NodeIndex<Field>& index = IndexesOf(m).fields;
  RestartIndex(index, m->fields.size());
  if (index.covered < m->fields.size()) GrowIndex(arena_, index, m->fields.size() - index.covered);
  for (; index.covered < m->fields.size(); ++index.covered) {
    Field* f = m->fields[index.covered];
    if (f->name == nullptr) continue;
    GrowIndex(arena_, index);
    uint32_t h = FieldNameHash(*f);
    uint32_t at = h & (index.capacity - 1);
    bool known = false;
    for (; index.slots[at].node != nullptr; at = (at + 1) & (index.capacity - 1)) {
      const auto& slot = index.slots[at];
      int keyword_f = f->NameKeywordIndex();
      if (slot.hash == h &&
          fields_detail::SameKeyOfHash(*slot.node, h, *f->name, f->name_ascii, keyword_f)) {
        known = true;  // the first field of a name stays the one found
        break;
      }
    }
    if (known) continue;
    index.slots[at] = {{f->name.get()}, h, f};
    ++index.count;
  }
  if (index.count == 0) return nullptr;
  bool ascii_whole = false;
  uint32_t h = fields_detail::NameHashOf(velaast::ScalarStringView(name), ascii_whole);
  for (uint32_t at = h & (index.capacity - 1); index.slots[at].node != nullptr;
       at = (at + 1) & (index.capacity - 1)) {
    const auto& slot = index.slots[at];
    if (slot.hash != h) continue;
    assert(slot.name == slot.node->name.get());
    if (!ascii_whole) {
      // The field is read next when it is the one: it is asked for while
      // the names are compared.
      __builtin_prefetch(slot.node);
      if (SameNameKey(*slot.name, name)) return slot.node;
      continue;
    }
    if (fields_detail::SameKeyOfHash(*slot.node, h, name, true, keyword)) return slot.node;
  }
  return nullptr;
}

void Compiler::RemoveField(Map* m, Field* f) {
  auto it = std::find(m->fields.begin(), m->fields.end(), f);
  if (it == m->fields.end()) return;
  Touch(m);
  m->fields.erase(it);
  Dirty(m);
  Bump(m);
}

void Compiler::DropEmptiedHolder(Map* m) {
  if (!m->fields.empty() || m->parent == nullptr || m->parent->kind != NodeKind::kField) return;
  auto* owner = static_cast<Field*>(m->parent);
  if (owner->name == nullptr || owner->NameKeyword() != "style") return;
  if (Map* up = ParentMap(owner)) RemoveField(up, owner);
}

void Compiler::CompileMap(Map* m, const velaast::Map& ast, const velaast::Ptr<velaast::Map>& scope,
                          const velaast::Ptr<velaast::Map>& scope_ast) {
  EnterNesting(ast, "maps");
  for (size_t i = 0; i < ast.nodes.size() && !Stopped(); ++i) {
    const NodePtr& n = ast.nodes[i].Unbox();
    if (n == nullptr) continue;
    if (i + 1 < ast.nodes.size()) fields_detail::PrefetchStatement(ast.nodes[i + 1].Unbox().get());
    switch (n->kind()) {
      case velaast::Kind::kKey:
        CompileKey(m, velaast::PtrCast<velaast::Key>(n), scope, scope_ast);
        break;
      case velaast::Kind::kSubstitution: {
        auto sub = velaast::PtrCast<velaast::Substitution>(n);
        auto* f = arena_.New<Field>();
        f->declaration = NextOrder();
        f->primary = arena_.New<Scalar>();
        f->primary->parent = f;
        f->primary->order = f->declaration;
        // A spread's placeholder holds the parse's own node: a string made
        // around it would be a few heap blocks for every `...${x}`, read
        // once when the spread is expanded (see ResolveScalar).
        f->primary->SetValue(sub->spread ? arena_.Keep(n) : arena_.Keep(SubstitutionString(sub)));
        AppendField(m, f);
        AddPlaceholder(m, f);
        ++spread_count_;
        shared_->placeholders = true;
        break;
      }
      case velaast::Kind::kImport:
        ImportSpreadIntoMap(m, velaast::PtrCast<velaast::Import>(n));
        break;
      default:
        break;
    }
    if (!retry_.empty() && !Stopped()) RetryRejected();
  }
  --depth_;
}

void Compiler::CompileKey(Map* m, const velaast::Ptr<velaast::Key>& key,
                          const velaast::Ptr<velaast::Map>& scope,
                          const velaast::Ptr<velaast::Map>& scope_ast) {
  if (key->ampersand || key->not_ampersand) {
    // Evaluated before a glob's map is laid on each target; elsewhere a
    // filter has nothing to choose from.
    if (applying_.empty()) Add(*key, "glob filters cannot be used outside globs");
    return;
  }
  if (!applying_.empty() && !ReserveGlobWork(key.get(), 1)) return;
  auto ctx = arena_.Make<RefContext>();
  ctx->order = NextOrder();
  ctx->key = KeepCached(key);
  ctx->scope = KeepCached(scope);
  ctx->scope_map = m;
  ctx->scope_ast = KeepCached(scope_ast);
  CompileKeyIn(m, key, ctx);
}

void Compiler::CompileKeyIn(Map* m, const velaast::Ptr<velaast::Key>& key, RefContext* ctx) {
  if (velaast::HasGlob(*key)) {
    for (GlobContext* g : applying_) {
      if (g->ref->key == key) return;  // a glob never applies itself
    }
    if (!ReserveGlobWork(key.get(), 1)) return;
    auto g = std::make_shared<GlobContext>();
    g->ref = ctx;
    g->scope = m;
    g->triple = velaast::HasTripleGlob(*key);
    g->edge = !key->edges.empty();
    g->selects = g->edge && (key->edge_index != nullptr || IsNullBox(key->primary, key->value));
    if (IsBoardGroup(m) && (ConnectsInBoards(*key) || RecursesIntoBoards(*key))) {
      // Applied inside each board of the group, also boards opened later,
      // rather than between the boards.
      group_globs_[m].push_back(g);
      for (Field* b : std::vector<Field*>(m->fields.begin(), m->fields.end())) {
        if (Stopped()) return;
        if (b->map() != nullptr && IsBoard(b)) ApplyGroupGlob(*g, b->map());
      }
      return;
    }
    globs_[m].push_back(g);
    ++glob_count_;
    if (g->triple) ++triple_globs_;
    if (g->edge && !g->selects) ++making_edge_globs_;
    ApplyGlob(g.get(), nullptr);
    return;
  }
  if (auto imp = key->value.As<velaast::Import>()) {
    if (!key->edges.empty() || !CompletePath(key->key)) {
      Add(*imp, "imports can only be the value of a field");
      return;
    }
    ReachedFields fields;
    if (auto err = EnsureField(m, key->key, ctx, true, fields)) {
      errors_->errors.push_back(*err);
      return;
    }
    for (Field* f : fields) {
      if (Stopped()) return;
      ImportIntoField(f, imp);
    }
    return;
  }
  if (!key->edges.empty()) {
    // Nothing holds the statement's context yet. With no key before its
    // edges, it names the first edge and is that edge's context
    // (CompileEdgesShared) instead of a copy: a large document's edge
    // statements make one context each, not two.
    if (key->key == nullptr || key->key->path.empty()) ctx->NameEdge(arena_, 0);
    CompileEdges(m, ctx);
  } else if (CompletePath(key->key)) {
    ReachedFields fields;
    if (auto err = EnsureField(m, key->key, ctx, true, fields)) {
      errors_->errors.push_back(*err);
      return;
    }
    for (Field* f : fields) {
      if (Stopped()) return;
      CompileFieldValue(f, ctx, *key);
    }
  }
}

void Compiler::SetPrimary(Field* f, const NodePtr& value) {
  auto* s = arena_.New<Scalar>();
  s->order = NextOrder();
  s->parent = f;
  s->SetValue(arena_.Keep(value));
  f->primary = s;
  NoteChange(f);
}

void Compiler::CompileFieldValue(Field* f, const RefContext* ctx, const velaast::Key& k) {
  if (Stopped()) return;
  if ((k.edges.empty() || k.edge_key != nullptr) && IsNullBox(k.primary, k.value) &&
      !IsVar(ParentMap(f))) {
    Map* parent = ParentMap(f);
    if (parent != nullptr) {
      if (spread_count_ > 0) RecordSpreadDeletion(parent, {{f->name, std::nullopt}}, ctx->order);
      DeleteEdgesForReferences(parent, f->references);
      RemoveField(parent, f);
      DropEmptiedHolder(parent);
    }
    return;
  }
  if (k.edges.empty()) {
    if (auto s = SuspensionOf(k)) {
      f->suspended = s->value;
      if (s->value) shared_->suspensions = true;
      return;
    }
  }
  const NodePtr& v = k.value.Unbox();
  bool scalar = v != nullptr && velaast::IsScalarKind(v->kind());
  if ((k.primary.Unbox() != nullptr || scalar) && KeepsValueAgainstGlob(f->primary)) return;
  if (auto p = k.primary.Unbox(); p != nullptr) SetPrimary(f, p);
  if (scalar) SetPrimary(f, v);
  if (f->name != nullptr && f->primary != nullptr && f->NameKeyword() == "link" &&
      (k.primary.Unbox() != nullptr || (v != nullptr && velaast::IsScalarKind(v->kind())))) {
    CompileLink(f, ctx);
  }
  if (v == nullptr) return;
  if (v->kind() == velaast::Kind::kArray) {
    arrays_seen_ = true;
    auto* a = arena_.New<Array>();
    a->parent = f;
    CompileArray(a, static_cast<const velaast::Array&>(*v), ctx);
    f->composite = a;
    f->composite_order = NextOrder();
    Bump(ParentMap(f));
  } else if (v->kind() == velaast::Kind::kMap) {
    f->composite_order = NextOrder();
    auto vm = velaast::PtrCast<velaast::Map>(v);
    velaast::Ptr<velaast::Map> scope_ast = ctx->scope_ast;
    if (f->map() == nullptr) {
      OpenFieldMap(f);
      if (Stopped()) return;
      if (IsBoard(f)) scope_ast = vm;
    }
    CompileMap(f->map(), *vm, vm, scope_ast);
    BoardKind kind = BoardKindOf(f);
    if (kind == BoardKind::kScenario || kind == BoardKind::kStep) OverlayClasses(f->map());
  }
}

void Compiler::CompileArray(Array* a, const velaast::Array& ast, const RefContext* ctx) {
  EnterNesting(ast, "arrays");
  for (size_t i = 0; i < ast.nodes.size() && !Stopped(); ++i) {
    const NodePtr& n = ast.nodes[i].Unbox();
    if (n == nullptr) continue;
    switch (n->kind()) {
      case velaast::Kind::kComment:
      case velaast::Kind::kBlockComment:
        break;
      case velaast::Kind::kArray: {
        auto* c = arena_.New<Array>();
        c->parent = a;
        CompileArray(c, static_cast<const velaast::Array&>(*n), ctx);
        a->values.push_back(c);
        break;
      }
      case velaast::Kind::kMap: {
        auto* c = arena_.New<Map>();
        c->parent = a;
        auto vm = velaast::PtrCast<velaast::Map>(n);
        CompileMap(c, *vm, vm, ctx->scope_ast);
        a->values.push_back(c);
        break;
      }
      case velaast::Kind::kSubstitution: {
        NodePtr str = SubstitutionString(velaast::PtrCast<velaast::Substitution>(n));
        auto* s = arena_.New<Scalar>();
        s->parent = a;
        s->SetValue(arena_.Keep(str));
        a->values.push_back(s);
        break;
      }
      case velaast::Kind::kImport:
        ImportIntoArray(a, velaast::PtrCast<velaast::Import>(n));
        break;
      default: {
        auto* s = arena_.New<Scalar>();
        s->parent = a;
        s->SetValue(arena_.Keep(n));
        a->values.push_back(s);
        break;
      }
    }
  }
  --depth_;
}

// The two lists statements collect fields in.
template std::optional<velaast::Error> Compiler::EnsureField<ReachedFields>(
    Map*, const velaast::Ptr<velaast::KeyPath>&, const RefContext*, bool, ReachedFields&, size_t);
template std::optional<velaast::Error> Compiler::EnsureField<std::vector<Field*>>(
    Map*, const velaast::Ptr<velaast::KeyPath>&, const RefContext*, bool, std::vector<Field*>&,
    size_t);

}  // namespace vela::velair::internal

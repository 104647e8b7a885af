/*
 * Replaces "${name}" references in a Markdown text with values from a map, a resolver callback or
 * both, escaping each value for the place it lands in and charging the work against a caller's
 * limit. ResolveSubstitutionsMarkdownBounded builds the Matcher and hands it to a Substituter,
 * whose Run parses the source, works out new labels for link definitions, walks the tree and then
 * repairs the links that use those definitions. These steps only record edits, as byte ranges of
 * the unchanged source; Assemble sorts and splices them at the end. The steps share the running
 * charge `used_` and the edit list, and an error or a cancelled context ends the call without a
 * partial text.
 */
#include "vela/lib/textmeasure/substitution.h"

#include <utf8proc.h>

#include <algorithm>
#include <array>
#include <deque>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

#include "base/text/utf8.h"
#include "vela/lib/textmeasure/substitution_internal.h"
#include "vela/lib/textmeasure/substitution_reader.h"

namespace vela::textmeasure {
namespace {

// Every long loop looks at the context once per this many bytes, positions
// or occurrences.
constexpr size_t kPollStride = 1024;
// Labels longer than this are no labels (CommonMark's 999 characters).
constexpr size_t kMaxAliasBytes = 1000;
// "&#36;{" and "}" around an escaped reference's name.
constexpr int64_t kEscapedReferenceOverhead = 7;

base::Error LimitExceeded() { return ErrSubstitutionLimitExceeded; }

// The Markdown punctuation set: what makes a reference's name need care.
bool IsMarkdownPunctuation(char c) {
  // These are the same characters that have an entry in kNumericEscapes. Keep the two in step: a
  // character added only here would mark a name as needing care, yet EscapedReference would write
  // that character out unescaped.
  switch (c) {
    case '`':
    case '*':
    case '_':
    case '[':
    case ']':
    case '<':
    case '>':
    case '~':
    case '&':
    case '\\':
    case '|':
      return true;
    default:
      return false;
  }
}

bool HasMarkdownPunctuation(std::string_view text) {
  return std::any_of(text.begin(), text.end(), IsMarkdownPunctuation);
}

// ---------------------------------------------------------------------------
// Escape tables: 256 texts indexed by byte; empty keeps the byte.

using EscapeTable = std::array<std::string_view, 256>;

// The index goes through unsigned char because plain char may be signed, and a byte from 0x80 up
// would then index before the array. An entry cannot delete a byte, since an empty text means that
// the byte is kept.
constexpr EscapeTable MakeTable(std::initializer_list<std::pair<char, std::string_view>> entries) {
  EscapeTable table{};
  for (const auto& [byte, text] : entries) table[static_cast<unsigned char>(byte)] = text;
  return table;
}

// ReplaceBounded compares the address of this table, not its contents, to tell label text from
// other places, so a copy of it would behave differently.
constexpr EscapeTable kLabelEscapes =
    MakeTable({{'\n', "&#10;"}, {'\r', "&#13;"}, {'[', "\\["}, {']', "\\]"}, {'\\', "\\\\"}});
// White space is percent-encoded because it would end an unbracketed destination, while
// punctuation gets a backslash: "a b(c)" becomes "a%20b\(c\)".
constexpr EscapeTable kDestinationEscapes = MakeTable({{'\t', "%09"},
                                                       {'\n', "%0A"},
                                                       {'\r', "%0D"},
                                                       {' ', "%20"},
                                                       {'&', "\\&"},
                                                       {'(', "\\("},
                                                       {')', "\\)"},
                                                       {'<', "\\<"},
                                                       {'>', "\\>"},
                                                       {'\\', "\\\\"}});
// Both quote characters and both parentheses are escaped, so one table serves all three ways of
// delimiting a title.
constexpr EscapeTable kTitleEscapes = MakeTable({{'\n', "&#10;"},
                                                 {'\r', "&#13;"},
                                                 {'"', "\\\""},
                                                 {'&', "\\&"},
                                                 {'\'', "\\'"},
                                                 {'(', "\\("},
                                                 {')', "\\)"},
                                                 {'\\', "\\\\"}});
// Backslash escapes have no effect inside an autolink, so everything here is percent-encoded.
constexpr EscapeTable kAutolinkEscapes = MakeTable(
    {{'\t', "%09"}, {'\n', "%0A"}, {'\r', "%0D"}, {' ', "%20"}, {'<', "%3C"}, {'>', "%3E"}});
constexpr EscapeTable kNumericEscapes = MakeTable({{'`', "&#96;"},
                                                   {'*', "&#42;"},
                                                   {'_', "&#95;"},
                                                   {'[', "&#91;"},
                                                   {']', "&#93;"},
                                                   {'<', "&#60;"},
                                                   {'>', "&#62;"},
                                                   {'~', "&#126;"},
                                                   {'&', "&#38;"},
                                                   {'\\', "&#92;"},
                                                   {'|', "&#124;"}});

// The text escaped with `table`, at most `limit` bytes long; nullopt when no
// byte needs escaping.
base::Result<std::optional<std::string>> Escape(const base::Context& ctx, std::string_view text,
                                                int64_t limit, const EscapeTable& table) {
  // The first pass computes the exact final length, so a result over the limit is refused before
  // anything is allocated. Each escaped byte adds the length of its replacement less one: "a[b"
  // counts 3 + 1 = 4 for "a\[b".
  int64_t length = static_cast<int64_t>(text.size());
  bool any = false;
  for (size_t i = 0; i < text.size(); ++i) {
    if (i % kPollStride == 0 && i > 0) {
      if (base::Error err = ctx.Err()) return err;
    }
    std::string_view replacement = table[static_cast<unsigned char>(text[i])];
    if (replacement.empty()) continue;
    any = true;
    length += static_cast<int64_t>(replacement.size()) - 1;
    // Stopping early is sound because a replacement has at least one byte, so the length cannot
    // shrink again.
    if (length > limit) return LimitExceeded();
  }
  // Catches a text that is over the limit without a single byte to escape.
  if (length > limit) return LimitExceeded();
  if (!any) return std::optional<std::string>();
  std::string out;
  out.reserve(static_cast<size_t>(length));
  for (char c : text) {
    std::string_view replacement = table[static_cast<unsigned char>(c)];
    if (replacement.empty()) {
      out.push_back(c);
    } else {
      out.append(replacement);
    }
  }
  return std::optional<std::string>(std::move(out));
}

// Spells an escaped reference so that Markdown shows it literally and its name cannot open markup:
// the name "a*b" gives "&#36;{a&#42;b}". An empty result means that the name has no such
// punctuation and the source can stay as written.
base::Result<std::string> EscapedReference(const base::Context& ctx, std::string_view name,
                                           int64_t remaining) {
  if (!HasMarkdownPunctuation(name)) return std::string();
  // Also keeps the limit handed to Escape from being negative. With the 7 bytes of overhead taken
  // off first, the finished text is at most `remaining` bytes long.
  if (remaining - kEscapedReferenceOverhead < static_cast<int64_t>(name.size())) {
    return LimitExceeded();
  }
  std::optional<std::string> escaped =
      TRY(Escape(ctx, name, remaining - kEscapedReferenceOverhead, kNumericEscapes));
  return "&#36;{" + (escaped ? *escaped : std::string(name)) + "}";
}

// Go's unicode.IsSpace.
bool IsUnicodeSpace(char32_t rune) {
  switch (rune) {
    case '\t':
    case '\n':
    case '\v':
    case '\f':
    case '\r':
    case ' ':
    case 0x85:
    case 0xA0:
      return true;
    default:
      break;
  }
  // Below U+0100 the list above is complete. U+0085 has to be listed there because its Unicode
  // category is control, not separator; from U+0100 up the three separator categories decide, as
  // for U+2003.
  if (rune < 0x100) return false;
  utf8proc_category_t category = utf8proc_category(static_cast<utf8proc_int32_t>(rune));
  return category == UTF8PROC_CATEGORY_ZS || category == UTF8PROC_CATEGORY_ZL ||
         category == UTF8PROC_CATEGORY_ZP;
}

// ---------------------------------------------------------------------------
// The matching automaton (Aho-Corasick over "${" + name + "}").

struct State {
  std::vector<std::pair<unsigned char, int32_t>> next;  // sorted by byte
  // State for the longest proper suffix of this state's text that is also a prefix of some
  // pattern; 0 is the root.
  int32_t fail = 0;
  // Nearest terminal state along the failure links, -1 for none. It reports patterns that end
  // inside a longer one: with the names "a${b" and "b", the text "${a${b}" also ends an occurrence
  // of "${b}".
  int32_t output_link = -1;
  bool terminal = false;
  // In bytes, with "${" and "}" counted; the start of an occurrence is derived from it.
  size_t pattern_length = 0;
  std::string value;

  // Follows a direct edge only and gives -1 when there is none; falling back along failure links
  // is left to Step.
  int32_t Next(unsigned char byte) const {
    auto it = std::lower_bound(next.begin(), next.end(), byte,
                               [](const auto& edge, unsigned char b) { return edge.first < b; });
    return it != next.end() && it->first == byte ? it->second : -1;
  }
};

// A half-open byte range and its new text. Equal `start` and `stop` make a pure insertion.
struct Replacement {
  size_t start, stop;  // in the range (or, for a substitution, the source)
  std::string value;
};

struct ReferenceId {
  std::string source;  // the label as written, white space collapsed
  std::string alias;   // empty: the label keeps its written form
};

// A reference link whose label may have to be rewritten after the walk. `link` points into the
// Substituter's `doc_`, so that tree must stay in place until the uses are applied. `changed`
// tells whether the walk recorded an edit inside the link's text.
struct ReferenceUse {
  SourceRange destination;
  const MarkdownNode* link;
  bool changed;
};

// The source range of a destination serves as the identity of a definition: a reference link is
// matched to its definition by carrying the same destination range.
struct RangeKey {
  size_t start, stop;
  bool operator==(const RangeKey&) const = default;
};
struct RangeKeyHash {
  size_t operator()(const RangeKey& key) const { return key.start * 1000003u ^ key.stop; }
};

class Matcher {
 public:
  static base::Result<Matcher> Build(const base::Context& ctx,
                                     const std::map<std::string, std::string>& vars) {
    Matcher m;
    // State 0 is the root, the state with nothing matched.
    m.states_.emplace_back();
    for (const auto& [name, value] : vars) {
      if (base::Error err = ctx.Err()) return err;
      std::string pattern = "${" + name + "}";
      int32_t state = 0;
      for (size_t i = 0; i < pattern.size(); ++i) {
        if (i % kPollStride == 0 && i > 0) {
          if (base::Error err = ctx.Err()) return err;
        }
        unsigned char byte = static_cast<unsigned char>(pattern[i]);
        int32_t next = m.states_[state].Next(byte);
        if (next < 0) {
          next = static_cast<int32_t>(m.states_.size());
          m.states_.emplace_back();
          // The reference is taken only after emplace_back, which may reallocate the vector and
          // would leave an earlier reference dangling.
          auto& edges = m.states_[state].next;
          auto at =
              std::lower_bound(edges.begin(), edges.end(), byte,
                               [](const auto& edge, unsigned char b) { return edge.first < b; });
          // Inserting at the lower bound keeps the edges sorted, as the binary search in Next
          // requires.
          edges.insert(at, {byte, next});
        }
        state = next;
      }
      // Map keys are distinct, so each pattern ends in a state of its own and no value overwrites
      // another.
      m.states_[state].terminal = true;
      m.states_[state].pattern_length = pattern.size();
      m.states_[state].value = value;
    }
    // Failure links, breadth first.
    std::deque<int32_t> queue;
    // Children of the root keep the default failure link 0 and no output link, so they only need
    // to be queued.
    for (const auto& [byte, child] : m.states_[0].next) queue.push_back(child);
    while (!queue.empty()) {
      if (base::Error err = ctx.Err()) return err;
      int32_t s = queue.front();
      queue.pop_front();
      for (const auto& [byte, child] : m.states_[s].next) {
        // Climbs from the parent's failure state until one has an edge for this byte or the root
        // is reached. Breadth-first order matters here: the states consulted are shallower than
        // the child, so their links are already final.
        int32_t f = m.states_[s].fail;
        while (f != 0 && m.states_[f].Next(byte) < 0) f = m.states_[f].fail;
        int32_t target = m.states_[f].Next(byte);
        if (target < 0 || target == child) target = 0;
        m.states_[child].fail = target;
        m.states_[child].output_link =
            m.states_[target].terminal ? target : m.states_[target].output_link;
        queue.push_back(child);
      }
    }
    return m;
  }

  const std::vector<State>& states() const { return states_; }
  // Moves by one byte and returns the new state. Failure links lead to shallower states, so the
  // loop ends at the root at the latest, where a byte without an edge is simply dropped.
  int32_t Step(int32_t state, unsigned char byte) const {
    for (;;) {
      int32_t next = states_[state].Next(byte);
      if (next >= 0) return next;
      if (state == 0) return 0;
      state = states_[state].fail;
    }
  }

 private:
  std::vector<State> states_;
};

// ---------------------------------------------------------------------------
// One call.

class Substituter {
 public:
  Substituter(const base::Context& ctx, std::string_view source, Matcher matcher,
              const SubstitutionResolver& resolve)
      : ctx_(ctx), source_(source), matcher_(std::move(matcher)), resolve_(resolve) {}

  // The order is fixed. The definitions come first because the walk reads their aliases, both to
  // rewrite definition labels and to judge bracketed text; the uses come last because the walk
  // collects them. The units spent on aliases start the running charge.
  base::Result<SubstitutionResult> Run(int64_t limit) {
    doc_ = TRY(ParseMarkdownSubstitutions(ctx_, source_));
    used_ = TRY(ReferenceDefinitions(limit));
    TRY(Walk(doc_.root, false, limit));
    for (const ReferenceUse& use : uses_) TRY(ApplyUse(use, limit));
    return Assemble();
  }

  // Replaces references in `text`, whose first byte is at `segment_start`
  // in the source (only used to judge literal link labels). Returns nullopt
  // for the text when nothing was replaced.
  base::Result<std::pair<std::optional<std::string>, int64_t>> ReplaceBounded(
      std::string_view text, size_t segment_start, int64_t n, const EscapeTable* escapes) {
    using Out = std::pair<std::optional<std::string>, int64_t>;
    if (n < 0) return base::Error(ErrSubstitutionNegativeLimit);
    if (base::Error err = ctx_.Err()) return err;
    if (text.empty()) return Out{std::nullopt, 0};
    // Units spent: one for each occurrence the automaton reports, one for each further reference
    // the resolver answers, and the bytes of each text put in. A lone "${a}" with the value "xyz"
    // costs 1 + 3 = 4.
    int64_t c = 0;
    const std::vector<State>& states = matcher_.states();
    // Pass one: occurrences; the longest one per start offset is the
    // candidate there.
    std::vector<int32_t> candidate;  // state per start offset, -1 none
    int32_t state = 0;
    for (size_t i = 0; i < text.size(); ++i) {
      if (i % kPollStride == 0 && i > 0) {
        if (base::Error err = ctx_.Err()) return err;
      }
      state = matcher_.Step(state, static_cast<unsigned char>(text[i]));
      // Visits every pattern that ends at this byte, longest first: the state's own pattern if it
      // has one, then those along the output links.
      for (int32_t t = states[state].terminal ? state : states[state].output_link; t >= 0;
           t = states[t].output_link) {
        if (c >= n) return LimitExceeded();
        ++c;
        if (c % static_cast<int64_t>(kPollStride) == 0) {
          if (base::Error err = ctx_.Err()) return err;
        }
        // For "${a}" in "x ${a}" the last byte is at 5 and the length is 4, so the start is 5 + 1
        // - 4 = 2.
        size_t start = i + 1 - states[t].pattern_length;
        // Allocated at the first occurrence, so text without any pays nothing; pass two therefore
        // has to test for an empty vector.
        if (candidate.empty()) candidate.assign(text.size(), -1);
        int32_t existing = candidate[start];
        // A name may itself contain "}". With the names "a" and "a}b", the text "${a}b}" has two
        // occurrences at the same start, and the longer one wins.
        if (existing < 0 || states[existing].pattern_length < states[t].pattern_length) {
          candidate[start] = t;
        }
      }
    }
    // Pass two: left to right.
    std::vector<Replacement> replacements;
    // `f` is the read position. `e` is where MarkdownReferenceEnd may be started again: without
    // it, a run of unfinished references would have the same bytes scanned over and over.
    size_t f = 0;
    size_t e = 0;
    size_t polled = 0;
    while (f < text.size()) {
      // Measured as a distance because `f` jumps over whole references and could step past exact
      // multiples of the stride.
      if (f - polled >= kPollStride) {
        polled = f;
        if (base::Error err = ctx_.Err()) return err;
      }
      bool dollar = text[f] == '$' && f + 1 < text.size() && text[f + 1] == '{';
      if (dollar && Escaped(text, f)) {
        // Only plain text and link labels get the rewritten form; in destinations, titles and
        // autolinks an escaped reference stays as written.
        if ((escapes == nullptr || escapes == &kLabelEscapes) && f >= e) {
          auto [end, next] = TRY(MarkdownReferenceEnd(ctx_, text, f + 2));
          e = next;
          if (end != 0) {
            std::string rewritten =
                TRY(EscapedReference(ctx_, text.substr(f + 2, end - 1 - (f + 2)), n - c));
            if (!rewritten.empty()) {
              c += static_cast<int64_t>(rewritten.size());
              // Starts at f - 1 so that the escaping backslash is replaced too; "\&#36;" would
              // otherwise show as an escaped ampersand.
              replacements.push_back({f - 1, end, std::move(rewritten)});
            }
            // The whole escaped reference is skipped, rewritten or not, so nothing nested in its
            // name is substituted.
            f = end;
            continue;
          }
        }
        ++f;
        continue;
      }
      int32_t found = candidate.empty() ? -1 : candidate[f];
      size_t match_end = found >= 0 ? f + states[found].pattern_length : 0;
      std::optional<std::string> value;
      if (found >= 0) value = states[found].value;
      bool from_automaton = found >= 0;
      if (resolve_ && f >= e && dollar) {
        auto [end, next] = TRY(MarkdownReferenceEnd(ctx_, text, f + 2));
        e = next;
        // The resolver's reading follows quoting, so it can reach further than a map match. With
        // the name "\"a" in the map, the text "${\"a}b\"}" matches up to the first brace, while
        // the quoted reading runs to the last. The longer reading is taken only if the resolver
        // knows it; otherwise the map match stands.
        if (end != 0 && (found < 0 || end > match_end)) {
          std::optional<std::string> resolved = resolve_(text.substr(f + 2, end - 1 - (f + 2)));
          if (resolved) {
            // The automaton has not counted this reference, so it is charged here.
            if (c >= n) return LimitExceeded();
            ++c;
            value = std::move(resolved);
            match_end = end;
            from_automaton = false;
          }
        }
      }
      if (!value) {
        ++f;
        continue;
      }
      // A value from the resolver takes precedence over the map's value for the same name; the
      // map's value is the fallback.
      if (resolve_ && from_automaton) {
        std::optional<std::string> resolved = resolve_(text.substr(f + 2, match_end - 1 - (f + 2)));
        if (resolved) value = std::move(resolved);
      }
      if (static_cast<int64_t>(value->size()) > n - c) return LimitExceeded();
      const EscapeTable* table = escapes;
      // In plain text, "[${a}]" can turn into a link once its value spells a defined label. The
      // value is then escaped as a label, the form in which the lookup succeeded.
      if (table == nullptr &&
          MatchesLiteralReference(segment_start + f, segment_start + match_end, *value)) {
        table = &kLabelEscapes;
      }
      // A value equal to the reference it replaces is left unescaped, so the text comes out
      // unchanged and Process can drop the edit.
      if (table != nullptr && *value != text.substr(f, match_end - f)) {
        std::optional<std::string> escaped = TRY(Escape(ctx_, *value, n - c, *table));
        if (escaped) value = std::move(escaped);
      }
      c += static_cast<int64_t>(value->size());
      replacements.push_back({f, match_end, std::move(*value)});
      // Reading resumes after the reference and values are not scanned again: if the value of "a"
      // is "${b}", the result holds "${b}" literally.
      f = match_end;
    }
    // Occurrences counted in pass one are not charged when nothing was replaced, for example when
    // all of them were escaped.
    if (replacements.empty()) return Out{std::nullopt, 0};
    std::string out = TRY(Splice(text, replacements));
    return Out{std::move(out), c};
  }

 private:
  // Odd number of backslashes right before `at`, within the text.
  static bool Escaped(std::string_view text, size_t at) {
    size_t count = 0;
    while (count < at && text[at - 1 - count] == '\\') ++count;
    // A pair of backslashes is one literal backslash, so "\${a}" is escaped and "\\${a}" is not.
    return count % 2 == 1;
  }

  // The edits must be in ascending order and must not overlap. Otherwise `r.start - at` would wrap
  // around to a huge count and copy source text that an earlier edit had replaced.
  base::Result<std::string> Splice(std::string_view text, const std::vector<Replacement>& edits) {
    // The final size is known before the buffer is reserved; the deltas are signed because a value
    // may be shorter than its reference.
    int64_t size = static_cast<int64_t>(text.size());
    for (const Replacement& r : edits) {
      int64_t delta = static_cast<int64_t>(r.value.size()) - static_cast<int64_t>(r.stop - r.start);
      if (__builtin_add_overflow(size, delta, &size) || size < 0) {
        return base::Error(ErrSubstitutionTooLarge);
      }
    }
    std::string out;
    out.reserve(static_cast<size_t>(size));
    size_t at = 0;
    for (const Replacement& r : edits) {
      if (base::Error err = ctx_.Err()) return err;
      out.append(text.substr(at, r.start - at));
      out.append(r.value);
      at = r.stop;
    }
    out.append(text.substr(at));
    return out;
  }

  bool MatchesLiteralReference(size_t start, size_t stop, std::string_view value) {
    // Both neighbours are needed for the bracket test below, so a range touching either end of the
    // source cannot match.
    if (start == 0 || stop >= source_.size()) return false;
    if (source_[start - 1] != '[' || source_[stop] != ']') return false;
    if (value.size() >= kMaxAliasBytes) return false;
    // Without brackets or backslashes, escaping would not alter the spelling of the label, so
    // there is nothing to decide.
    if (value.find_first_of("[]\\") == std::string_view::npos) return false;
    base::Result<std::optional<std::string>> escaped =
        Escape(ctx_, value, static_cast<int64_t>(kMaxAliasBytes) - 1, kLabelEscapes);
    // A value too long for a label, or a context cancelled meanwhile, counts as no match, as this
    // function has no way to return an error.
    if (!escaped.ok()) return false;
    std::string label = NormalizeMarkdownLabel(*escaped ? **escaped : std::string(value));
    return doc_.definitions.contains(label) || aliases_.contains(label);
  }

  // Definitions and the aliases of substituted labels.
  base::Result<int64_t> ReferenceDefinitions(int64_t limit) {
    if (doc_.definitions.empty()) return int64_t{0};
    int64_t units = 0;
    std::vector<const MarkdownNode*> definitions;
    TRY(CollectDefinitions(doc_.root, definitions));
    // Normalised alias -> index of the definition that claimed it, or -1
    // when two claimed it.
    std::unordered_map<std::string, int64_t> claimed;
    for (const MarkdownNode* def : definitions) {
      if (base::Error err = ctx_.Err()) return err;
      ReferenceId id;
      id.source = CollapseWhitespace(JoinRanges(source_, def->label));
      RangeKey key{def->destination.start, def->destination.stop};
      if (id.source.find("${") != std::string::npos) {
        auto [alias, alias_units] = TRY(ReferenceAlias(id.source, limit - units));
        units += alias_units;
        // An alias equal to the written label needs no edit, and one of 1000 bytes or more could
        // not serve as a label.
        if (alias != id.source && alias.size() < kMaxAliasBytes) {
          std::string label = NormalizeMarkdownLabel(alias);
          // An alias that an existing definition already uses is dropped, since links would then
          // find the wrong one of the two.
          if (!label.empty() && !doc_.definitions.contains(label)) {
            auto it = claimed.find(label);
            if (it == claimed.end()) {
              // The current size is the index this definition receives when it is appended further
              // down.
              claimed.emplace(label, static_cast<int64_t>(definition_order_.size()));
              id.alias = std::move(alias);
            } else if (it->second >= 0) {
              // If "[${a}]" and "[${b}]" both become "x", neither may have the alias: the first
              // loses it here and the second never gets it. The -1 stays behind so that a third
              // claimant is refused as well.
              references_[definition_order_[static_cast<size_t>(it->second)]].alias.clear();
              it->second = -1;
            }
          }
        }
      }
      definition_order_.push_back(key);
      references_[key] = std::move(id);
    }
    for (const auto& [label, owner] : claimed) {
      if (owner >= 0) aliases_.insert(label);
    }
    return units;
  }

  base::Result<void> CollectDefinitions(const MarkdownNode& node,
                                        std::vector<const MarkdownNode*>& out) {
    for (const MarkdownNode& child : node.children) {
      switch (child.kind) {
        case MarkdownNodeKind::kDefinition:
          out.push_back(&child);
          break;
        case MarkdownNodeKind::kDocument:
        case MarkdownNodeKind::kBlockQuote:
        case MarkdownNodeKind::kListItem:
          TRY(CollectDefinitions(child, out));
          break;
        default:
          break;
      }
    }
    return base::Ok();
  }

  // A run of white space becomes one space, also at the ends: "a \n b" gives "a b", and nothing is
  // trimmed.
  static std::string CollapseWhitespace(std::string_view text) {
    std::string out;
    bool space = false;
    for (char c : text) {
      if (c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v') {
        if (!space) out.push_back(' ');
        space = true;
        continue;
      }
      space = false;
      out.push_back(c);
    }
    return out;
  }

  // Computes the label as it reads after substitution, together with its cost. Code spans keep
  // their references, so with "a" set to 1 the label "`${a}` ${a}" becomes "`${a}` 1".
  base::Result<std::pair<std::string, int64_t>> ReferenceAlias(const std::string& label,
                                                               int64_t remaining) {
    if (label.find('`') == std::string::npos) {
      auto [text, units] = TRY(ReplaceBounded(label, 0, remaining, &kLabelEscapes));
      return std::make_pair(text ? std::move(*text) : label, units);
    }
    // The prefix makes the label parse as paragraph text; a label starting with "- " or "# " would
    // otherwise open a block. `at` starts at 2 to leave the prefix out of the result.
    std::string wrapped = "x " + label;
    MarkdownDocument parsed = TRY(ParseMarkdownSubstitutions(ctx_, wrapped));
    std::vector<SourceRange> spans;
    CollectCodeSpans(parsed.root, spans);
    std::string alias;
    int64_t units = 0;
    size_t at = 2;
    // Substitutes the text from `at` up to `stop`. Each piece may only spend what the earlier ones
    // left over.
    auto piece = [&](size_t stop) -> base::Result<void> {
      std::string_view text = std::string_view(wrapped).substr(at, stop - at);
      auto [replaced, piece_units] =
          TRY(ReplaceBounded(text, 0, remaining - units, &kLabelEscapes));
      units += piece_units;
      alias.append(replaced ? *replaced : std::string(text));
      return base::Ok();
    };
    for (const SourceRange& span : spans) {
      if (span.start < at) continue;
      TRY(piece(span.start));
      alias.append(wrapped, span.start, span.size());
      at = span.stop;
    }
    TRY(piece(wrapped.size()));
    return std::make_pair(std::move(alias), units);
  }

  static void CollectCodeSpans(const MarkdownNode& node, std::vector<SourceRange>& out) {
    for (const MarkdownNode& child : node.children) {
      if (child.kind == MarkdownNodeKind::kCodeSpan) {
        out.push_back(child.text);
      } else {
        CollectCodeSpans(child, out);
      }
    }
  }

  // Handles one range of the source.
  base::Result<void> Process(SourceRange range, int64_t limit, const EscapeTable* escapes) {
    std::string_view text = source_.substr(range.start, range.size());
    auto [replaced, units] = TRY(ReplaceBounded(text, range.start, limit - used_, escapes));
    used_ += units;
    // Edits that change nothing are not recorded. Walk relies on this, as it takes a grown edit
    // list to mean that a link's text changed.
    if (replaced && *replaced != text) {
      substitutions_.push_back({range.start, range.stop, std::move(*replaced)});
    }
    return base::Ok();
  }

  base::Result<void> Walk(const MarkdownNode& node, bool in_reference, int64_t limit) {
    if (base::Error err = ctx_.Err()) return err;
    switch (node.kind) {
      case MarkdownNodeKind::kText:
        return Process(node.text, limit, in_reference ? &kLabelEscapes : nullptr);
      case MarkdownNodeKind::kAutolink:
        return Process(node.text, limit, &kAutolinkEscapes);
      case MarkdownNodeKind::kCodeSpan:
      case MarkdownNodeKind::kIndentedCode:
      case MarkdownNodeKind::kFencedCode:
      case MarkdownNodeKind::kHtmlBlock:
      case MarkdownNodeKind::kRawHtml:
      case MarkdownNodeKind::kThematicBreak:
        return base::Ok();
      case MarkdownNodeKind::kDefinition: {
        auto it = references_.find({node.destination.start, node.destination.stop});
        // One edit covers everything from the first label range to the last, including what lies
        // between the ranges of a label spread over lines. Its cost was already charged when the
        // alias was computed.
        if (it != references_.end() && !it->second.alias.empty() && !node.label.empty()) {
          substitutions_.push_back(
              {node.label.front().start, node.label.back().stop, it->second.alias});
        }
        TRY(Process(node.destination, limit, &kDestinationEscapes));
        for (const SourceRange& title : node.title) TRY(Process(title, limit, &kTitleEscapes));
        return base::Ok();
      }
      case MarkdownNodeKind::kLink:
      case MarkdownNodeKind::kImage: {
        // In these two forms the link text is also the label, so values inside it need label
        // escapes, and a change to it can break the lookup.
        bool collapsed_or_shortcut =
            node.form == ReferenceForm::kCollapsed || node.form == ReferenceForm::kShortcut;
        size_t before = substitutions_.size();
        // Only an inline link owns its destination and title. Those of a reference link belong to
        // the definition, which is processed on its own; handling them here too would edit the
        // same range twice.
        if (node.form == ReferenceForm::kNone) {
          TRY(Process(node.destination, limit, &kDestinationEscapes));
          for (const SourceRange& title : node.title) TRY(Process(title, limit, &kTitleEscapes));
        } else if (node.form == ReferenceForm::kFull) {
          uses_.push_back({node.destination, &node, false});
        }
        for (const MarkdownNode& child : node.children) {
          TRY(Walk(child, in_reference || collapsed_or_shortcut, limit));
        }
        // Comes after the children, because only then does the list show whether the link text was
        // edited.
        if (collapsed_or_shortcut) {
          uses_.push_back({node.destination, &node, substitutions_.size() > before});
        }
        return base::Ok();
      }
      default:
        for (const MarkdownNode& child : node.children) TRY(Walk(child, in_reference, limit));
        return base::Ok();
    }
  }

  base::Result<void> ApplyUse(const ReferenceUse& use, int64_t limit) {
    if (base::Error err = ctx_.Err()) return err;
    auto it = references_.find({use.destination.start, use.destination.stop});
    if (it == references_.end() || use.link->label.empty()) return base::Ok();
    // With an alias, the link must follow the renamed definition. Without one, the definition
    // keeps its written label, and the link needs that label spelled out only if its own text has
    // changed.
    std::string text = it->second.alias;
    if (text.empty()) {
      if (!use.changed) return base::Ok();
      text = it->second.source;
    }
    size_t label_start = use.link->label.front().start;
    size_t label_stop = use.link->label.back().stop;
    Replacement edit;
    // A shortcut link has no second pair of brackets, so one is inserted after the closing
    // bracket. For "[${a}]" at offset 0 the label covers 1 to 5 and the insertion is at 6; if "a"
    // is "v" and the definition was renamed to match, the result is "[v][v]".
    if (use.link->form == ReferenceForm::kShortcut) {
      edit = {label_stop + 1, label_stop + 1, "[" + text + "]"};
    } else {
      edit = {label_start, label_stop, text};
    }
    if (static_cast<int64_t>(edit.value.size()) > limit - used_) return LimitExceeded();
    used_ += static_cast<int64_t>(edit.value.size());
    substitutions_.push_back(std::move(edit));
    return base::Ok();
  }

  base::Result<SubstitutionResult> Assemble() {
    // The charge may be above zero even though the text is unchanged, for instance when a value
    // equals its own reference.
    if (substitutions_.empty()) return SubstitutionResult{std::string(source_), used_};
    // Edits of uses are appended after the walk and so are out of order, while Splice needs them
    // ascending. On equal starts the smaller stop goes first, which puts an insertion before a
    // replacement at the same place.
    std::sort(substitutions_.begin(), substitutions_.end(),
              [](const Replacement& a, const Replacement& b) {
                return a.start != b.start ? a.start < b.start : a.stop < b.stop;
              });
    std::string text = TRY(Splice(source_, substitutions_));
    return SubstitutionResult{std::move(text), used_};
  }

  // The context, source and resolver are borrowed and must outlive this object.
  const base::Context& ctx_;
  std::string_view source_;
  Matcher matcher_;
  const SubstitutionResolver& resolve_;
  MarkdownDocument doc_;
  std::unordered_map<RangeKey, ReferenceId, RangeKeyHash> references_;
  std::vector<RangeKey> definition_order_;
  std::unordered_set<std::string> aliases_;  // labels exactly one alias claimed
  std::vector<Replacement> substitutions_;
  std::vector<ReferenceUse> uses_;
  int64_t used_ = 0;
};

}  // namespace

// Scans a reference name from `start`, the byte after "${", and returns two offsets: the one just
// past the closing brace, or 0 when there is no complete reference, and the one from which a later
// scan may start. 0 is unambiguous because a real end lies beyond `start`.
base::Result<std::pair<size_t, size_t>> MarkdownReferenceEnd(const base::Context& ctx,
                                                             std::string_view text, size_t start) {
  char quote = 0;
  bool segment_start = true;
  size_t i = start;
  size_t polled = start;
  if (base::Error err = ctx.Err()) return err;
  while (i < text.size()) {
    if (i - polled >= kPollStride) {
      polled = i;
      if (base::Error err = ctx.Err()) return err;
    }
    char c = text[i];
    if (c == '\n') return std::make_pair(size_t{0}, i + 1);
    // A backslash takes the next byte with it, so an escaped brace or quote does not count. Within
    // single quotes it is an ordinary character.
    if (c == '\\' && quote != '\'') {
      if (i + 1 < text.size() && text[i + 1] == '\n') return std::make_pair(size_t{0}, i + 2);
      i += 2;
      segment_start = false;
      continue;
    }
    if (quote != 0) {
      if (c == quote) {
        // A doubled single quote inside single quotes stands for one quote and does not close the
        // segment.
        if (quote == '\'' && i + 1 < text.size() && text[i + 1] == '\'') {
          i += 2;
          continue;
        }
        quote = 0;
      }
      ++i;
      continue;
    }
    switch (c) {
      case '"':
      case '\'':
        // A quote opens a quoted part only at the start of a segment. In "${a.\"b}c\"}" the dot
        // starts a new one, so the brace between the quotes is skipped and the last brace ends the
        // reference.
        if (segment_start) quote = c;
        segment_start = false;
        ++i;
        continue;
      case '.':
        segment_start = true;
        ++i;
        continue;
      case '{': {
        // A bare brace ends the attempt. If it belongs to a nested "${", the next scan may start
        // at that dollar sign: in "${a${b}" with `start` 2, the brace at 4 gives 3.
        size_t next = i > start && text[i - 1] == '$' ? i - 1 : i + 1;
        return std::make_pair(size_t{0}, next);
      }
      case '}':
        return std::make_pair(i + 1, i + 1);
      default: {
        base::DecodedRune rune = base::DecodeRune(text.substr(i));
        // Leading white space leaves the segment start open, so a quote after it still opens a
        // quoted part.
        if (!(rune.valid && IsUnicodeSpace(rune.rune))) segment_start = false;
        // Advancing by at least one byte keeps the loop going whatever width the decoder reports.
        i += std::max<size_t>(rune.width, 1);
      }
    }
  }
  // A backslash as the last byte moves `i` one past the end, hence the clamp.
  return std::make_pair(size_t{0}, std::min(i, text.size()));
}

base::Result<MarkdownDocument> ParseMarkdownSubstitutions(const base::Context& ctx,
                                                          std::string_view text) {
  // The hook can only return a length, so a scan error is parked here, and `next` keeps it from
  // scanning again where an earlier scan has already been.
  struct ParserState {
    size_t next = 0;
    base::Error err;
  } state;
  MarkdownInlineHook hook = [&](size_t offset, std::string_view line) -> size_t {
    // The hook accepts both "${" and its escaped form; `p` is the length of the leading backslash.
    size_t p = !line.empty() && line[0] == '\\' ? 1 : 0;
    if (line.substr(p, 2) != "${") return 0;
    if (offset < state.next || state.err) return 0;
    base::Result<std::pair<size_t, size_t>> scan = MarkdownReferenceEnd(ctx, text, offset + p + 2);
    if (!scan.ok()) {
      state.err = scan.error();
      return 0;
    }
    auto [end, next] = *scan;
    state.next = next;
    // Only a reference that closes within the current line is claimed.
    if (end == 0 || end > offset + line.size()) return 0;
    std::string_view name = text.substr(offset + p + 2, end - 1 - (offset + p + 2));
    // Without such punctuation the parser cannot mistake part of the name for markup, so the
    // ordinary inline rules are enough.
    if (!HasMarkdownPunctuation(name)) return 0;
    // The length counts from `offset`, backslash included: 6 for "${a*b}" and 7 for its escaped
    // form.
    return end - offset;
  };
  base::Result<MarkdownDocument> doc = ReadMarkdown(ctx, text, hook);
  // Checked before the document is returned, since parsing went on after the failed scan and its
  // tree may not reflect every reference.
  if (state.err) return state.err;
  return doc;
}

base::Result<SubstitutionResult> ResolveSubstitutionsMarkdownBounded(
    const base::Context& ctx, std::string_view text, const std::map<std::string, std::string>& vars,
    int64_t limit, const SubstitutionResolver& resolve) {
  if (limit < 0) return base::Error(ErrSubstitutionNegativeLimit);
  if (base::Error err = ctx.Err()) return err;
  if (text.find("${") == std::string_view::npos) return SubstitutionResult{std::string(text), 0};
  // With neither map entries nor a resolver, escaped references are the only thing left that may
  // need rewriting, so the parse is skipped when there are none.
  if (vars.empty() && !resolve && text.find("\\${") == std::string_view::npos) {
    return SubstitutionResult{std::string(text), 0};
  }
  Matcher matcher = TRY(Matcher::Build(ctx, vars));
  return Substituter(ctx, text, std::move(matcher), resolve).Run(limit);
}

}  // namespace vela::textmeasure

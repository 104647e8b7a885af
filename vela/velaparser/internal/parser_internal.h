#pragma once
// The state of one parse and the grammar's routines. A decision is taken by
// peeking; the code then either commits (the peeked characters are consumed)
// or rewinds (they stay unread for the next decision). Characters handed
// back are read again from the replay stack, never from the source.
#include <algorithm>
#include <cassert>
#include <memory>
#include <string>
#include <string_view>
#include <type_traits>
#include <unordered_map>
#include <vector>

#include "base/text/text_hash.h"
#include "vela/velaast/arena.h"
#include "vela/velaast/node.h"
#include "vela/velaparser/internal/char_source.h"
#include "vela/velaparser/parser.h"

namespace vela::velaparser::internal {

using velaast::Position;
using velaast::internal::ArenaAllocator;
using velaast::internal::ArenaScope;
using velaast::internal::NodeArena;

// Where the documentation of block strings lives; named in the message for
// stray text after a block string.
inline constexpr std::string_view kBlockStringDocs =
    "https://vela-lang.dev/docs/syntax#block-strings";

// ASCII characters that an unquoted string takes without a decision: not
// line feeds, and none of # ; { } ] ) * $ \, nor - . : < in keys. Double-quoted
// strings take all but " \ $.
struct PlainTables {
  bool key[128];
  bool value[128];
  bool quoted[128];
  constexpr PlainTables() : key(), value(), quoted() {
    for (int c = 0x20; c < 0x7F; ++c) {
      bool plain = c != '#' && c != ';' && c != '{' && c != '}' && c != ']' && c != ')' &&
                   c != '*' && c != '$' && c != '\\';
      value[c] = plain;
      key[c] = plain && c != '-' && c != '.' && c != ':' && c != '<';
      quoted[c] = c != '"' && c != '\\' && c != '$';
    }
    constexpr int kTab = '\t';
    key[kTab] = value[kTab] = quoted[kTab] = true;
  }
};
inline constexpr PlainTables kPlain;

class Parser {
 public:
  Parser(CharSource& source, std::string_view path, velaast::Units units, ParseError* errors,
         const CancelCheck* cancelled);
  ~Parser() { arena_->Publish(); }
  Parser(const Parser&) = delete;
  Parser& operator=(const Parser&) = delete;

  // Grammar entries (maps.cpp, strings.cpp, values.cpp).
  velaast::Ptr<velaast::Map> ParseMap(bool file);
  velaast::Ptr<velaast::Key> ParseMapKey();
  velaast::Ptr<velaast::KeyPath> ParseKeyPath(bool in_array, bool left_arrow, bool scoped_group,
                                              bool* scoped);
  velaast::ValueBox ParseValue(bool in_array);
  // The node that the text of an unquoted value of one literal part stands
  // for: null, a suspension, a boolean or a number; null for a string.
  velaast::NodePtr TypeUnquoted(std::string_view text, Position start, Position end);
  // After a text entry point: reports text left over.
  void RequireEnd(std::string_view what);

  const base::Error& cancel_error() const { return cancel_err_; }

 private:
  // Reader. Look-ahead is kept as offsets into the source: the peeked
  // characters lie between pos_off_ and peek_off_, and the characters handed
  // back (the replay queue) between peek_off_ and source_off_, where they are
  // decoded again instead of being taken from the source anew.
  //
  // The low-level read; moves no position. False at the end of input, and
  // for good once the nesting limit was exceeded or the parse cancelled.
  bool ReadRune(char32_t& c, size_t& width) {
    if (aborted_ || cancel_err_) return false;
    if (++reads_ % kCancelPollInterval == 1 && cancelled_ != nullptr && PollCancel()) return false;
    if (peek_off_ < source_off_) {
      source_.Decode(peek_off_, c, width);
      return true;
    }
    if (!source_ended_) {
      source_pos_ = peek_pos_;
      if (source_.Decode(peek_off_, c, width)) {
        source_off_ = peek_off_ + width;
        return true;
      }
      SourceEnded();
    }
    Rewind();
    return false;
  }
  bool PollCancel();
  void SourceEnded();
  // Consumes one character; nothing may be peeked.
  bool Read(char32_t& c) {
    assert(peek_off_ == pos_off_);
    size_t width;
    if (!ReadRune(c, width)) return false;
    pos_ = pos_.Advance(c, units_);
    pos_off_ += width;
    peek_pos_ = pos_;
    peek_off_ = pos_off_;
    return true;
  }
  bool Peek(char32_t& c) {
    size_t width;
    if (!ReadRune(c, width)) return false;
    peek_pos_ = peek_pos_.Advance(c, units_);
    peek_off_ += width;
    return true;
  }
  // Peeks n characters into `text`; false when fewer were available.
  bool PeekN(int n, std::string& text);
  bool ReadNotSpace(char32_t& c);
  // Peeks up to a character that is not white space; `newlines` counts the
  // line feeds peeked before it.
  bool PeekNotSpace(char32_t& c, int& newlines) {
    newlines = 0;
    if (SkipSpaces(c, newlines)) return true;
    return PeekNotSpaceSlow(c, newlines);
  }
  bool PeekNotSpaceSlow(char32_t& c, int& newlines);
  // Peeks ASCII white space straight from the source bytes, as Peek would
  // one character at a time, then the ASCII character after it, which it
  // answers with true. Answers false, with what it scanned peeked, at a byte
  // it leaves to Peek: a non-ASCII one, the end of the bytes in memory, or
  // the read that polls for cancellation. `newlines` counts on.
  bool PeekSpacesFast(char32_t& c, int& newlines);
  // How many reads a fast path may make before the next cancellation poll
  // falls due (0 when one is due at the next read).
  uint64_t ReadsBeforePoll() const {
    return (kCancelPollInterval - reads_ % kCancelPollInterval) % kCancelPollInterval;
  }
  // Characters just peeked and handed back (or consumed and replayed) are
  // peeked again at once: counts those `count` reads without making them,
  // when none of them falls on a cancellation poll. The characters lie
  // before source_off_, so reading them again would change nothing else.
  // False, with nothing counted, leaves the reads to the caller.
  bool CountRepeek(uint64_t count) {
    if (aborted_ || cancel_err_) return false;
    if (cancelled_ != nullptr && count > ReadsBeforePoll()) return false;
    reads_ += count;
    return true;
  }
  // Caps a fast path's byte count so that no poll falls inside it.
  size_t LimitToPoll(size_t limit) const {
    if (cancelled_ == nullptr) return limit;
    return std::min<size_t>(limit, ReadsBeforePoll());
  }

  // PeekSpacesFast for a whole run of white space and the character after
  // it, remembered by offset: the grammar looks past the same line break and
  // indentation several times before it consumes them.
  bool SkipSpaces(char32_t& c, int& newlines) {
    if (space_scan_.from == peek_off_ && space_scan_.to != 0 && !aborted_ && !cancel_err_) {
      // Read again: the same characters at the same offsets give the same
      // positions; only the read count moves, and no poll may fall inside.
      if (cancelled_ == nullptr || space_scan_.reads <= ReadsBeforePoll()) {
        reads_ += space_scan_.reads;
        peek_pos_ = space_scan_.to_pos;
        peek_off_ = space_scan_.to;
        newlines = space_scan_.newlines;
        c = space_scan_.c;
        return true;
      }
    }
    // Most often the next character is plain ASCII and not white space:
    // peek it as Peek would.
    std::string_view bytes = source_.BufferedFrom(peek_off_);
    if (!bytes.empty() && !aborted_ && !cancel_err_ &&
        (cancelled_ == nullptr || reads_ % kCancelPollInterval != 0)) {
      auto byte = static_cast<unsigned char>(bytes[0]);
      if (byte < 0x80 && byte != ' ' && (byte < 0x09 || byte > 0x0D)) {
        AdvancePeek(1, peek_pos_,
                    Position{peek_pos_.line, peek_pos_.column + 1, peek_pos_.byte + 1});
        c = byte;
        return true;
      }
    }
    return ScanSpaces(c, newlines);
  }
  // SkipSpaces without the remembered run: scans and remembers a new one.
  bool ScanSpaces(char32_t& c, int& newlines);
  void Commit() {
    pos_ = peek_pos_;
    pos_off_ = peek_off_;
  }
  void Rewind() {
    peek_pos_ = pos_;
    peek_off_ = pos_off_;
  }
  // Un-reads the character just consumed; never a line feed.
  void Replay(char32_t c) {
    pos_ = pos_.Subtract(c, units_);
    pos_off_ -= source_.WidthBefore(pos_off_, c);
    Rewind();
  }
  // Consumes at once a run of ASCII characters that `plain` (a table of
  // 128) admits, straight from the source bytes, when nothing is peeked;
  // answers the run, empty when there is none. Positions and the read
  // count move as if each character had been peeked and committed, and a
  // cancellation poll is never skipped.
  std::string_view TakeRun(const bool* plain) {
    if (peek_off_ != pos_off_ || aborted_ || cancel_err_) return {};
    std::string_view buffered = source_.BufferedFrom(peek_off_);
    size_t limit = LimitToPoll(buffered.size());
    size_t n = 0;
    while (n < limit && static_cast<unsigned char>(buffered[n]) < 0x80 &&
           plain[static_cast<unsigned char>(buffered[n])]) {
      ++n;
    }
    if (n == 0) return {};
    int64_t width = static_cast<int64_t>(n);
    AdvancePeek(n, Position{pos_.line, pos_.column + width - 1, pos_.byte + width - 1},
                Position{pos_.line, pos_.column + width, pos_.byte + width});
    Commit();
    return buffered.substr(0, n);
  }
  // Moves the look-ahead over `n` characters read at once from peek_off_, as
  // peeking each would: `last` is where the last of them starts, `end` where
  // the run ends.
  void AdvancePeek(size_t n, Position last, Position end) {
    reads_ += n;
    if (peek_off_ + n > source_off_) {  // the last character came from the source
      source_pos_ = last;
      source_off_ = peek_off_ + n;
    }
    peek_pos_ = end;
    peek_off_ += n;
  }
  // AdvancePeek over the ASCII run bytes[0, n), which may hold line feeds,
  // counted up to `line`:`column`; `column_before_newline` is the column the
  // last line feed stood at.
  void AdvancePeekOverLines(std::string_view bytes, size_t n, int64_t line, int64_t column,
                            int64_t column_before_newline) {
    int64_t byte_end = peek_pos_.byte + static_cast<int64_t>(n);
    AdvancePeek(n,
                bytes[n - 1] == '\n' ? Position{line - 1, column_before_newline, byte_end - 1}
                                     : Position{line, column - 1, byte_end - 1},
                Position{line, column, byte_end});
  }
  // TakeRun for the body of a block text: consumes at once a run of ASCII
  // characters other than `stop`, line feeds included; answers the run,
  // empty when there is none.
  std::string_view TakeLines(char stop);
  void ErrorAt(Position start, Position end, std::string_view message);
  bool EnterNesting(Position start);
  void LeaveNesting() { --depth_; }
  Position Before(char32_t c) const { return pos_.Subtract(c, units_); }

  // Maps, keys, key paths and edges (maps.cpp).
  velaast::MapNodeBox ParseMapNode(char32_t c);
  void ParseMapKeyValue(velaast::Key& key);
  // The value of a statement, after its colon (`colon`) or before its '{'.
  void ParseKeyValue(velaast::Key& key, bool colon, Position colon_end);
  // After a statement's value: a map on the same line after a scalar value
  // makes that scalar the map's primary.
  void ParseMapAfterScalar(velaast::Key& key);
  // The usual statement, a key path of plain ASCII elements joined by dots
  // and a colon, read at once up to its colon with the reads, positions and
  // result of ParseMapKey; a plain value after it is read with it, any
  // other value as ParseMapKey reads it. Null, with nothing read, for any
  // other statement.
  velaast::Ptr<velaast::Key> ParsePlainMapKey(char32_t c);
  static constexpr size_t kMaxPlainPathElements = 8;
  void ParseEdgeGroup(velaast::Key& key);
  velaast::Ptr<velaast::EdgeIndex> ParseEdgeIndex();
  void ParseEdges(velaast::Key& key, velaast::Ptr<velaast::KeyPath> src);
  bool ParseEdge(velaast::Edge& edge);
  void ErrorAfterDot(Position dot);
  // Skips stray text after a statement or element up to the end of its
  // line, '#', ';' or `close`, with one error for the whole stretch.
  void CheckElementEnd(const velaast::Node* node, char32_t close);

  // Strings (strings.cpp).
  // A string node; with `typed`, an unquoted value may come back typed
  // (TypeUnquoted). Null when there is none.
  velaast::NodePtr ParseString(bool key, bool in_array, bool left_arrow, bool typed);
  // ParseString once its first character `c` (not white space) is consumed.
  velaast::NodePtr ParseStringFrom(char32_t c, bool key, bool in_array, bool left_arrow,
                                   bool typed);
  velaast::NodePtr ParseUnquotedString(bool key, bool in_array, bool left_arrow, bool typed);
  // The usual unquoted string, a run of plain ASCII characters in memory
  // that a character ending every string follows, read at once with the
  // same reads, positions and result as the general path. `handled` is
  // false when the text is not of that form; nothing is read then.
  velaast::NodePtr ParsePlainUnquoted(bool key, bool in_array, bool typed, bool& handled);
  // Peeks the next character of a string that must end on its line. At the
  // end of input or at a line feed (left unread), reports `unterminated`
  // from `start` and answers false.
  bool PeekInLine(Position start, std::string_view unterminated, char32_t& c);
  velaast::Ptr<velaast::DoubleQuotedString> ParseDoubleQuotedString(bool key);
  // The usual double-quoted string, plain ASCII characters in memory up to
  // the closing quote, read at once with the same reads and positions as
  // the general path; false, with nothing read, for any other text.
  bool ParsePlainDoubleQuoted(velaast::DoubleQuotedString& node);
  velaast::Ptr<velaast::SingleQuotedString> ParseSingleQuotedString();
  velaast::Ptr<velaast::BlockString> ParseBlockString();
  bool EndsEdgeGroup();
  bool StartsLeftArrow(bool text_non_empty);
  bool ReadBlockBody(std::string_view prefix, std::string_view terminator, std::string& value);

  // Values, arrays, substitutions, imports and comments (values.cpp).
  velaast::Ptr<velaast::Array> ParseArray();
  velaast::ArrayNodeBox ParseArrayNode(char32_t c);
  bool ConsumeSubstitutionOpen();
  velaast::Ptr<velaast::Substitution> ParseSubstitution(Position start, bool spread);
  velaast::NodePtr ParseSpread(bool in_array);
  velaast::Ptr<velaast::Import> ParseImport(bool spread, bool in_array);
  velaast::Ptr<velaast::Comment> ParseComment();
  void ParseCommentLine(std::string& text);
  velaast::Ptr<velaast::BlockComment> ParseBlockComment();

  // A node in the parse's arena, holding one reference to it.
  template <typename T>
  velaast::Ptr<T> NewNode(Position start) {
    static_assert(sizeof(T) + alignof(T) <= NodeArena::kPageBytes - NodeArena::kPageHeaderBytes);
    void* at = arena_->Allocate(sizeof(T), alignof(T));
    T* node;
    if constexpr (std::is_constructible_v<T, velaast::ListMemory>) {
      node = ::new (at) T(arena_);
    } else {
      node = ::new (at) T();
    }
    velaast::internal::MarkArenaNode(*node);
    arena_->AddNode();
    SetStart(*node, start);
    return velaast::Ptr<T>(velaast::internal::kAdopt, node);
  }
  // Sets a literal part whose written form is its text: one copy of the
  // bytes in the parse's arena serves both.
  void SetLiteral(velaast::InterpolationBox& part, std::string_view text) {
    if (!part.string.PointAt(arena_->CopyShortText(text))) part.string = text;
    part.string_raw.BorrowFrom(part.string);
  }
  // Where a node of this parse begins and ends.
  void SetStart(velaast::Node& node, Position at) { node.range.SetParsedStart(*arena_, at); }
  void SetEnd(velaast::Node& node, Position at) { node.range.SetParsedEnd(*arena_, at); }

  CharSource& source_;
  const velaast::SourcePath path_;  // the arena keeps it for the ranges of nodes
  const velaast::Units units_;
  ParseError* const errors_;
  const CancelCheck* const cancelled_;                 // null: never cancelled
  NodeArena* const arena_ = NodeArena::Create(path_);  // held until ~Parser
  const ArenaScope arena_scope_{arena_};               // where the nodes' allocator draws from
  const velaast::ListMemoryScope list_scope_{arena_};  // and their lists and texts

  Position pos_;         // just after the last consumed character
  Position peek_pos_;    // just after the last peeked character
  Position source_pos_;  // peek_pos_ when the last character came from source_
  size_t pos_off_;       // source offsets of pos_ and peek_pos_
  size_t peek_off_;
  size_t source_off_;  // just after the last character taken from source_
  struct SpaceScan {
    size_t from = 0;
    size_t to = 0;  // 0: nothing remembered
    Position to_pos;
    uint64_t reads = 0;
    int newlines = 0;
    char32_t c = 0;
  };
  SpaceScan space_scan_;  // the last run that SkipSpaces scanned
  // Elements of the open maps and arrays, by depth_ (a map and an array
  // are never open at the same depth); emptied when the construct closes.
  std::vector<std::vector<velaast::MapNodeBox>> map_scratch_;
  std::vector<std::vector<velaast::ArrayNodeBox>> array_scratch_;
  // Elements of the key paths being read, innermost last.
  std::vector<velaast::StringBox> path_scratch_;
  // The values of numbers read so far, by their text: diagrams write the
  // same few numbers again and again. Short texts only, and a bounded
  // count, so that hostile input cannot grow the table.
  static constexpr size_t kSharedNumberTextBytes = 15;
  static constexpr size_t kMaxSharedNumbers = 256;
  base::TextMap<std::shared_ptr<const velaast::Rational>> shared_numbers_;
  bool source_ended_ = false;
  bool edge_group_open_ = false;
  int indent_level_ = 0;  // open maps (not the file's), arrays, block texts
  int depth_ = 0;         // open maps (not the file's) and arrays
  uint64_t reads_ = 0;
  base::Error cancel_err_;
  bool aborted_ = false;    // the nesting or error limit was exceeded
  size_t error_count_ = 0;  // errors this parse has recorded
};

// Block-text helpers shared by block strings and block comments.
std::string TrimSpaceAfterLastNewline(std::string_view text);
std::string TrimCommonIndent(std::string_view text);
// The indentation width (a tab counts 2) and the rest of the line; `limit`
// below zero means none.
std::pair<int, std::string> SplitLeadingIndent(std::string_view line, int limit);

}  // namespace vela::velaparser::internal

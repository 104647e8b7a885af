/*
 * Turns dotenv text into an ordered list of key and value pairs and can put them into the process
 * environment. LoadDotEnv hands a file's bytes to ParseDotEnv, which refuses oversized input and
 * NUL bytes before a Parser walks the text. The parser makes one forward pass with a shared
 * position and line counter, and Entry consumes a setting together with its line end. A syntax
 * error yields no partial list, so LoadDotEnv changes the environment only after the whole file
 * has parsed.
 */
#include "base/dotenv/dotenv.h"

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>

#include "base/format/format.h"

namespace base {
namespace dotenv_detail {

class Parser {
 public:
  explicit Parser(std::string_view text) : text_(text) {}

  Result<DotEnvEntries> Entries() {
    DotEnvEntries entries;
    while (pos_ < text_.size()) {
      SkipBlanks();
      if (AtLineEnd()) {
        NextLine();
        continue;
      }
      if (text_[pos_] == '#') {
        SkipToLineEnd();
        NextLine();
        continue;
      }
      entries.push_back(TRY(Entry()));
    }
    return entries;
  }

 private:
  Error Fail(std::string_view what) const {
    return Errorf("%w: line %d: %s", ErrDotEnvSyntax, line_, what);
  }

  bool AtLineEnd() const {
    // A carriage return ends a line only when a line feed follows; a lone one is ordinary text and
    // stays inside an unquoted value.
    return pos_ >= text_.size() || text_[pos_] == '\n' || text_.substr(pos_).starts_with("\r\n");
  }
  void SkipBlanks() {
    while (pos_ < text_.size() && (text_[pos_] == ' ' || text_[pos_] == '\t')) ++pos_;
  }
  void SkipToLineEnd() {
    while (!AtLineEnd()) ++pos_;
  }
  void NextLine() {
    if (pos_ < text_.size() && text_[pos_] == '\r') ++pos_;
    if (pos_ < text_.size() && text_[pos_] == '\n') ++pos_;
    ++line_;
  }

  static bool KeyChar(char c, bool first) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_' ||
           (!first && ((c >= '0' && c <= '9') || c == '.'));
  }

  Result<std::pair<std::string, std::string>> Entry() {
    // The blank is part of the match, so "export=1" sets a key named export.
    if (text_.substr(pos_).starts_with("export ") || text_.substr(pos_).starts_with("export\t")) {
      pos_ += 7;
      SkipBlanks();
    }
    size_t start = pos_;
    while (pos_ < text_.size() && KeyChar(text_[pos_], pos_ == start)) ++pos_;
    if (pos_ == start) return Fail("expected a key");
    std::string key(text_.substr(start, pos_ - start));
    SkipBlanks();
    if (pos_ >= text_.size() || text_[pos_] != '=') return Fail("expected = after " + key);
    ++pos_;
    SkipBlanks();
    std::string value;
    if (pos_ < text_.size() && text_[pos_] == '\'') {
      value = TRY(SingleQuoted());
    } else if (pos_ < text_.size() && text_[pos_] == '"') {
      value = TRY(DoubleQuoted());
    } else {
      // Unquoted consumes the line end itself, so this branch must return before the shared tail,
      // which would eat into the next line.
      value = Unquoted();
      return std::pair{std::move(key), std::move(value)};
    }
    // After a quoted value only blanks and a comment may follow.
    SkipBlanks();
    if (!AtLineEnd() && text_[pos_] != '#') return Fail("unexpected text after the quoted value");
    SkipToLineEnd();
    NextLine();
    return std::pair{std::move(key), std::move(value)};
  }

  std::string Unquoted() {
    size_t start = pos_;
    // end stays one past the last non-blank byte, which drops trailing blanks: for "A=x  # c"
    // start is 2 and end is 3 when the loop stops at the "#", giving "x".
    size_t end = pos_;
    while (!AtLineEnd()) {
      char c = text_[pos_];
      // The blanks before the value count too: "A= # note" sets A to "".
      if (c == '#' && pos_ > 0 && (text_[pos_ - 1] == ' ' || text_[pos_ - 1] == '\t')) break;
      ++pos_;
      if (c != ' ' && c != '\t') end = pos_;
    }
    SkipToLineEnd();
    NextLine();
    return std::string(text_.substr(start, end - start));
  }

  Result<std::string> SingleQuoted() {
    size_t open_line = line_;
    ++pos_;
    size_t close = text_.find('\'', pos_);
    if (close == std::string_view::npos) {
      return Errorf("%w: line %d: unterminated quoted value", ErrDotEnvSyntax, open_line);
    }
    std::string value(text_.substr(pos_, close - pos_));
    for (char c : value) line_ += c == '\n' ? 1 : 0;
    pos_ = close + 1;
    return value;
  }

  Result<std::string> DoubleQuoted() {
    // Saved because line_ grows while the value is read; the error names the line of the opening
    // quote.
    size_t open_line = line_;
    ++pos_;
    std::string value;
    while (pos_ < text_.size()) {
      char c = text_[pos_++];
      if (c == '"') return value;
      if (c == '\n') ++line_;
      if (c != '\\' || pos_ >= text_.size()) {
        value += c;
        continue;
      }
      char escaped = text_[pos_++];
      switch (escaped) {
        case 'n':
          value += '\n';
          break;
        case 'r':
          value += '\r';
          break;
        case 't':
          value += '\t';
          break;
        case '"':
        case '\\':
        case '$':
          value += escaped;
          break;
        default:
          // An unknown escape keeps its backslash, so \q stays two characters. A line feed after a
          // backslash skips the check above, so it is counted here to keep later line numbers
          // right.
          value += '\\';
          value += escaped;
          if (escaped == '\n') ++line_;
      }
    }
    return Errorf("%w: line %d: unterminated quoted value", ErrDotEnvSyntax, open_line);
  }

  std::string_view text_;
  size_t pos_ = 0;
  size_t line_ = 1;
};

}  // namespace dotenv_detail

Result<DotEnvEntries> ParseDotEnv(std::string_view text) {
  if (text.size() > kMaxDotEnvBytes) {
    return Errorf("%w: %d bytes, the limit is %d", ErrDotEnvSyntax, text.size(), kMaxDotEnvBytes);
  }
  // The environment ends a value at a NUL, so a value holding one would be
  // set cut short: the file is refused instead.
  if (size_t nul = text.find('\0'); nul != std::string_view::npos) {
    size_t line = 1 + static_cast<size_t>(std::count(text.begin(), text.begin() + nul, '\n'));
    return Errorf("%w: line %d: NUL byte", ErrDotEnvSyntax, line);
  }
  return dotenv_detail::Parser(text).Entries();
}

Result<bool> LoadDotEnv(const std::string& path) {
  std::ifstream file(path, std::ios::binary);
  if (!file) {
    if (errno == ENOENT) return false;
    return Errorf("open %s: %s", path, std::strerror(errno));
  }
  std::string text;
  // One byte over the limit is enough for ParseDotEnv to refuse a file that is too large, without
  // reading the rest.
  text.resize(kMaxDotEnvBytes + 1);
  file.read(text.data(), static_cast<std::streamsize>(text.size()));
  text.resize(static_cast<size_t>(file.gcount()));
  // A shorter file sets eofbit and failbit, which is normal here; only badbit counts as a read
  // error.
  if (file.bad()) return Errorf("read %s: %s", path, std::strerror(errno));
  Result<DotEnvEntries> entries = ParseDotEnv(text);
  if (!entries.ok()) return Errorf("%s: %w", path, entries.error());
  // A key set before the file keeps its value; within the file the last
  // setting of a key wins.
  std::vector<std::string> from_file;
  for (const auto& [key, value] : *entries) {
    // With A=1 then A=2, the first pass sets 1 and records the key; the second finds it in
    // from_file and overwrites it with 2. Without the list, getenv would see the 1 and skip the
    // later setting.
    bool ours = std::find(from_file.begin(), from_file.end(), key) != from_file.end();
    if (!ours && std::getenv(key.c_str()) != nullptr) continue;
    if (!ours) from_file.push_back(key);
    // A failure here leaves the keys set by earlier passes in place.
    if (setenv(key.c_str(), value.c_str(), 1) != 0) {
      return Errorf("setenv %s: %s", key, std::strerror(errno));
    }
  }
  return true;
}

}  // namespace base

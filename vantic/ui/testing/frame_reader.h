#pragma once
// `FrameReader`: what an xterm shows of the frames a terminal UI writes,
// enough of the terminal to follow the frame encoder (cursor moves,
// carriage return, line feed, clearing, printable text; styles, links and
// modes are skipped). Every character is one cell; non-ASCII ones show as
// '?'.
//
//   FrameReader frame(100, 40);
//   frame.Take(bytes_read);
//   if (frame.Shows("msg-0001")) ...
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

namespace vantic::ui::testing {

class FrameReader {
 public:
  FrameReader(int width, int height) : width_(width), height_(height), rows_(height) {
    for (std::string& row : rows_) row.assign(width, ' ');
  }
  void Take(std::string_view bytes) {
    for (char c : bytes) Byte(static_cast<unsigned char>(c));
  }
  bool Shows(std::string_view text) const {
    for (const std::string& row : rows_) {
      if (row.find(text) != std::string::npos) return true;
    }
    return false;
  }
  // Row y as shown, one character a cell.
  const std::string& Row(int y) const { return rows_[static_cast<size_t>(y)]; }
  // The rows that show anything, each on a line of its own, trailing
  // blanks cut.
  std::string Shown() const {
    std::string shown;
    for (size_t y = 0; y < rows_.size(); ++y) {
      size_t end = rows_[y].find_last_not_of(' ');
      if (end == std::string::npos) continue;
      char number[24];
      std::snprintf(number, sizeof number, "%3zu| ", y + 1);
      shown.append(number).append(rows_[y], 0, end + 1).push_back('\n');
    }
    return shown;
  }

 private:
  enum class Mode { kText, kEscape, kCsi, kString, kStringEscape };
  void Byte(unsigned char c) {
    switch (mode_) {
      case Mode::kText:
        if (c == 0x1b) {
          mode_ = Mode::kEscape;
        } else if (c == '\r') {
          x_ = 0;
        } else if (c == '\n') {
          y_ = std::min(y_ + 1, height_ - 1);
        } else if (c >= 0x20 && (c < 0x80 || c >= 0xc0)) {
          Put(c < 0x80 ? static_cast<char>(c) : '?');
        }
        return;
      case Mode::kEscape:
        if (c == '[') {
          mode_ = Mode::kCsi;
          params_.clear();
        } else {
          mode_ = c == ']' || c == 'P' ? Mode::kString : Mode::kText;
        }
        return;
      case Mode::kCsi:
        if (c >= 0x40 && c <= 0x7e) {
          Csi(static_cast<char>(c));
          mode_ = Mode::kText;
        } else {
          params_.push_back(static_cast<char>(c));
        }
        return;
      case Mode::kString:  // ends with BEL or ESC backslash
        if (c == 0x07) mode_ = Mode::kText;
        if (c == 0x1b) mode_ = Mode::kStringEscape;
        return;
      case Mode::kStringEscape:
        mode_ = c == '\\' ? Mode::kText : Mode::kString;
        return;
    }
  }
  void Put(char c) {
    if (x_ < width_ && y_ < height_) rows_[y_][x_] = c;
    x_ = std::min(x_ + 1, width_ - 1);
  }
  int Param(size_t index, int fallback) const {
    size_t start = 0;
    for (size_t i = 0; i < index; ++i) {
      start = params_.find(';', start);
      if (start == std::string::npos) return fallback;
      ++start;
    }
    int value = std::atoi(params_.c_str() + start);
    return value > 0 ? value : fallback;
  }
  void Csi(char final) {
    if (!params_.empty() && params_[0] == '?') return;  // modes
    switch (final) {
      case 'H':
        y_ = std::clamp(Param(0, 1) - 1, 0, height_ - 1);
        x_ = std::clamp(Param(1, 1) - 1, 0, width_ - 1);
        break;
      case 'C':
        x_ = std::min(x_ + Param(0, 1), width_ - 1);
        break;
      case 'D':
        x_ = std::max(x_ - Param(0, 1), 0);
        break;
      case 'J':
        for (std::string& row : rows_) row.assign(width_, ' ');
        break;
      default:
        break;
    }
  }

  int width_;
  int height_;
  std::vector<std::string> rows_;
  int x_ = 0;
  int y_ = 0;
  Mode mode_ = Mode::kText;
  std::string params_;
};

}  // namespace vantic::ui::testing

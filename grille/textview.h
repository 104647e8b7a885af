#pragma once
// `TextView`: a scrollable pane of tagged text lines (logs, help, status).
// It is also a byte sink: chunks written to it are appended, and a chunk
// may end inside a UTF-8 character or a tag (those bytes wait for the
// next chunk).
//
//   auto view = grille::NewTextView();
//   view->SetDynamicColors(true);
//   view->SetRegions(true);
//   view->Write("[red]error[-] in [\"f1\"]main.cpp[\"\"]\n");
//   view->SetClickedFunc([](const std::string& id) { /* "f1" */ });
//
// Like every widget it is touched only on the application's serialised
// path; another thread writes through a `TextViewWriter`, which queues
// each chunk as an application update.
#include <functional>
#include <memory>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "grille/box.h"
#include "grille/tags.h"
#include "grille/theme.h"

namespace grille {

class Application;

using VerticalAlignment = int;
inline constexpr VerticalAlignment AlignTop = 0;
inline constexpr VerticalAlignment AlignMiddle = 1;
inline constexpr VerticalAlignment AlignBottom = 2;

// One screen line of the view.
struct TextViewIndex {
  int Line = 0;     // buffer line
  int Pos = 0;      // byte offset where the screen line starts
  int NextPos = 0;  // byte offset where it ends (exclusive)
  int Width = 0;    // cells of its visible text
  TagState State;   // colours and attributes in force at Pos
  std::string Region;
  bool operator==(const TextViewIndex&) const = default;
};

// Where a region was drawn (ends -1, -1 while open).
struct TextViewRegion {
  std::string ID;
  int FromX = 0, FromY = 0, ToX = -1, ToY = -1;
};

class TextView : public Box {
 public:
  TextView();

  void SetWrap(bool on);
  void SetWordWrap(bool on);
  void SetDynamicColors(bool on);
  void SetRegions(bool on);
  void SetTextAlign(int align);
  void SetVerticalAlign(VerticalAlignment align);
  void SetScrollable(bool on);
  void SetScrollBarVisibility(ScrollBarVisibility v) { scroll_bar_visibility_ = v; }
  void SetScrollBarColor(screen::Color c) { scroll_bar_color_ = c; }
  void SetTextColor(screen::Color c) { text_color_ = c; }
  void SetHighlightForegroundColor(screen::Color c) { highlight_foreground_ = c; }
  void SetHighlightBackgroundColor(screen::Color c) { highlight_background_ = c; }
  void SetToggleHighlights(bool on) { toggle_highlights_ = on; }
  void SetWrapWidth(int width) { wrap_width_ = width; }
  void SetReindexBuffer(bool on);
  void SetMaxLines(int lines);
  void SetChangedFunc(std::function<void()> f) { changed_ = std::move(f); }
  void SetDoneFunc(std::function<void(screen::Key)> f) { done_ = std::move(f); }
  void SetHighlightedFunc(std::function<void(const std::vector<std::string>& added,
                                             const std::vector<std::string>& removed,
                                             const std::vector<std::string>& remaining)>
                              f) {
    highlighted_ = std::move(f);
  }
  void SetClickedFunc(std::function<void(const std::string&)> f) { clicked_ = std::move(f); }

  void SetText(std::string_view text);
  void SetBytes(std::string_view text) { SetText(text); }
  // Appends a chunk; always returns its length.
  int Write(std::string_view chunk);
  std::string GetBytes(bool strip_all_tags) const;
  std::string GetText(bool strip_all_tags) const { return GetBytes(strip_all_tags); }
  // Buffer lines and the widest screen line.
  std::pair<int, int> GetBufferSize() const {
    return {static_cast<int>(buffer_.size()), longest_line_};
  }
  void Clear();

  void ScrollTo(int row, int column);
  void ScrollToBeginning();
  void ScrollToEnd();
  std::pair<int, int> GetScrollOffset() const { return {line_offset_, column_offset_}; }
  void Highlight(const std::vector<std::string>& ids);
  std::vector<std::string> GetHighlights() const {
    return {highlights_.begin(), highlights_.end()};
  }
  void ScrollToHighlight();
  std::string GetRegionText(std::string_view id) const;

  // The index as the last draw left it (tests compare extension and rebuild).
  const std::vector<TextViewIndex>& IndexForTesting() const { return index_; }
  // Drops the index and builds it afresh for `width`.
  void RebuildIndexForTesting(int width);
  const std::vector<TextViewRegion>& RegionInfos() const { return region_infos_; }

  void Draw(screen::Screen& screen) override;
  InputHandlerFunc InputHandler() override;
  MouseHandlerFunc MouseHandler() override;

 private:
  void Invalidate();
  void WriteChunk(std::string_view chunk);
  void Reindex(int width);
  void IndexLines(int from_line, TagState state, std::string region);
  screen::Style HighlightStyle(screen::Style style) const;
  // The tags of a shown line's text (DecomposeText), kept for the next
  // draw; taken from the last draw when it showed the same text (a
  // scrolled view mostly does).
  const Decomposed& DecomposeShown(std::string_view text);

  std::vector<std::string> buffer_;
  std::string recent_bytes_;
  int last_width_ = 0, last_height_ = 0;
  std::vector<TextViewIndex> index_;
  int index_width_ = 0;
  // Lines from this one on were appended to since the index was built
  // (-1: none); the index is extended instead of rebuilt.
  int extend_from_ = -1;
  // Buffer lines were dropped or replaced while reindexing was off: the
  // next draw rebuilds so that no entry points past the buffer.
  bool stale_index_ = false;
  TagState end_state_;
  std::string end_region_;
  bool reindex_ = true;
  int align_ = AlignLeft;
  VerticalAlignment valign_ = AlignTop;
  std::vector<TextViewRegion> region_infos_;
  // The decompositions of the lines the last draw showed, and of those
  // the draw under way shows (bounded by the view's height).
  struct ShownLine {
    std::string text;
    Decomposed decomposed;
    bool taken = false;  // moved on to the draw under way
  };
  std::vector<ShownLine> shown_lines_, showing_lines_;
  int from_highlight_ = -1, to_highlight_ = -1, pos_highlight_ = -1;
  std::set<std::string> highlights_;
  int longest_line_ = 0;
  int line_offset_ = -1;
  int max_lines_ = 0;
  bool track_end_ = false;
  int column_offset_ = 0;
  int page_size_ = 0;
  bool scrollable_ = true;
  ScrollBarVisibility scroll_bar_visibility_ = ScrollBarAuto;
  screen::Color scroll_bar_color_;
  bool wrap_ = true;
  int wrap_width_ = 0;
  bool word_wrap_ = false;
  screen::Color text_color_;
  screen::Color highlight_foreground_, highlight_background_;
  bool dynamic_colors_ = false;
  bool regions_ = false;
  bool scroll_to_highlights_ = false;
  bool toggle_highlights_ = false;
  std::function<void()> changed_;
  std::function<void(screen::Key)> done_;
  std::function<void(const std::vector<std::string>&, const std::vector<std::string>&,
                     const std::vector<std::string>&)>
      highlighted_;
  std::function<void(const std::string&)> clicked_;
};

std::shared_ptr<TextView> NewTextView();

// Writes into a view from any thread: each chunk is queued as an update
// of the application (which then redraws).
class TextViewWriter {
 public:
  TextViewWriter(Application* app, std::shared_ptr<TextView> view)
      : app_(app), view_(std::move(view)) {}
  int Write(std::string_view chunk);

 private:
  Application* app_;
  std::shared_ptr<TextView> view_;
};

}  // namespace grille

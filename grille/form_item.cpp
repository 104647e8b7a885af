/*
 * Holds what form items share: picking colours by focus, drawing the label, reporting the
 * finishing key and placing a popup list.
 */
#include "grille/form_item.h"

#include <algorithm>

#include "grille/tags.h"

namespace grille {

FormItem::FieldColors FormItem::CurrentFieldColors() const {
  FieldColors colors{label_color_, field_background_color_, field_text_color_};
  if (HasFocusNow()) {
    if (label_color_focused_ != UnsetColor) colors.label = label_color_focused_;
    if (field_background_color_focused_ != UnsetColor) {
      colors.field_background = field_background_color_focused_;
    }
    if (field_text_color_focused_ != UnsetColor) colors.field_text = field_text_color_focused_;
  }
  return colors;
}

int FormItem::DrawLabel(screen::Screen& scr, int x, int y, int width, screen::Color color) const {
  // Without a set width the field follows the printed text directly; with one, its start does not
  // depend on the label's length.
  if (label_width_ <= 0) {
    PrintResult printed = Print(scr, label_, x, y, width, AlignLeft, color);
    return x + printed.cells;
  }
  int cells = std::min(width, label_width_);
  Print(scr, label_, x, y, cells, AlignLeft, color);
  return x + cells;
}

void FormItem::Finish(screen::Key key) const {
  // Copies: a callback may replace these while it runs.
  if (auto done = done_) done(key);
  if (auto finished = finished_) finished(key);
}

PopupPlace PlacePopup(int field_top, int items, int screen_height) {
  PopupPlace place{field_top + 1, items};
  // The list opens below unless it would reach the screen's end. With field_top 8, 5 items and 12
  // rows, 8 + 5 + 1 >= 12 and 5 < 16, so y becomes 8 - 5 = 3 and the list ends right above the
  // field.
  if (field_top + items + 1 >= screen_height && items < 2 * field_top) {
    place.y = std::max(field_top - items, 0);
  }
  if (place.y + items >= screen_height) place.height = std::max(screen_height - place.y, 0);
  return place;
}

}  // namespace grille

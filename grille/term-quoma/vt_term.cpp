#include "grille/term-quoma/vt_term.h"

#include <vterm.h>

#include <algorithm>
#include <utility>

namespace grille::term_quoma {

struct VtTerm::Impl {
  VTerm* vt = nullptr;
  VTermScreen* screen = nullptr;
  VTermState* state = nullptr;
  bool cursor_visible = true;
  VTermScreenCallbacks callbacks{};
};

namespace {

int SetTermProp(VTermProp prop, VTermValue* value, void* user) {
  auto* impl = static_cast<VtTerm::Impl*>(user);
  if (prop == VTERM_PROP_CURSORVISIBLE) impl->cursor_visible = value->boolean != 0;
  return 1;
}

// The emulator's own answers (device attributes, status reports) are
// dropped: the bridge answers what it must itself.
void DropOutput(const char*, size_t, void*) {}

VtColor Convert(const VTermColor& color, bool foreground) {
  if (foreground ? VTERM_COLOR_IS_DEFAULT_FG(&color) : VTERM_COLOR_IS_DEFAULT_BG(&color)) {
    return {};
  }
  if (VTERM_COLOR_IS_INDEXED(&color)) {
    return {.kind = VtColor::Kind::kPalette, .value = color.indexed.idx};
  }
  return {.kind = VtColor::Kind::kRGB,
          .value = (uint32_t{color.rgb.red} << 16) | (uint32_t{color.rgb.green} << 8) |
                   uint32_t{color.rgb.blue}};
}

int ClampSide(int side) { return std::clamp(side, 1, kMaxVtSide); }

}  // namespace

VtTerm::VtTerm(int cols, int rows) : impl_(std::make_unique<Impl>()) {
  impl_->vt = vterm_new(ClampSide(rows), ClampSide(cols));
  vterm_set_utf8(impl_->vt, 1);
  vterm_output_set_callback(impl_->vt, DropOutput, nullptr);
  impl_->state = vterm_obtain_state(impl_->vt);
  impl_->screen = vterm_obtain_screen(impl_->vt);
  impl_->callbacks.settermprop = SetTermProp;
  vterm_screen_set_callbacks(impl_->screen, &impl_->callbacks, impl_.get());
  vterm_screen_enable_altscreen(impl_->screen, 1);
  vterm_screen_reset(impl_->screen, 1);
}

VtTerm::~VtTerm() { vterm_free(impl_->vt); }

void VtTerm::Write(std::string_view bytes) {
  if (!bytes.empty()) vterm_input_write(impl_->vt, bytes.data(), bytes.size());
}

std::pair<int, int> VtTerm::Size() const {
  int rows = 0;
  int cols = 0;
  vterm_get_size(impl_->vt, &rows, &cols);
  return {cols, rows};
}

VtCursor VtTerm::Cursor() const {
  VTermPos pos;
  vterm_state_get_cursorpos(impl_->state, &pos);
  return {.x = pos.col, .y = pos.row, .visible = impl_->cursor_visible};
}

VtCell VtTerm::Cell(int x, int y) const {
  auto [cols, rows] = Size();
  if (x < 0 || y < 0 || x >= cols || y >= rows) return {};
  VTermScreenCell cell;
  if (!vterm_screen_get_cell(impl_->screen, VTermPos{.row = y, .col = x}, &cell)) return {};
  VtCell out;
  uint32_t main = cell.chars[0];
  // The right half of a wide character holds an invalid marker.
  out.main = main <= 0x10FFFF ? static_cast<char32_t>(main) : 0;
  out.width = cell.width == 2 ? 2 : 1;
  out.bold = cell.attrs.bold;
  out.italic = cell.attrs.italic;
  out.underline = cell.attrs.underline != VTERM_UNDERLINE_OFF;
  out.reverse = cell.attrs.reverse;
  out.blink = cell.attrs.blink;
  out.fg = Convert(cell.fg, true);
  out.bg = Convert(cell.bg, false);
  return out;
}

void VtTerm::Resize(int cols, int rows) {
  vterm_set_size(impl_->vt, ClampSide(rows), ClampSide(cols));
}

}  // namespace grille::term_quoma

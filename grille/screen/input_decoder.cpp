/*
 * Runs a byte-at-a-time state machine that turns terminal input into key, mouse and paste events.
 * Feed passes bytes to Byte, which gathers escape sequences and UTF-8 runes in the shared
 * sequence_ buffer and hands plain or interrupting bytes to Ground. A finished CSI sequence goes
 * to DispatchCsi, which reads its numbers through params_ or passes it on to DispatchMouse. State
 * survives between calls, so a sequence may arrive in pieces; if the rest stays out, Expire ends
 * it through Flush.
 */
#include "grille/screen/input_decoder.h"

#include "base/text/utf8.h"

namespace grille::screen {
namespace {

// xterm's modifier parameter: 1 + (Shift 1, Alt 2, Ctrl 4, Meta 8).
ModMask ModsFromParam(int param) {
  // An empty parameter reads as 0 and 1 means no modifiers. For 6, bits is 5: Shift (1) and Ctrl
  // (4).
  if (param < 2) return kModNone;
  int bits = param - 1;
  ModMask mods = kModNone;
  if (bits & 1) mods |= kModShift;
  if (bits & 2) mods |= kModAlt;
  if (bits & 4) mods |= kModCtrl;
  if (bits & 8) mods |= kModMeta;
  return mods;
}

// The key of "CSI n ~".
Key TildeKey(int n) {
  // The numbers have gaps (F5 is 15, F6 is 17), hence a table. 0 means no key, and the caller
  // drops the sequence.
  switch (n) {
    case 1:
    case 7:
      return kKeyHome;
    case 2:
      return kKeyInsert;
    case 3:
      return kKeyDelete;
    case 4:
    case 8:
      return kKeyEnd;
    case 5:
      return kKeyPgUp;
    case 6:
      return kKeyPgDn;
    case 11:
      return KeyF(1);
    case 12:
      return KeyF(2);
    case 13:
      return KeyF(3);
    case 14:
      return KeyF(4);
    case 15:
      return KeyF(5);
    case 17:
      return KeyF(6);
    case 18:
      return KeyF(7);
    case 19:
      return KeyF(8);
    case 20:
      return KeyF(9);
    case 21:
      return KeyF(10);
    case 23:
      return KeyF(11);
    case 24:
      return KeyF(12);
    default:
      return 0;
  }
}

// The key of a CSI or SS3 sequence ending in a letter.
Key LetterKey(unsigned char final_byte) {
  switch (final_byte) {
    case 'A':
      return kKeyUp;
    case 'B':
      return kKeyDown;
    case 'C':
      return kKeyRight;
    case 'D':
      return kKeyLeft;
    case 'E':
      return kKeyCenter;
    case 'H':
      return kKeyHome;
    case 'F':
      return kKeyEnd;
    case 'P':
      return KeyF(1);
    case 'Q':
      return KeyF(2);
    case 'R':
      return KeyF(3);
    case 'S':
      return KeyF(4);
    case 'Z':
      return kKeyBacktab;
    default:
      return 0;
  }
}

// Total length announced by a lead byte. 0x80 to 0xC1 and 0xF5 up give 0: continuation bytes,
// overlong leads and values past U+10FFFF.
size_t Utf8Length(unsigned char lead) {
  if (lead >= 0xC2 && lead <= 0xDF) return 2;
  if (lead >= 0xE0 && lead <= 0xEF) return 3;
  if (lead >= 0xF0 && lead <= 0xF4) return 4;
  return 0;  // not a lead byte
}

}  // namespace

void InputDecoder::Feed(std::string_view bytes, TimePoint now, std::vector<Event>* out) {
  for (char c : bytes) Byte(static_cast<unsigned char>(c), now, out);
  // Each Feed that ends inside a sequence restarts the wait from its own time.
  if (state_ != State::kGround) last_byte_ = now;
}

std::optional<TimePoint> InputDecoder::Deadline() const {
  if (state_ == State::kGround) return std::nullopt;
  return last_byte_ + escape_timeout_;
}

void InputDecoder::Expire(TimePoint now, std::vector<Event>* out) {
  std::optional<TimePoint> deadline = Deadline();
  if (deadline && now >= *deadline) Flush(out);
}

void InputDecoder::Flush(std::vector<Event>* out) {
  // Events get the arrival time of the pending bytes, not the later moment at which the wait ran
  // out.
  TimePoint now = last_byte_;
  switch (state_) {
    case State::kGround:
      return;
    case State::kEscape:
      alt_ = false;
      EmitKey(kKeyEscape, kKeyEscape, kModNone, now, out);
      break;
    case State::kSs3:
      // Escape and O with nothing after them count as Alt+O, not as the start of a function key.
      alt_ = false;
      EmitKey(kKeyRune, 'O', kModAlt, now, out);
      break;
    case State::kUtf8:
      EmitKey(kKeyRune, base::kRuneError, kModNone, now, out);
      break;
    case State::kCsi:
    case State::kSkipCsi:
      alt_ = false;
      break;
  }
  state_ = State::kGround;
  sequence_size_ = 0;
}

void InputDecoder::EmitKey(Key key, char32_t rune, ModMask mods, TimePoint now,
                           std::vector<Event>* out) {
  if (alt_) mods |= kModAlt;
  alt_ = false;
  out->push_back(EventKey{.key = key, .rune = rune, .mods = mods, .when = now});
}

void InputDecoder::EmitControl(unsigned char byte, TimePoint now, std::vector<Event>* out) {
  switch (byte) {
    case 0x08:
      EmitKey(kKeyBackspace, kKeyBackspace, kModNone, now, out);
      return;
    case 0x09:
      EmitKey(kKeyTab, kKeyTab, kModNone, now, out);
      return;
    case 0x0D:
      EmitKey(kKeyEnter, kKeyEnter, kModNone, now, out);
      return;
    case 0x7F:
      EmitKey(kKeyBackspace2, kKeyBackspace2, kModNone, now, out);
      return;
    default:
      break;
  }
  // NUL is Ctrl+Space, 1..26 Ctrl+A..Z, 28..31 Ctrl+\ ] ^ _.
  Key key = static_cast<Key>(64 + byte);
  // For byte 3, key is 67, the letter C, sent with kModCtrl. Byte 27 never gets here because
  // Ground takes Escape first.
  EmitKey(key, static_cast<char32_t>(key), kModCtrl, now, out);
}

void InputDecoder::Byte(unsigned char byte, TimePoint now, std::vector<Event>* out) {
  switch (state_) {
    case State::kGround:
      Ground(byte, now, out);
      return;
    case State::kEscape:
      if (byte == '[') {
        state_ = State::kCsi;
        sequence_size_ = 0;
      } else if (byte == 'O') {
        state_ = State::kSs3;
      } else if (byte == 0x1B) {
        // Two Escapes: the first is the key itself.
        alt_ = false;
        // The state stays kEscape: the second Escape is still pending and may open a sequence or
        // become a key itself.
        EmitKey(kKeyEscape, kKeyEscape, kModNone, now, out);
      } else {
        state_ = State::kGround;
        // An ASCII byte uses up the flag at once; after a UTF-8 lead it stays set until the rune
        // is emitted.
        alt_ = true;
        Ground(byte, now, out);
      }
      return;
    case State::kSs3:
      state_ = State::kGround;
      alt_ = false;
      if (Key key = LetterKey(byte)) {
        EmitKey(key, 0, kModNone, now, out);
      } else if (byte == 'M') {
        EmitKey(kKeyEnter, kKeyEnter, kModNone, now, out);
      } else if (byte == 0x1B) {
        state_ = State::kEscape;
      }
      return;
    case State::kCsi:
    case State::kSkipCsi:
      if (byte >= 0x40 && byte <= 0x7E) {
        // Dispatch comes before the reset because DispatchCsi reads sequence_size_. A sequence in
        // kSkipCsi ends here without an event.
        if (state_ == State::kCsi) DispatchCsi(byte, now, out);
        state_ = State::kGround;
        alt_ = false;
        sequence_size_ = 0;
      } else if (byte >= 0x20 && byte <= 0x3F) {
        if (state_ == State::kCsi) {
          // 64 bytes fit; the 65th switches to skipping, so the rest is swallowed instead of
          // leaking out as typed text.
          if (sequence_size_ < sequence_.size()) {
            sequence_[sequence_size_++] = static_cast<char>(byte);
          } else {
            state_ = State::kSkipCsi;
          }
        }
      } else {
        // A control byte or a non-ASCII byte breaks the sequence off.
        state_ = State::kGround;
        alt_ = false;
        sequence_size_ = 0;
        Ground(byte, now, out);
      }
      return;
    case State::kUtf8:
      if (byte >= 0x80 && byte <= 0xBF) {
        sequence_[sequence_size_++] = static_cast<char>(byte);
        if (sequence_size_ == utf8_need_) {
          // The range test above lets overlong forms such as E0 80 80 through, so the decoder's
          // verdict and width decide. A bad sequence yields one U+FFFD for all its bytes.
          base::DecodedRune decoded =
              base::DecodeRune(std::string_view(sequence_.data(), utf8_need_));
          char32_t rune =
              decoded.valid && decoded.width == utf8_need_ ? decoded.rune : base::kRuneError;
          state_ = State::kGround;
          sequence_size_ = 0;
          EmitKey(kKeyRune, rune, kModNone, now, out);
        }
        return;
      }
      // The interrupting byte is read afresh: C3 41 gives U+FFFD, then A. The state is reset first
      // because Ground may open a new sequence.
      state_ = State::kGround;
      sequence_size_ = 0;
      EmitKey(kKeyRune, base::kRuneError, kModNone, now, out);
      Ground(byte, now, out);
      return;
  }
}

void InputDecoder::Ground(unsigned char byte, TimePoint now, std::vector<Event>* out) {
  if (byte == 0x1B) {
    if (alt_) {  // "Escape Escape x": the first Escape was the key
      alt_ = false;
      EmitKey(kKeyEscape, kKeyEscape, kModNone, now, out);
    }
    state_ = State::kEscape;
    return;
  }
  if (byte < 0x20 || byte == 0x7F) {
    EmitControl(byte, now, out);
    return;
  }
  if (byte < 0x80) {
    EmitKey(kKeyRune, byte, kModNone, now, out);
    return;
  }
  size_t need = Utf8Length(byte);
  if (need == 0) {
    EmitKey(kKeyRune, base::kRuneError, kModNone, now, out);
    return;
  }
  state_ = State::kUtf8;
  utf8_need_ = need;
  sequence_[0] = static_cast<char>(byte);
  sequence_size_ = 1;
}

// Splits on ; and : and returns how many entries of params_ are usable. Empty fields count as 0:
// "1;5" gives 1 and 5, ";5" gives 0 and 5, and empty text gives a count of 0.
size_t InputDecoder::ParseParams(std::string_view text) {
  size_t count = 0;
  long value = 0;
  bool any = false;
  params_.fill(0);
  for (char c : text) {
    if (c >= '0' && c <= '9') {
      value = value * 10 + (c - '0');
      // Clamping after each digit keeps the next product at 655359 or less, so a long run of
      // digits cannot overflow.
      if (value > kMaxParamValue) value = kMaxParamValue;
      any = true;
    } else if (c == ';' || c == ':') {
      if (count < params_.size()) params_[count] = static_cast<int>(value);
      ++count;
      value = 0;
      any = true;
    }
  }
  if (any) {
    if (count < params_.size()) params_[count] = static_cast<int>(value);
    ++count;
  }
  return count < params_.size() ? count : params_.size();
}

void InputDecoder::DispatchCsi(unsigned char final_byte, TimePoint now, std::vector<Event>* out) {
  std::string_view text(sequence_.data(), sequence_size_);
  if (!text.empty() && text[0] == '<') {
    DispatchMouse(final_byte, now, out);
    return;
  }
  // These prefixes mark private sequences such as terminal replies; without this test their final
  // letter could pass for a key.
  if (!text.empty() && (text[0] == '?' || text[0] == '>' || text[0] == '=')) return;
  size_t count = ParseParams(text);
  if (final_byte == '~') {
    if (count == 0) return;
    if (params_[0] == 200 || params_[0] == 201) {
      alt_ = false;
      out->push_back(EventPaste{.start = params_[0] == 200, .when = now});
      return;
    }
    if (Key key = TildeKey(params_[0])) {
      EmitKey(key, 0, count > 1 ? ModsFromParam(params_[1]) : kModNone, now, out);
    }
    return;
  }
  if (Key key = LetterKey(final_byte)) {
    // The second parameter holds the modifiers: 1;5A is Up with 5 - 1 = 4, Ctrl. The first is not
    // looked at.
    ModMask mods = count > 1 ? ModsFromParam(params_[1]) : kModNone;
    EmitKey(key, 0, mods, now, out);
  }
}

void InputDecoder::DispatchMouse(unsigned char final_byte, TimePoint now, std::vector<Event>* out) {
  if (final_byte != 'M' && final_byte != 'm') return;
  // The caller has seen the leading <, so the size is at least 1 and the subtraction cannot wrap.
  size_t count = ParseParams(std::string_view(sequence_.data() + 1, sequence_size_ - 1));
  if (count < 3) return;
  int code = params_[0];
  // Reports count cells from 1, events from 0; a reported 0 stays 0 instead of going negative.
  int x = params_[1] > 0 ? params_[1] - 1 : 0;
  int y = params_[2] > 0 ? params_[2] - 1 : 0;
  ModMask mods = kModNone;
  if (code & 4) mods |= kModShift;
  if (code & 8) mods |= kModAlt;
  if (code & 16) mods |= kModCtrl;
  ButtonMask wheel = kButtonNone;
  if (code & 64) {
    constexpr ButtonMask kWheels[4] = {kWheelUp, kWheelDown, kWheelLeft, kWheelRight};
    if (code & 128) return;  // buttons 8 and up: not reported
    // The wheel goes into this event alone and not into held_, as no release would clear it. Code
    // 65 is 64 + 1, wheel down.
    wheel = kWheels[code & 3];
  } else if (code & 128) {
    return;
  } else {
    constexpr ButtonMask kButtons[4] = {kButtonPrimary, kButtonMiddle, kButtonSecondary,
                                        kButtonNone};
    ButtonMask button = kButtons[code & 3];
    // Code 32 is a drag with the primary button, 35 is motion with none held.
    if (code & 32) {
      held_ = button;  // motion reports the one button dragged, or none
    } else if (final_byte == 'M') {
      held_ |= button;
    } else {
      // A release with low bits 3 names no button, so it clears them all.
      held_ = button == kButtonNone ? kButtonNone : (held_ & ~button);
    }
  }
  alt_ = false;
  out->push_back(EventMouse{.x = x,
                            .y = y,
                            .buttons = static_cast<ButtonMask>(held_ | wheel),
                            .mods = mods,
                            .when = now});
}

}  // namespace grille::screen

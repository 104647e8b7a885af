#pragma once
// `InputDecoder`: turns the bytes a terminal sends into events. It does no
// I/O: the caller feeds bytes with the time they arrived and asks it to
// expire a pending lone Escape once its deadline has passed.
//
//   screen::InputDecoder decoder;
//   std::vector<screen::Event> events;
//   decoder.Feed("\x1b[1;5A", now, &events);   // Ctrl+Up
//   if (auto deadline = decoder.Deadline()) { /* wait at most until then */ }
//   decoder.Expire(screen::Clock::now(), &events);
//
// Understood: UTF-8 text (an invalid or cut-off sequence becomes U+FFFD),
// C0 controls as control keys, Escape and Alt-prefixed keys, CSI and SS3
// cursor, editing and function keys with xterm modifier parameters, SGR
// mouse reports and bracketed paste markers. Anything else is dropped.
// Memory never grows beyond kMaxSequenceBytes per decoder, whatever comes in.
#include <array>
#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "grille/screen/event.h"

namespace grille::screen {

// Longest control sequence kept; a longer one is skipped to its final byte
// without being stored (no real key or mouse report comes near it).
inline constexpr size_t kMaxSequenceBytes = 64;
// Parameters read from one sequence; more are ignored.
inline constexpr size_t kMaxSequenceParams = 16;
// Largest parameter value; larger numbers are clamped (screen coordinates
// and key numbers are far below it).
inline constexpr int kMaxParamValue = 65535;
// How long an Escape waits for the rest of a sequence before it counts as
// the Escape key.
inline constexpr std::chrono::milliseconds kDefaultEscapeTimeout{50};

class InputDecoder {
 public:
  explicit InputDecoder(std::chrono::nanoseconds escape_timeout = kDefaultEscapeTimeout)
      : escape_timeout_(escape_timeout) {}

  // Decodes the bytes, appending complete events to `out`. An incomplete
  // sequence at the end waits for more bytes or for Expire.
  void Feed(std::string_view bytes, TimePoint now, std::vector<Event>* out);
  // When input is pending, ends it once `now` reaches Deadline(): a lone
  // Escape becomes the Escape key, a cut-off UTF-8 sequence U+FFFD, a
  // cut-off control sequence is dropped.
  void Expire(TimePoint now, std::vector<Event>* out);
  // When a pending input ends by time; none when nothing is pending.
  std::optional<TimePoint> Deadline() const;
  // Ends pending input at once, as if its deadline had passed.
  void Flush(std::vector<Event>* out);

 private:
  enum class State : uint8_t { kGround, kEscape, kCsi, kSkipCsi, kSs3, kUtf8 };

  void Byte(unsigned char byte, TimePoint now, std::vector<Event>* out);
  void Ground(unsigned char byte, TimePoint now, std::vector<Event>* out);
  void EmitKey(Key key, char32_t rune, ModMask mods, TimePoint now, std::vector<Event>* out);
  void EmitControl(unsigned char byte, TimePoint now, std::vector<Event>* out);
  void DispatchCsi(unsigned char final_byte, TimePoint now, std::vector<Event>* out);
  void DispatchMouse(unsigned char final_byte, TimePoint now, std::vector<Event>* out);
  void DispatchSs3(unsigned char final_byte, TimePoint now, std::vector<Event>* out);
  size_t ParseParams(std::string_view text);

  std::chrono::nanoseconds escape_timeout_;
  State state_ = State::kGround;
  bool alt_ = false;       // the next key carries Alt (an Escape came before it)
  TimePoint last_byte_{};  // arrival of the last byte of pending input
  std::array<char, kMaxSequenceBytes> sequence_{};  // CSI parameter bytes or UTF-8 bytes
  size_t sequence_size_ = 0;
  size_t utf8_need_ = 0;  // total bytes of the pending UTF-8 sequence
  std::array<int, kMaxSequenceParams> params_{};
  ButtonMask held_ = kButtonNone;  // mouse buttons held, from press and release reports
};

}  // namespace grille::screen

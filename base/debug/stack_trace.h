#pragma once
// The calling thread's stack as text, for logs and panic reports (what Go's
// runtime/debug.Stack gives).
//
//   logger.Warn("unexpected state", {{"stack", base::StackTrace()}});
//
// The text has a header line ("thread 4711 [running]:", the kernel's thread
// id), then two lines per frame, innermost first: the demangled function
// ("<unknown>" when the symbol is not exported), then a tab, the object file
// and the offset in it ("\t/usr/bin/prog+0x1a2b"). It ends with a line feed.
// Function names of the program itself need it linked with -rdynamic, which
// base_debug adds to every program that links it.
#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

namespace base {

// Frames deeper than this are left out.
inline constexpr int kMaxStackFrames = 64;

// The trace from StackTrace's caller outward.
std::string StackTrace();

// The calling thread's frames, not yet resolved: cheap enough for a hot
// path (no symbol is looked up). StackTraceOf gives StackTrace's text for
// them later, on any thread.
//
//   base::StackFrames frames = base::CaptureStackFrames();  // on the hot path
//   std::string text = base::StackTraceOf(frames);          // on a worker
struct StackFrames {
  std::array<void*, kMaxStackFrames + 3> addresses{};
  int count = 0;
  int64_t thread = 0;
};
StackFrames CaptureStackFrames();
// The same, shared: captures from a call chain that the thread's kept
// walks know (see the .cpp) give one value again, without allocating and
// without touching its count. The reference is the thread's own, good
// until its next capture or its end: copy it to keep the frames.
const std::shared_ptr<const StackFrames>& CaptureSharedStackFrames();
// The text of StackTrace, from CaptureStackFrames's caller outward.
std::string StackTraceOf(const StackFrames& frames);

}  // namespace base

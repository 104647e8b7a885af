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
#include <cstddef>
#include <string>

namespace base {

// Frames deeper than this are left out.
inline constexpr int kMaxStackFrames = 64;

// The trace from StackTrace's caller outward.
std::string StackTrace();

}  // namespace base

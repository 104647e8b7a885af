#pragma once
// The built-in drawing data behind the grain and paper fill patterns and the
// hand-drawn streaks, parsed into scene geometry once per process. Every
// parse proves the data is the one the pattern asset IDs name (the SHA-256
// of the paper text and of the grain image, the counts of the paper paths
// and commands and of the streak commands); the parsed values are shared,
// read-only, by every build that runs at the same time.
//
//   const PaperPatternSource* paper = TRY(SharedPaperPatternSource(ctx));
//   for (const PaperPatternPath& path : paper->paths) { ... copy path.commands ... }
//
// Their command lists are shared lists (velaodara::PathCommands::Share): a
// copy holds the same commands until it is first written.
#include <atomic>
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/context/context.h"
#include "base/errors/result.h"
#include "base/signal/signal.h"
#include "vela/v2azoraduva/velaodara/scene.h"

namespace vela::velaodarabuild {

// ---- The paper texture ----

// The paper text's path elements: the mask square, then the texture paths.
inline constexpr int64_t kPaperSourcePaths = 1043;
// The texture paths kept (the black square first, then the fibres) and
// their commands.
inline constexpr int64_t kPaperPatternPaths = 1042;
inline constexpr int64_t kPaperPatternCommands = 10926;
// The tones of the texture, by index: the fill text as written and its colour.
inline constexpr int kPaperTones = 7;
inline constexpr uint8_t kPaperToneBlack = 0;
inline constexpr uint8_t kPaperToneWhite = 6;
struct PaperTone {
  std::string_view fill;
  velaodara::Color color;
};
extern const PaperTone kPaperToneTable[kPaperTones];

struct PaperPatternPath {
  uint8_t color = 0;  // tone index
  velaodara::PathCommands commands;
};
struct PaperPatternSource {
  std::vector<PaperPatternPath> paths;  // kPaperPatternPaths, in document order
};

// ---- The grain image ----

struct GrainPatternSource {
  std::string_view png;  // the built-in bytes themselves
  int64_t pixel_width = 0, pixel_height = 0;
  int64_t decoded_bytes = 0;  // four bytes a pixel
};

// ---- The streak data of the hand-drawn mode ----

// 85 closed subpaths of 687 commands in all.
inline constexpr int64_t kSketchStreakCommands = 687;
inline constexpr int64_t kSketchStreakSubpaths = 85;

// ---- Parsers ----

// The SHA-256 of the data as 64 lower-case hexadecimal digits.
base::Result<std::string> SourceDigest(const base::Context& ctx, std::string_view data);
// The paper text (digest, XML topology, tones and command counts checked).
base::Result<PaperPatternSource> ParsePaperPatternSource(const base::Context& ctx,
                                                         std::string_view text);
// The grain PNG (digest, signature, size and dimensions checked; not decoded).
base::Result<GrainPatternSource> ParseGrainPatternSource(const base::Context& ctx,
                                                         std::string_view png);
// The same checks against another digest (the checks after the digest are
// tested on changed data this way).
base::Result<PaperPatternSource> ParsePaperPatternSource(const base::Context& ctx,
                                                         std::string_view text,
                                                         std::string_view digest);
base::Result<GrainPatternSource> ParseGrainPatternSource(const base::Context& ctx,
                                                         std::string_view png,
                                                         std::string_view digest);
// The streak path data: exactly 687 commands.
base::Result<velaodara::PathCommands> ParseSketchStreakSource(const base::Context& ctx,
                                                              std::string_view text);

// ---- Shared values ----

// A value loaded at most once at a time for the whole process: callers that
// arrive while a load runs wait for it (or for their context); a failed
// load is not kept, so the next caller tries again. The mutex is never held
// while the loader runs, and a loader that throws releases its waiters
// before the exception goes on.
template <typename T>
class PatternSourceCache {
 public:
  template <typename Loader>
  base::Result<const T*> Load(const base::Context& ctx, const Loader& loader);
  // How many times a loader ran.
  int64_t LoaderRuns() const { return loader_runs_.load(); }

 private:
  // Ends the running load: keeps a loaded value, wakes the waiters.
  void Finish(std::optional<T> loaded, const base::Signal& done);

  std::mutex mu_;
  std::optional<base::Signal> loading_;  // guarded by mu_; set while a load runs
  std::optional<T> value_;               // guarded by mu_; never changed once set
  std::atomic<int64_t> loader_runs_ = 0;
};

// Read-only and shared by every build; copy before changing.
base::Result<const PaperPatternSource*> SharedPaperPatternSource(const base::Context& ctx);
base::Result<const GrainPatternSource*> SharedGrainPatternSource(const base::Context& ctx);
base::Result<const velaodara::PathCommands*> SharedSketchStreakCommands(const base::Context& ctx);

// How often each shared value's loader ran in this process.
struct PatternSourceLoads {
  int64_t paper = 0, grain = 0, streak = 0;
};
PatternSourceLoads SharedPatternSourceLoads();

template <typename T>
void PatternSourceCache<T>::Finish(std::optional<T> loaded, const base::Signal& done) {
  {
    std::lock_guard lock(mu_);
    if (loaded) value_ = std::move(*loaded);
    loading_.reset();
  }
  done.Close();
}

template <typename T>
template <typename Loader>
base::Result<const T*> PatternSourceCache<T>::Load(const base::Context& ctx, const Loader& loader) {
  for (;;) {
    if (base::Error err = ctx.Err()) return err;
    std::unique_lock lock(mu_);
    if (value_) return &*value_;
    if (!loading_) {
      base::Signal done;
      loading_ = done;
      lock.unlock();
      loader_runs_.fetch_add(1);
      base::Result<T> loaded = [&]() -> base::Result<T> {
        try {
          return loader(ctx);
        } catch (...) {
          Finish(std::nullopt, done);
          throw;
        }
      }();
      if (!loaded.ok()) {
        Finish(std::nullopt, done);
        return loaded.error();
      }
      Finish(std::move(*loaded), done);
      // Set once and never changed: safe to read without the lock.
      std::lock_guard read(mu_);
      return &*value_;
    }
    base::Signal running = *loading_;
    lock.unlock();
    if (base::WaitAny(ctx, base::kNoDeadline, {running}).reason == base::WaitReason::kContextDone) {
      return ctx.Err();
    }
  }
}

}  // namespace vela::velaodarabuild

// The built-in pattern data parsed once per process: the paper texture's
// paths, the grain image's header and the sketch streak commands, each
// behind its own single-flight cache.
#include "vela/v2azoraduva/velaodarabuild/pattern_sources.h"

#include <utility>

#include "base/format/format.h"
#include "base/text/quote.h"
#include "vela/v2azoraduva/internal/patternassets/patternassets.h"
#include "vela/v2azoraduva/velaodarabuild/extras_internal.h"
#include "vela/v2azoraduva/velasvg/xml_scan.h"
#include "vela/v2azoraduva/velasvgimport/import.h"

namespace vela::velaodarabuild {

// Checks the built-in paper, grain and streak data, parses it and hands out pointers to values
// kept for the whole process. Paper and grain must first match a SHA-256 digest, then fixed counts
// or dimensions; the streaks are checked by command count alone. Paper text passes through
// PaperPathReader into pairs of path data and tone, whose data is then parsed into shared command
// lists. The Shared functions at the end run these parsers through the caches. A tone is stored as
// its index in this table, so the order must agree with kPaperToneBlack (0) and kPaperToneWhite
// (6).
const PaperTone kPaperToneTable[kPaperTones] = {
    {"black", {0x00, 0x00, 0x00, 255}},   {"#EFEFEF", {0xEF, 0xEF, 0xEF, 255}},
    {"#F5F5F5", {0xF5, 0xF5, 0xF5, 255}}, {"#F7F7F7", {0xF7, 0xF7, 0xF7, 255}},
    {"#F9F9F9", {0xF9, 0xF9, 0xF9, 255}}, {"#FCFCFC", {0xFC, 0xFC, 0xFC, 255}},
    {"white", {0xFF, 0xFF, 0xFF, 255}},
};

namespace pattern_sources_detail {

// The data of the paper text's first path, the mask's white square.
constexpr std::string_view kPaperMaskSquare =
    "M75.0871 -0.0878906H-0.0878906V75.0871H75.0871V-0.0878906Z";
// Path elements read between two cancellation checks.
constexpr size_t kPaperPollPaths = 256;

// The grain PNG's size, signature and first chunk.
constexpr std::string_view kPngSignature = "\x89PNG\r\n\x1a\n";
constexpr std::string_view kIhdr = "IHDR";
// Both factors are widened before multiplying, so the product is formed in 64 bits.
constexpr int64_t kGrainDecodedBytes =
    int64_t{patternassets::kGrainPixelWidth} * int64_t{patternassets::kGrainPixelHeight} * 4;

// A path element between the XML pass and the command parse; color is an index into
// kPaperToneTable.
struct SourcePath {
  std::string data;
  uint8_t color = 0;
};

// Compares the fill as written, without parsing it as a color: "white" gives 6, but "#FFFFFF" or
// "#efefef" gives nothing.
std::optional<uint8_t> PaperToneOf(std::string_view fill) {
  for (int i = 0; i < kPaperTones; ++i) {
    if (kPaperToneTable[i].fill == fill) return static_cast<uint8_t>(i);
  }
  return std::nullopt;
}

// Collects the data and tone of every path element, whatever its namespace.
class PaperPathReader : public velasvg::XMLTokenSink {
 public:
  // The context is kept by reference and must outlive the reader.
  explicit PaperPathReader(const base::Context& ctx) : ctx_(ctx) {
    paths_.reserve(kPaperSourcePaths);
  }

  bool Start(std::string_view, std::string_view local,
             const std::vector<velasvg::XMLAttribute>& attributes) override {
    if (local != "path") return true;
    // Counts the paths kept so far, so a text of 1043 paths is polled at 0, 256, 512, 768 and
    // 1024.
    if (paths_.size() % kPaperPollPaths == 0) {
      if (base::Error err = ctx_.Err()) return Refuse(std::move(err));
    }
    // These point into the caller's attributes and are used only during this call; the data is
    // copied when the path is stored.
    const std::string* data = nullptr;
    const std::string* fill = nullptr;
    for (const velasvg::XMLAttribute& attribute : attributes) {
      if (attribute.local == "d") data = &attribute.value;
      if (attribute.local == "fill") fill = &attribute.value;
    }
    std::optional<uint8_t> tone = fill ? PaperToneOf(*fill) : std::nullopt;
    // A missing fill has no tone either and is reported as an empty string. The number in the
    // message is the zero-based position among path elements.
    if (!tone || !data || data->empty()) {
      return Refuse(base::Errorf("paper path %d has unsupported fill %s or empty data",
                                 static_cast<int64_t>(paths_.size()),
                                 base::Quote(fill ? std::string_view(*fill) : "")));
    }
    paths_.push_back({*data, *tone});
    return true;
  }
  bool End() override { return true; }
  bool CharacterData(std::string_view) override { return true; }

  const base::Error& Refusal() const { return refusal_; }
  std::vector<SourcePath>& Paths() { return paths_; }

 private:
  // Keeps the cause, since the callback itself can only answer false.
  bool Refuse(base::Error err) {
    refusal_ = std::move(err);
    return false;
  }

  const base::Context& ctx_;
  std::vector<SourcePath> paths_;
  base::Error refusal_;
};

// Reads the four bytes starting at the offset, which the caller must know to be in range: 00 00 01
// 02 gives 258. The cast to uint8_t keeps bytes from 0x80 up from being sign-extended over the
// higher bits.
uint32_t BigEndian32(std::string_view bytes, size_t at) {
  uint32_t value = 0;
  for (size_t i = 0; i < 4; ++i) value = value << 8 | static_cast<uint8_t>(bytes[at + i]);
  return value;
}

// Never destroyed: the paper assets of documents borrow its lists, also
// while the process ends.
PatternSourceCache<PaperPatternSource>& PaperCache() {
  static auto* const cache = new PatternSourceCache<PaperPatternSource>();
  return *cache;
}

// A plain static is enough here, because the value holds a view and numbers and owns no list that
// a document could borrow.
PatternSourceCache<GrainPatternSource>& GrainCache() {
  static PatternSourceCache<GrainPatternSource> cache;
  return cache;
}

// Never destroyed either: each sketch build's streak copy borrows its list.
PatternSourceCache<velaodara::PathCommands>& StreakCache() {
  static auto* const cache = new PatternSourceCache<velaodara::PathCommands>();
  return *cache;
}

}  // namespace pattern_sources_detail

using namespace pattern_sources_detail;

base::Result<std::string> SourceDigest(const base::Context& ctx, std::string_view data) {
  return HexDigest(TRY(Sha256Chunked(ctx, {}, data, {})));
}

base::Result<PaperPatternSource> ParsePaperPatternSource(const base::Context& ctx,
                                                         std::string_view text) {
  return ParsePaperPatternSource(ctx, text, patternassets::PaperTextureDigest());
}

base::Result<PaperPatternSource> ParsePaperPatternSource(const base::Context& ctx,
                                                         std::string_view text,
                                                         std::string_view digest) {
  if (base::Error err = ctx.Err()) return err;
  // Changed text is turned away before any XML is read.
  if (TRY(SourceDigest(ctx, text)) != digest) {
    return base::Error::New("paper definition digest does not match its asset ID");
  }

  // Every path element in document order.
  PaperPathReader reader(ctx);
  if (base::Error err = velasvg::ReadXMLFragment(text, reader)) {
    // The reader's own reason comes first and unwrapped, so a cancellation is returned as the
    // context's error and not as an XML failure.
    if (reader.Refusal()) return reader.Refusal();
    return base::Errorf("parse paper XML: %w", err);
  }
  std::vector<SourcePath>& found = reader.Paths();
  // The count is tested first, which makes the accesses to found[0] and found[1] valid.
  if (static_cast<int64_t>(found.size()) != kPaperSourcePaths ||
      found[0].color != kPaperToneWhite || found[0].data != kPaperMaskSquare ||
      found[1].color != kPaperToneBlack) {
    return base::Errorf("paper definition topology changed: got %d paths",
                        static_cast<int64_t>(found.size()));
  }

  // The texture paths, without the mask square.
  PaperPatternSource source;
  source.paths.resize(kPaperPatternPaths);
  int64_t total = 0;
  for (int64_t i = 0; i < kPaperPatternPaths; ++i) {
    if (base::Error err = ctx.Err()) return err;
    // The offset skips the mask: i = 0 takes found[1], the black square, and i = 1041 takes
    // found[1042], the last path.
    const SourcePath& path = found[static_cast<size_t>(i) + 1];
    base::Result<velasvgimport::ParsedPath> parsed = velasvgimport::ParsePathWithCount(
        ctx, "paper pattern", path.data, static_cast<int64_t>(path.data.size()),
        kPaperPatternCommands);
    if (!parsed.ok()) {
      // When the context ended during the parse, its error is returned instead of blaming the
      // path.
      if (base::Error err = ctx.Err()) return err;
      return base::Errorf("paper path %d: %w", i, parsed.error());
    }
    // Compares with what is left of the budget, so total never passes 10926. With 10900 commands
    // taken, a path of 26 still fits and one of 27 fails.
    if (parsed->commands.empty() || parsed->count > kPaperPatternCommands - total) {
      return base::Errorf("paper path %d exceeds the command topology", i);
    }
    total += parsed->count;
    source.paths[static_cast<size_t>(i)] = {path.color, std::move(parsed->commands)};
  }
  // The loop only stops an excess; this catches a total that is too small.
  if (total != kPaperPatternCommands) {
    return base::Errorf("paper command count %d, want %d", total, kPaperPatternCommands);
  }
  // Immutable from here on: every paper asset's paths hold these lists.
  for (PaperPatternPath& path : source.paths) {
    path.commands = velaodara::PathCommands::Share(std::move(path.commands));
  }
  return source;
}

base::Result<GrainPatternSource> ParseGrainPatternSource(const base::Context& ctx,
                                                         std::string_view png) {
  return ParseGrainPatternSource(ctx, png, patternassets::GrainPNGDigest());
}

base::Result<GrainPatternSource> ParseGrainPatternSource(const base::Context& ctx,
                                                         std::string_view png,
                                                         std::string_view digest) {
  if (base::Error err = ctx.Err()) return err;
  if (TRY(SourceDigest(ctx, png)) != digest) {
    return base::Error::New("grain definition digest does not match its asset ID");
  }
  // A PNG has 8 signature bytes and a 4-byte chunk length before the chunk type at 12, followed by
  // width at 16 and height at 20. The exact size is tested before any offset is read.
  if (png.size() != patternassets::kGrainPNGBytes || !png.starts_with(kPngSignature) ||
      png.substr(12, 4) != kIhdr) {
    return base::Error::New("grain image is not the expected PNG");
  }
  const uint32_t width = BigEndian32(png, 16), height = BigEndian32(png, 20);
  if (width != patternassets::kGrainPixelWidth || height != patternassets::kGrainPixelHeight) {
    return base::Errorf("grain dimensions changed to %dx%d", width, height);
  }
  // The result keeps a view of the caller's bytes, which must outlive it.
  return GrainPatternSource{png, width, height, kGrainDecodedBytes};
}

base::Result<velaodara::PathCommands> ParseSketchStreakSource(const base::Context& ctx,
                                                              std::string_view text) {
  if (base::Error err = ctx.Err()) return err;
  if (text.empty()) return base::Error::New("sketch streak path is empty");
  velasvgimport::ParsedPath parsed = TRY(
      velasvgimport::ParsePathWithCount(ctx, "sketch streak pattern", text,
                                        static_cast<int64_t>(text.size()), kSketchStreakCommands));
  // With no digest to compare, the reported count and the length of the list must both be 687.
  if (parsed.count != kSketchStreakCommands ||
      static_cast<int64_t>(parsed.commands.size()) != kSketchStreakCommands) {
    return base::Errorf("sketch streak command count %d, want %d", parsed.count,
                        kSketchStreakCommands);
  }
  return velaodara::PathCommands::Share(std::move(parsed.commands));
}

// The parser runs under the context of the caller that started the load. If that one is cancelled,
// nothing is kept and a waiting caller starts a load of its own.
base::Result<const PaperPatternSource*> SharedPaperPatternSource(const base::Context& ctx) {
  return PaperCache().Load(ctx, [](const base::Context& load_ctx) {
    return ParsePaperPatternSource(load_ctx, patternassets::PaperTexture());
  });
}

base::Result<const GrainPatternSource*> SharedGrainPatternSource(const base::Context& ctx) {
  return GrainCache().Load(ctx, [](const base::Context& load_ctx) {
    return ParseGrainPatternSource(load_ctx, patternassets::GrainPNG());
  });
}

// The pointer leads to the cached list itself, so a build takes a copy before changing commands.
base::Result<const velaodara::PathCommands*> SharedSketchStreakCommands(const base::Context& ctx) {
  return StreakCache().Load(ctx, [](const base::Context& load_ctx) {
    return ParseSketchStreakSource(load_ctx, patternassets::SketchStreakSource());
  });
}

// Failed runs count too, so a number above 1 means that an earlier load failed. The three counters
// are read one after another, not as a single snapshot.
PatternSourceLoads SharedPatternSourceLoads() {
  return {PaperCache().LoaderRuns(), GrainCache().LoaderRuns(), StreakCache().LoaderRuns()};
}

}  // namespace vela::velaodarabuild

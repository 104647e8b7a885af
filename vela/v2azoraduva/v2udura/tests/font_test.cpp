/*
 * Follows the built-in faces from their registered TrueType bytes to the full and subset data URIs
 * made from them. The tables of families, styles and digests drive the loops, while a font file on
 * disk and an outside sanitizer serve as independent references. The subset tests work on one
 * process-wide cache, so those that count entries clear it first, and the one that lowers the
 * budget puts it back. DecodedPrefix looks behind the URI prefix, which is the same for raw
 * TrueType and WOFF payloads, at the font's own signature.
 */
#include "vela/v2azoraduva/v2udura/font.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <thread>

#include "base/testing/run_program.h"
#include "base/testing/temp_dir.h"
#include "vela/internal/bundledfont/bundled_font.h"
#include "vela/v2azoraduva/internal/fontface/registry.h"
#include "vela/v2azoraduva/v2udura/families_internal.h"

namespace vela::v2udura {
namespace {

// The source tree: LARIMO_SOURCE_DIR under ctest, else the parent of the
// build folder that holds the test program.
std::filesystem::path SourceDir() {
  if (const char* dir = std::getenv("LARIMO_SOURCE_DIR")) return dir;
  return std::filesystem::canonical("/proc/self/exe").parent_path().parent_path();
}

TEST(BuiltinFonts, FontBytesHoldsTwelveFacesWithHandDrawnAliasesSharingArrays) {
  for (const FontFamily& family : BuiltinFontFamilies()) {
    for (const FontStyle& style : AllFontStyles()) {
      SCOPED_TRACE(family + "/" + style);
      auto [bytes, found] = FontBytes().Lookup(MakeFont(family, 0, style));
      ASSERT_TRUE(found);
      ASSERT_TRUE(bytes);
      EXPECT_GT(bytes->size(), 12u);
      EXPECT_EQ(FontDataURIs().Get(MakeFont(family, 0, style)).substr(0, kWoffDataURIPrefix.size()),
                kWoffDataURIPrefix);
    }
  }
  // The addresses are compared, not the contents, so two equal copies would fail. Subsets are
  // cached by array address, which is how an alias comes to reuse the entries of its twin.
  EXPECT_EQ(FontBytes().Get(MakeFont(kHandDrawn, 0, kFontStyleItalic)).get(),
            FontBytes().Get(MakeFont(kHandDrawn, 0, kFontStyleRegular)).get());
  EXPECT_EQ(FontBytes().Get(MakeFont(kHandDrawn, 0, kFontStyleSemibold)).get(),
            FontBytes().Get(MakeFont(kHandDrawn, 0, kFontStyleBold)).get());
  EXPECT_FALSE(FontBytes().Lookup(MakeFont(kSourceSansPro, 16, kFontStyleRegular)).second);
}

TEST(BuiltinFonts, EmbeddedFilesEqualThePackagedFontsAndAreRegisteredByDigest) {
  const std::vector<BuiltinDigest>& digests = BuiltinFontDigests();
  // Ten rows, not twelve: the two HandDrawn aliases bring no bytes of their own.
  ASSERT_EQ(digests.size(), 10u);
  for (const BuiltinDigest& row : digests) {
    SCOPED_TRACE(row.font.family + "/" + row.font.style);
    FontByteArray bytes = FontBytes().Get(row.font);
    ASSERT_TRUE(bytes);
    EXPECT_EQ(fontface::Sha256(*bytes), row.digest);
    EXPECT_TRUE(bundledfont::Is(*bytes));
    // TrueType 1.0 with 1000 units per em.
    EXPECT_EQ((*bytes)[0], 0);
    EXPECT_EQ((*bytes)[1], 1);
    fontface::BundledLookup found = fontface::RegisteredBundledFace(*bytes, 0);
    ASSERT_FALSE(found.error) << found.error.Message();
    ASSERT_TRUE(found.source);
    EXPECT_TRUE(found.matched);
    auto outline = found.source->Outline();
    ASSERT_TRUE(outline.ok());
    EXPECT_EQ((*outline)->UnitsPerEm(), 1000);
    // The registry keeps FontBytes' own array, so documents that embed it
    // are known by address.
    EXPECT_EQ((*outline)->Data(), bytes);
    EXPECT_EQ(fontface::RegisteredBundledFaceBackingDigest(*bytes), std::optional(row.digest));
  }
}

TEST(BuiltinFonts, EmbeddedSourceSansProEqualsTheNpmFile) {
  std::ifstream in(SourceDir() /
                       "vela/v2azoraduva/v2udura/ttf/node_modules/source-sans-pro/TTF/"
                       "SourceSansPro-Regular.ttf",
                   std::ios::binary);
  std::vector<uint8_t> file((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  // A stream that failed to open reads as empty, so a wrong source folder stops here and not as a
  // mismatch of whole fonts.
  ASSERT_FALSE(file.empty());
  EXPECT_EQ(*FontBytes().Get(MakeFont(kSourceSansPro, 0, kFontStyleRegular)), file);
}

// EXPECT is used because ASSERT cannot stand in a function that returns a value. A failed decode
// gives the empty text, which then fails the caller's comparison as well.
std::string DecodedPrefix(const std::string& uri, size_t n) {
  EXPECT_EQ(uri.substr(0, kWoffDataURIPrefix.size()), kWoffDataURIPrefix);
  auto bytes = base::DecodeBase64(std::string_view(uri).substr(kWoffDataURIPrefix.size()));
  EXPECT_TRUE(bytes.ok());
  return bytes.ok() ? bytes->substr(0, n) : "";
}

TEST(BuiltinFonts, FullFacesAreWoffAndStoredFacesKeepTheirStoredURI) {
  Font sans = MakeFont(kSourceSansPro, 0, kFontStyleRegular);
  // The explicit length is needed: from the literal alone the string would end at its first zero
  // byte. The stored text is raw TrueType behind the WOFF prefix, and GetEncodedFull converts it.
  EXPECT_EQ(DecodedPrefix(FontDataURIs().Get(sans), 4), std::string("\0\1\0\0", 4));
  EXPECT_EQ(DecodedPrefix(sans.GetEncodedFull(), 4), "wOFF");
  EXPECT_EQ(sans.GetEncodedFull(), sans.GetEncodedFull());
  for (std::string_view style : {kFontStyleBold, kFontStyleSemibold, kFontStyleItalic}) {
    Font code = MakeFont(kSourceCodePro, 0, style);
    // These faces are stored as WOFF already, so no conversion is registered for them and the
    // stored text comes back unchanged.
    EXPECT_EQ(code.GetEncodedFull(), FontDataURIs().Get(code));
    EXPECT_EQ(DecodedPrefix(code.GetEncodedFull(), 4), "wOFF");
  }
  Font hand_regular = MakeFont(kHandDrawn, 0, kFontStyleRegular);
  Font hand_italic = MakeFont(kHandDrawn, 0, kFontStyleItalic);
  EXPECT_EQ(hand_italic.GetEncodedFull(), hand_regular.GetEncodedFull());
  Font sized = MakeFont(kSourceSansPro, 16, kFontStyleRegular);
  // The size is part of the key, so size 16 finds neither a URI nor bytes. The subset then falls
  // back to the full text, which is empty too.
  EXPECT_EQ(sized.GetEncodedFull(), "");
  EXPECT_EQ(sized.GetEncodedSubset("abc"), "");
}

TEST(BuiltinFonts, EveryFullFacePassesOts) {
  base::TempDir dir("full_faces");
  for (const BuiltinDigest& row : BuiltinFontDigests()) {
    SCOPED_TRACE(row.font.family + "/" + row.font.style);
    std::string uri = row.font.GetEncodedFull();
    auto bytes = base::DecodeBase64(std::string_view(uri).substr(kWoffDataURIPrefix.size()));
    ASSERT_TRUE(bytes.ok());
    EXPECT_EQ(bytes->substr(0, 4), "wOFF");
    std::filesystem::path path = dir.path() / (row.font.family + row.font.style + ".woff");
    // The temporary stream closes at the end of this statement, so the whole file is written
    // before the sanitizer opens it.
    std::ofstream(path, std::ios::binary) << *bytes;
    base::ProgramResult run =
        base::RunProgram({"ots-sanitize", path.string()}, {.stderr_to = base::StderrTo::kStdout});
    // The error stream is merged into the output, so a mere warning breaks this exact match too.
    EXPECT_EQ(run.out, "File sanitized successfully!\n") << run.error;
  }
}

TEST(BuiltinFonts, SubsetsAreCachedBySetOfCharactersAndSharedByAliases) {
  ClearSubsetCacheForTesting();
  Font sans = MakeFont(kSourceSansPro, 0, kFontStyleRegular);
  std::string first = sans.GetEncodedSubset("hello");
  EXPECT_EQ(DecodedPrefix(first, 4), "wOFF");
  // Both corpora reduce to the characters "ehlo", so this call finds the first entry and the count
  // stays at 1.
  EXPECT_EQ(sans.GetEncodedSubset("ollehhhl"), first);
  EXPECT_EQ(SubsetCacheStatsForTesting().entries, 1u);
  std::string empty = sans.GetEncodedSubset("");
  EXPECT_EQ(DecodedPrefix(empty, 4), "wOFF");
  EXPECT_EQ(SubsetCacheStatsForTesting().entries, 2u);
  Font hand_regular = MakeFont(kHandDrawn, 0, kFontStyleRegular);
  Font hand_italic = MakeFont(kHandDrawn, 0, kFontStyleItalic);
  // Two calls add one entry: the faces share an array and the corpora share a character set.
  EXPECT_EQ(hand_italic.GetEncodedSubset("sketch"), hand_regular.GetEncodedSubset("hcteks"));
  EXPECT_EQ(SubsetCacheStatsForTesting().entries, 3u);
}

TEST(BuiltinFonts, SubsetCacheEmptiesWhenFullAndNeverHoldsAnOversizedEntry) {
  ClearSubsetCacheForTesting();
  Font sans = MakeFont(kSourceSansPro, 0, kFontStyleRegular);
  std::string one = sans.GetEncodedSubset("a");
  int64_t cost = int64_t(1 + one.size());
  // Leaves room for two subsets of about this cost but not three. With a cost of 1000 the budget
  // is 2001: "b" brings the total to about 2000, and "c" would bring it to about 3000.
  int64_t old = SetSubsetCacheBudgetForTesting(cost * 2 + 1);
  sans.GetEncodedSubset("b");
  EXPECT_EQ(SubsetCacheStatsForTesting().entries, 2u);
  std::string c = sans.GetEncodedSubset("c");  // would pass the budget: the cache starts over
  EXPECT_EQ(SubsetCacheStatsForTesting().entries, 1u);
  EXPECT_EQ(SubsetCacheStatsForTesting().bytes, int64_t(1 + c.size()));
  std::string big = sans.GetEncodedSubset("abcdefghijklmnopqrstuvwxyz");
  EXPECT_EQ(DecodedPrefix(big, 4), "wOFF");
  EXPECT_EQ(SubsetCacheStatsForTesting().entries, 1u);  // too large to cache
  // The cache outlives this test, so the old budget must return. The checks above are all EXPECT,
  // so a failed one still reaches this line.
  SetSubsetCacheBudgetForTesting(old);
}

TEST(BuiltinFonts, ConcurrentSubsetsAndFullConversionsAgree) {
  Font bold = MakeFont(kSourceSansPro, 0, kFontStyleBold);
  Font italic = MakeFont(kHandDrawn, 0, kFontStyleItalic);
  std::vector<std::string> subsets(8), fulls(8);
  std::vector<std::thread> threads;
  for (int i = 0; i < 8; ++i) {
    threads.emplace_back([&, i] {
      // Odd threads take bold and even ones italic, and each face meets both spellings of the same
      // character set. Each thread writes only its own elements of vectors sized beforehand, so
      // the results need no lock.
      subsets[i] = (i % 2 ? bold : italic).GetEncodedSubset(i % 4 < 2 ? "threads" : "sdaerht");
      fulls[i] = (i % 2 ? bold : italic).GetEncodedFull();
    });
  }
  for (auto& t : threads) t.join();
  for (int i = 2; i < 8; ++i) {
    EXPECT_EQ(subsets[i], subsets[i % 2]);
    EXPECT_EQ(fulls[i], fulls[i % 2]);
  }
  EXPECT_EQ(DecodedPrefix(fulls[1], 4), "wOFF");
}

}  // namespace
}  // namespace vela::v2udura

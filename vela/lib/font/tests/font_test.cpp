/*
 * Checks subsetting and full WOFF conversion on two real fonts and on small sfnt files built in
 * memory. Results are read back through small WOFF parsing helpers or written to a temporary
 * directory and judged by ots-sanitize, hb-subset and fontTools. Those programs and the font files
 * in the source tree must therefore be available. The remaining tests pin table layouts, exact
 * error messages and behaviour on damaged input.
 */
#include "vela/lib/font/font.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <sstream>

#include "base/testing/run_program.h"
#include "base/testing/temp_dir.h"
#include "vela/lib/font/font_internal.h"

namespace vela::font {
namespace {

// The environment variable wins. Otherwise the root is taken as the parent of the directory
// holding the running executable, so /a/build/test gives /a; /proc makes this fallback specific to
// Linux.
std::filesystem::path SourceDir() {
  if (const char* dir = std::getenv("LARIMO_SOURCE_DIR")) return dir;
  return std::filesystem::canonical("/proc/self/exe").parent_path().parent_path();
}

// A file that cannot be opened yields an empty vector, not an error, so a wrong source directory
// shows up later as a failed conversion.
std::vector<uint8_t> ReadFile(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::vector<uint8_t>((std::istreambuf_iterator<char>(in)),
                              std::istreambuf_iterator<char>());
}

std::vector<uint8_t> Npm(std::string_view file) {
  return ReadFile(SourceDir() / "vela/v2azoraduva/v2udura/ttf/node_modules" / file);
}
std::vector<uint8_t> SansRegular() { return Npm("source-sans-pro/TTF/SourceSansPro-Regular.ttf"); }
std::vector<uint8_t> CodeRegular() { return Npm("source-code-pro/TTF/SourceCodePro-Regular.ttf"); }

// A minimal sfnt of the given tables with correct checksums; the last table
// is left unpadded when `pad_last` is false.
std::vector<uint8_t> MakeSfnt(const std::map<std::string, std::vector<uint8_t>>& tables,
                              uint32_t version = 0x00010000, bool pad_last = true) {
  std::vector<uint8_t> out;
  PutU32(out, version);
  PutU16(out, uint32_t(tables.size()));
  // The three binary-search fields stay zero, so tests that convert these fonts also show that the
  // values are not required to be right.
  PutU16(out, 0);
  PutU16(out, 0);
  PutU16(out, 0);
  uint32_t offset = uint32_t(12 + 16 * tables.size());
  for (const auto& [tag, bytes] : tables) {
    // Each tag must have exactly four characters, or the records after it would shift.
    out.insert(out.end(), tag.begin(), tag.end());
    PutU32(out, GenerateChecksum(bytes));
    PutU32(out, offset);
    PutU32(out, uint32_t(bytes.size()));
    // Offsets assume padding after every table. Leaving the last one unpadded changes only the end
    // of the file, so the directory stays valid either way.
    offset += (uint32_t(bytes.size()) + 3) & ~3u;
  }
  size_t i = 0;
  for (const auto& [tag, bytes] : tables) {
    out.insert(out.end(), bytes.begin(), bytes.end());
    // `i` advances only when pad_last is false, since the first operand ends the test otherwise.
    // It then equals the table count at the last table, which skips the padding.
    if (pad_last || ++i < tables.size()) out.resize((out.size() + 3) & ~size_t(3), 0);
  }
  return out;
}

struct WoffTable {
  std::string tag;
  uint32_t offset, comp_length, orig_length, checksum;
};
// Reads the table count at byte 12, then 20-byte records after the 44-byte header. Nothing is
// bounds-checked, so pass it only output from a conversion that succeeded.
std::vector<WoffTable> WoffDirectory(const std::vector<uint8_t>& woff) {
  std::vector<WoffTable> out;
  uint16_t count = ReadU16(woff.data() + 12);
  for (int i = 0; i < count; ++i) {
    const uint8_t* r = woff.data() + 44 + 20 * i;
    out.push_back({std::string(reinterpret_cast<const char*>(r), 4), ReadU32(r + 4), ReadU32(r + 8),
                   ReadU32(r + 12), ReadU32(r + 16)});
  }
  return out;
}

// The sfnt table of a WOFF file, inflated when stored compressed.
std::vector<uint8_t> WoffTableBytes(const std::vector<uint8_t>& woff, std::string_view tag) {
  for (const WoffTable& t : WoffDirectory(woff)) {
    if (t.tag != tag) continue;
    std::vector<uint8_t> out(t.orig_length);
    // Equal lengths are how WOFF marks a table stored raw; running such bytes through zlib would
    // fail.
    if (t.comp_length == t.orig_length) {
      std::copy(woff.begin() + t.offset, woff.begin() + t.offset + t.orig_length, out.begin());
      return out;
    }
    // `length` gives the capacity and receives the size produced, which a correct table makes
    // equal to orig_length.
    uLongf length = t.orig_length;
    EXPECT_EQ(uncompress(out.data(), &length, woff.data() + t.offset, t.comp_length), Z_OK);
    return out;
  }
  // An absent table looks the same as an empty one, so callers that index into the result rely on
  // the table being there.
  return {};
}

// What a peer program printed, with a line for a failed exit.
std::string RunCommand(const std::vector<std::string>& argv,
                       base::StderrTo stderr_to = base::StderrTo::kStdout) {
  base::ProgramResult run = base::RunProgram(argv, {.stderr_to = stderr_to});
  std::string out = run.out + run.error;
  // Appending the status makes an exact comparison fail even when a program prints the expected
  // text but exits with an error.
  if (run.status != 0) out += "\nexit status " + std::to_string(run.status);
  return out;
}

// Each subset must satisfy the sanitizer and have a cmap listing exactly the requested characters.
// The cases cover plain letters, a second face, characters of two and three UTF-8 bytes, and an
// empty request, for which the listing is a blank line.
TEST(SubsetWOFF, SubsetsPassOtsAndMapJustTheAskedCharacters) {
  base::TempDir dir("font_subset");
  struct Case {
    std::string name;
    std::vector<uint8_t> font;
    std::string characters;
    std::string want;  // the cmap as "code:glyph-name" lines fontTools prints
  };
  for (const Case& c : std::vector<Case>{
           {"sans", SansRegular(), "Hello", "0x48:H 0x65:e 0x6c:l 0x6f:o"},
           {"code", CodeRegular(), "{x}", "0x78:x 0x7b:braceleft 0x7d:braceright"},
           {"accent", SansRegular(), "é€", "0xe9:eacute 0x20ac:Euro"},
           {"empty", SansRegular(), "", ""},
       }) {
    SCOPED_TRACE(c.name);
    auto woff = SubsetWOFF(c.font, c.characters);
    ASSERT_TRUE(woff.ok()) << woff.error().Message();
    std::filesystem::path path = dir.path() / (c.name + ".woff");
    // The temporary stream is destroyed at the end of this statement, which flushes and closes the
    // file before the sanitizer opens it.
    std::ofstream(path, std::ios::binary)
        .write(reinterpret_cast<const char*>(woff->data()), std::streamsize(woff->size()));
    EXPECT_EQ(RunCommand({"ots-sanitize", path.string()}), "File sanitized successfully!\n");
    std::string mapped =
        RunCommand({"/usr/bin/python3", "-c",
                    "import sys; from fontTools.ttLib import TTFont; "
                    "t=TTFont(sys.argv[1]); print(' '.join('0x%x:%s' % (k, v) for k, v in "
                    "sorted(t['cmap'].getcmap(3,1).cmap.items())))",
                    path.string()},
                   base::StderrTo::kInherit);
    EXPECT_EQ(mapped, c.want + "\n");
  }
}

// Compares the cut with an independent subsetter. Glyph numbers may differ between the two, so the
// comparison uses code points, advances and outline points instead.
TEST(SubsetWOFF, MapsTheSameCharactersAsHbSubsetWithTheSameOutlines) {
  base::TempDir dir("font_hb_subset");
  // The last character is U+1D11E, beyond what a format 4 cmap can hold, so the cut skips it. The
  // descriptions can match only if the other tool's font does not map it either.
  const std::string text = "Hello, Wörld! é€ 中𝄞";
  std::filesystem::path ours = dir.path() / "ours.woff", theirs = dir.path() / "theirs.ttf";
  auto woff = SubsetWOFF(SansRegular(), text);
  ASSERT_TRUE(woff.ok());
  std::ofstream(ours, std::ios::binary)
      .write(reinterpret_cast<const char*>(woff->data()), std::streamsize(woff->size()));
  std::filesystem::path font = SourceDir() /
                               "vela/v2azoraduva/v2udura/ttf/node_modules/"
                               "source-sans-pro/TTF/SourceSansPro-Regular.ttf";
  // An empty string means that the tool exited with status 0 and also printed no warning.
  ASSERT_EQ(RunCommand(
                {"hb-subset", font.string(), "--text=" + text, "--output-file=" + theirs.string()}),
            "");
  // Per character: the code point, its advance and its outline's points.
  auto describe = [](const std::filesystem::path& path) {
    // The decomposing pen replaces component references with their outlines, so composite glyphs
    // compare by shape and not by how their parts are named.
    return RunCommand(
        {"/usr/bin/python3", "-c",
         "import sys; from fontTools.ttLib import TTFont; "
         "t=TTFont(sys.argv[1]); g=t.getGlyphSet(); c=t.getBestCmap(); "
         "from fontTools.pens.recordingPen import DecomposingRecordingPen; "
         "out=[]\n"
         "for k in sorted(c):\n"
         "  p=DecomposingRecordingPen(g); g[c[k]].draw(p); out.append('%x %d %s' % (k, "
         "t['hmtx'][c[k]][0], p.value))\n"
         "print(chr(10).join(out))",
         path.string()},
        base::StderrTo::kInherit);
  };
  std::string want = describe(theirs);
  // Guards against a false match: if both descriptions were empty or held the same script failure,
  // the equality below would still pass. 20ac is the euro sign from the text.
  EXPECT_NE(want.find("20ac"), std::string::npos);
  EXPECT_EQ(describe(ours), want);
}

TEST(SubsetWOFF, EmptyCharacterSetKeepsOnlyTheMissingGlyphAndOneSegment) {
  auto woff = SubsetWOFF(SansRegular(), "");
  ASSERT_TRUE(woff.ok());
  std::vector<uint8_t> cmap = WoffTableBytes(*woff, "cmap");
  // 12 bytes of cmap header and encoding record, then 16 + 8 * 1 = 24 bytes for a subtable with
  // only the closing segment.
  ASSERT_EQ(cmap.size(), 12u + 24u);
  EXPECT_EQ(ReadU16(cmap.data() + 12), 4);       // format
  EXPECT_EQ(ReadU16(cmap.data() + 14), 24);      // length
  EXPECT_EQ(ReadU16(cmap.data() + 18), 2);       // segCountX2
  EXPECT_EQ(ReadU16(cmap.data() + 26), 0xFFFF);  // the one endCode
  std::vector<uint8_t> maxp = WoffTableBytes(*woff, "maxp");
  // Glyph 0 stays even when nothing is requested.
  EXPECT_EQ(ReadU16(maxp.data() + 4), 1);
  std::vector<uint8_t> post = WoffTableBytes(*woff, "post");
  ASSERT_EQ(post.size(), 32u);
  EXPECT_EQ(ReadU32(post.data()), 0x00030000u);
  // Only the tables a browser needs, in tag order.
  std::string tags;
  // Directory order is byte order, so the uppercase OS/2 precedes every lowercase tag. Optional
  // tables that the cut would have copied are missing from the list because this face does not
  // supply them.
  for (const WoffTable& t : WoffDirectory(*woff)) tags += t.tag + ",";
  EXPECT_EQ(tags, "OS/2,cmap,glyf,head,hhea,hmtx,loca,maxp,name,post,");
}

// Pins the numbering order: glyph 0, the requested glyph, then components as they are discovered.
TEST(SubsetWOFF, CompositeComponentsFollowTheRequestedGlyphs) {
  auto woff = SubsetWOFF(SansRegular(), "é");
  ASSERT_TRUE(woff.ok());
  // Kept: .notdef, eacute, then its components e and the accent.
  EXPECT_EQ(ReadU16(WoffTableBytes(*woff, "maxp").data() + 4), 4);
  std::vector<uint8_t> glyf = WoffTableBytes(*woff, "glyf");
  std::vector<uint8_t> loca = WoffTableBytes(*woff, "loca");
  // The requested glyph has new index 1, so its entry is the second 2-byte value in `loca`, and
  // short entries hold half the byte offset.
  uint32_t eacute = ReadU16(loca.data() + 2) * 2;
  // A negative contour count proves that the glyph is still composite, without which the component
  // check below would read outline data.
  ASSERT_LT(int16_t(ReadU16(glyf.data() + eacute)), 0);
  // Byte 12 follows the 10-byte header and the 2-byte flags. The first component takes index 2
  // because 0 and 1 are already in use.
  EXPECT_EQ(ReadU16(glyf.data() + eacute + 12), 2);  // first component renumbered
}

// All eight glyphs share one advance, so the trailing-record compaction shrinks the full records
// to one and keeps seven bare side bearings: 18 bytes instead of 32.
TEST(SubsetWOFF, MonospacedFaceKeepsOneHorizontalMetric) {
  auto woff = SubsetWOFF(CodeRegular(), "abc xyz");
  ASSERT_TRUE(woff.ok());
  EXPECT_EQ(ReadU16(WoffTableBytes(*woff, "hhea").data() + 34), 1);
  EXPECT_EQ(WoffTableBytes(*woff, "hmtx").size(), 4u + 2u * 7u);  // .notdef and 7 more
}

TEST(SubsetWOFF, LargeCutSwitchesToLongLoca) {
  std::string all;
  // Encodes almost every BMP character as UTF-8 by hand to pull in as many glyphs as possible.
  // Surrogates are left out because they have no valid UTF-8 form. U+00E9, for example, becomes C3
  // A9.
  for (char32_t c = 0x20; c < 0x10000; ++c) {
    if ((c >= 0x80 && c < 0xA0) || (c >= 0xD800 && c < 0xE000)) continue;
    if (c < 0x80) {
      all += char(c);
    } else if (c < 0x800) {
      all += char(0xC0 | (c >> 6));
      all += char(0x80 | (c & 0x3F));
    } else {
      all += char(0xE0 | (c >> 12));
      all += char(0x80 | ((c >> 6) & 0x3F));
      all += char(0x80 | (c & 0x3F));
    }
  }
  auto small = SubsetWOFF(CodeRegular(), "abc");
  auto large = SubsetWOFF(CodeRegular(), all);
  ASSERT_TRUE(small.ok() && large.ok());
  EXPECT_EQ(ReadU16(WoffTableBytes(*small, "head").data() + 50), 0);
  // 131070 is the largest size that short offsets can express, 2 * 65535. Asserting it first shows
  // that the face is big enough for the format check to mean something.
  ASSERT_GT(WoffTableBytes(*large, "glyf").size(), 131070u);
  EXPECT_EQ(ReadU16(WoffTableBytes(*large, "head").data() + 50), 1);
}

// Each case stops at a different point and must give its own message: too few bytes for the
// header, fewer records than the header claims, an outline type the cut does not handle, and a
// readable directory without the required tables.
TEST(SubsetWOFF, RefusesIncompleteDirectoriesOtherOutlinesAndFontsWithoutTables) {
  struct Case {
    std::string name;
    std::vector<uint8_t> font;
    std::string want;
  };
  std::vector<uint8_t> short_directory = SansRegular();
  // Leaves the 12-byte header and three 16-byte records, while the header still announces the
  // font's full table count.
  short_directory.resize(12 + 16 * 3);
  for (const Case& c : std::vector<Case>{
           {"tiny", {0, 1, 0, 0}, "incomplete SFNT table directory"},
           {"directory", short_directory, "incomplete SFNT table directory"},
           {"cff", MakeSfnt({{"head", std::vector<uint8_t>(54)}}, 0x4F54544F),
            "unsupported outline format \"OTTO\""},
           {"tables", MakeSfnt({{"head", std::vector<uint8_t>(54)}}),
            "font does not contain the tables needed for a TrueType subset"},
       }) {
    SCOPED_TRACE(c.name);
    auto woff = SubsetWOFF(c.font, "a");
    ASSERT_FALSE(woff.ok());
    EXPECT_EQ(woff.error().Message(), c.want);
  }
}

TEST(FullWOFF, WritesHeaderDirectoryAndRawOrCompressedTables) {
  std::vector<uint8_t> head(54, 0);
  for (size_t i = 0; i < head.size(); ++i)
    head[i] = uint8_t(i * 151 + 17 * (i % 7));  // no zlib gain
  // Bytes 4 to 7 of `head` hold a 16.16 number, here 0x00028000. Its halves should appear as major
  // version 2 and minor version 0x8000 in the WOFF header.
  head[4] = 0x00;
  head[5] = 0x02;  // fontRevision 2.5
  head[6] = 0x80;
  head[7] = 0x00;
  std::vector<uint8_t> text(400, 'a');  // compresses well
  // The map sorts the tags, so the file order is OS/2, head, zzzz whatever order they are listed
  // in.
  std::vector<uint8_t> sfnt = MakeSfnt({{"head", head}, {"zzzz", text}, {"OS/2", {1, 2, 3}}});
  auto woff = FullWOFF(sfnt);
  ASSERT_TRUE(woff.ok()) << woff.error().Message();
  // The ASCII bytes of "wOFF".
  EXPECT_EQ(ReadU32(woff->data()), 0x774F4646u);
  EXPECT_EQ(ReadU32(woff->data() + 4), 0x00010000u);
  EXPECT_EQ(ReadU32(woff->data() + 8), woff->size());
  EXPECT_EQ(ReadU16(woff->data() + 12), 3);
  // The size of the unpacked font: the sfnt header, three 16-byte records, then each table rounded
  // up to 4, so 54 becomes 56 and 3 becomes 4.
  EXPECT_EQ(ReadU32(woff->data() + 16), 12u + 48u + 56u + 400u + 4u);
  EXPECT_EQ(ReadU16(woff->data() + 20), 2);
  EXPECT_EQ(ReadU16(woff->data() + 22), 0x8000);
  std::vector<WoffTable> dir = WoffDirectory(*woff);
  ASSERT_EQ(dir.size(), 3u);
  EXPECT_EQ(dir[0].tag, "OS/2");
  // Data starts after the 44-byte header and three 20-byte records, at 104.
  EXPECT_EQ(dir[0].offset, 44u + 60u);
  EXPECT_EQ(dir[0].comp_length, 3u);  // raw: zlib is not shorter
  EXPECT_EQ(dir[1].tag, "head");
  EXPECT_EQ(dir[1].comp_length, 54u);
  // The 3-byte table is padded, so the next one starts at 108.
  EXPECT_EQ(dir[1].offset, dir[0].offset + 4);
  EXPECT_EQ(dir[2].tag, "zzzz");
  EXPECT_LT(dir[2].comp_length, 400u);
  EXPECT_EQ(WoffTableBytes(*woff, "zzzz"), text);
  // head carries the adjustment that makes the sorted sfnt sum to 0xB1B0AFBA.
  std::vector<uint8_t> new_head = WoffTableBytes(*woff, "head");
  EXPECT_NE(ReadU32(new_head.data() + 8), 0u);
}

TEST(FullWOFF, EdgeCasesOfTheTableDirectory) {
  std::vector<uint8_t> table(8, 7);
  // Without head: version 0.1.
  auto no_head = FullWOFF(MakeSfnt({{"abcd", table}}));
  ASSERT_TRUE(no_head.ok());
  EXPECT_EQ(ReadU16(no_head->data() + 20), 0);
  EXPECT_EQ(ReadU16(no_head->data() + 22), 1);
  // The last table unpadded within the file.
  auto unpadded = FullWOFF(MakeSfnt({{"abcd", {1, 2, 3}}}, 0x00010000, false));
  ASSERT_FALSE(unpadded.ok());
  EXPECT_EQ(unpadded.error().Message(), "invalid SFNT table \"abcd\"");
  // A short head.
  auto short_head = FullWOFF(MakeSfnt({{"head", table}}));
  ASSERT_FALSE(short_head.ok());
  EXPECT_EQ(short_head.error().Message(), "invalid SFNT table \"head\"");
  // A wrong checksum: refused for other tables, accepted for head.
  std::vector<uint8_t> sfnt = MakeSfnt({{"abcd", table}, {"head", std::vector<uint8_t>(54)}});
  std::vector<uint8_t> bad_head = sfnt;
  // "abcd" sorts before "head", so `head` has the second record, and a record's checksum starts 4
  // bytes in. Flipping one bit is enough to make it wrong.
  bad_head[12 + 16 + 4] ^= 1;
  EXPECT_TRUE(FullWOFF(bad_head).ok());
  std::vector<uint8_t> bad_table = sfnt;
  bad_table[12 + 4] ^= 1;
  auto refused = FullWOFF(bad_table);
  ASSERT_FALSE(refused.ok());
  EXPECT_EQ(refused.error().Message(), "checksum error in table: abcd");
  // A CFF font converts.
  EXPECT_TRUE(FullWOFF(MakeSfnt({{"CFF ", table}}, 0x4F54544F)).ok());
}

TEST(FullWOFF, WholeFontPassesOts) {
  base::TempDir dir("font_full");
  auto woff = FullWOFF(SansRegular());
  ASSERT_TRUE(woff.ok());
  std::filesystem::path path = dir.path() / "full.woff";
  std::ofstream(path, std::ios::binary)
      .write(reinterpret_cast<const char*>(woff->data()), std::streamsize(woff->size()));
  EXPECT_EQ(RunCommand({"ots-sanitize", path.string()}), "File sanitized successfully!\n");
}

// Damages a real font in three ways: no glyphs, misplaced tables and scattered noise. Only the
// first must fail; in the others a cut may succeed, and the point is that the call returns
// normally.
TEST(SubsetWOFF, DamagedFontsGiveErrorsNotCrashes) {
  std::vector<uint8_t> font = SansRegular();
  uint16_t count = ReadU16(font.data() + 4);
  // A font that claims no glyphs at all.
  for (int i = 0; i < count; ++i) {
    const uint8_t* record = font.data() + 12 + 16 * i;
    // The table's position is looked up in the directory, since it differs from font to font.
    if (std::string(reinterpret_cast<const char*>(record), 4) != "maxp") continue;
    std::vector<uint8_t> no_glyphs = font;
    uint32_t maxp = ReadU32(record + 8);
    // Bytes 4 and 5 of `maxp` hold the glyph count. With none, the cut has no glyph 0 to keep and
    // gives up.
    no_glyphs[maxp + 4] = 0;
    no_glyphs[maxp + 5] = 0;
    auto woff = SubsetWOFF(no_glyphs, "a");
    ASSERT_FALSE(woff.ok());
    EXPECT_EQ(woff.error().Message(),
              "font does not contain the tables needed for a TrueType subset");
  }
  // Every table offset pointed just past the end, one table at a time,
  // and loca and glyf filled with noise.
  for (int i = 0; i < count; ++i) {
    std::vector<uint8_t> damaged = font;
    uint8_t* record = damaged.data() + 12 + 16 * i;
    // Only two bytes remain from this offset, so a longer table runs over the end of the file.
    uint32_t far = uint32_t(damaged.size()) - 2;
    record[8] = uint8_t(far >> 24);
    record[9] = uint8_t(far >> 16);
    record[10] = uint8_t(far >> 8);
    record[11] = uint8_t(far);
    auto woff = SubsetWOFF(damaged, "Hello é");
    if (!woff.ok()) {
      EXPECT_EQ(woff.error().Message(),
                "font does not contain the tables needed for a TrueType subset");
    }
  }
  for (uint32_t seed = 1; seed < 40; ++seed) {
    std::vector<uint8_t> damaged = font;
    uint32_t state = seed;
    for (int k = 0; k < 200; ++k) {
      // A fixed generator with seeds 1 to 39 makes the same damage on every run, so a crash can be
      // reproduced from its seed.
      state = state * 1103515245 + 12345;
      // The position starts after the directory and the remainder keeps it inside the file, so
      // table contents are damaged while the directory stays intact.
      damaged[12 + 16 * count + state % (damaged.size() - 12 - 16 * count)] = uint8_t(state >> 16);
    }
    (void)SubsetWOFF(damaged, "Hello é");
  }
}

}  // namespace
}  // namespace vela::font

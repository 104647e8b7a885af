// The TrueType cut: keeps the glyphs that a set of characters needs (with
// the components of composite glyphs), renumbers them, and writes a font of
// just the tables a browser needs to draw them.
#include <algorithm>
#include <array>
#include <cstdio>
#include <cstring>
#include <map>
#include <string>
#include <string_view>

#include "vela/lib/font/font_internal.h"

namespace vela::font {
namespace {

// Glyph indices are 16-bit, so this value cannot collide with a real one.
constexpr uint32_t kUnmapped = 0xFFFFFFFF;
constexpr uint32_t kBmpSize = 0x10000;  // format 4 maps only the Basic Multilingual Plane

// Both fields come from unsigned 32-bit values; holding them in 64 bits lets position + size be
// compared with the file size without wrapping.
struct TableDescription {
  int64_t position = 0;
  int64_t size = 0;
};

// Reads of the font bytes; a read outside them sets `failed` and yields 0,
// so damage never reads past the buffer and the cut is refused at the end.
class FileReader {
 public:
  explicit FileReader(std::span<const uint8_t> data) : data_(data) {}
  uint16_t U16At(int64_t at) {
    if (at < 0 || at + 2 > Size()) return Fail();
    return ReadU16(data_.data() + at);
  }
  uint32_t U32At(int64_t at) {
    if (at < 0 || at + 4 > Size()) return Fail();
    return ReadU32(data_.data() + at);
  }
  std::span<const uint8_t> Bytes(int64_t at, int64_t length) {
    if (at < 0 || length < 0 || at + length > Size()) {
      Fail();
      return {};
    }
    return data_.subspan(size_t(at), size_t(length));
  }
  int64_t Size() const { return int64_t(data_.size()); }
  bool failed = false;

 private:
  // The flag stays set once raised, so callers can make a run of reads and test `failed` once at
  // the end. Values read in between may be the substitute 0 and must not be trusted before that
  // test.
  uint16_t Fail() {
    failed = true;
    return 0;
  }
  std::span<const uint8_t> data_;
};

// Needs at least four bytes, so short names carry their space, as in "cvt ". Reading big-endian
// makes numeric order equal byte order, which the sorted output directory relies on.
uint32_t Tag(std::string_view tag) { return ReadU32(reinterpret_cast<const uint8_t*>(tag.data())); }

// Bytes taken by one component record after its flags and glyph index.
int ComponentArgumentBytes(uint16_t flags) {
  // The base size holds the two arguments, and at most one of the scale forms is added. Flags
  // 0x0009, for example, give 4 + 2 = 6 bytes.
  int size = (flags & 0x0001) ? 4 : 2;  // ARG_1_AND_2_ARE_WORDS
  if (flags & 0x0008) {                 // WE_HAVE_A_SCALE
    size += 2;
  } else if (flags & 0x0040) {  // WE_HAVE_AN_X_AND_Y_SCALE
    size += 4;
  } else if (flags & 0x0080) {  // WE_HAVE_A_TWO_BY_TWO
    size += 8;
  }
  return size;
}
constexpr uint16_t kMoreComponents = 0x0020;

// Makes one cut of one font. The steps depend on each other: the directory must be read before
// tables are looked up, loca_width_ and num_glyphs_ set before glyphs are read, and kept_ complete
// before glyphs are written. kept_, code_to_new_ and out_ accumulate, so an object serves a single
// GenerateCutFont call.
class Utf8FontFile {
 public:
  explicit Utf8FontFile(std::span<const uint8_t> data) : reader_(data) {}
  std::optional<std::vector<uint8_t>> GenerateCutFont(const std::vector<char32_t>& used);

 private:
  bool GenerateTableDescriptions();
  bool Strict();
  bool GenerateCMAP();
  bool ParseLOCATable(uint16_t format, uint16_t num_glyphs);
  int64_t LocaAt(uint32_t glyph) {
    // An index equal to num_glyphs_ is allowed, because that extra entry marks where the last
    // glyph ends.
    if (glyph > num_glyphs_) {
      reader_.failed = true;
      return 0;
    }
    int64_t at = tables_[Tag("loca")].position + int64_t(glyph) * loca_width_;
    // The 2-byte format stores half the offset, so a stored 150 means byte 300 of `glyf`; the
    // 4-byte format stores it unchanged.
    return loca_width_ == 2 ? int64_t(reader_.U16At(at)) * 2 : int64_t(reader_.U32At(at));
  }
  // The glyph's bytes inside `glyf`, empty for an empty glyph.
  std::span<const uint8_t> GlyphBytes(uint32_t glyph);
  bool ParseSymbols(const std::vector<char32_t>& used);
  bool GetSymbols(uint32_t glyph);
  std::array<uint8_t, 4> GetMetrics(uint16_t number_of_h_metrics, uint32_t glyph);
  std::vector<uint8_t> GenerateCMAPTable();
  std::vector<uint8_t> AssembleTables();
  // Returns a copy, so the caller can patch fields without touching the source font.
  std::vector<uint8_t> Table(std::string_view tag) {
    const TableDescription& t = tables_[Tag(tag)];
    auto bytes = reader_.Bytes(t.position, t.size);
    return std::vector<uint8_t>(bytes.begin(), bytes.end());
  }

  FileReader reader_;
  std::map<uint32_t, TableDescription> tables_;
  std::map<uint32_t, std::vector<uint8_t>> out_;
  int loca_width_ = 2;
  uint32_t num_glyphs_ = 0;
  std::vector<uint32_t> char_to_glyph_;       // code point to old glyph; kUnmapped when absent
  // Inverse of new_index_: for a kept glyph g, kept_[new_index_[g]] == g. An index is therefore
  // taken from kept_.size() just before the glyph is appended.
  std::vector<uint32_t> kept_;                // old glyphs in new index order
  std::vector<uint32_t> new_index_;           // old glyph to new index; kUnmapped when not kept
  std::map<uint32_t, uint32_t> code_to_new_;  // code point to new glyph
};

// Records start at byte 12 and take 16 bytes each; the offset and length sit at 8 and 12 within a
// record. The stored checksum is skipped, not verified.
bool Utf8FontFile::GenerateTableDescriptions() {
  uint16_t count = reader_.U16At(4);
  for (int i = 0; i < count; ++i) {
    int64_t at = 12 + 16 * int64_t(i);
    uint32_t tag = reader_.U32At(at);
    TableDescription t{int64_t(reader_.U32At(at + 8)), int64_t(reader_.U32At(at + 12))};
    tables_[tag] = t;  // a repeated tag keeps its last record
  }
  return !reader_.failed;
}

bool Utf8FontFile::Strict() {
  for (const auto& [tag, t] : tables_) {
    // Applies to every table listed, including those the cut would drop, so one bad record refuses
    // the font.
    if (t.position < 0 || t.size < 0 || t.position + t.size > reader_.Size()) return false;
  }
  // The minimum sizes cover the fixed fields used later: `head` is read at byte 50, `hhea` at 34
  // and `maxp` at 4, and 12 bytes of `post` are copied from byte 4. GenerateCutFont indexes its
  // copies of these tables without further checks.
  static const std::pair<std::string_view, int64_t> kRequired[] = {
      {"head", 54}, {"hhea", 36}, {"maxp", 6}, {"cmap", 4},
      {"loca", 2},  {"glyf", 0},  {"hmtx", 4}, {"post", 16}};
  for (const auto& [tag, size] : kRequired) {
    auto found = tables_.find(Tag(tag));
    if (found == tables_.end() || found->second.size < size) return false;
  }
  return true;
}

// Takes the first format 4 subtable filed under platform 3, encoding 1 or under platform 0, and
// expands it into char_to_glyph_, one entry per BMP code point. Other formats are passed over even
// when they are Unicode.
bool Utf8FontFile::GenerateCMAP() {
  int64_t cmap = tables_[Tag("cmap")].position;
  uint16_t count = reader_.U16At(cmap + 2);
  int64_t subtable = -1;
  for (int i = 0; i < count && !reader_.failed; ++i) {
    int64_t record = cmap + 4 + 8 * int64_t(i);
    uint16_t platform = reader_.U16At(record);
    uint16_t encoding = reader_.U16At(record + 2);
    int64_t at = cmap + int64_t(reader_.U32At(record + 4));
    if ((platform == 3 && encoding == 1) || platform == 0) {
      if (reader_.U16At(at) == 4) {
        subtable = at;
        break;
      }
    }
  }
  if (reader_.failed) return false;
  if (subtable < 0) {
    std::fputs("Font does not have cmap for Unicode\n", stdout);
    return false;
  }
  // generateCharSymbolDictionary
  int64_t q = subtable;
  // The end of the subtable by its own length field; glyph entries at or beyond it count as glyph
  // 0.
  int64_t limit = q + reader_.U16At(q + 2);
  int64_t seg_count = reader_.U16At(q + 6) / 2;
  int64_t end_codes = q + 14;
  // The extra 2 skips the padding word between the end codes and the start codes.
  int64_t start_codes = end_codes + 2 * seg_count + 2;
  int64_t deltas = start_codes + 2 * seg_count;
  int64_t range_offsets = deltas + 2 * seg_count;
  char_to_glyph_.assign(kBmpSize, kUnmapped);
  for (int64_t i = 0; i < seg_count && !reader_.failed; ++i) {
    uint32_t end = reader_.U16At(end_codes + 2 * i);
    uint32_t start = reader_.U16At(start_codes + 2 * i);
    uint16_t delta = reader_.U16At(deltas + 2 * i);
    uint16_t range_offset = reader_.U16At(range_offsets + 2 * i);
    // `c` is wider than 16 bits so that a segment ending at 0xFFFF can finish; a 16-bit counter
    // would wrap to 0 and loop forever.
    for (uint32_t c = start; c <= end && !reader_.failed; ++c) {
      uint32_t glyph = 0;
      if (range_offset == 0) {
        // The delta is added modulo 65536, which lets it act as a negative number: 0x41 with delta
        // 0xFFE0 gives 0x10021, masked to glyph 0x21.
        glyph = (c + delta) & 0xFFFF;
      } else {
        // The range offset counts bytes from its own slot in the array, not from the start of the
        // subtable. With i = 0, an offset of 4 and the second character of the segment, the entry
        // is at range_offsets + 4 + 2.
        int64_t at = range_offsets + 2 * i + range_offset + 2 * int64_t(c - start);
        if (at < limit) {
          uint16_t v = reader_.U16At(at);
          glyph = v == 0 ? 0 : (v + delta) & 0xFFFF;
        }
      }
      // A character covered by a segment but lacking a glyph is stored as 0, distinct from
      // kUnmapped, so ParseSymbols still treats it as mapped.
      char_to_glyph_[c] = glyph;
    }
  }
  return !reader_.failed;
}

// Sets the width and glyph count that LocaAt and GlyphBytes depend on. Only the size of `loca` is
// tested here: 100 glyphs in the short format need 101 * 2 = 202 bytes. The offsets themselves are
// tested glyph by glyph in GlyphBytes.
bool Utf8FontFile::ParseLOCATable(uint16_t format, uint16_t num_glyphs) {
  if (format == 0) {
    loca_width_ = 2;
  } else if (format == 1) {
    loca_width_ = 4;
  } else {
    std::printf("Unknown loca table format %d\n", format);
    return false;
  }
  num_glyphs_ = num_glyphs;
  // The num_glyphs + 1 offsets must lie inside loca, and every glyph inside glyf.
  return int64_t(num_glyphs + 1) * loca_width_ <= tables_[Tag("loca")].size;
}

std::span<const uint8_t> Utf8FontFile::GlyphBytes(uint32_t glyph) {
  if (glyph >= num_glyphs_) {
    reader_.failed = true;
    return {};
  }
  int64_t start = LocaAt(glyph);
  int64_t end = LocaAt(glyph + 1);
  const TableDescription& glyf = tables_[Tag("glyf")];
  // Equal offsets are a valid empty glyph; decreasing offsets, or an end beyond the table, fail
  // the whole cut.
  if (reader_.failed || start > end || end > glyf.size) {
    reader_.failed = true;
    return {};
  }
  return reader_.Bytes(glyf.position + start, end - start);
}

// Keeps every glyph reachable from `root` through component records, giving each new one the next
// free index. The root must already have its index. A component is pushed only when it is first
// kept, so shared parts are walked once and glyphs that refer to each other in a cycle cannot loop
// forever.
bool Utf8FontFile::GetSymbols(uint32_t root) {
  // Depth first without recursion: a frame is a composite glyph and the
  // offset of its next component record.
  struct Frame {
    std::span<const uint8_t> glyph;
    size_t at;
  };
  std::vector<Frame> stack;
  auto push = [&](uint32_t glyph) {
    std::span<const uint8_t> bytes = GlyphBytes(glyph);
    if (reader_.failed || bytes.empty()) return;
    // A set top bit makes the contour count negative, which marks a composite glyph. Its component
    // records begin after the 10-byte glyph header. Simple glyphs refer to no others and get no
    // frame.
    if (bytes[0] & 0x80) stack.push_back({bytes, 10});
  };
  push(root);
  while (!stack.empty() && !reader_.failed) {
    // This reference dies when the stack is popped or grown, so everything needed from the frame
    // is read before either happens.
    Frame& frame = stack.back();
    if (frame.at + 4 > frame.glyph.size()) {
      reader_.failed = true;
      break;
    }
    uint16_t flags = ReadU16(frame.glyph.data() + frame.at);
    uint16_t component = ReadU16(frame.glyph.data() + frame.at + 2);
    frame.at += 4 + ComponentArgumentBytes(flags);
    if (!(flags & kMoreComponents)) {
      // One past the size is the finished mark. An offset equal to the size means another record
      // was promised but no bytes remain, and the next pass reports that as damage.
      frame.at = frame.glyph.size() + 1;  // no record follows
    }
    bool done = frame.at > frame.glyph.size();
    if (done) stack.pop_back();
    if (component >= num_glyphs_) {
      reader_.failed = true;
      break;
    }
    if (new_index_[component] == kUnmapped) {
      new_index_[component] = uint32_t(kept_.size());
      kept_.push_back(component);
      push(component);
    }
  }
  return !reader_.failed;
}

// Chooses the glyphs and their new numbers: glyph 0 and the requested glyphs first, in ascending
// old order, then the components found by GetSymbols.
bool Utf8FontFile::ParseSymbols(const std::vector<char32_t>& used) {
  if (num_glyphs_ == 0) return false;  // glyph 0 is always kept
  new_index_.assign(num_glyphs_, kUnmapped);
  std::vector<uint32_t> initial{0};
  std::map<uint32_t, uint32_t> code_to_old;
  for (char32_t c : used) {
    // Characters beyond the BMP or absent from the font are skipped without an error. The range
    // test must come first because it guards the array index.
    if (c >= kBmpSize || char_to_glyph_[c] == kUnmapped) continue;
    uint32_t glyph = char_to_glyph_[c];
    // The cmap is independent of `maxp`, so it can name a glyph that does not exist; new_index_
    // has no slot for one.
    if (glyph >= num_glyphs_) return false;
    initial.push_back(glyph);
    code_to_old[c] = glyph;
  }
  // Repeated characters, or several sharing a glyph, must yield a single index. Glyphs 0, 40, 12,
  // 40 become 0, 12, 40 with new indices 0, 1, 2; sorting also keeps glyph 0 first, where the
  // missing glyph belongs.
  std::sort(initial.begin(), initial.end());
  initial.erase(std::unique(initial.begin(), initial.end()), initial.end());
  for (uint32_t glyph : initial) {
    new_index_[glyph] = uint32_t(kept_.size());
    kept_.push_back(glyph);
  }
  for (const auto& [code, old] : code_to_old) code_to_new_[code] = new_index_[old];
  // Runs only after every requested glyph has its index; otherwise a component that was also
  // requested would be added to kept_ twice.
  for (uint32_t glyph : initial) {
    if (!GetSymbols(glyph)) return false;
  }
  return true;
}

// Returns the glyph's advance and side bearing as four raw big-endian bytes, ready to append to a
// new `hmtx`.
std::array<uint8_t, 4> Utf8FontFile::GetMetrics(uint16_t number_of_h_metrics, uint32_t glyph) {
  const TableDescription& hmtx = tables_[Tag("hmtx")];
  int64_t advance_at = 0, side_at = 0;
  if (glyph < number_of_h_metrics) {
    advance_at = 4 * int64_t(glyph);
    side_at = advance_at + 2;
  } else {
    // Glyphs past the full records share the last advance and have only a side bearing. With 3
    // full records, glyph 5 takes its advance at 8 and its bearing at 12 + 4 = 16. A count of 0
    // gives advance_at = -4, which the check below refuses.
    advance_at = 4 * (int64_t(number_of_h_metrics) - 1);
    side_at = 4 * int64_t(number_of_h_metrics) + 2 * (int64_t(glyph) - number_of_h_metrics);
  }
  // Both fields must lie inside hmtx.
  if (advance_at < 0 || advance_at + 2 > hmtx.size || side_at + 2 > hmtx.size) {
    reader_.failed = true;
    return {};
  }
  auto advance = reader_.Bytes(hmtx.position + advance_at, 2);
  auto side = reader_.Bytes(hmtx.position + side_at, 2);
  if (reader_.failed) return {};
  return {advance[0], advance[1], side[0], side[1]};
}

// Writes a cmap with one format 4 subtable built from code_to_new_. Codes arrive in ascending
// order from the map, which the format requires of its segments.
std::vector<uint8_t> Utf8FontFile::GenerateCMAPTable() {
  struct Range {
    uint32_t start, count, first_glyph;
  };
  std::vector<Range> ranges;
  for (const auto& [code, glyph] : code_to_new_) {
    if (!ranges.empty()) {
      Range& last = ranges.back();
      // One segment has one delta, so a run grows only while code and glyph both advance by one.
      // 0x61 and 0x62 mapped to 1 and 2 share a segment; mapped to 1 and 5 they need two.
      if (code == last.start + last.count && glyph == last.first_glyph + last.count) {
        ++last.count;
        continue;
      }
    }
    ranges.push_back({code, 1, glyph});
  }
  // The extra segment is the closing one at 0xFFFF, so even an empty character set yields one.
  uint32_t seg_count = uint32_t(ranges.size()) + 1;
  uint32_t power = 1, selector = 0;
  // Finds the largest power of two not above the segment count. For 5 segments: power 4, selector
  // 2, search range 8, and a remainder of 10 - 8 = 2.
  while (power * 2 <= seg_count) {
    power *= 2;
    ++selector;
  }
  uint32_t search_range = 2 * power;
  std::vector<uint8_t> out;
  PutU16(out, 0);  // version
  PutU16(out, 1);  // numTables
  PutU16(out, 3);
  PutU16(out, 1);
  PutU32(out, 12);
  PutU16(out, 4);
  // 14 bytes of header fields, 2 of padding, and 2 in each of four arrays per segment, so a lone
  // segment takes 24.
  PutU16(out, 16 + 8 * seg_count);
  PutU16(out, 0);
  PutU16(out, 2 * seg_count);
  PutU16(out, search_range);
  PutU16(out, selector);
  PutU16(out, 2 * seg_count - search_range);
  for (const Range& r : ranges) PutU16(out, r.start + r.count - 1);
  PutU16(out, 0xFFFF);
  PutU16(out, 0);
  for (const Range& r : ranges) PutU16(out, r.start);
  PutU16(out, 0xFFFF);
  // The unsigned difference wraps and is cut to 16 bits: code 0x48 to glyph 1 stores 0xFFB9, and
  // 0x48 + 0xFFB9 wraps back to 1.
  for (const Range& r : ranges) PutU16(out, (r.first_glyph - r.start) & 0xFFFF);
  // With delta 1 the closing code 0xFFFF wraps to glyph 0.
  PutU16(out, 1);
  for (uint32_t i = 0; i < seg_count; ++i) PutU16(out, 0);
  return out;
}

// Lays the tables of out_ into one font file. `head` must be present with its checksum adjustment
// already zeroed, since both its directory checksum and the whole-file sum are taken over that
// zero.
std::vector<uint8_t> Utf8FontFile::AssembleTables() {
  // out_ is a map keyed by the big-endian tag: ascending byte order.
  uint32_t count = uint32_t(out_.size());
  uint32_t power = 1, selector = 0;
  while (power * 2 <= count) {
    power *= 2;
    ++selector;
  }
  std::vector<uint8_t> font;
  PutU32(font, 0x00010000);
  PutU16(font, count);
  PutU16(font, 16 * power);
  PutU16(font, selector);
  PutU16(font, 16 * count - 16 * power);
  uint32_t offset = 12 + 16 * count;
  size_t head_at = 0;
  for (const auto& [tag, bytes] : out_) {
    PutU32(font, tag);
    PutU32(font, GenerateChecksum(bytes));
    PutU32(font, offset);
    PutU32(font, uint32_t(bytes.size()));
    if (tag == Tag("head")) head_at = offset;
    // The directory records the true length, but the next offset is rounded up to 4. The loop that
    // writes the bytes must pad the same way or every later offset would be wrong.
    offset += (uint32_t(bytes.size()) + 3) & ~3u;
  }
  for (const auto& [tag, bytes] : out_) {
    font.insert(font.end(), bytes.begin(), bytes.end());
    font.resize((font.size() + 3) & ~size_t(3), 0);
  }
  // The subtraction wraps modulo 2^32, and storing the result makes the whole file sum to
  // 0xB1B0AFBA. It must come last, after every other byte is final.
  uint32_t adjustment = 0xB1B0AFBA - GenerateChecksum(font);
  font[head_at + 8] = uint8_t(adjustment >> 24);
  font[head_at + 9] = uint8_t(adjustment >> 16);
  font[head_at + 10] = uint8_t(adjustment >> 8);
  font[head_at + 11] = uint8_t(adjustment);
  return font;
}

// Runs the steps in order and gives no font if one fails: read and check the directory, choose the
// glyphs, rebuild the tables that depend on glyph numbers, and copy the rest.
std::optional<std::vector<uint8_t>> Utf8FontFile::GenerateCutFont(
    const std::vector<char32_t>& used) {
  if (!GenerateTableDescriptions() || !Strict()) return std::nullopt;
  uint16_t loca_format = reader_.U16At(tables_[Tag("head")].position + 50);
  uint16_t number_of_h_metrics = reader_.U16At(tables_[Tag("hhea")].position + 34);
  uint16_t num_glyphs = reader_.U16At(tables_[Tag("maxp")].position + 4);
  if (reader_.failed || !GenerateCMAP()) return std::nullopt;
  if (!ParseLOCATable(loca_format, num_glyphs)) return std::nullopt;
  if (!ParseSymbols(used)) return std::nullopt;

  // These are optional and do not refer to glyph numbers, so they are copied whole when present. A
  // table neither named here nor rebuilt below is left out.
  for (std::string_view tag : {"name", "cvt ", "fpgm", "prep", "gasp", "OS/2"}) {
    auto found = tables_.find(Tag(tag));
    if (found != tables_.end() && found->second.size > 0) out_[Tag(tag)] = Table(tag);
  }
  std::vector<uint8_t> post;
  // Version 3 declares that no glyph names follow, so the table is just 4 + 12 + 16 = 32 bytes.
  PutU32(post, 0x00030000);
  auto old_post = reader_.Bytes(tables_[Tag("post")].position + 4, 12);
  post.insert(post.end(), old_post.begin(), old_post.end());
  post.resize(32, 0);
  out_[Tag("post")] = std::move(post);

  // U+0000 gets no cmap entry, though any glyph it brought in stays in kept_.
  code_to_new_.erase(0);
  out_[Tag("cmap")] = GenerateCMAPTable();

  // Glyphs and their metrics in new index order.
  std::vector<uint8_t> glyf, hmtx;
  std::vector<uint32_t> offsets;
  for (uint32_t old : kept_) {
    auto metrics = GetMetrics(number_of_h_metrics, old);
    hmtx.insert(hmtx.end(), metrics.begin(), metrics.end());
    offsets.push_back(uint32_t(glyf.size()));
    std::span<const uint8_t> bytes = GlyphBytes(old);
    if (reader_.failed) return std::nullopt;
    size_t start = glyf.size();
    glyf.insert(glyf.end(), bytes.begin(), bytes.end());
    // A composite glyph still names its components by old index, so each index is rewritten in the
    // new copy. The walk reads from the source bytes, which the rewriting leaves alone.
    if (bytes.size() > 2 && int16_t(ReadU16(bytes.data())) < 0) {
      size_t at = 10;
      while (true) {
        if (at + 4 > bytes.size()) return std::nullopt;
        uint16_t flags = ReadU16(bytes.data() + at);
        uint16_t component = ReadU16(bytes.data() + at + 2);
        if (component >= num_glyphs_ || new_index_[component] == kUnmapped) return std::nullopt;
        uint32_t renumbered = new_index_[component];
        glyf[start + at + 2] = uint8_t(renumbered >> 8);
        glyf[start + at + 3] = uint8_t(renumbered);
        at += 4 + ComponentArgumentBytes(flags);
        if (!(flags & kMoreComponents)) break;
      }
    }
    // The short loca format stores offset / 2, which is exact only when every glyph starts at an
    // even offset.
    if (glyf.size() % 2 == 1) glyf.push_back(0);
  }
  offsets.push_back(uint32_t(glyf.size()));

  std::vector<uint8_t> loca;
  // A short entry reaches 65535 * 2 = 131070 bytes. Since `glyf` is even here, the next possible
  // size, 131072, is the first to need the long format.
  uint16_t new_format = (glyf.size() + 1) / 2 > 65535 ? 1 : 0;
  for (uint32_t offset : offsets) {
    if (new_format == 1) {
      PutU32(loca, offset);
    } else {
      PutU16(loca, offset / 2);
    }
  }

  // Trailing records with the last advance keep only their side bearing.
  size_t n = kept_.size();
  auto advance_of = [&](size_t i) { return ReadU16(hmtx.data() + 4 * i); };
  // kept_ holds at least glyph 0, so n - 1 is valid. Advances 600, 500, 500, 500 shrink n from 4
  // to 2, and the table from 16 bytes to 2 * 4 + 2 * 2 = 12.
  uint16_t last_advance = advance_of(n - 1);
  while (n > 1 && advance_of(n - 2) == last_advance) --n;
  std::vector<uint8_t> compact(hmtx.begin(), hmtx.begin() + 4 * n);
  for (size_t i = n; i < kept_.size(); ++i) {
    compact.push_back(hmtx[4 * i + 2]);
    compact.push_back(hmtx[4 * i + 3]);
  }

  std::vector<uint8_t> head = Table("head");
  std::vector<uint8_t> hhea = Table("hhea");
  std::vector<uint8_t> maxp = Table("maxp");
  if (reader_.failed) return std::nullopt;
  head[50] = 0;
  head[51] = uint8_t(new_format);
  // AssembleTables sums the file with this field at zero and then fills it in.
  std::fill(head.begin() + 8, head.begin() + 12, 0);
  hhea[34] = uint8_t(n >> 8);
  hhea[35] = uint8_t(n);
  maxp[4] = uint8_t(kept_.size() >> 8);
  maxp[5] = uint8_t(kept_.size());
  out_[Tag("glyf")] = std::move(glyf);
  out_[Tag("loca")] = std::move(loca);
  out_[Tag("hmtx")] = std::move(compact);
  out_[Tag("head")] = std::move(head);
  out_[Tag("hhea")] = std::move(hhea);
  out_[Tag("maxp")] = std::move(maxp);
  return AssembleTables();
}

// Decodes UTF-8; each byte of an invalid sequence is U+FFFD.
std::vector<char32_t> DecodeCharacters(std::string_view text) {
  std::vector<char32_t> out;
  size_t i = 0;
  while (i < text.size()) {
    auto b = [&](size_t k) { return uint8_t(text[k]); };
    uint8_t c = b(i);
    // The lead byte gives the sequence length; a stray continuation byte matches no pattern and
    // gives 0.
    int length = c < 0x80 ? 1 : (c >> 5) == 6 ? 2 : (c >> 4) == 14 ? 3 : (c >> 3) == 30 ? 4 : 0;
    char32_t rune = 0xFFFD;
    bool valid = length > 0 && i + length <= text.size();
    if (valid) {
      rune = length == 1 ? c : length == 2 ? c & 0x1F : length == 3 ? c & 0x0F : c & 0x07;
      for (int k = 1; k < length; ++k) {
        if ((b(i + k) & 0xC0) != 0x80) valid = false;
        rune = rune << 6 | (b(i + k) & 0x3F);
      }
      // The smallest code point allowed for each length, which refuses overlong forms: C0 80
      // decodes to 0, below 0x80. Surrogates and values above 0x10FFFF are refused as well.
      static const char32_t kMin[] = {0, 0, 0x80, 0x800, 0x10000};
      if (valid && (rune < kMin[length] || rune > 0x10FFFF || (rune >= 0xD800 && rune <= 0xDFFF)))
        valid = false;
    }
    if (!valid) {
      out.push_back(0xFFFD);
      // Moves on by a single byte, so a valid character right after a broken lead byte is still
      // decoded.
      ++i;
      continue;
    }
    out.push_back(rune);
    i += length;
  }
  return out;
}

}  // namespace

uint32_t GenerateChecksum(std::span<const uint8_t> bytes) {
  uint32_t sum = 0;
  size_t whole = bytes.size() / 4 * 4;
  for (size_t i = 0; i < whole; i += 4) sum += ReadU32(bytes.data() + i);
  if (whole < bytes.size()) {
    // The zeroed word supplies the padding: trailing bytes 01 02 03 count as 0x01020300.
    uint8_t last[4] = {0, 0, 0, 0};
    std::memcpy(last, bytes.data() + whole, bytes.size() - whole);
    sum += ReadU32(last);
  }
  return sum;
}

std::optional<std::vector<uint8_t>> CutFont(std::span<const uint8_t> data,
                                            std::string_view characters) {
  Utf8FontFile file(data);
  return file.GenerateCutFont(DecodeCharacters(characters));
}

}  // namespace vela::font

// Feeds arbitrary bytes to the walks that go on where their bytes ended
// (MsgSkip, ObjDecoder::TryDecode and TrySkipValue), handed over in pieces
// cut where the input says: every split must give the answer of the whole
// bytes, and that answer must be the one the reads of whole bytes give.
//
// The input: a byte choosing the item budget, a byte counting the cuts
// (at most 7), two bytes for each cut, then the stream.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "base/objstream/objstream.h"
#include "base/objstream/tests/split_bytes.h"

namespace {

// A first request's header, under the names the rpc layer writes.
struct FuzzHeader {
  uint64_t seq = 0;
  std::string method;
  std::string error;
  LARIMO_RECORD(FuzzHeader, "rpc.Header", LARIMO_FIELD(seq, R"(obj:"Seq")"),
                LARIMO_FIELD(method, R"(obj:"Method")"), LARIMO_FIELD(error, R"(obj:"Error")"))
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view input(reinterpret_cast<const char*>(data), size);
  if (input.size() < 2) return 0;
  static constexpr size_t kBudgets[] = {4, 16, 64, 256, 4096, 1 << 20};
  size_t budget = kBudgets[static_cast<uint8_t>(input[0]) % std::size(kBudgets)];
  size_t cut_count = static_cast<uint8_t>(input[1]) % 8;
  input.remove_prefix(2);
  if (input.size() < 2 * cut_count) return 0;
  std::vector<uint16_t> raw_cuts;
  for (size_t i = 0; i < cut_count; ++i) {
    raw_cuts.push_back(static_cast<uint16_t>(static_cast<uint8_t>(input[2 * i]) << 8 |
                                             static_cast<uint8_t>(input[2 * i + 1])));
  }
  std::string_view bytes = input.substr(2 * cut_count);
  std::vector<size_t> cuts;
  for (uint16_t cut : raw_cuts) cuts.push_back(cut % (bytes.size() + 1));
  std::sort(cuts.begin(), cuts.end());

  using base::objstream_testing::ReadFrameInPieces;
  using base::objstream_testing::SkipByReads;
  using base::objstream_testing::SkipWhole;
  using base::objstream_testing::WalkInPieces;

  // One item: split or whole, the walk agrees with itself, with the
  // reader's skip and with the skip by the reader's typed reads.
  std::string item = WalkInPieces(bytes, budget, 0, {});
  if (WalkInPieces(bytes, budget, 0, cuts) != item) std::abort();
  if (SkipWhole(bytes, budget, 0) != item) std::abort();
  if (SkipByReads(bytes, budget, 0) != item) std::abort();

  // A frame: a header read and a body skipped, walked once.
  auto frame = ReadFrameInPieces<FuzzHeader>(bytes, budget, {});
  auto split = ReadFrameInPieces<FuzzHeader>(bytes, budget, cuts);
  if (split.answer != frame.answer || split.header.seq != frame.header.seq ||
      split.header.method != frame.header.method || split.header.error != frame.header.error ||
      split.walked > bytes.size()) {
    std::abort();
  }
  // The reads of whole bytes find the same frame, or fail where the walk
  // failed or waits (a description it has not read whole yet may be wrong
  // already for them).
  base::ObjDecoder decoder(bytes, budget);
  FuzzHeader header;
  base::Result<void> read = decoder.Decode(header);
  if (read.ok()) read = decoder.SkipValue();
  bool frame_whole = frame.answer.rfind("end ", 0) == 0;
  if (read.ok() != frame_whole) std::abort();
  if (frame_whole) {
    std::string end = "end " + std::to_string(bytes.size() - decoder.Reader().Unread().size());
    if (end != frame.answer || header.seq != frame.header.seq ||
        header.method != frame.header.method) {
      std::abort();
    }
  }
  return 0;
}

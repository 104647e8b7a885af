// The rpc gate's walk of a first frame (a header and a body of one-byte
// values, the worst case per byte) as it comes in the gate's 16 KiB reads,
// beside one read of the whole frame (the floor): the walk goes on where
// the last read ended, so the two should stay within a small factor at
// every size.
#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include "base/objstream/objstream.h"
#include "base/rpc/gate.h"
#include "base/rpc/rpc.h"

namespace {

struct ManyStates {
  std::vector<uint64_t> states;
  LARIMO_RECORD(ManyStates, "bench.ManyStates", LARIMO_FIELD(states, R"(obj:"States")"))
};

constexpr size_t kPiece = 16 * 1024;  // the gate's read

std::string FirstFrame(size_t bytes) {
  base::ObjEncoder encoder;
  std::string frame;
  MUST(encoder.Encode(base::RpcHeader{.seq = 1, .method = "Hello"}, frame));
  MUST(encoder.Encode(ManyStates{std::vector<uint64_t>(bytes - 128, 3)}, frame));
  return frame;
}

void CountBytes(benchmark::State& state, size_t bytes) {
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * bytes));
}

// As the gate reads it: a piece at a time, walked on from where it stood.
void BM_RpcGateFirstFrame(benchmark::State& state) {
  std::string frame = FirstFrame(static_cast<size_t>(state.range(0)));
  for (auto _ : state) {
    std::string held;
    base::ObjDecoder decoder(std::string_view{}, base::kRpcGateMaxFirstBytes);
    base::RpcHeader header;
    bool header_read = false;
    bool whole = false;
    for (size_t at = 0; at < frame.size() && !whole; at += kPiece) {
      held.append(std::string_view(frame).substr(at, kPiece));
      decoder.Extend(held);
      if (!header_read) {
        header_read = MUST(decoder.TryDecode(header));
        if (!header_read) continue;
      }
      whole = MUST(decoder.TrySkipValue());
    }
    if (!whole) state.SkipWithError("the frame did not end");
    benchmark::DoNotOptimize(header);
  }
  CountBytes(state, frame.size());
}
BENCHMARK(BM_RpcGateFirstFrame)->Arg(64 << 10)->Arg(1 << 20);

// The same frame read whole, once.
void BM_RpcGateFirstFrameWhole(benchmark::State& state) {
  std::string frame = FirstFrame(static_cast<size_t>(state.range(0)));
  for (auto _ : state) {
    base::ObjDecoder decoder(frame, base::kRpcGateMaxFirstBytes);
    base::RpcHeader header;
    MUST(decoder.Decode(header));
    MUST(decoder.SkipValue());
    benchmark::DoNotOptimize(header);
  }
  CountBytes(state, frame.size());
}
BENCHMARK(BM_RpcGateFirstFrameWhole)->Arg(64 << 10)->Arg(1 << 20);

}  // namespace

BENCHMARK_MAIN();

// Relay dumps: writing a dump of 10 machines × 1,000 transitions (10,000 in
// all) beside Brotli quality 6 of the same encoded bytes, and reading it
// back beside Brotli decoding of those bytes: a visit that hands every
// transition out in turn (what a reader that builds its own view of a dump
// pays), and BM_DumpReadRecords10k, ReadDump keeping every transition in a
// record of its own. Dumps are written to a tmpfs
// directory when there is one: the figure is the encoder's and the
// compressor's, not the disk's (a dump is synced before it is named).
// BM_DumpRecordsOnly10k makes and drops the records a read makes, without
// decoding: what reading back cannot go below; BM_DumpEncodeOnly10k encodes
// the records to memory, the object stream's share of a write, and
// BM_DumpDecodeOnly10k decodes them from memory, its share of a read;
// BM_DumpDecodeLean10k decodes the same bytes into a transition record of
// only the fields they carry, what a leaner record would save. Relay
// tunnels: 64 MiB through a dial tunnel to a TCP echo and back, beside the
// same through socat (TCP to TCP, a child program) to the same echo.
#include <benchmark/benchmark.h>
#include <brotli/decode.h>
#include <brotli/encode.h>
#include <stdlib.h>

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "base/http/websocket.h"
#include "base/objstream/objstream.h"
#include "base/rpc/conn.h"
#include "base/testing/run_program.h"
#include "base/testing/temp_dir.h"
#include "morvex/tools/relay/dump.h"
#include "morvex/tools/relay/relay.h"

namespace {

namespace relay = morvex::tools::relay;
using relay::Exportable;

constexpr int kMachines = 10;
constexpr int kTransitionsEach = 1000;

std::vector<std::shared_ptr<const Exportable>> Records() {
  std::vector<std::shared_ptr<const Exportable>> out;
  for (int m = 0; m < kMachines; ++m) {
    auto record = std::make_shared<Exportable>();
    record->MsgStruct.ID = "mach-" + std::to_string(m);
    for (int s = 0; s < 20; ++s)
      record->MsgStruct.StatesIndex.push_back("State" + std::to_string(s));
    for (int t = 0; t < kTransitionsEach; ++t) {
      morvex::telemetry::dbg::DbgMsgTx tx;
      tx.MachineID = record->MsgStruct.ID;
      tx.ID = "tx-" + std::to_string(m) + "-" + std::to_string(t);
      tx.Clocks.assign(20, static_cast<uint64_t>(t));
      tx.QueueTick = static_cast<uint64_t>(t);
      tx.CalledStatesIdxs = {t % 20};
      tx.Accepted = true;
      tx.Time = std::chrono::system_clock::now();
      record->MsgTxs.push_back(std::move(tx));
    }
    out.push_back(record);
  }
  return out;
}

std::string Encoded(const std::vector<std::shared_ptr<const Exportable>>& records) {
  base::ObjEncoder encoder;
  std::string bytes;
  MUST(encoder.Encode(records, bytes));
  return bytes;
}

// A private directory, on tmpfs when the machine has one.
class DumpDir {
 public:
  explicit DumpDir(const std::string& prefix) {
    std::error_code ec;
    if (std::filesystem::is_directory("/dev/shm", ec)) {
      std::string pattern = "/dev/shm/" + prefix + ".XXXXXX";
      if (mkdtemp(pattern.data()) != nullptr) shm_ = pattern;
    }
    if (shm_.empty()) temp_ = std::make_unique<base::TempDir>(prefix);
  }
  ~DumpDir() {
    std::error_code ec;
    if (!shm_.empty()) std::filesystem::remove_all(shm_, ec);
  }
  std::string path() const { return shm_.empty() ? temp_->path().string() : shm_; }

 private:
  std::string shm_;
  std::unique_ptr<base::TempDir> temp_;
};

void BM_DumpWrite10k(benchmark::State& state) {
  auto records = Records();
  DumpDir dir("relay-bench");
  auto now = std::chrono::system_clock::now();
  for (auto _ : state) {
    std::string path = MUST(relay::WriteDump(dir.path(), "bench", now, records));
    state.PauseTiming();
    std::filesystem::remove(path);
    state.ResumeTiming();
  }
  state.SetItemsProcessed(state.iterations() * kMachines * kTransitionsEach);
}
BENCHMARK(BM_DumpWrite10k)->Unit(benchmark::kMillisecond);

// The object stream's share of a dump: the same records encoded to memory.
void BM_DumpEncodeOnly10k(benchmark::State& state) {
  auto records = Records();
  for (auto _ : state) {
    std::string bytes = Encoded(records);
    benchmark::DoNotOptimize(bytes);
  }
  state.SetItemsProcessed(state.iterations() * kMachines * kTransitionsEach);
}
BENCHMARK(BM_DumpEncodeOnly10k)->Unit(benchmark::kMillisecond);

void BM_BrotliQ6SameBytes(benchmark::State& state) {
  std::string plain = Encoded(Records());
  std::string out(BrotliEncoderMaxCompressedSize(plain.size()), '\0');
  for (auto _ : state) {
    size_t size = out.size();
    BrotliEncoderCompress(relay::kDumpQuality, BROTLI_DEFAULT_WINDOW, BROTLI_MODE_GENERIC,
                          plain.size(), reinterpret_cast<const uint8_t*>(plain.data()), &size,
                          reinterpret_cast<uint8_t*>(out.data()));
    benchmark::DoNotOptimize(size);
  }
  state.SetItemsProcessed(state.iterations() * kMachines * kTransitionsEach);
  state.counters["plain_bytes"] = static_cast<double>(plain.size());
}
BENCHMARK(BM_BrotliQ6SameBytes)->Unit(benchmark::kMillisecond);

void BM_DumpRead10k(benchmark::State& state) {
  DumpDir dir("relay-bench-read");
  std::string path =
      MUST(relay::WriteDump(dir.path(), "bench", std::chrono::system_clock::now(), Records()));
  // The visitor reads what every transition carries.
  uint64_t sum = 0;
  relay::DumpVisitor visitor{.transition = [&](const morvex::telemetry::dbg::DbgMsgStruct& schema,
                                               const morvex::telemetry::dbg::DbgMsgTx& tx) {
    sum += schema.StatesIndex.size() + tx.MachineID.size() + tx.ID.size() + tx.Clocks.back() +
           tx.QueueTick + static_cast<uint64_t>(tx.CalledStatesIdxs.front()) +
           static_cast<uint64_t>(tx.Time->time_since_epoch().count()) + tx.Accepted;
    return base::Ok();
  }};
  for (auto _ : state) {
    MUST(relay::VisitDumpFile(path, visitor));
    benchmark::DoNotOptimize(sum);
  }
  state.SetItemsProcessed(state.iterations() * kMachines * kTransitionsEach);
}
BENCHMARK(BM_DumpRead10k)->Unit(benchmark::kMillisecond);

void BM_DumpReadRecords10k(benchmark::State& state) {
  DumpDir dir("relay-bench-read");
  std::string path =
      MUST(relay::WriteDump(dir.path(), "bench", std::chrono::system_clock::now(), Records()));
  for (auto _ : state) {
    std::vector<Exportable> back = MUST(relay::ReadDump(path));
    benchmark::DoNotOptimize(back);
  }
  state.SetItemsProcessed(state.iterations() * kMachines * kTransitionsEach);
}
BENCHMARK(BM_DumpReadRecords10k)->Unit(benchmark::kMillisecond);

void BM_DumpRecordsOnly10k(benchmark::State& state) {
  auto records = Records();
  for (auto _ : state) {
    std::vector<Exportable> made;
    made.reserve(records.size());
    for (const auto& record : records) made.push_back(*record);
    benchmark::DoNotOptimize(made);
  }
  state.SetItemsProcessed(state.iterations() * kMachines * kTransitionsEach);
}
BENCHMARK(BM_DumpRecordsOnly10k)->Unit(benchmark::kMillisecond);

// The object stream's share of a read: the same records decoded from the
// encoded bytes in memory.
void BM_DumpDecodeOnly10k(benchmark::State& state) {
  std::string plain = Encoded(Records());
  for (auto _ : state) {
    base::ObjDecoder decoder(plain);
    std::vector<Exportable> back;
    MUST(decoder.Decode(back));
    benchmark::DoNotOptimize(back);
  }
  state.SetItemsProcessed(state.iterations() * kMachines * kTransitionsEach);
}
BENCHMARK(BM_DumpDecodeOnly10k)->Unit(benchmark::kMillisecond);

// What a leaner record would cost to read: the same bytes decoded into a
// transition holding only the fields these transitions carry (the reader
// matches fields by name): its size is the counter tx_bytes, beside
// DbgMsgTx's, full_tx_bytes.
struct LeanTx {
  std::string MachineID;
  std::string ID;
  morvex::machine::Time Clocks;
  uint64_t QueueTick = 0;
  std::vector<int64_t> CalledStatesIdxs;
  std::optional<std::chrono::system_clock::time_point> Time;
  bool Accepted = false;
  LARIMO_RECORD(LeanTx, "telemetry.DbgMsgTx", LARIMO_FIELD(MachineID), LARIMO_FIELD(ID),
                LARIMO_FIELD(Clocks), LARIMO_FIELD(QueueTick), LARIMO_FIELD(CalledStatesIdxs),
                LARIMO_FIELD(Time), LARIMO_FIELD(Accepted))
};
struct LeanExportable {
  morvex::telemetry::dbg::DbgMsgStruct MsgStruct;
  std::vector<LeanTx> MsgTxs;
  std::vector<std::string> Markers;
  std::string Version;
  LARIMO_RECORD(LeanExportable, "server.Exportable", LARIMO_FIELD(MsgStruct), LARIMO_FIELD(MsgTxs),
                LARIMO_FIELD(Markers), LARIMO_FIELD(Version))
};

void BM_DumpDecodeLean10k(benchmark::State& state) {
  std::string plain = Encoded(Records());
  for (auto _ : state) {
    base::ObjDecoder decoder(plain);
    std::vector<LeanExportable> back;
    MUST(decoder.Decode(back));
    benchmark::DoNotOptimize(back);
  }
  state.SetItemsProcessed(state.iterations() * kMachines * kTransitionsEach);
  state.counters["tx_bytes"] = static_cast<double>(sizeof(LeanTx));
  state.counters["full_tx_bytes"] = static_cast<double>(sizeof(morvex::telemetry::dbg::DbgMsgTx));
}
BENCHMARK(BM_DumpDecodeLean10k)->Unit(benchmark::kMillisecond);

void BM_BrotliDecodeSameBytes(benchmark::State& state) {
  std::string plain = Encoded(Records());
  std::string compressed = MUST(relay::EncodeDump(Records()));
  std::string out(plain.size(), '\0');
  for (auto _ : state) {
    size_t size = out.size();
    BrotliDecoderDecompress(compressed.size(), reinterpret_cast<const uint8_t*>(compressed.data()),
                            &size, reinterpret_cast<uint8_t*>(out.data()));
    benchmark::DoNotOptimize(size);
  }
  state.SetItemsProcessed(state.iterations() * kMachines * kTransitionsEach);
}
BENCHMARK(BM_BrotliDecodeSameBytes)->Unit(benchmark::kMillisecond);

constexpr size_t kTunnelBytes = 64u << 20;
constexpr size_t kTunnelChunk = 256u << 10;

// Echoes every connection's bytes back.
class Echo {
 public:
  Echo() : listener_(MUST(base::ListenTcp("127.0.0.1:0"))) {
    accept_ = std::thread([this] {
      while (true) {
        base::Result<std::unique_ptr<base::Conn>> conn = listener_->Accept();
        if (!conn.ok()) return;
        std::shared_ptr<base::Conn> shared = std::move(*conn);
        std::thread([shared] {
          (void)base::CopyStream(*shared, *shared);
          (void)shared->Close();
        }).detach();
      }
    });
  }
  ~Echo() {
    (void)listener_->Close();
    accept_.join();
  }
  std::string Addr() const { return listener_->Addr(); }

 private:
  std::unique_ptr<base::Listener> listener_;
  std::thread accept_;
};

// 64 MiB out in chunks while the echo comes back on another thread.
template <typename Send, typename Receive>
void PushAndDrain(Send send, Receive receive) {
  std::thread reader([&] {
    size_t got = 0;
    while (got < kTunnelBytes) {
      size_t n = receive();
      if (n == 0) break;
      got += n;
    }
  });
  std::string chunk(kTunnelChunk, 'z');
  for (size_t sent = 0; sent < kTunnelBytes; sent += chunk.size()) send(chunk);
  reader.join();
}

void BM_TunnelDial64MiB(benchmark::State& state) {
  Echo echo;
  relay::types::CliArgs args{.Name = "bench"};
  args.Wasm = relay::types::ArgsWasm{.ListenAddr = "127.0.0.1:0"};
  args.Output = [](std::string_view, std::vector<base::Any>) {};
  auto made = MUST(relay::Relay::New(base::Background(), args));
  made->Mach->Add1("Start");
  while (made->HttpPort() == 0) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  std::string url =
      "ws://127.0.0.1:" + std::to_string(made->HttpPort()) + "/dial/bench/" + echo.Addr();
  for (auto _ : state) {
    state.PauseTiming();
    base::http::WebSocketOptions options;
    options.max_message_bytes = 2 * kTunnelChunk;
    base::http::WebSocket ws = MUST(base::http::DialWebSocket(base::Background(), url, options));
    state.ResumeTiming();
    PushAndDrain(
        [&](const std::string& chunk) {
          MUST(ws.Write(base::Background(), base::http::Message::Binary(chunk)));
        },
        [&] {
          base::Result<base::http::Message> message = ws.Read(base::Background());
          return message.ok() ? message->data.size() : size_t{0};
        });
    state.PauseTiming();
    (void)ws.Close(base::Background());
    state.ResumeTiming();
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kTunnelBytes));
  made->Mach->Dispose();
}
BENCHMARK(BM_TunnelDial64MiB)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_SocatRelay64MiB(benchmark::State& state) {
  Echo echo;
  std::string port;
  {
    auto free = MUST(base::ListenTcp("127.0.0.1:0"));
    port = free->Addr().substr(free->Addr().rfind(':') + 1);
  }
  base::ChildProgram socat = base::ChildProgram::Start(
      {"socat", "TCP-LISTEN:" + port + ",bind=127.0.0.1,reuseaddr,fork", "TCP:" + echo.Addr()});
  if (!socat.ok()) return state.SkipWithError("socat did not start");
  std::string addr = "127.0.0.1:" + port;
  while (!base::DialTcp(base::Background(), addr, std::chrono::seconds(1)).ok()) {
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  for (auto _ : state) {
    state.PauseTiming();
    std::unique_ptr<base::Conn> conn =
        MUST(base::DialTcp(base::Background(), addr, std::chrono::seconds(5)));
    std::string buffer(kTunnelChunk, '\0');
    state.ResumeTiming();
    PushAndDrain([&](const std::string& chunk) { MUST(conn->Write(chunk)); },
                 [&] { return MUST(conn->Read(buffer.data(), buffer.size())); });
    state.PauseTiming();
    (void)conn->Close();
    state.ResumeTiming();
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kTunnelBytes));
}
BENCHMARK(BM_SocatRelay64MiB)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();

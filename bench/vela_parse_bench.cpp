// Parsing and printing a generated 10 MB Vela diagram, beside nlohmann-json
// parsing a JSON document of the same size, all reported as bytes/second.
#include <benchmark/benchmark.h>
#include <malloc.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "base/testing/run_program.h"
#include "vela/velaast/json.h"
#include "vela/velaformat/format.h"
#include "vela/velaparser/parser.h"

namespace {

constexpr size_t kTargetBytes = 10 * 1024 * 1024;

// A diagram in the shape of real ones: containers of shapes with labels and
// styles, connections and chains, arrays, comments and Markdown blocks.
const std::string& VelaText() {
  static const std::string text = [] {
    std::string out;
    out.reserve(kTargetBytes + 4096);
    for (int group = 0; out.size() < kTargetBytes; ++group) {
      std::string g = "group" + std::to_string(group);
      out += "# Group " + std::to_string(group) + " of the generated system\n";
      out += g + ": Service cluster " + std::to_string(group) + " {\n";
      for (int i = 0; i < 8; ++i) {
        std::string n = "node" + std::to_string(i);
        out += "  " + n + ": {\n";
        out += "    label: \"Node " + std::to_string(i) + " of " + g + "\"\n";
        out += "    shape: rectangle\n";
        out += "    style.fill: \"#f0f0f0\"\n";
        out += "    style.stroke-width: 2\n";
        out += "    tags: [alpha; beta; gamma]\n";
        out += "  }\n";
      }
      out += "  node0 -> node1 -> node2: calls {style.stroke-dash: 3}\n";
      out += "  (node3 <-> node4)[0].style.opacity: 0.5\n";
      out += "  doc: |md\n    ## Notes\n    Generated *text* for " + g + ".\n  |\n";
      out += "}\n";
      if (group > 0) out += "group" + std::to_string(group - 1) + ".node7 -> " + g + ".node0\n";
    }
    return out;
  }();
  return text;
}

const std::string& JsonText() {
  static const std::string text = [] {
    std::string out = "[";
    out.reserve(kTargetBytes + 4096);
    for (int group = 0; out.size() < kTargetBytes; ++group) {
      if (group > 0) out += ",";
      std::string g = "group" + std::to_string(group);
      out += "{\"id\":\"" + g + "\",\"label\":\"Service cluster\",\"nodes\":[";
      for (int i = 0; i < 8; ++i) {
        if (i > 0) out += ",";
        out += "{\"id\":\"node" + std::to_string(i) + "\",\"label\":\"Node " + std::to_string(i) +
               " of " + g +
               "\",\"shape\":\"rectangle\",\"style\":{\"fill\":\"#f0f0f0\",\"stroke-width\":2},"
               "\"tags\":[\"alpha\",\"beta\",\"gamma\"]}";
      }
      out +=
          "],\"edges\":[{\"src\":\"node0\",\"dst\":\"node1\",\"label\":\"calls\"},"
          "{\"src\":\"node1\",\"dst\":\"node2\",\"style\":{\"stroke-dash\":3}}],"
          "\"doc\":\"## Notes\\nGenerated *text*.\"}";
    }
    return out + "]";
  }();
  return text;
}

// Bytes in use by the program: heap blocks in use (glibc) plus memory it
// mapped on its own (the data segment's size less the heap's), so that
// blocks mapped directly count as well.
double BytesInUse() {
  struct mallinfo2 info = mallinfo2();
  size_t data_kb = 0;
  std::ifstream status("/proc/self/status");
  for (std::string line; std::getline(status, line);) {
    if (line.starts_with("VmData:")) data_kb = std::stoul(line.substr(7));
  }
  return static_cast<double>(info.uordblks) + static_cast<double>(data_kb) * 1024 -
         static_cast<double>(info.arena);
}

// The memory of the tree, measured at the first parse of this process: a
// freed tree's memory stays with the process for the next one, so later
// parses would not show it again.
double TreeBytes() {
  static const double bytes = [] {
    double before = BytesInUse();
    auto out = vela::velaparser::ParseContext(nullptr, "bench.vela", VelaText());
    return BytesInUse() - before;
  }();
  return bytes;
}

void BM_VelaParse(benchmark::State& state) {
  const std::string& text = VelaText();
  double bytes = TreeBytes();
  state.counters["tree_MB"] = bytes / 1e6;
  state.counters["tree_bytes_per_input_byte"] = bytes / static_cast<double>(text.size());
  for (auto _ : state) {
    auto out = vela::velaparser::ParseContext(nullptr, "bench.vela", text);
    if (out.err) state.SkipWithError(out.err.Message().c_str());
    benchmark::DoNotOptimize(out.map);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
}
BENCHMARK(BM_VelaParse)->Unit(benchmark::kMillisecond);

void BM_VelaFormat(benchmark::State& state) {
  const std::string& text = VelaText();
  // Every benchmark reports the counter: the CSV reporter wants the same
  // columns in every row.
  double bytes = TreeBytes();
  auto parsed = vela::velaparser::ParseContext(nullptr, "bench.vela", text);
  state.counters["tree_MB"] = bytes / 1e6;
  state.counters["tree_bytes_per_input_byte"] = bytes / static_cast<double>(text.size());
  for (auto _ : state) {
    std::string printed = vela::velaformat::Format(parsed.map);
    benchmark::DoNotOptimize(printed);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
}
BENCHMARK(BM_VelaFormat)->Unit(benchmark::kMillisecond);

void BM_JsonParse(benchmark::State& state) {
  const std::string& text = JsonText();
  {
    double before = BytesInUse();
    nlohmann::json value = nlohmann::json::parse(text);
    double bytes = BytesInUse() - before;
    state.counters["tree_MB"] = bytes / 1e6;
    state.counters["tree_bytes_per_input_byte"] = bytes / static_cast<double>(text.size());
  }
  for (auto _ : state) {
    nlohmann::json value = nlohmann::json::parse(text);
    benchmark::DoNotOptimize(value);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
}
BENCHMARK(BM_JsonParse)->Unit(benchmark::kMillisecond);

// The first parse of a fresh process, where every block of the tree is new
// memory from the system: each iteration runs this binary again as a child
// that parses once and prints the parse's nanoseconds.
constexpr const char* kFirstParseFlag = "--vela-first-parse-child";

int FirstParseChild() {
  const std::string& text = VelaText();
  auto start = std::chrono::steady_clock::now();
  auto out = vela::velaparser::ParseContext(nullptr, "bench.vela", text);
  auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now() -
                                                                 start);
  benchmark::DoNotOptimize(out.map);
  std::printf("%lld\n", static_cast<long long>(ns.count()));
  return out.err ? 1 : 0;
}

void BM_VelaParseFirstInProcess(benchmark::State& state) {
  // This binary, run again with the flag.
  const std::string self = std::filesystem::read_symlink("/proc/self/exe").string();
  for (auto _ : state) {
    base::ProgramResult run = base::RunProgram({self, kFirstParseFlag});
    long long ns = -1;
    if (run.status != 0 || std::sscanf(run.out.c_str(), "%lld", &ns) != 1) ns = -1;
    if (ns < 0) {
      state.SkipWithError(run.error.empty() ? "the child parse failed" : run.error.c_str());
      break;
    }
    state.SetIterationTime(static_cast<double>(ns) / 1e9);
  }
  state.counters["tree_MB"] = 0;
  state.counters["tree_bytes_per_input_byte"] = 0;
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * VelaText().size()));
}
BENCHMARK(BM_VelaParseFirstInProcess)
    ->UseManualTime()
    ->Iterations(3)
    ->Unit(benchmark::kMillisecond);

// What a parse shows its callers, for every input of a fixed set, so that
// two builds of the parser can be compared byte for byte:
//   vela_parse_bench --vela-parse-snapshot CORPUS_DIR [--full] > before.txt
// (the same with the other build, then diff). Each input gives the tree's
// JSON with ranges, the collected errors, the printed text, and the same
// again under a cancellation check that counts its polls (and one that
// cancels at the third poll); --full prints them, else a digest of each.
// The inputs: every corpus file, the benchmark's 10 MB diagram, 400 corpus
// files changed at seeded random places, and every line of the corpus read
// by the three text entry points.
constexpr const char* kSnapshotFlag = "--vela-parse-snapshot";

uint64_t Digest(std::string_view text) {
  uint64_t h = 14695981039346656037ull;  // FNV-1a
  for (char c : text) h = (h ^ static_cast<unsigned char>(c)) * 1099511628211ull;
  return h;
}

std::string ErrorsJson(const base::Error& err) {
  auto collector = vela::velaparser::CollectorOf(err);
  return collector != nullptr ? vela::velaparser::ToJson(*collector) : err.Message();
}

std::string ParseShown(std::string_view text) {
  namespace vp = vela::velaparser;
  std::string out;
  auto show = [&out](const vp::ParseOutput& parsed) {
    out += vela::velaast::ToJson(parsed.map) + "\n" + ErrorsJson(parsed.err) + "\n" +
           vela::velaformat::Format(parsed.map) + "\n";
  };
  show(vp::ParseContext(nullptr, "snap.vela", text));
  int polls = 0;
  show(vp::ParseContext(
      [&polls] {
        ++polls;
        return base::Error();
      },
      "snap.vela", text));
  out += "polls " + std::to_string(polls) + "\n";
  int cut = 0;
  show(vp::ParseContext([&cut] { return ++cut == 3 ? base::Error::New("stop") : base::Error(); },
                        "snap.vela", text));
  return out;
}

template <typename T>
std::string EntryShown(const base::Result<T>& result) {
  if (!result.ok()) return "error " + result.error().Message() + "\n";
  return vela::velaast::ToJson(*result) + "\n";
}

// The text with a few random edits: bytes deleted, duplicated, or put in
// from the characters that steer the grammar (and a few multi-byte ones).
std::string Mutated(std::string text, std::mt19937& random) {
  static constexpr std::string_view kPieces[] = {
      "{", "}", "[", "]",  "(", ")",  ";",  ":", ".",  "-", "->", "<",   ">", "*", "$",   "${",
      "@", "#", "|", "\"", "'", "\\", "\n", " ", "\t", "&", "!",  "...", "é", "😀", "\xFF"};
  int edits = 1 + static_cast<int>(random() % 8);
  for (int i = 0; i < edits; ++i) {
    size_t at = text.empty() ? 0 : random() % text.size();
    switch (random() % 3) {
      case 0:
        text.erase(at, 1 + random() % 8);
        break;
      case 1:
        text.insert(at, text.substr(at, 1 + random() % 32));
        break;
      default:
        text.insert(at, kPieces[random() % std::size(kPieces)]);
        break;
    }
  }
  return text;
}

int Snapshot(const std::filesystem::path& corpus, bool full) {
  std::vector<std::pair<std::string, std::string>> inputs;
  std::vector<std::filesystem::path> files;
  for (const auto& entry : std::filesystem::directory_iterator(corpus)) {
    if (entry.path().extension() == ".vela") files.push_back(entry.path());
  }
  std::sort(files.begin(), files.end());
  for (const auto& file : files) {
    std::ifstream in(file, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    inputs.emplace_back(file.filename().string(), text.str());
  }
  if (inputs.empty()) {
    std::fprintf(stderr, "no .vela files in %s\n", corpus.c_str());
    return 1;
  }
  const size_t corpus_count = inputs.size();
  std::mt19937 random(20261218);
  for (int i = 0; i < 400; ++i) {
    const auto& [name, text] = inputs[random() % corpus_count];
    inputs.emplace_back("mutated " + std::to_string(i) + " of " + name, Mutated(text, random));
  }
  inputs.emplace_back("10 MB diagram", VelaText());
  auto emit = [full](const std::string& name, const std::string& shown) {
    if (full) {
      std::printf("== %s\n%s", name.c_str(), shown.c_str());
    } else {
      std::printf("%016llx %zu %s\n", static_cast<unsigned long long>(Digest(shown)), shown.size(),
                  name.c_str());
    }
  };
  for (const auto& [name, text] : inputs) emit(name, ParseShown(text));
  for (size_t f = 0; f < corpus_count; ++f) {
    std::istringstream lines(inputs[f].second);
    std::string shown;
    for (std::string line; std::getline(lines, line);) {
      shown += EntryShown(vela::velaparser::ParseKey(line));
      shown += EntryShown(vela::velaparser::ParseMapKey(line));
      shown += EntryShown(vela::velaparser::ParseValue(line));
    }
    emit("lines of " + inputs[f].first, shown);
  }
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 2 && std::strcmp(argv[1], kFirstParseFlag) == 0) return FirstParseChild();
  if (argc >= 3 && std::strcmp(argv[1], kSnapshotFlag) == 0) {
    return Snapshot(argv[2], argc == 4 && std::strcmp(argv[3], "--full") == 0);
  }
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}

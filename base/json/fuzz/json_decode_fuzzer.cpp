// Reads any bytes as JSON three ways: as a parsed document, decoded into a
// record of every kind the codec knows, and as an nlohmann value through
// the depth check. What reads must write as text that reads back the same,
// and writing that again must give the same text.
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/json/codec.h"
#include "base/json/dump.h"
#include "base/json/scan.h"

namespace {

struct FuzzLeaf {
  std::string name;
  int64_t count = 0;
  LARIMO_RECORD(FuzzLeaf, "fuzz.Leaf", LARIMO_FIELD(name, R"(json:"name")"),
                LARIMO_FIELD(count, R"(json:"count,omitempty")"))
};

// The scalars need their initialisers: CheckRecord may encode a record whose text named none of
// these fields, and without them it could read indeterminate values.
struct FuzzRecord {
  bool flag = false;
  int32_t small = 0;
  uint64_t big = 0;
  double ratio = 0;
  float scale = 0;
  std::string text;
  std::vector<uint8_t> bytes;
  std::chrono::system_clock::time_point at;
  base::RawJson raw;
  std::optional<std::string> maybe;
  std::shared_ptr<FuzzLeaf> leaf;
  std::vector<FuzzLeaf> leaves;
  std::map<std::string, std::vector<int64_t>> lists;
  std::vector<std::vector<std::string>> grid;
  LARIMO_RECORD(FuzzRecord, "fuzz.Record", LARIMO_FIELD(flag, R"(json:"flag")"),
                LARIMO_FIELD(small, R"(json:"small")"), LARIMO_FIELD(big, R"(json:"big")"),
                LARIMO_FIELD(ratio, R"(json:"ratio")"), LARIMO_FIELD(scale, R"(json:"scale")"),
                LARIMO_FIELD(text, R"(json:"text,omitempty")"),
                LARIMO_FIELD(bytes, R"(json:"bytes")"), LARIMO_FIELD(at, R"(json:"at")"),
                LARIMO_FIELD(raw, R"(json:"raw")"), LARIMO_FIELD(maybe, R"(json:"maybe")"),
                LARIMO_FIELD(leaf, R"(json:"leaf")"), LARIMO_FIELD(leaves, R"(json:"leaves")"),
                LARIMO_FIELD(lists, R"(json:"lists")"), LARIMO_FIELD(grid, R"(json:"grid")"))
};

// Aborting is what makes the fuzzer record the input as a crash. The precision bounds the print,
// since a string_view need not end in a NUL.
[[noreturn]] void Fail(const char* what, std::string_view text) {
  std::fprintf(stderr, "%s:\n%.*s\n", what, static_cast<int>(text.size()), text.data());
  std::abort();
}

// Rejected text is no failure. The first dump is compared with the second rather than with `text`,
// whose spacing may differ without changing its meaning.
void CheckDocument(std::string_view text) {
  base::Result<base::JsonDocument> doc = base::JsonDocument::Parse(text);
  if (!doc.ok()) return;
  // Ties the parser to the separate depth scan: text that Parse accepts must measure at most
  // kMaxJsonDepth, with the limit itself allowed.
  if (base::JsonNestingDepth(text) > base::kMaxJsonDepth) Fail("a too deep text parsed", text);
  std::string dumped = doc->Root().Dump();
  base::Result<base::JsonDocument> again = base::JsonDocument::Parse(dumped);
  if (!again.ok()) Fail("a document's dump does not parse", dumped);
  if (again->Root().Dump() != dumped) Fail("a document's dump changed when read back", dumped);
}

// Records are compared through their encoded text, so FuzzRecord needs no equality operator.
void CheckRecord(std::string_view text) {
  FuzzRecord record;
  if (!base::DecodeJson(text, &record).ok()) return;
  // A float past the double range reads as infinity, which does not write.
  base::Result<std::string> written = base::EncodeJson(record);
  if (!written.ok()) return;
  // Decoding into a fresh record keeps values from the first one from hiding a field that was lost
  // in writing.
  FuzzRecord back;
  base::Result<void> read = base::DecodeJson(*written, &back);
  if (!read.ok()) Fail("a written record does not read back", *written);
  base::Result<std::string> again = base::EncodeJson(back);
  if (!again.ok() || *again != *written) Fail("a record changed when read back", *written);
}

// With ordered_json, object keys stay in the order they were read, so the dumps also compare
// member order. For example, { "b": 1, "a": 2 } dumps as {"b":1,"a":2}, and that text must come
// back unchanged.
void CheckUntrusted(std::string_view text) {
  auto value = base::ParseUntrustedJson<nlohmann::ordered_json>(text);
  if (value.is_discarded()) return;
  std::string dumped = base::DumpJson(value);
  auto again = base::ParseUntrustedJson<nlohmann::ordered_json>(dumped);
  // The discarded test comes first, so a failed second parse is reported without dumping its
  // result.
  if (again.is_discarded() || base::DumpJson(again) != dumped) {
    Fail("an nlohmann value changed when read back", dumped);
  }
}

}  // namespace

// The view covers exactly `size` bytes, which may be none and may include NULs. A failed check
// aborts the process, so the later ones run only when those before it passed. Returning 0 is the
// normal result, for rejected input too.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  CheckDocument(text);
  CheckRecord(text);
  CheckUntrusted(text);
  return 0;
}

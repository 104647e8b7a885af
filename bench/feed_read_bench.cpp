// Reading a stored feed of 100 entries (our own writer's document) into
// items, beside a bare expat pass with empty handlers over the same bytes:
// the ratio is what the reader adds to the XML tokenizer.
#include <benchmark/benchmark.h>
#include <expat.h>

#include <string>
#include <vector>

#include "base/format/format.h"
#include "vantic/shared/atom.h"
#include "vantic/shared/feed_read.h"

namespace {

using vantic::shared::FeedItem;

// Built on the first call and then shared, so both benchmarks read identical bytes and neither
// times the generation.
const std::string& Atom100() {
  static const std::string xml = [] {
    std::vector<FeedItem> items;
    for (int i = 0; i < 100; ++i) {
      // The title and link hold characters that XML must escape, so reading them back includes
      // decoding entities. Authors repeat every seven items: item 8 has "Author 1".
      items.push_back({base::Sprintf("tag:shop.test,2026:%d", i),
                       base::Sprintf("Item %d: price & <stock> \"today\"", i),
                       base::Sprintf("Author %d", i % 7),
                       base::Sprintf("https://shop.test/items/%d?ref=feed&x=1", i),
                       "2026-03-04T05:06:07Z",
                       std::string(200, 'd') + base::Sprintf(" line %d\nsecond line", i)});
    }
    return vantic::shared::GenerateAtomFeed(items, "Shop", "https://shop.test/");
  }();
  return xml;
}

void BM_ParseAtom100(benchmark::State& state) {
  const std::string& xml = Atom100();
  for (auto _ : state) {
    base::Result<std::vector<FeedItem>> items = vantic::shared::ParseAtomFeed(xml);
    // The count is checked too, so that a reader which drops entries can't pass as a fast one. The
    // result is local to the loop, so freeing the items is timed as well.
    if (!items.ok() || items->size() != 100) state.SkipWithError("the feed did not read");
    benchmark::DoNotOptimize(items);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * xml.size()));
}
BENCHMARK(BM_ParseAtom100);

// Empty but registered, these make expat deliver each element and text run through a call, as a
// real reader would need.
void StartNothing(void*, const XML_Char*, const XML_Char**) {}
void EndNothing(void*, const XML_Char*) {}
void TextNothing(void*, const XML_Char*, int) {}

void BM_ExpatPassAtom100(benchmark::State& state) {
  const std::string& xml = Atom100();
  for (auto _ : state) {
    // A parser takes one document, so each pass creates and frees its own, and that cost is part
    // of the baseline.
    XML_Parser parser = XML_ParserCreate("UTF-8");
    XML_SetElementHandler(parser, StartNothing, EndNothing);
    XML_SetCharacterDataHandler(parser, TextNothing);
    // XML_TRUE marks the final chunk, which lets expat report a document that ends too early.
    XML_Status status = XML_Parse(parser, xml.data(), static_cast<int>(xml.size()), XML_TRUE);
    if (status != XML_STATUS_OK) state.SkipWithError("expat refused the feed");
    XML_ParserFree(parser);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * xml.size()));
}
BENCHMARK(BM_ExpatPassAtom100);

}  // namespace

BENCHMARK_MAIN();

#include "vela/velagraph/reference_list.h"

#include <gtest/gtest.h>

#include <memory>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "vela/velagraph/attributes.h"

namespace vela::velagraph {
namespace {

// An element that owns a heap block and counts the live ones, so that an
// element destroyed twice, never destroyed or moved without its block shows
// in the count, the values or the sanitizer build.
struct Counted {
  static inline int live = 0;
  std::unique_ptr<std::string> text;
  explicit Counted(std::string s) : text(std::make_unique<std::string>(std::move(s))) { ++live; }
  Counted(const Counted& other) : text(std::make_unique<std::string>(*other.text)) { ++live; }
  Counted(Counted&& other) noexcept : text(std::move(other.text)) { ++live; }
  Counted& operator=(const Counted&) = delete;
  Counted& operator=(Counted&&) = delete;
  ~Counted() { --live; }
  std::string Value() const { return text == nullptr ? "<moved>" : *text; }
};

template <typename List>
std::vector<std::string> Values(const List& list) {
  std::vector<std::string> out;
  for (const Counted& c : list) out.push_back(c.Value());
  return out;
}

// Seeded edits of lists of each room against vectors edited alike: pushes
// (of copies, of moved values and of the list's own elements, which growing
// must not lose), reserves, copies, copy and move assignments, moves and
// clears by assignment, in place and past the room. Every element made is
// destroyed once.
template <size_t N>
void AgreesWithAVector(uint32_t seed) {
  SCOPED_TRACE(::testing::Message() << "room " << N << " seed " << seed);
  std::mt19937 rng(seed);
  {
    ReferenceList<Counted, N> list;
    std::vector<std::string> want;
    std::vector<ReferenceList<Counted, N>> kept;  // copies taken along the way
    std::vector<std::vector<std::string>> kept_want;
    for (int step = 0; step < 3000; ++step) {
      SCOPED_TRACE(::testing::Message() << "step " << step);
      switch (rng() % 9) {
        case 0:
        case 1:
        case 2: {
          std::string s = "v" + std::to_string(step);
          if (rng() % 2 == 0) {
            Counted c(s);
            list.push_back(c);
          } else {
            list.push_back(Counted(s));
          }
          want.push_back(s);
          break;
        }
        case 3:
          if (!list.empty()) {
            size_t i = rng() % list.size();
            std::string s = list[i].Value();
            list.push_back(list[i]);  // one of its own, while it may grow
            want.push_back(s);
          }
          break;
        case 4:
          list.reserve(rng() % (3 * N + 4));
          break;
        case 5: {
          kept.push_back(list);
          kept_want.push_back(want);
          break;
        }
        case 6:
          if (!kept.empty()) {
            size_t i = rng() % kept.size();
            if (rng() % 2 == 0) {
              list = kept[i];
            } else {
              ReferenceList<Counted, N> moved(std::move(kept[i]));
              EXPECT_TRUE(kept[i].empty());
              list = std::move(moved);
              kept[i] = list;
            }
            want = kept_want[i];
          }
          break;
        case 7:
          if (rng() % 16 == 0) {
            list = ReferenceList<Counted, N>();
            want.clear();
          }
          break;
        case 8: {
          ReferenceList<Counted, N> other(std::move(list));
          EXPECT_TRUE(list.empty());
          list = std::move(other);
          break;
        }
      }
      ASSERT_EQ(list.size(), want.size());
      ASSERT_EQ(list.empty(), want.empty());
      ASSERT_GE(list.capacity(), list.size());
      ASSERT_EQ(Values(list), want);
      if (!want.empty()) {
        ASSERT_EQ(list.front().Value(), want.front());
        ASSERT_EQ(list.back().Value(), want.back());
        ASSERT_EQ(list.data(), &list[0]);
      }
    }
    for (size_t i = 0; i < kept.size(); ++i) ASSERT_EQ(Values(kept[i]), kept_want[i]);
  }
  EXPECT_EQ(Counted::live, 0);
}

TEST(VelaGraphReferenceList, AgreesWithAVector) {
  for (uint32_t seed : {1u, 56u, 2027u}) {
    AgreesWithAVector<1>(seed);
    AgreesWithAVector<3>(seed);
  }
}

// A list within its room holds its elements in itself: no block of its
// own, so the record's shared block is the only one. Past it, the
// elements leave, and a move takes their block along.
TEST(VelaGraphReferenceList, KeepsItsRoomInPlace) {
  References refs;
  for (int i = 0; i < 3; ++i) refs.push_back(Reference{.key_path_index = i});
  const auto* self = reinterpret_cast<const char*>(&refs);
  auto* first = reinterpret_cast<const char*>(refs.data());
  EXPECT_TRUE(first >= self && first < self + sizeof(refs));
  EXPECT_EQ(refs.capacity(), 3u);
  refs.push_back(Reference{.key_path_index = 3});
  first = reinterpret_cast<const char*>(refs.data());
  EXPECT_FALSE(first >= self && first < self + sizeof(refs));
  const Reference* block = refs.data();
  References moved(std::move(refs));
  EXPECT_EQ(moved.data(), block);
  ASSERT_EQ(moved.size(), 4u);
  for (int i = 0; i < 4; ++i) EXPECT_EQ(moved[i].key_path_index, i);
  EdgeReferences edge_refs;
  edge_refs.push_back(EdgeReference{.map_key_edge_index = 2});
  EXPECT_EQ(edge_refs.capacity(), 1u);
  EXPECT_EQ(edge_refs.front().map_key_edge_index, 2);
}

}  // namespace
}  // namespace vela::velagraph

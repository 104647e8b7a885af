#pragma once
// Bump allocation of the syntax nodes of one parse and of the lists and
// string texts inside them. Every live node of the arena (and every value
// made with ArenaAllocator) counts as one reference to the arena; the
// arena's blocks are freed when the last of them is released, so a node
// kept from a large tree keeps that tree's memory alive.
//
// Blocks are made of pages aligned to their size, each beginning with the
// arena's address: a node finds its arena from its own address, so it keeps
// no pointer to it. Lists larger than a page get memory of their own, freed
// with the arena.
//
// The lists and string texts of a parsed node come from the arena while the
// parser runs (velaast::ListMemoryScope); a list that grows after the parse
// moves to the heap. A list or text moved out of every node of its parse and
// kept past the tree's last node would outlive its memory (copy it instead).
//
// A hold on the arena (HoldArena in node.h) keeps every node of it alive
// for code that points at its nodes without counting handles: a node whose
// last handle goes while the arena is held waits, undestroyed, until the
// last hold ends.
//
// During the parse only the parser allocates, so the arena's references
// are counted without atomic operations and published to the shared count when
// the parse hands the tree over (Publish). Releasing nodes is safe from any
// thread.
#include <algorithm>
#include <atomic>
#include <cassert>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <memory_resource>
#include <mutex>
#include <new>
#include <utility>
#include <vector>

#include "base/memory/large_block.h"
#include "vela/velaast/node.h"
#include "vela/velaast/position.h"

namespace vela::velaast::internal {

// Where each line of a parse begins, by line number: a growing array kept
// in the heap while it is small, then in one of base's large blocks (up to
// kLargeBlockLines lines), which later parses reuse with their pages
// made. Grown as a vector is, in fresh heap memory each parse, and shrunk
// when the parse ended, the table of a 10 MB file (466,000 lines) took 85%
// of a parse's page faults.
class LineStarts {
 public:
  static constexpr size_t kLargeBlockLines = base::kLargeBlockBytes / sizeof(uint32_t);

  LineStarts() = default;
  LineStarts(const LineStarts&) = delete;
  LineStarts& operator=(const LineStarts&) = delete;

  size_t size() const { return size_; }
  bool empty() const { return size_ == 0; }
  uint32_t operator[](size_t i) const { return data_[i]; }
  uint32_t back() const { return data_[size_ - 1]; }
  const uint32_t* begin() const { return data_; }
  const uint32_t* end() const { return data_ + size_; }

  void push_back(uint32_t start) {
    if (size_ == capacity_) Grow(size_ + 1);
    data_[size_++] = start;
  }
  // Grows to `n` lines, the new ones beginning at `start`.
  void resize(size_t n, uint32_t start) {
    if (n > capacity_) Grow(n);
    std::fill(data_ + size_, data_ + std::max(n, size_), start);
    size_ = std::max(n, size_);
  }

 private:
  // Heap arrays up to this many lines stay below glibc's threshold for
  // mapping an allocation on its own.
  static constexpr size_t kLargestHeapLines = 16 * 1024;

  void Grow(size_t need) {
    size_t capacity = std::max<size_t>(capacity_ * 2, 256);
    while (capacity < need) capacity *= 2;
    uint32_t* fresh;
    base::LargeBlockPtr block;
    std::unique_ptr<uint32_t[]> heap;
    if (capacity > kLargestHeapLines && need <= kLargeBlockLines && block_ == nullptr) {
      block = base::TakeLargeBlock();
      fresh = reinterpret_cast<uint32_t*>(block.get());
      capacity = kLargeBlockLines;
    } else {
      heap = std::make_unique_for_overwrite<uint32_t[]>(capacity);
      fresh = heap.get();
    }
    std::copy(data_, data_ + size_, fresh);
    data_ = fresh;
    capacity_ = capacity;
    if (block != nullptr) {
      block_ = std::move(block);
    } else {
      block_.reset();  // outgrown: the lines moved to the heap
    }
    heap_ = std::move(heap);  // the old heap array, if any, goes
  }

  uint32_t* data_ = nullptr;
  size_t size_ = 0;
  size_t capacity_ = 0;
  std::unique_ptr<uint32_t[]> heap_;  // the array when it is in the heap
  base::LargeBlockPtr block_;         // the large block, once one was taken
};

class NodeArena final : public std::pmr::memory_resource {
 public:
  // Pages hold the arena's address in their first bytes; a node never
  // crosses a page.
  static constexpr size_t kPageBytes = kNodeArenaPageBytes;
  static constexpr size_t kPageHeaderBytes = alignof(std::max_align_t);
  // Blocks double from one page to the largest, so that a small parse stays
  // small and a large one makes few large allocations.
  static constexpr size_t kLargestBlockBytes = 4 * 1024 * 1024;

  // The new arena is held by the parser until it calls Publish. `path`
  // stays alive with the arena, so that the ranges of its nodes can borrow
  // it without counting references.
  static NodeArena* Create(velaast::SourcePath path) { return new NodeArena(std::move(path)); }
  const velaast::SourcePath& path() const { return path_; }

  // The arena that made the node allocation at `at`.
  static NodeArena* Of(const void* at) {
    auto page = reinterpret_cast<uintptr_t>(at) & ~(uintptr_t{kPageBytes} - 1);
    return *reinterpret_cast<NodeArena* const*>(page);
  }

  // `align` is at most alignof(std::max_align_t).
  void* Allocate(size_t bytes, size_t align) {
    auto at = (reinterpret_cast<uintptr_t>(node_at_) + align - 1) & ~(uintptr_t{align} - 1);
    if (at + bytes > reinterpret_cast<uintptr_t>(node_end_)) return AllocateSlow(bytes, align);
    node_at_ = reinterpret_cast<std::byte*>(at + bytes);
    return reinterpret_cast<void*>(at);
  }

  // The code of a position of this parse (its offset + 1) when the lines
  // recorded so far, or the line it begins, give back exactly that position
  // from the offset alone (DecodePosition); false otherwise. Parser thread,
  // before Publish.
  bool EncodePosition(Position at, uint32_t& code) {
    int64_t line = at.line;
    int64_t column = at.column;
    int64_t byte = at.byte;
    if (line < 0 || column < 0 || byte < column || byte > kMaxEncodedByte) return false;
    auto start = static_cast<uint32_t>(byte - column);
    size_t known = line_starts_.size();
    if (static_cast<uint64_t>(line) < known) {
      if (line_starts_[line] != start) return false;
      // A later line that begins at or before the offset would claim it.
      if (static_cast<uint64_t>(line) + 1 < known && line_starts_[line + 1] <= byte) return false;
    } else {
      // A new line: it must begin past every offset encoded so far, and a
      // line never comes before its offset (each line before it takes at
      // least a byte), which bounds the table by the input's size.
      if ((known > 0 && start <= max_encoded_) || line > byte) return false;
      // Lines in between that no position named begin where this one does:
      // they never decode (the search finds the last of equal starts).
      line_starts_.resize(static_cast<size_t>(line), start);
      line_starts_.push_back(start);
      last_line_ = line;
      last_line_start_ = start;
    }
    max_encoded_ = std::max(max_encoded_, static_cast<uint32_t>(byte));
    code = static_cast<uint32_t>(byte) + 1;
    return true;
  }
  // EncodePosition's usual cases, inline: a position on the last line
  // recorded so far, or on the line after it (the parser reads forward).
  // False leaves the position to EncodePosition, which may still accept it.
  bool EncodeForward(Position at, uint32_t& code) {
    int64_t line = at.line;
    int64_t column = at.column;
    int64_t byte = at.byte;
    if (column < 0 || byte > kMaxEncodedByte) return false;
    int64_t start = byte - column;
    if ((line != last_line_ || start != last_line_start_) && !StartNextLine(line, start, byte)) {
      return false;
    }
    max_encoded_ = std::max(max_encoded_, static_cast<uint32_t>(byte));
    code = static_cast<uint32_t>(byte) + 1;
    return true;
  }
  // The position at an offset that EncodePosition accepted.
  Position DecodePosition(uint32_t byte) const {
    // Most often on the last line recorded (nodes are read in order).
    if (!line_starts_.empty() && byte >= line_starts_.back()) {
      return Position{static_cast<int64_t>(line_starts_.size() - 1),
                      static_cast<int64_t>(byte - line_starts_.back()), static_cast<int64_t>(byte)};
    }
    auto first = line_starts_.begin();
    auto last = line_starts_.end();
    // After the parse, the lines at the ends of the offset's chunk bound the
    // search.
    size_t chunk = byte >> kChunkBits;
    if (chunk < chunk_lines_.size()) {
      first += chunk_lines_[chunk];
      if (chunk + 1 < chunk_lines_.size())
        last = line_starts_.begin() + chunk_lines_[chunk + 1] + 1;
    }
    auto after = std::upper_bound(first, last, byte);
    assert(after != line_starts_.begin());
    auto line = static_cast<size_t>(after - line_starts_.begin()) - 1;
    return Position{static_cast<int64_t>(line), static_cast<int64_t>(byte - line_starts_[line]),
                    static_cast<int64_t>(byte)};
  }

  // A copy of a short text among the arena's texts, as OptionalText makes
  // one in the parse's memory (parser thread, before Publish); empty for an
  // empty text or one longer than kMaxShortTextBytes, which OptionalText
  // keeps in its long form.
  static constexpr size_t kMaxShortTextBytes = 8191;
  std::string_view CopyShortText(std::string_view text) {
    if (text.empty() || text.size() > kMaxShortTextBytes) return {};
    auto* at = static_cast<char*>(AllocateText(text.size()));
    std::memcpy(at, text.data(), text.size());
    return std::string_view(at, text.size());
  }

  // One more node refers to the arena (parser thread, before Publish).
  void AddNode() { ++pending_nodes_; }
  // One more reference that is not a node's (a hold, or a thread that
  // must not see the arena freed under it); any thread.
  void AddReference() { live_.fetch_add(1, std::memory_order_relaxed); }
  // A node released its reference; the last one frees the arena.
  void ReleaseNode() { ReleaseNodes(1); }
  // `count` nodes released their references at once.
  void ReleaseNodes(int64_t count) {
    if (live_.fetch_sub(count, std::memory_order_acq_rel) == count) delete this;
  }
  // Ends the parse: the nodes counted so far take over the parser's hold.
  void Publish() {
    IndexChunks();
    int64_t delta = pending_nodes_ - kParserHold;
    pending_nodes_ = 0;
    if (live_.fetch_add(delta, std::memory_order_acq_rel) + delta == 0) delete this;
  }

 private:
  // Far above any node count: releases during the parse never reach zero.
  static constexpr int64_t kParserHold = int64_t{1} << 60;
  // Blocks below the largest size come from plain operator new,
  // over-allocated by a page less the default alignment and aligned by
  // hand: aligned operator new of many megabytes makes glibc map and unmap
  // them on every parse.
  using Block = std::unique_ptr<std::byte[]>;
  // Blocks of the largest size are base's large blocks: a freed tree's
  // blocks wait for the next parse in base's cache, in memory that is
  // already mapped (see base/memory/large_block.h for why that matters so
  // much), where glibc would give them back to the system after each parse.
  static_assert(kLargestBlockBytes == base::kLargeBlockBytes &&
                base::kLargeBlockAlignment % kPageBytes == 0);
  static std::byte* PageAligned(std::byte* at) {
    auto bits = reinterpret_cast<uintptr_t>(at);
    return at + ((kPageBytes - bits % kPageBytes) % kPageBytes);
  }
  static constexpr size_t kAlignSlack = kPageBytes - __STDCPP_DEFAULT_NEW_ALIGNMENT__;

  explicit NodeArena(velaast::SourcePath path) : path_(std::move(path)) {}
  ~NodeArena() override = default;

  void* do_allocate(size_t bytes, size_t align) override {
    bytes = std::max<size_t>(bytes, 1);
    if (bytes + align > kPageBytes - kPageHeaderBytes) return AllocateLarge(bytes, align);
    if (align == 1) return AllocateText(bytes);
    if (align <= alignof(std::max_align_t)) return Allocate(bytes, align);
    // Pages start at the default alignment only: over-allocate and align.
    auto at = reinterpret_cast<uintptr_t>(Allocate(bytes + align - 1, 1));
    return reinterpret_cast<void*>((at + align - 1) & ~(uintptr_t{align} - 1));
  }
  // Memory returns to the system with the arena.
  void do_deallocate(void*, size_t, size_t) override {}
  bool do_is_equal(const std::pmr::memory_resource& other) const noexcept override {
    return this == &other;
  }

  // EncodeForward's new line, as EncodePosition takes one, without lines
  // in between; out of line, so that the usual case needs no frame.
  [[gnu::noinline]] bool StartNextLine(int64_t line, int64_t start, int64_t byte) {
    if (line != last_line_ + 1 || (last_line_ >= 0 && start <= max_encoded_) || line > byte) {
      return false;
    }
    line_starts_.push_back(static_cast<uint32_t>(start));
    last_line_ = line;
    last_line_start_ = start;
    return true;
  }

  void IndexChunks() {
    if (line_starts_.empty()) return;
    chunk_lines_.resize((size_t{max_encoded_} >> kChunkBits) + 1);
    size_t line = 0;
    for (size_t chunk = 0; chunk < chunk_lines_.size(); ++chunk) {
      uint64_t offset = uint64_t{chunk} << kChunkBits;
      while (line + 1 < line_starts_.size() && line_starts_[line + 1] <= offset) ++line;
      chunk_lines_[chunk] = static_cast<uint32_t>(line);
    }
  }

  // Moves to the next page.
  [[gnu::noinline]] void* AllocateSlow(size_t bytes, size_t align) {
    assert(bytes + align <= kPageBytes - kPageHeaderBytes);
    std::byte* page = TakePage();
    node_at_ = page + kPageHeaderBytes;
    node_end_ = page + kPageBytes;
    return Allocate(bytes, align);
  }

  // Texts (byte-aligned) fill the page from its end down, so that they
  // leave no alignment gaps between the nodes that fill it from the start.
  void* AllocateText(size_t bytes) {
    if (static_cast<size_t>(node_end_ - node_at_) < bytes) {
      std::byte* page = TakePage();
      node_at_ = page + kPageHeaderBytes;
      node_end_ = page + kPageBytes;
    }
    node_end_ -= bytes;
    return node_end_;
  }

  // The next page of the block, or the first of a new block.
  [[gnu::noinline]] std::byte* TakePage() {
    if (next_page_ >= block_size_) {
      next_block_bytes_ = std::min(next_block_bytes_ * 2, kLargestBlockBytes);
      block_size_ = next_block_bytes_;
      if (block_size_ == kLargestBlockBytes) {
        largest_.push_back(base::TakeLargeBlock());
        block_ = largest_.back().get();
      } else {
        blocks_.push_back(std::make_unique_for_overwrite<std::byte[]>(block_size_ + kAlignSlack));
        block_ = PageAligned(blocks_.back().get());
      }
      next_page_ = 0;
    }
    std::byte* page = block_ + next_page_;
    *reinterpret_cast<NodeArena**>(page) = this;
    next_page_ += kPageBytes;
    return page;
  }

  // A list larger than a page: memory of its own, not a node's.
  void* AllocateLarge(size_t bytes, size_t align) {
    large_.push_back(std::make_unique_for_overwrite<std::byte[]>(bytes + align));
    auto at = reinterpret_cast<uintptr_t>(large_.back().get());
    return reinterpret_cast<void*>((at + align - 1) & ~(uintptr_t{align} - 1));
  }

  const velaast::SourcePath path_;
  std::vector<Block> blocks_;
  std::vector<base::LargeBlockPtr> largest_;
  std::vector<Block> large_;
  std::byte* block_ = nullptr;  // the first page of the newest block
  size_t block_size_ = 0;
  size_t next_block_bytes_ = kPageBytes / 2;
  size_t next_page_ = 0;  // offset in block_ of the first page not taken
  // The free part of the current page: nodes and lists are taken from its
  // start, texts from its end.
  std::byte* node_at_ = nullptr;
  std::byte* node_end_ = nullptr;
  // Offsets above it are not encoded: a code (offset + 1) keeps to 31 bits.
  static constexpr int64_t kMaxEncodedByte = (int64_t{1} << 31) - 2;
  // Where each line begins, by line number, up to the last line a position
  // was encoded on; filled by the parser, then only read.
  LineStarts line_starts_;
  uint32_t max_encoded_ = 0;  // the largest offset encoded
  // The last line of line_starts_ and where it begins (-1: none yet).
  int64_t last_line_ = -1;
  int64_t last_line_start_ = -1;
  // The line of the first offset of each chunk of 2^kChunkBits offsets, up
  // to the largest encoded; made when the parse ends.
  static constexpr int kChunkBits = 8;
  std::vector<uint32_t> chunk_lines_;
  int64_t pending_nodes_ = 0;  // parser thread only
  std::atomic<int64_t> live_{kParserHold};

 public:
  // Holds on the arena (velaast::internal::HoldArena, node.cpp): while any
  // lasts, a node whose last handle goes waits in `waiting` instead of being
  // destroyed. Each hold counts one reference to the arena. `holds` changes
  // and `waiting` is read or changed only under `hold_mutex`.
  std::mutex hold_mutex;
  std::atomic<int64_t> holds{0};
  std::vector<const Node*> waiting;
};

// The arena that ArenaAllocator draws from on this thread: a parser sets it
// for its life (ArenaScope), so that the allocator itself holds nothing.
inline thread_local NodeArena* current_node_arena = nullptr;

class ArenaScope {
 public:
  explicit ArenaScope(NodeArena* arena) : saved_(current_node_arena) { current_node_arena = arena; }
  ~ArenaScope() { current_node_arena = saved_; }
  ArenaScope(const ArenaScope&) = delete;
  ArenaScope& operator=(const ArenaScope&) = delete;

 private:
  NodeArena* const saved_;
};

// Allocates a shared value and its control block (a number's exact value)
// from this thread's current arena; releasing it drops the value's
// reference to the arena it came from. Stateless, so that a control block
// keeps no copy of it.
template <typename T>
struct ArenaAllocator {
  using value_type = T;

  ArenaAllocator() = default;
  template <typename U>
  ArenaAllocator(const ArenaAllocator<U>&) {}  // NOLINT: rebinding

  T* allocate(size_t n) {
    static_assert(sizeof(T) + alignof(T) <= NodeArena::kPageBytes - NodeArena::kPageHeaderBytes);
    assert(n == 1 && current_node_arena != nullptr);
    current_node_arena->AddNode();
    return static_cast<T*>(current_node_arena->Allocate(n * sizeof(T), alignof(T)));
  }
  void deallocate(T* at, size_t) { NodeArena::Of(at)->ReleaseNode(); }

  template <typename U>
  bool operator==(const ArenaAllocator<U>&) const {
    return true;
  }
};

}  // namespace vela::velaast::internal

namespace vela::velaast {

[[gnu::always_inline]] inline void NodeRange::SetParsedStart(internal::NodeArena& arena,
                                                             Position at) {
  uint32_t code;
  if ((bits_ == 0 || packed()) && arena.EncodeForward(at, code)) {
    bits_ = kPacked | (uint64_t{code} << 1) | (bits_ & ~uint64_t{0xffffffff});
    return;
  }
  SetParsedStartSlow(arena, at);
}

[[gnu::always_inline]] inline void NodeRange::SetParsedEnd(internal::NodeArena& arena,
                                                           Position at) {
  uint32_t code;
  if (packed() && arena.EncodeForward(at, code)) {
    bits_ = (bits_ & 0xffffffff) | (uint64_t{code} << 32);
    return;
  }
  SetParsedEndSlow(arena, at);
}

}  // namespace vela::velaast

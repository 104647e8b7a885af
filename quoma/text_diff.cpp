/*
 * Turns two texts into the delete and insert ops that lead from the first to the second. Both are
 * decoded to code points and compared by a divide-and-conquer search for a short edit, and the
 * resulting runs become ops whose positions count UTF-16 units of the previous text. Larger texts
 * are compared by lines first, and just the changed blocks go through the character search. When
 * the deadline passes, the ops still give the right text but may be longer than needed.
 */
#include "quoma/text_diff.h"

#include <algorithm>
#include <cstdint>
#include <string>
#include <unordered_map>

#include "base/text/utf8.h"

namespace quoma {
namespace {

using Clock = std::chrono::steady_clock;
using Seq = std::vector<uint32_t>;

enum class RunKind { kEqual, kDelete, kInsert };
// A run of `length` elements; equal and delete runs are taken from the old
// sequence, insert runs from the new one.
struct Run {
  RunKind kind;
  size_t length;
};

// Keeps the list free of empty runs and of neighbours of one kind: equal 2 followed by equal 3
// becomes equal 5. DiffTexts relies on this to emit one op per change.
void Push(std::vector<Run>& runs, RunKind kind, size_t length) {
  if (length == 0) return;
  if (!runs.empty() && runs.back().kind == kind) {
    runs.back().length += length;
  } else {
    runs.push_back({kind, length});
  }
}

// Works on code points and line ids alike. Diff trims the ends, Middle settles one-sided blocks,
// Bisect looks for a meeting point and Split calls Diff on both parts, left one first.
class Differ {
 public:
  explicit Differ(Clock::time_point deadline) : deadline_(deadline) {}

  // Appends the runs turning a[ab..ae) into b[bb..be).
  void Diff(const Seq& a, size_t ab, size_t ae, const Seq& b, size_t bb, size_t be,
            std::vector<Run>& runs) {
    // Common prefix and suffix.
    size_t prefix = 0;
    while (ab + prefix < ae && bb + prefix < be && a[ab + prefix] == b[bb + prefix]) ++prefix;
    // The suffix stops where the prefix ended, or an element would be counted twice: aa against a
    // gives prefix 1, suffix 0 and one delete.
    size_t suffix = 0;
    while (ae - suffix > ab + prefix && be - suffix > bb + prefix &&
           a[ae - suffix - 1] == b[be - suffix - 1]) {
      ++suffix;
    }
    Push(runs, RunKind::kEqual, prefix);
    Middle(a, ab + prefix, ae - suffix, b, bb + prefix, be - suffix, runs);
    Push(runs, RunKind::kEqual, suffix);
  }

 private:
  void Middle(const Seq& a, size_t ab, size_t ae, const Seq& b, size_t bb, size_t be,
              std::vector<Run>& runs) {
    size_t n = ae - ab, m = be - bb;
    if (n == 0 || m == 0) {
      Push(runs, RunKind::kDelete, n);
      Push(runs, RunKind::kInsert, m);
      return;
    }
    Bisect(a, ab, ae, b, bb, be, runs);
  }

  // Finds the middle snake and recurses on both halves.
  void Bisect(const Seq& a, size_t ab, size_t ae, const Seq& b, size_t bb, size_t be,
              std::vector<Run>& runs) {
    const int64_t n = static_cast<int64_t>(ae - ab), m = static_cast<int64_t>(be - bb);
    // An edit needs at most n + m steps and the search runs from both ends, so each side does
    // half, rounded up. Diagonal k is x - y and can be negative, hence the offset.
    const int64_t max_d = (n + m + 1) / 2;
    const int64_t offset = max_d;
    const int64_t width = 2 * max_d + 2;
    // v1 holds the farthest x per diagonal from the front, v2 the same counted from the back, and
    // -1 means not reached. The seeds at diagonal 1 make round 0 start at x = 0.
    std::vector<int64_t> v1(width, -1), v2(width, -1);
    v1[offset + 1] = 0;
    v2[offset + 1] = 0;
    const int64_t delta = n - m;
    // An edit's length has the same parity as n - m. If odd, the two paths first meet in a forward
    // step, otherwise in a backward one, so only that loop tests for it.
    const bool front = (delta % 2 != 0);
    int64_t k1start = 0, k1end = 0, k2start = 0, k2end = 0;
    for (int64_t d = 0; d < max_d; ++d) {
      // The clock is read on rounds 0, 16, 32 and so on, to keep its cost low.
      if ((d & 15) == 0 && Clock::now() > deadline_) break;
      for (int64_t k1 = -d + k1start; k1 <= d - k1end; k1 += 2) {
        int64_t k1_offset = offset + k1;
        int64_t x1;
        // Come from k1 + 1, an insert that leaves x alone, or from k1 - 1, a delete that adds 1,
        // whichever got farther. The outermost diagonals have only one neighbour to come from.
        if (k1 == -d || (k1 != d && v1[k1_offset - 1] < v1[k1_offset + 1])) {
          x1 = v1[k1_offset + 1];
        } else {
          x1 = v1[k1_offset - 1] + 1;
        }
        int64_t y1 = x1 - k1;
        while (x1 < n && y1 < m && a[ab + x1] == b[bb + y1]) {
          ++x1;
          ++y1;
        }
        v1[k1_offset] = x1;
        if (x1 > n) {
          k1end += 2;
        } else if (y1 > m) {
          k1start += 2;
        } else if (front) {
          int64_t k2_offset = offset + delta - k1;
          if (k2_offset >= 0 && k2_offset < width && v2[k2_offset] != -1) {
            // The backward distance as a forward x. Once the front path has reached it, the paths
            // overlap and the block is cut there.
            int64_t x2 = n - v2[k2_offset];
            if (x1 >= x2) return Split(a, ab, ae, b, bb, be, x1, y1, runs);
          }
        }
      }
      for (int64_t k2 = -d + k2start; k2 <= d - k2end; k2 += 2) {
        int64_t k2_offset = offset + k2;
        int64_t x2;
        if (k2 == -d || (k2 != d && v2[k2_offset - 1] < v2[k2_offset + 1])) {
          x2 = v2[k2_offset + 1];
        } else {
          x2 = v2[k2_offset - 1] + 1;
        }
        int64_t y2 = x2 - k2;
        while (x2 < n && y2 < m && a[ae - x2 - 1] == b[be - y2 - 1]) {
          ++x2;
          ++y2;
        }
        v2[k2_offset] = x2;
        if (x2 > n) {
          k2end += 2;
        } else if (y2 > m) {
          k2start += 2;
        } else if (!front) {
          int64_t k1_offset = offset + delta - k2;
          if (k1_offset >= 0 && k1_offset < width && v1[k1_offset] != -1) {
            int64_t x1 = v1[k1_offset];
            int64_t y1 = offset + x1 - k1_offset;
            if (x1 >= n - x2) return Split(a, ab, ae, b, bb, be, x1, y1, runs);
          }
        }
      }
    }
    // Out of time, or no common element: replace the block whole.
    Push(runs, RunKind::kDelete, static_cast<size_t>(n));
    Push(runs, RunKind::kInsert, static_cast<size_t>(m));
  }

  // x and y count from the start of the block. For ab against ba the paths meet at x = 2, y = 1,
  // so ab is compared with b and the empty rest with a: delete 1, equal 1, insert 1.
  void Split(const Seq& a, size_t ab, size_t ae, const Seq& b, size_t bb, size_t be, int64_t x,
             int64_t y, std::vector<Run>& runs) {
    Diff(a, ab, ab + x, b, bb, bb + y, runs);
    Diff(a, ab + x, ae, b, bb + y, be, runs);
  }

  Clock::time_point deadline_;
};

Seq CodePoints(std::string_view text) {
  Seq out;
  out.reserve(text.size());
  while (!text.empty()) {
    base::DecodedRune d = base::DecodeRune(text);
    out.push_back(d.rune);
    text.remove_prefix(d.width);
  }
  return out;
}

// Splits code points into lines (each with its '\n') and gives each
// distinct line an id shared between both texts.
struct Lines {
  Seq ids;
  std::vector<size_t> starts;  // code point index of each line, plus the end
};

// Both calls must share table, or equal lines would get different ids. Lines of 2 and 1 code
// points give starts 0, 2, 3; the closing entry lets callers measure the last line too.
Lines ToLines(const Seq& text, std::unordered_map<std::u32string, uint32_t>& table) {
  Lines lines;
  size_t start = 0;
  for (size_t i = 0; i <= text.size(); ++i) {
    if (i == text.size() || text[i] == '\n') {
      size_t end = i == text.size() ? i : i + 1;
      if (end == start) break;
      std::u32string line(text.begin() + start, text.begin() + end);
      auto [it, added] = table.try_emplace(std::move(line), static_cast<uint32_t>(table.size()));
      lines.ids.push_back(it->second);
      lines.starts.push_back(start);
      start = end;
    }
  }
  lines.starts.push_back(text.size());
  return lines;
}

// Below this many code points on either side the line pass costs more than
// it saves.
constexpr size_t kLineModeMinimum = 100;

std::vector<Run> DiffCodePoints(const Seq& a, const Seq& b, Clock::time_point deadline) {
  Differ differ(deadline);
  std::vector<Run> runs;
  if (a.size() < kLineModeMinimum || b.size() < kLineModeMinimum) {
    differ.Diff(a, 0, a.size(), b, 0, b.size(), runs);
    return runs;
  }
  // Line pass, then character diffs of each changed block of lines.
  std::unordered_map<std::u32string, uint32_t> table;
  Lines la = ToLines(a, table), lb = ToLines(b, table);
  std::vector<Run> line_runs;
  differ.Diff(la.ids, 0, la.ids.size(), lb.ids, 0, lb.ids.size(), line_runs);
  size_t line_a = 0, line_b = 0;
  size_t i = 0;
  while (i < line_runs.size()) {
    if (line_runs[i].kind == RunKind::kEqual) {
      size_t lines = line_runs[i].length;
      Push(runs, RunKind::kEqual, la.starts[line_a + lines] - la.starts[line_a]);
      line_a += lines;
      line_b += lines;
      ++i;
      continue;
    }
    // Neighbouring deletes and inserts are joined into one block, so a changed line is compared
    // with its replacement by character and not replaced whole.
    size_t deleted = 0, inserted = 0;
    while (i < line_runs.size() && line_runs[i].kind != RunKind::kEqual) {
      (line_runs[i].kind == RunKind::kDelete ? deleted : inserted) += line_runs[i].length;
      ++i;
    }
    size_t a_begin = la.starts[line_a], a_end = la.starts[line_a + deleted];
    size_t b_begin = lb.starts[line_b], b_end = lb.starts[line_b + inserted];
    differ.Diff(a, a_begin, a_end, b, b_begin, b_end, runs);
    line_a += deleted;
    line_b += inserted;
  }
  return runs;
}

int64_t Units(uint32_t rune) { return rune > 0xFFFF ? 2 : 1; }

}  // namespace

std::vector<TextDiffOp> DiffTexts(std::string_view previous, std::string_view next,
                                  std::chrono::nanoseconds budget) {
  Seq a = CodePoints(previous), b = CodePoints(next);
  // The time limit is fixed once, so the line pass and the character passes share it.
  std::vector<Run> runs = DiffCodePoints(a, b, Clock::now() + budget);
  std::vector<TextDiffOp> ops;
  int64_t pos = 0;
  size_t ia = 0, ib = 0;
  for (const Run& run : runs) {
    switch (run.kind) {
      case RunKind::kEqual:
        for (size_t k = 0; k < run.length; ++k) pos += Units(a[ia + k]);
        ia += run.length;
        ib += run.length;
        break;
      case RunKind::kDelete: {
        int64_t length = 0;
        for (size_t k = 0; k < run.length; ++k) length += Units(a[ia + k]);
        ops.push_back({.op = -1, .pos = pos, .len = length});
        // pos counts the previous text, so it moves over deleted text too, while an insert leaves
        // it alone. abc to axc gives a delete at 1 of length 1, then an insert of x at 2.
        pos += length;
        ia += run.length;
        break;
      }
      case RunKind::kInsert: {
        std::string text;
        for (size_t k = 0; k < run.length; ++k) base::AppendRune(text, b[ib + k]);
        ops.push_back({.op = 1, .pos = pos, .text = std::move(text)});
        ib += run.length;
        break;
      }
    }
  }
  return ops;
}

}  // namespace quoma

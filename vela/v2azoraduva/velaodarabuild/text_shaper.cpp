// The shaping pass: each text run found is shaped into positioned glyphs
// under the build's text work limits, one text at a time, either once every
// text has been scanned for the characters its faces miss, or ahead, as the
// walk finds each.
#include <algorithm>
#include <array>
#include <boost/unordered/unordered_flat_map.hpp>
#include <cmath>
#include <limits>
#include <optional>
#include <utility>

#include "vela/v2azoraduva/internal/fontface/shaping.h"
#include "vela/v2azoraduva/velaodarabuild/builder_internal.h"
#include "vela/v2azoraduva/velaodarabuild/shared_shaping_internal.h"

namespace vela::velaodarabuild {
namespace text_shaper_detail {

int ClampToInt(int64_t v) {
  return static_cast<int>(std::min<int64_t>(v, std::numeric_limits<int>::max()));
}

// Texts shaped before in this pass, by text, size and faces (TextPassKey):
// labels repeat their words and numbers, and each is shaped once. Every run
// of the text shares the one list of glyphs.
struct ShapingMemoEntry {
  velaodara::GlyphList glyphs;
  int64_t coverage_checks = 0;
  int64_t runs = 0;
};

}  // namespace text_shaper_detail

using namespace text_shaper_detail;

// The work of ShapeTextRuns on the texts given it one by one, in their
// order. What it charges is kept apart from the build's totals until
// Charge adds it: the budgets it reads are the totals plus its own.
class Builder::TextShaper {
 public:
  // `ahead`: the texts are shaped as the walk finds them (StepAhead), and
  // what is written can be taken back (Undo).
  TextShaper(Builder& builder, const TextWorkLimits& limits, bool use_memo, size_t texts,
             bool ahead)
      : b_(builder),
        limits_(limits),
        use_memo_(use_memo),
        shared_(SharedShaping::Process()),
        ahead_(ahead) {
    if (use_memo_ && texts > 0) memo_.reserve(std::min(texts, kShapingMemoEntries));
  }

  // Shapes the text at `at`, or leaves it waiting to be shaped with the
  // texts after it.
  base::Error Step(std::vector<SceneTextReference>& references, size_t at);
  // Step, for a text just scanned, until a text misses a character or a
  // step fails: from then on none is shaped ahead.
  void StepAhead(std::vector<SceneTextReference>& references, size_t at) {
    if (ahead_ && (references[at].missing || Step(references, at))) ahead_ = false;
  }
  bool Ahead() const { return ahead_; }
  // Shapes the texts waiting, their look-ups answered first.
  base::Error Flush(std::vector<SceneTextReference>& references) {
    if (base::Error err = LookUpWaiting(references)) return err;
    return ShapeWaiting(references);
  }
  // Answers the look-ups waiting now, until one fails: from then on no
  // text is shaped ahead.
  void LookUpAhead(std::vector<SceneTextReference>& references) {
    if (ahead_ && LookUpWaiting(references)) ahead_ = false;
  }
  // Whether every total, with what was charged here, is below its limit.
  bool LeavesRoom() const {
    return b_.coverage_checks_ + charged_.coverage < limits_.coverage_checks &&
           b_.shaping_runs_ + charged_.runs < limits_.shaping_runs &&
           b_.shaped_glyphs_ + charged_.glyphs < limits_.shaped_glyphs;
  }
  // Adds what was charged here to the build's totals.
  void Charge() {
    b_.coverage_checks_ += std::exchange(charged_.coverage, 0);
    b_.shaping_runs_ += std::exchange(charged_.runs, 0);
    b_.shaped_glyphs_ += std::exchange(charged_.glyphs, 0);
  }
  // Takes back every glyph list written and every charge: the texts read
  // as unshaped again.
  void Undo(std::vector<SceneTextReference>& references) {
    for (size_t at : written_) references[at].SetGlyphs({});
    written_.clear();
    looking_up_.clear();
    waiting_.clear();
    charged_ = {};
  }

 private:
  struct Charges {
    int64_t coverage = 0, runs = 0, glyphs = 0;
  };
  // A memo's face list is the faces and their places: the glyphs it keeps
  // name their faces by place. Each list also has its name in the shared
  // cache (empty: not all built-in).
  struct MemoFaces {
    std::vector<velaodara::AssetID> ids;
    std::vector<uint16_t> places;
    std::string shared;
  };
  // A text waiting to be shaped with others (the shaper's code and tables
  // stay in cache from one to the next): one face list, places and size,
  // each new to the pass and to the shared cache. Nothing is charged while
  // they wait; whatever reads the budgets shapes and charges them first, in
  // their order, and each meets the limits its own turn gives it.
  struct Waiting {
    size_t at;
    std::optional<TextPassKey> fill;  // the memo entry it fills
    bool store_shared;
    std::string shared_key;
  };
  // A text waiting for its look-up in the shared cache, which is made with
  // those of the texts after it (FindBatch), so that their cache misses
  // overlap. Only while shaping ahead, where texts may be charged out of
  // their turn: a text the memo answers is charged before the texts before
  // it that wait for their look-up. The order of the charges does not
  // change what is kept ahead: that is kept only when every total ends
  // below its limit, so that no budget read on the way was short in any
  // order. The look-ups themselves reach the cache in the texts' order.
  struct LookingUp {
    size_t at;
    int32_t size26;
    uint32_t faces;  // its list in memo_faces_
    std::optional<TextPassKey> fill;
    ShapingMemoEntry* fill_entry;  // the entry of `fill`, while the memo has not grown
    uint64_t memo_growth;
  };

  [[gnu::always_inline]] base::Error CheckBudgets() {
    coverage_ = limits_.coverage_checks - (b_.coverage_checks_ + charged_.coverage);
    runs_ = limits_.shaping_runs - (b_.shaping_runs_ + charged_.runs);
    glyph_budget_ = limits_.shaped_glyphs - (b_.shaped_glyphs_ + charged_.glyphs);
    if (coverage_ < 1 || runs_ < 1 || glyph_budget_ < 1) [[unlikely]]
      return BudgetError();
    return {};
  }
  // The first budget spent, in the order CheckBudgets reads them.
  [[gnu::cold]] base::Error BudgetError() const;
  fontface::ShapingLimits Limits() const {
    return fontface::ShapingLimits{ClampToInt(limits_.runes_per_run),
                                   ClampToInt(limits_.faces_per_text), ClampToInt(coverage_),
                                   ClampToInt(runs_), ClampToInt(glyph_budget_)};
  }
  // Work shaped before is reused only when it fits what is left.
  bool Fits(int64_t checks, int64_t shaping_runs, size_t glyph_count) const {
    return coverage_ >= checks && runs_ >= shaping_runs &&
           glyph_budget_ >= static_cast<int64_t>(glyph_count);
  }
  // Whether a text of these faces and size can be shaped with the texts
  // waiting.
  bool JoinsWaiting(const std::vector<velaodara::AssetID>& ids, const std::vector<uint16_t>& places,
                    int32_t size26) const {
    return ids == loaded_ids_ && places == waiting_places_ && size26 == waiting_size26_ &&
           waiting_.size() < fontface::kMaxBatchTexts;
  }
  // Gives the text its glyphs and charges them.
  [[gnu::always_inline]] void Reuse(std::vector<SceneTextReference>& references, size_t at,
                                    velaodara::GlyphList&& glyphs, int64_t checks,
                                    int64_t shaping_runs) {
    charged_.coverage += checks;
    charged_.runs += shaping_runs;
    charged_.glyphs += static_cast<int64_t>(glyphs.size());
    references[at].SetGlyphs(std::move(glyphs));
    if (ahead_) written_.push_back(at);
  }
  base::Error Finish(std::vector<SceneTextReference>& references, size_t at,
                     const fontface::ShapedText& shaped, ShapingMemoEntry* fill, bool store_shared,
                     const std::string& key);
  // A text's own error found before it reads the budgets comes after
  // those of the texts waiting before it.
  base::Error Fail(std::vector<SceneTextReference>& references, base::Error err) {
    if (base::Error first = Flush(references)) return first;
    return err;
  }
  // The texts waiting are shaped first when this one cannot join them,
  // whenever this one reads the budgets (a copy of work before), and
  // before any error of its own found past the budgets, which their
  // charges may have spent.
  base::Error Settle(std::vector<SceneTextReference>& references) {
    if (waiting_.empty()) return {};
    if (base::Error err = ShapeWaiting(references)) return err;
    return CheckBudgets();
  }
  base::Error ShapeWaiting(std::vector<SceneTextReference>& references);
  // The memo entries of the text's key: the one it repeats, or the one it
  // fills once shaped; and its face list's name in the shared cache and
  // place in memo_faces_.
  void FindInMemo(const velaodara::TextRun& run, int32_t size26, const ShapingMemoEntry*& seen,
                  ShapingMemoEntry*& fill, std::optional<TextPassKey>& fill_key,
                  const std::string*& shared_faces, uint32_t& faces);
  base::Error LoadFaces(const SceneTextReference& reference,
                        const std::vector<velaodara::AssetID>& ids);
  // What the shared cache answered for a text (`key`): the glyphs an
  // earlier build kept, when they fit, or else the text waits to be shaped
  // (and is kept once shaped when the cache asks for that). `faces`: the
  // text's face list, when it is not the current one.
  base::Error Take(std::vector<SceneTextReference>& references, size_t at, int32_t size26,
                   ShapingMemoEntry* fill, const std::optional<TextPassKey>& fill_key,
                   const MemoFaces* faces, SharedShaping::Found& found, const std::string& key);
  // Leaves the text waiting for its look-up; a full batch is looked up.
  base::Error LookUpLater(std::vector<SceneTextReference>& references, LookingUp text,
                          const std::string& shared_faces, std::string_view run_text);
  // Looks up the texts waiting for it and takes each answer in turn.
  base::Error LookUpWaiting(std::vector<SceneTextReference>& references);
  base::Error TakeLookUps(std::vector<SceneTextReference>& references);

  Builder& b_;
  const TextWorkLimits limits_;
  const bool use_memo_;
  SharedShaping& shared_;
  fontface::ShapingWorkspace workspace_;
  // Open addressing: one probe of a contiguous table per text, where a node
  // per entry cost a cache miss on every look-up.
  boost::unordered_flat_map<TextPassKey, ShapingMemoEntry, TextPassKeyHash> memo_;
  std::vector<MemoFaces> memo_faces_;
  std::string shared_key_;
  // The faces of the run before, kept while the next run names the same
  // ones: most texts of a board share one font.
  std::vector<velaodara::AssetID> ids_, loaded_ids_;
  std::vector<uint16_t> places_;  // of ids_, as glyphs name them
  std::vector<fontface::ShapeFace> faces_;
  // The budgets left, as the texts charged so far leave them.
  int64_t coverage_ = 0, runs_ = 0, glyph_budget_ = 0;
  Charges charged_;
  std::vector<Waiting> waiting_, shaping_now_;
  int32_t waiting_size26_ = 0;
  std::vector<uint16_t> waiting_places_;
  std::vector<std::string_view> waiting_texts_;
  std::vector<base::Result<fontface::ShapedText>> batch_;
  std::vector<LookingUp> looking_up_;
  std::array<std::string, kSharedLookupBatch> lookup_keys_;  // of looking_up_, reused storage
  std::array<SharedShaping::Key, kSharedLookupBatch> lookup_views_;
  std::array<SharedShaping::Found, kSharedLookupBatch> lookup_found_;
  uint64_t memo_growth_ = 0;     // memo inserts that may have moved its entries
  uint64_t stores_ = 0;          // texts stored in the shared cache
  std::vector<size_t> written_;  // the texts given glyphs ahead, in order
  bool ahead_;                   // while shaping ahead
};

base::Error Builder::TextShaper::BudgetError() const {
  if (coverage_ < 1) {
    return base::Errorf("scene: font coverage checks exceed limit %d", limits_.coverage_checks);
  }
  if (runs_ < 1) {
    return base::Errorf("scene: text shaping run count exceeds limit %d", limits_.shaping_runs);
  }
  return base::Errorf("scene: shaped glyph count exceeds limit %d", limits_.shaped_glyphs);
}

// Writes a text's shaped glyphs into its run and charges them.
base::Error Builder::TextShaper::Finish(std::vector<SceneTextReference>& references, size_t at,
                                        const fontface::ShapedText& shaped, ShapingMemoEntry* fill,
                                        bool store_shared, const std::string& key) {
  const SceneTextReference& reference = references[at];
  std::vector<velaodara::Glyph> glyphs;
  glyphs.reserve(shaped.glyphs.size());
  for (const fontface::ShapedGlyph& g : shaped.glyphs) {
    if (g.face < 0 || g.face >= static_cast<int>(faces_.size())) [[unlikely]] {
      return base::Errorf("scene: text node %s shaper returned invalid face %d",
                          reference.QuotedID(), g.face);
    }
    // Field by field into the list: a whole record built aside and
    // copied in is read back before its stores have landed.
    velaodara::Glyph& glyph = glyphs.emplace_back();
    if (g.has_ink) {
      // NewBounds of the corners, in line: 26.6 integers are never NaN.
      const double x0 = g.ink.min_x / 64.0, y0 = g.ink.min_y / 64.0;
      const double x1 = g.ink.max_x / 64.0, y1 = g.ink.max_y / 64.0;
      glyph.ink = {
          {std::min(x0, x1), std::min(y0, y1)}, {std::max(x0, x1), std::max(y0, y1)}, true};
    }
    glyph.empty = g.empty;
    glyph.face = waiting_places_[static_cast<size_t>(g.face)];
    glyph.id = g.id;
    glyph.position = {g.position_x, g.position_y};
    glyph.advance = g.advance;
  }
  if (glyphs.empty()) [[unlikely]] {
    return base::Errorf("scene: text node %s shaped non-empty text to no glyphs",
                        reference.QuotedID());
  }
  velaodara::GlyphList stored(std::move(glyphs));
  if (fill != nullptr) *fill = {stored, shaped.coverage_checks, shaped.runs};
  if (store_shared) {
    SharedShapedText text;
    text.key = key;
    text.glyphs = stored;
    text.coverage_checks = shaped.coverage_checks;
    text.runs = shaped.runs;
    text.runes = shaped.runes;
    shared_.Store(std::move(text));
    ++stores_;
  }
  Reuse(references, at, std::move(stored), shaped.coverage_checks, shaped.runs);
  return {};
}

base::Error Builder::TextShaper::ShapeWaiting(std::vector<SceneTextReference>& references) {
  if (waiting_.empty()) return {};
  shaping_now_.swap(waiting_);
  waiting_.clear();
  waiting_texts_.clear();
  for (const Waiting& w : shaping_now_) waiting_texts_.push_back(references[w.at].Run().text);
  // The first text's limits: no later one's are larger.
  if (base::Error err = CheckBudgets()) return err;
  workspace_.ShapeTextsTransient(&b_.ctx_, waiting_texts_, waiting_size26_, faces_, Limits(),
                                 batch_);
  for (size_t k = 0; k < shaping_now_.size(); ++k) {
    const Waiting& w = shaping_now_[k];
    const SceneTextReference& reference = references[w.at];
    if (base::Error err = CheckBudgets()) return err;
    const fontface::ShapingLimits own = Limits();
    // Shaped within its own limits, a text's answer is the one it gets
    // alone; otherwise it is shaped again alone, to meet them there.
    const base::Result<fontface::ShapedText>* shaped = &batch_[k];
    std::optional<base::Result<fontface::ShapedText>> alone;
    if (!shaped->ok() || (*shaped)->coverage_checks > own.max_coverage_checks ||
        (*shaped)->runs > own.max_runs ||
        (*shaped)->glyphs.size() > static_cast<size_t>(own.max_glyphs)) {
      alone.emplace(workspace_.ShapeTextTransient(&b_.ctx_, reference.Run().text, waiting_size26_,
                                                  faces_, own));
      shaped = &*alone;
    }
    if (!shaped->ok()) [[unlikely]] {
      return base::Errorf("scene: text node %s: %w", reference.QuotedID(), shaped->error());
    }
    ShapingMemoEntry* fill = nullptr;
    if (w.fill) {
      if (auto it = memo_.find(*w.fill); it != memo_.end()) fill = &it->second;
    }
    if (base::Error err = Finish(references, w.at, **shaped, fill, w.store_shared, w.shared_key)) {
      return err;
    }
  }
  return {};
}

void Builder::TextShaper::FindInMemo(const velaodara::TextRun& run, int32_t size26,
                                     const ShapingMemoEntry*& seen, ShapingMemoEntry*& fill,
                                     std::optional<TextPassKey>& fill_key,
                                     const std::string*& shared_faces, uint32_t& faces) {
  if (ids_.size() > kShapingMemoFaces || run.text.size() > kShapingMemoTextBytes) return;
  auto list = std::find_if(memo_faces_.begin(), memo_faces_.end(), [&](const MemoFaces& entry) {
    return entry.ids == ids_ && entry.places == places_;
  });
  if (list == memo_faces_.end() && memo_faces_.size() < kShapingMemoFaceLists) {
    list = memo_faces_.insert(
        list, {ids_, places_, ShortSharedFaces(b_.SharedShapingFaces(ids_, places_))});
  }
  if (list == memo_faces_.end()) return;
  if (!list->shared.empty()) shared_faces = &list->shared;
  faces = static_cast<uint32_t>(list - memo_faces_.begin());
  TextPassKey key{run.text, size26, faces};
  if (use_memo_ && memo_.size() < kShapingMemoEntries) {
    if (memo_.size() >= memo_.max_load()) ++memo_growth_;  // a new key rehashes
    auto [it, made] = memo_.try_emplace(key);
    if (made) {
      fill = &it->second;
      fill_key = key;
    } else {
      seen = &it->second;
    }
  } else if (auto it = memo_.find(key); use_memo_ && it != memo_.end()) {
    seen = &it->second;
  }
}

// The faces; a shared text had them loaded when it was shaped. Texts with
// other faces were shaped before this is asked.
base::Error Builder::TextShaper::LoadFaces(const SceneTextReference& reference,
                                           const std::vector<velaodara::AssetID>& ids) {
  if (!faces_.empty() && ids == loaded_ids_) return {};
  faces_.clear();
  loaded_ids_.clear();
  faces_.reserve(ids.size());
  for (const velaodara::AssetID& id : ids) {
    base::Result<const fontface::ParsedFace*> face = b_.FontFace(id);
    if (!face.ok()) {
      faces_.clear();
      return base::Errorf("scene: text node %s: %w", reference.QuotedID(), face.error());
    }
    faces_.push_back({id, *face});
  }
  loaded_ids_ = ids;
  return {};
}

base::Error Builder::TextShaper::Step(std::vector<SceneTextReference>& references, size_t at) {
  const SceneTextReference& reference = references[at];
  const velaodara::TextRun& run = reference.Run();
  if (!run.glyphs.empty() || run.text.empty()) return {};
  if (base::Error err = b_.Cancelled()) [[unlikely]]
    return err;

  // Faces.
  if (static_cast<int64_t>(run.fallbacks.size()) >= limits_.faces_per_text) [[unlikely]] {
    return Fail(references,
                base::Errorf("scene: text node %s fallback font reference count %d exceeds "
                             "per-text face limit %d",
                             reference.QuotedID(), static_cast<int64_t>(run.fallbacks.size()),
                             limits_.faces_per_text));
  }
  if (run.fallbacks.size() >= velaodara::kMaxGlyphFaces) [[unlikely]] {
    return Fail(references,
                base::Errorf("scene: text node %s fallback font reference count %d exceeds "
                             "glyph face limit %d",
                             reference.QuotedID(), static_cast<int64_t>(run.fallbacks.size()),
                             static_cast<int64_t>(velaodara::kMaxGlyphFaces) - 1));
  }
  if (run.fallbacks.empty()) {
    ids_.resize(1);
    ids_[0] = run.font.asset;
    places_.assign(1, 0);
  } else {
    ids_ = UniqueFaces(run, &places_);
  }
  if (static_cast<int64_t>(ids_.size()) > limits_.faces_per_text) [[unlikely]] {
    return Fail(references,
                base::Errorf("scene: text node %s font face count %d exceeds per-text limit %d",
                             reference.QuotedID(), static_cast<int64_t>(ids_.size()),
                             limits_.faces_per_text));
  }
  // Budgets. Nothing is charged while texts wait, so with texts waiting
  // this passes as it did for the first of them.
  if (base::Error err = CheckBudgets()) [[unlikely]]
    return err;
  const double size = run.font.size;
  if (!(std::isfinite(size) && size > 0 && size <= kMaxShapingFontSize)) [[unlikely]] {
    if (base::Error err = Settle(references)) return err;
    return base::Errorf("scene: text node %s has an invalid font size for shaping",
                        reference.QuotedID());
  }
  const int32_t size26 = static_cast<int32_t>(std::round(64 * size));
  if (!waiting_.empty() && !JoinsWaiting(ids_, places_, size26)) {
    if (base::Error err = Settle(references)) return err;
  }

  // Share the glyphs of the same text shaped before, or wait to be shaped.
  const ShapingMemoEntry* seen = nullptr;
  ShapingMemoEntry* fill = nullptr;  // the entry this text fills once shaped
  std::optional<TextPassKey> fill_key;
  const std::string* shared_faces = nullptr;
  uint32_t faces = 0;
  FindInMemo(run, size26, seen, fill, fill_key, shared_faces, faces);
  if (seen != nullptr) {
    // The text it repeats may wait for its look-up, or to be shaped.
    if (seen->glyphs.empty() && !looking_up_.empty()) {
      if (base::Error err = LookUpWaiting(references)) return err;
      if (base::Error err = CheckBudgets()) return err;
    }
    if (base::Error err = Settle(references)) return err;
  }
  if (seen != nullptr && Fits(seen->coverage_checks, seen->runs, seen->glyphs.size())) {
    Reuse(references, at, velaodara::GlyphList(seen->glyphs), seen->coverage_checks, seen->runs);
    return {};
  }

  // The same text shaped by an earlier build.
  SharedShaping::Found found;
  if (shared_faces != nullptr) {
    if (ahead_) {
      return LookUpLater(references, {at, size26, faces, fill_key, fill, memo_growth_},
                         *shared_faces, run.text);
    }
    SharedShapingKey(shared_key_, *shared_faces, size26, run.text);
    found = shared_.Find(shared_key_);
  }
  return Take(references, at, size26, fill, fill_key, nullptr, found, shared_key_);
}

base::Error Builder::TextShaper::Take(std::vector<SceneTextReference>& references, size_t at,
                                      int32_t size26, ShapingMemoEntry* fill,
                                      const std::optional<TextPassKey>& fill_key,
                                      const MemoFaces* faces, SharedShaping::Found& found,
                                      const std::string& key) {
  if (found.text) {
    if (base::Error err = Settle(references)) return err;
  }
  if (SharedShaping::Answer* before = found.text ? &*found.text : nullptr;
      before != nullptr && before->runes <= ClampToInt(limits_.runes_per_run) &&
      Fits(before->coverage_checks, before->runs, before->glyphs.size())) {
    if (fill != nullptr) *fill = {before->glyphs, before->coverage_checks, before->runs};
    // The answer's own count passes to the run.
    Reuse(references, at, std::move(before->glyphs), before->coverage_checks, before->runs);
    return {};
  }

  // A text taken in its step was settled with the texts waiting there.
  const std::vector<velaodara::AssetID>& ids = faces != nullptr ? faces->ids : ids_;
  const std::vector<uint16_t>& places = faces != nullptr ? faces->places : places_;
  if (faces != nullptr && !waiting_.empty() && !JoinsWaiting(ids, places, size26)) {
    if (base::Error err = Settle(references)) return err;
  }
  if (base::Error err = LoadFaces(references[at], ids)) return err;
  if (waiting_.empty()) {
    waiting_size26_ = size26;
    waiting_places_ = places;
  }
  waiting_.push_back({at, fill_key, found.seen_before, found.seen_before ? key : std::string()});
  return {};
}

base::Error Builder::TextShaper::LookUpLater(std::vector<SceneTextReference>& references,
                                             LookingUp text, const std::string& shared_faces,
                                             std::string_view run_text) {
  const size_t k = looking_up_.size();
  SharedShapingKey(lookup_keys_[k], shared_faces, text.size26, run_text);
  lookup_views_[k] = SharedShaping::KeyOf(lookup_keys_[k]);
  looking_up_.push_back(std::move(text));
  if (looking_up_.size() < kSharedLookupBatch) return {};
  return LookUpWaiting(references);
}

base::Error Builder::TextShaper::LookUpWaiting(std::vector<SceneTextReference>& references) {
  if (looking_up_.empty()) return {};
  base::Error err = TakeLookUps(references);
  looking_up_.clear();
  return err;
}

base::Error Builder::TextShaper::TakeLookUps(std::vector<SceneTextReference>& references) {
  const size_t count = looking_up_.size();
  for (size_t next = 0; next < count;) {
    const size_t answered = shared_.FindBatch(std::span(lookup_views_).subspan(next, count - next),
                                              std::span(lookup_found_).subspan(next, count - next));
    const size_t end = next + answered;
    const uint64_t stores = stores_;
    // Each in its turn, as Step would have taken it. Answers given before
    // this shaper stored a text are asked for again.
    while (next < end && stores_ == stores) {
      const LookingUp& text = looking_up_[next];
      SharedShaping::Found& found = lookup_found_[next];
      const std::string& key = lookup_keys_[next];
      ++next;
      if (base::Error err = CheckBudgets()) return err;
      ShapingMemoEntry* fill = nullptr;
      if (text.fill) {
        fill = text.memo_growth == memo_growth_ ? text.fill_entry : &memo_.find(*text.fill)->second;
      }
      base::Error err = Take(references, text.at, text.size26, fill, text.fill,
                             &memo_faces_[text.faces], found, key);
      found.text.reset();
      if (err) return err;
    }
  }
  return {};
}

void Builder::ShapeAhead(TextShaper& ahead, std::vector<SceneTextReference>& references,
                         size_t at) {
  ahead.StepAhead(references, at);
}

void Builder::LookUpAhead(TextShaper& ahead, std::vector<SceneTextReference>& references) {
  ahead.LookUpAhead(references);
}

base::Error Builder::ShapeTextRuns(std::vector<SceneTextReference>& references) {
  base::Result<TextWorkLimits> limits =
      NormalizedFontFallbackWorkLimits(options_.font_fallback ? &*options_.font_fallback : nullptr);
  if (!limits.ok()) return limits.error();
  TextShaper shaper(*this, *limits, references.size() >= 2, references.size(), false);
  base::Error err;
  for (size_t at = 0; at < references.size() && !err; ++at) {
    PrefetchTextReferences(references, at);
    err = shaper.Step(references, at);
  }
  if (!err) err = shaper.Flush(references);
  shaper.Charge();
  if (err) return err;
  return Cancelled();
}

base::Result<std::vector<SceneTextReference>> Builder::WalkShapedTexts(const NodePtr& root) {
  base::Result<TextWorkLimits> limits =
      NormalizedFontFallbackWorkLimits(options_.font_fallback ? &*options_.font_fallback : nullptr);
  if (!limits.ok()) return limits.error();
  // Each text is shaped once its scan finds nothing missing, while its run
  // is still in cache: ahead of the rest of the fallback pass, whose
  // charges the budgets do not hold yet. That gives the answer of shaping
  // after the pass only when no text misses a character (none is given
  // fallbacks) and every total ends below its limit (no budget read on the
  // way was short). Otherwise the texts are shaped again after the pass, as
  // if never ahead. (On an error the scene is dropped.)
  // Its memo is made for what a board's labels usually hold.
  const size_t objects = (diagram_.shapes ? diagram_.shapes->size() : 0) +
                         (diagram_.connections ? diagram_.connections->size() : 0);
  TextShaper ahead(*this, *limits, true, std::min(kShapingMemoEntries, 8 * objects), true);
  std::vector<SceneTextReference> references = TRY(WalkTextsResolvingFallbacks(root, &ahead));
  if (ahead.Ahead() && !ahead.Flush(references) && ahead.LeavesRoom()) {
    ahead.Charge();
    if (base::Error err = Cancelled()) return err;
    return references;
  }
  ahead.Undo(references);
  if (base::Error err = ShapeTextRuns(references)) return err;
  return references;
}

}  // namespace vela::velaodarabuild

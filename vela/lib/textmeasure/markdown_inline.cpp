// Inline layout: runs of text, emphasis, links, inline code and
// strike-through become tokens, wrap into lines at UAX #14 opportunities on
// grapheme boundaries, and are painted as text runs over code boxes, with
// strike rules on top.
#include <algorithm>
#include <cmath>
#include <map>
#include <set>

#include "vela/lib/textmeasure/markdown_internal.h"
#include "vela/lib/textmeasure/unicode.h"

namespace vela::textmeasure {
namespace {

// Two bytes in UTF-8; the literal 2 in the substr and remove_suffix calls on soft hyphens depends
// on that length.
constexpr std::string_view kSoftHyphen = "\xC2\xAD";

// Scanning bytes is enough because in valid UTF-8 0xC2 occurs only as a lead byte, so the pair
// cannot match in the middle of another character.
std::string WithoutSoftHyphens(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size(); ++i) {
    if (text.substr(i, 2) == kSoftHyphen) {
      ++i;
      continue;
    }
    out += text[i];
  }
  return out;
}

bool EndsWith(std::string_view s, std::string_view suffix) {
  return s.size() >= suffix.size() && s.substr(s.size() - suffix.size()) == suffix;
}

}  // namespace

// Tries the font's own advance first, then the precise measurement corrected for fallback glyphs.
// Only if that gives zero for text that should be visible does it return "measured", and then as
// it stands, without the scaling below. Soft hyphens take no width.
double MarkdownPainter::InlineTextAdvance(std::string_view text, double measured,
                                          const PaintContext& ctx) {
  Font font = ctx.RulerFont();
  std::string t = WithoutSoftHyphens(text);
  double advance = 0;
  if (auto a = ruler_.MeasureFontAdvance(font, t)) {
    advance = *a;
  } else {
    double w = ruler_.MeasurePrecise(font, t).first;
    advance = ruler_.ScaleUnicodeFallback(font, t, true, w);
    if (advance == 0 && !t.empty() && !IsZeroWidthGrapheme(t)) return measured;
  }
  double result = advance * ctx.font_scale;
  // Inline code is set at 85 percent except in headings: an advance of 100 at font scale 2 gives
  // 170 for code and 200 for other text. PaintInlineNodes uses the same factor for the font size,
  // so the two have to change together.
  if (ctx.inline_code && !ctx.heading_code) result *= 0.85;
  return result;
}

// Flattens the subtree into tokens in reading order. Code and strike groups are numbered from 1
// through the shared counters, and 0 means no group. Each token holds its context by shared_ptr,
// since the tokens outlive this recursion.
void MarkdownPainter::CollectInlineTokens(HtmlNode* node, std::vector<InlineToken>& tokens,
                                          int& code_counter, int& decoration_counter,
                                          int code_group, double code_height,
                                          const std::shared_ptr<const PaintContext>& ctx) {
  if (node->type == HtmlNode::Type::kText) {
    BlockAttrs attrs = Measure(node, *ctx);
    if (!node->data.empty() || attrs.width != 0) {
      InlineToken token;
      token.text = node->data;
      token.width = InlineTextAdvance(node->data, attrs.width, *ctx);
      token.height = attrs.height;
      token.ctx = ctx;
      token.code_group = code_group;
      token.code_height = code_height;
      token.decoration_group = ctx->decoration_group;
      tokens.push_back(std::move(token));
    }
    return;
  }
  if (!node->IsElement()) return;
  if (node->data == "br") {
    // A break inside inline code yields no token, so it cannot split the code onto a new line.
    if (!ctx->inline_code) {
      InlineToken token;
      token.break_line = true;
      tokens.push_back(std::move(token));
    }
    return;
  }
  if (node->data == "img") return;
  auto child = std::make_shared<PaintContext>(ChildContext(node, *ctx));
  // Only the outermost decorated element opens a group, so nested strike-through is painted as one
  // rule. The role is recorded here so that a link inside the element does not change the colour
  // of the rule.
  if (!child->decoration.empty() && ctx->decoration.empty()) {
    child->decoration_group = ++decoration_counter;
    child->decoration_role = child->role;
  }
  bool inline_code =
      node->data == "code" && !(node->parent != nullptr && node->parent->IsElement("pre"));
  InlineToken padding;
  if (inline_code) {
    code_group = ++code_counter;
    // Measured with the parent's context, while the padding uses the child's. The height travels
    // on each token of the group, because painting no longer sees the element.
    code_height = Measure(node, *ctx).height;
    padding.padding = true;
    // Relative to the font size before the 85 percent reduction: at 16 the padding is 5.44 on each
    // side, or 3.2 for code in a heading.
    padding.width = child->CssFontSize() * (child->heading_code ? 0.2 : 0.34);
    padding.ctx = child;
    padding.code_group = code_group;
    padding.code_height = code_height;
    padding.decoration_group = child->decoration_group;
    InlineToken leading = padding;
    // The flag tells the wrapper which text to stick to: leading padding stays with what follows,
    // trailing padding with what precedes.
    leading.leading_padding = true;
    tokens.push_back(std::move(leading));
  }
  std::shared_ptr<const PaintContext> shared = child;
  for (HtmlNode* c = node->first_child; c != nullptr; c = c->next_sibling) {
    CollectInlineTokens(c, tokens, code_counter, decoration_counter, code_group, code_height,
                        shared);
  }
  if (inline_code) tokens.push_back(std::move(padding));
}

// Turns one piece into a word atom and one atom per trailing space: "foo  " gives "foo", " ", " ".
// Only the first atom keeps break_before, because the opportunity lies in front of the whole
// piece.
void MarkdownPainter::AppendInlineTextAtoms(std::vector<InlineToken>& atoms, std::string_view piece,
                                            InlineToken token) {
  // The piece was nothing but a soft hyphen, as when an element starts right before it. An empty
  // atom is kept so that WrapInlineTokens can still find the place for a visible hyphen.
  if (piece.empty() && token.soft_hyphen_end) {
    token.text.clear();
    token.width = 0;
    atoms.push_back(std::move(token));
    return;
  }
  std::string_view trimmed = piece;
  while (!trimmed.empty() && trimmed.back() == ' ') trimmed.remove_suffix(1);
  size_t spaces = piece.size() - trimmed.size();
  double measured = token.width;
  if (!trimmed.empty()) {
    InlineToken word = token;
    word.text = std::string(trimmed);
    word.width = InlineTextAdvance(trimmed, measured, *token.ctx);
    atoms.push_back(std::move(word));
    token.break_before = false;
  }
  for (size_t i = 0; i < spaces; ++i) {
    InlineToken space = token;
    space.text = " ";
    space.width = InlineTextAdvance(" ", measured, *token.ctx);
    atoms.push_back(std::move(space));
    token.break_before = false;
  }
}

// Finds break opportunities in the joined text between two hard breaks, not per token, so "foo"
// followed by an emphasised "bar" is one unbreakable word. Padding adds no bytes to the joined
// text and so does not shift any offset.
std::vector<InlineToken> MarkdownPainter::AtomizeInlineTokens(
    const std::vector<InlineToken>& tokens) {
  std::vector<InlineToken> atoms;
  size_t i = 0;
  while (i < tokens.size()) {
    if (tokens[i].break_line) {
      atoms.push_back(tokens[i++]);
      continue;
    }
    size_t end = i;
    std::string s;
    while (end < tokens.size() && !tokens[end].break_line) {
      if (!tokens[end].padding) s += tokens[end].text;
      ++end;
    }
    std::set<size_t> grapheme_ends{0};
    for (const Grapheme& g : Graphemes(s)) grapheme_ends.insert(g.end);
    std::set<size_t> opportunities;
    for (size_t at : LineBreakSegmentEnds(s)) {
      // The end of the text is left out because nothing follows it to wrap. Offsets inside a
      // grapheme are dropped so that a cluster is not torn apart.
      if (at != s.size() && grapheme_ends.count(at) != 0) opportunities.insert(at);
    }
    size_t e = 0;
    for (; i < end; ++i) {
      const InlineToken& token = tokens[i];
      if (token.padding || token.text.empty()) {
        atoms.push_back(token);
        continue;
      }
      // With tokens "ab cd" and "ef" the text is "ab cdef" and the only opportunity is 3. The
      // first token is cut at 3 and 5 into "ab", a space and "cd"; "ef" starts at 5 without
      // break_before and stays glued to "cd".
      size_t token_end = e + token.text.size();
      std::vector<size_t> cuts;
      // upper_bound skips an opportunity exactly at the token's start: it needs no cut and is
      // recorded through break_before instead.
      for (auto it = opportunities.upper_bound(e); it != opportunities.end() && *it < token_end;
           ++it) {
        cuts.push_back(*it);
      }
      cuts.push_back(token_end);
      size_t l = e;
      for (size_t k : cuts) {
        InlineToken flagged = token;
        flagged.break_before = opportunities.count(l) != 0;
        // Looks back in the joined text, so a soft hyphen that ended the previous token is seen
        // too.
        flagged.break_after_soft_hyphen =
            flagged.break_before && l >= 2 && std::string_view(s).substr(l - 2, 2) == kSoftHyphen;
        std::string_view piece = std::string_view(s).substr(l, k - l);
        if (EndsWith(piece, kSoftHyphen)) {
          piece.remove_suffix(2);
          flagged.soft_hyphen_end = true;
        }
        AppendInlineTextAtoms(atoms, piece, std::move(flagged));
        l = k;
      }
      e = token_end;
    }
  }
  return atoms;
}

// Cuts an atom between graphemes when no regular break helps. With five clusters of width 10 and
// 25 available, the third prefix (30) is the first too wide, so the head gets two clusters and the
// tail three. Returns false, leaving head and tail alone, when not even one cluster fits or there
// are fewer than two.
bool MarkdownPainter::SplitInlineTokenAtWidth(bool reserve_last, double available,
                                              const InlineToken& atom, InlineToken& head,
                                              InlineToken& tail) {
  std::vector<Grapheme> clusters = Graphemes(atom.text);
  size_t count = clusters.size();
  if (count < 2) return false;
  size_t j = count;
  for (size_t i = 0; i < count; ++i) {
    // Measures each prefix as a whole, because shaping can make its advance differ from the sum of
    // its clusters.
    std::string_view prefix = std::string_view(atom.text).substr(0, clusters[i].end);
    if (InlineTextAdvance(prefix, atom.width, *atom.ctx) > available + 0.001) {
      j = i;
      break;
    }
  }
  int64_t cut = -1;
  if (j < count) {
    // Everything fits, but the padding after it does not. The last cluster moves to the tail so
    // that the closing padding is not left alone on the next line.
    cut = static_cast<int64_t>(j) - 1;
  } else if (reserve_last) {
    cut = static_cast<int64_t>(count) - 2;
  } else {
    return false;
  }
  if (cut < 0) return false;
  size_t at = clusters[static_cast<size_t>(cut)].end;
  head = atom;
  head.text = atom.text.substr(0, at);
  head.width = InlineTextAdvance(head.text, atom.width, *atom.ctx);
  // The soft hyphen sits after the last cluster, so only the tail keeps the flag. The tail also
  // loses break_before, as the cut is inside a word and not at an opportunity.
  head.soft_hyphen_end = false;
  tail = atom;
  tail.text = atom.text.substr(at);
  tail.width = InlineTextAdvance(tail.text, atom.width, *atom.ctx);
  tail.break_before = false;
  return true;
}

// Lines that fit come back with the tokens whole. If any line between hard breaks is too wide, all
// tokens are cut into atoms and laid out again. A max_width of zero or less turns wrapping off.
std::vector<std::vector<InlineToken>> MarkdownPainter::WrapInlineTokens(
    const std::vector<InlineToken>& tokens, double max_width) {
  double limit = max_width + 0.001;
  // Step 1: hard breaks only.
  std::vector<std::vector<InlineToken>> lines(1);
  bool too_wide = false;
  double width = 0;
  for (const InlineToken& t : tokens) {
    if (t.break_line) {
      lines.emplace_back();
      width = 0;
      continue;
    }
    lines.back().push_back(t);
    width += t.width;
    if (width > limit) too_wide = true;
  }
  if (!(max_width > 0 && too_wide)) return lines;

  // Step 2: greedy wrap of atoms.
  std::vector<InlineToken> atoms = AtomizeInlineTokens(tokens);
  lines.assign(1, {});
  double line_width = 0;
  bool has_content = false;
  // A space waits here until something follows it on the same line. A run of spaces keeps only the
  // last one, and a space at the edge of a wrapped line disappears.
  std::optional<InlineToken> pending_space;
  // Leading padding of a code span waits for the text after it, so a box does not open at the end
  // of a line with its text on the next.
  std::vector<InlineToken> held;
  double held_width = 0;
  auto new_line = [&] {
    lines.emplace_back();
    line_width = 0;
    has_content = false;
    pending_space.reset();
  };
  for (size_t i = 0; i < atoms.size(); ++i) {
    // A copy, because an insertion into atoms further down may move the elements.
    const InlineToken atom_ref = atoms[i];
    if (atom_ref.break_line) {
      new_line();
      held.clear();
      held_width = 0;
      continue;
    }
    if (!atom_ref.padding && atom_ref.text == " ") {
      pending_space = atom_ref;
      continue;
    }
    if (atom_ref.padding && atom_ref.leading_padding) {
      held.push_back(atom_ref);
      held_width += atom_ref.width;
      continue;
    }
    for (;;) {
      InlineToken& atom = atoms[i];
      double trailing = 0;
      for (size_t k = i + 1; k < atoms.size() && atoms[k].padding && !atoms[k].leading_padding;
           ++k) {
        trailing += atoms[k].width;
      }
      // The width up to the next place where a break is allowed, plus held padding and the pending
      // space. Testing only this atom would start a word that its glued neighbours then push over
      // the edge.
      double unbroken = atom.width;
      for (size_t k = i + 1; k < atoms.size(); ++k) {
        const InlineToken& n = atoms[k];
        if (n.break_line || (!n.padding && n.break_before) || (!n.padding && n.text == " ")) break;
        unbroken += n.width;
      }
      unbroken += held_width + (pending_space ? pending_space->width : 0);
      // Example: a limit of 50, 30 already used, a space of 5 and a word of 20 need 55, so the
      // word starts a new line and the space is dropped. Held padding is not cleared by new_line
      // and moves down with the word.
      if (max_width > 0 && has_content && !atom.padding && (pending_space || atom.break_before) &&
          line_width + unbroken > limit) {
        // The break falls on a soft hyphen, so a visible "-" is inserted after the last atom that
        // ended in one. This must happen before new_line, while lines.back() is still the line
        // being left. The hyphen copies that atom, so it keeps its font, code box and
        // strike-through.
        if (atom.break_after_soft_hyphen) {
          auto& line = lines.back();
          for (size_t k = line.size(); k > 0; --k) {
            if (!line[k - 1].soft_hyphen_end) continue;
            line[k - 1].soft_hyphen_end = false;
            InlineToken hyphen = line[k - 1];
            hyphen.text = "-";
            hyphen.width = hyphen.ctx->CssFontSize() / 3;
            hyphen.discretionary_hyphen = true;
            hyphen.break_before = false;
            hyphen.break_after_soft_hyphen = false;
            hyphen.soft_hyphen_end = false;
            line.insert(line.begin() + static_cast<ptrdiff_t>(k), std::move(hyphen));
            break;
          }
        }
        new_line();
      }
      // The pending space counts only after content, matching the placement below, which drops it
      // at the start of a line.
      double used =
          line_width + held_width + (has_content && pending_space ? pending_space->width : 0);
      if (max_width > 0 && !atom.padding && atom.width + used + trailing > limit) {
        InlineToken head, tail;
        if (SplitInlineTokenAtWidth(trailing > 0, std::max(max_width - used, 0.0), atom, head,
                                    tail)) {
          // The head takes this atom's place and is put on the line now; the tail becomes the next
          // atom and goes through the same tests. The insertion invalidates the reference "atom",
          // hence the new lookup for "placed".
          atoms[i] = std::move(head);
          atoms.insert(atoms.begin() + static_cast<ptrdiff_t>(i) + 1, std::move(tail));
        } else if (has_content) {
          // Retries the same atom on an empty line. has_content is then false, so the next round
          // either splits the atom or places it as it is and the loop ends. A single grapheme
          // wider than the line therefore overflows.
          new_line();
          continue;
        }
      }
      InlineToken& placed = atoms[i];
      if (pending_space) {
        if (has_content) {
          line_width += pending_space->width;
          lines.back().push_back(*pending_space);
        }
        pending_space.reset();
      }
      for (InlineToken& h : held) lines.back().push_back(std::move(h));
      line_width += held_width;
      held.clear();
      held_width = 0;
      line_width += placed.width;
      // Padding does not count as content, so a line holding only padding neither takes a space
      // nor allows a break before its first text.
      if (!placed.padding) has_content = true;
      lines.back().push_back(placed);
      break;
    }
  }
  return lines;
}

// Outside table cells each line has the same height. In a cell the height depends on the glyphs:
// at font size 16 a line with a colour emoji is at least 26 high, one with a symbol 24 and one
// with other fallback text 22. Emoji wins over symbol, and symbol over fallback.
double MarkdownPainter::MarkdownInlineLineHeight(const std::vector<InlineToken>& line,
                                                 const PaintContext& ctx) {
  double base = ctx.CssFontSize() * ctx.line_height_factor;
  if (!ctx.table_cell) return base;
  const PaintContext* chosen = nullptr;
  bool seen = false, all_code = true, emoji = false, symbol = false, fallback = false;
  for (const InlineToken& t : line) {
    if (t.padding || t.text.empty()) continue;
    seen = true;
    // Code runs are passed over when looking for fallback glyphs. They matter only when the whole
    // line is code; then the first run's context sets the height.
    if (t.ctx->inline_code) {
      if (chosen == nullptr) chosen = t.ctx.get();
      continue;
    }
    all_code = false;
    Font font = t.ctx->RulerFont();
    std::string text = WithoutSoftHyphens(t.text);
    // When the font covers the whole run, the slower test of each grapheme is skipped.
    if (ruler_.MeasureFontAdvance(font, text)) continue;
    for (const Grapheme& g : Graphemes(text)) {
      if (ruler_.MeasureFontAdvance(font, g.str)) continue;
      if (IsColorEmojiGrapheme(g.str)) {
        emoji = true;
      } else {
        std::string stripped = StripDefaultIgnorableRunes(g.str);
        // An invisible rune such as a variation selector can make the lookup fail although the
        // font has the base character; that does not count as fallback.
        if (stripped.empty() || ruler_.MeasureFontAdvance(font, stripped)) continue;
        if (HasUnicodeSymbol(stripped)) symbol = true;
      }
      fallback = true;
    }
  }
  // An empty line, or one of padding only, has seen no text and is treated as ordinary text, not
  // as code.
  all_code = seen && all_code;
  const PaintContext& c = all_code && chosen != nullptr ? *chosen : ctx;
  double size = c.CssFontSize() * (all_code ? 0.85 : 1);
  double height = base;
  if (auto h = ruler_.CssNormalLineHeight(c.RulerFont(), size)) height = *h;
  auto n = [](double v) { return std::round(v); };
  if (all_code) return std::max(height, n(size * 1.4));
  double s = ctx.CssFontSize();
  if (emoji) return std::max(height, n(s * 1.625));
  if (symbol) return std::max(height, n(s * 1.5));
  if (fallback) return std::max(height, n(s * 1.375));
  return height;
}

// Returns how far a code box centred in the line must move so that its text shares the baseline of
// the text around it. If the line's baseline is at 17 and the centred code's at 16, the shift is
// 1, downwards. In table cells the box stays centred.
double MarkdownPainter::InlineCodeVerticalShift(double line_height, double code_height,
                                                const PaintContext& line_ctx,
                                                const PaintContext& code_ctx) {
  if (line_ctx.table_cell) return 0;
  double size = code_ctx.CssFontSize();
  double scale = code_ctx.font_scale;
  double inset = 0;
  if (!code_ctx.heading_code) {
    size *= 0.85;
    scale *= 0.85;
    inset = 0.2 * size;
  }
  double code_base = TextBaseline(0.5 * (line_height - code_height) + inset,
                                  std::max(code_height - 2 * inset, 0.0), scale, code_ctx);
  return TextBaseline(0, line_height, line_ctx.font_scale, line_ctx) - code_base;
}

// Collects, wraps and paints the nodes from y downwards and returns the height used, which is 0
// when they yield no tokens. Per line the boxes are appended before the text and the rules after
// it, so the order of the appends sets what covers what.
double MarkdownPainter::PaintInlineNodes(const std::vector<HtmlNode*>& nodes, double x, double y,
                                         double width, const PaintContext& ctx) {
  std::vector<InlineToken> tokens;
  int code_counter = 0, decoration_counter = 0;
  auto shared = std::make_shared<const PaintContext>(ctx);
  for (HtmlNode* node : nodes) {
    CollectInlineTokens(node, tokens, code_counter, decoration_counter, 0, 0, shared);
  }
  if (tokens.empty()) return 0;
  auto lines = WrapInlineTokens(tokens, width);
  double top = y;
  for (const auto& line : lines) {
    double h = MarkdownInlineLineHeight(line, ctx);
    double line_width = 0;
    for (const InlineToken& t : line) line_width += t.width;
    double start = x;
    if (!ctx.text_align.empty() && width > 0) {
      // Clamped so that an overflowing line starts at x and not to the left of it. For a width of
      // 100 and a line of 60, centring moves the start by 20 and right alignment by 40.
      double free = std::max(width - line_width, 0.0);
      if (ctx.text_align == "center") start = x + free / 2;
      if (ctx.text_align == "right") start = x + free;
    }
    // First pass: code boxes and strike rules of this line.
    struct Span {
      // Code boxes use height, shift and the link fields; strike rules use y and role.
      double left = 0, right = 0, height = 0, shift = 0, y = 0;
      std::string link, link_title, role;
    };
    // Made anew for each line, so a code span or strike-through that wraps gets a separate box or
    // rule on each line it touches.
    std::map<int, Span> codes, strikes;
    double cursor = start;
    for (const InlineToken& t : line) {
      if (t.code_group != 0) {
        auto [it, fresh] = codes.try_emplace(t.code_group);
        Span& span = it->second;
        if (fresh) {
          span.left = cursor;
          span.shift = InlineCodeVerticalShift(h, t.code_height, ctx, *t.ctx);
          span.link = t.ctx->link;
          span.link_title = t.ctx->link_title;
        }
        // The right edge is moved on by each token of the group, padding included, so it ends at
        // the group's last token on this line.
        span.right = cursor + t.width;
        span.height = std::max(span.height, t.code_height);
      }
      if (t.decoration_group != 0) {
        auto [it, fresh] = strikes.try_emplace(t.decoration_group);
        Span& span = it->second;
        if (fresh) {
          span.left = cursor;
          span.y = MarkdownSnap(top + 0.5 * h);
          span.role = t.ctx->decoration_role;
        }
        span.right = cursor + t.width;
      }
      cursor += t.width;
    }
    for (const auto& [group, span] : codes) {
      MarkdownPrimitive box;
      box.kind = "rect";
      box.radius = 6;
      box.fill_role = "neutral-muted";
      box.x = span.left;
      box.y = (h - span.height) * 0.5 + top + span.shift;
      box.width = span.right - span.left;
      box.height = span.height;
      box.link = span.link;
      box.link_title = span.link_title;
      Append(std::move(box));
    }
    // The second pass starts over and must advance by the same widths as the first, padding
    // included, or the text drifts out of its box.
    cursor = start;
    for (const InlineToken& t : line) {
      if (t.padding) {
        cursor += t.width;
        continue;
      }
      const PaintContext& tc = *t.ctx;
      bool small_code = tc.inline_code && !tc.heading_code;
      double size = tc.CssFontSize() * (small_code ? 0.85 : 1);
      double scale = tc.font_scale * (small_code ? 0.85 : 1);
      double baseline = TextBaseline(top, h, scale, tc);
      if (tc.inline_code && t.code_height > 0) {
        double inset = tc.heading_code ? 0 : 0.2 * size;
        double shift = 0;
        if (auto found = codes.find(t.code_group); found != codes.end())
          shift = found->second.shift;
        // Uses the same inset and centring as InlineCodeVerticalShift, and the shift stored with
        // the box, so box and text move together. A change to one formula has to be made in the
        // other.
        baseline = TextBaseline(inset + (h - t.code_height) * 0.5 + top,
                                std::max(t.code_height - 2 * inset, 0.0), scale, tc) +
                   shift;
      }
      // The body family is the run's, also for inline code in the heading.
      double correction =
          (tc.heading == "h5" || (tc.heading == "h2" && ctx.font_family == "SourceSansPro")) ? 1
                                                                                             : 0;
      MarkdownPrimitive run;
      run.kind = "text";
      run.x = cursor;
      run.y = baseline - correction;
      run.width = t.width;
      run.height = t.height;
      run.text = t.text;
      run.font = tc.FontRole();
      run.fill_role = tc.role;
      run.link = tc.link;
      run.link_title = tc.link_title;
      run.synthetic_bold = tc.SyntheticBold();
      run.synthetic_italic = tc.SyntheticItalic();
      run.font_size = size;
      // Set only for the inserted hyphen, whose width was fixed at a third of the font size and
      // not measured.
      run.text_length = t.discretionary_hyphen;
      Append(std::move(run));
      cursor += t.width;
    }
    for (const auto& [group, span] : strikes) {
      MarkdownPrimitive rule;
      rule.kind = "rect";
      rule.height = 1;
      rule.decoration = "line-through";
      rule.x = span.left;
      rule.y = span.y;
      rule.fill_role = span.role;
      rule.width = span.right - span.left;
      Append(std::move(rule));
    }
    top += h;
  }
  return top - y;
}

}  // namespace vela::textmeasure

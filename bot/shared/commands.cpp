/*
 * Hands out the fixed lists of the shared constants and turns free text into a dash-joined slug.
 * Each list is a function-local static, built on the first call and returned by const reference,
 * so callers share one vector and must not expect a copy of their own. Normalize runs in a fixed
 * order: lower-case, replace separator runs through the shared pattern, then trim the ends.
 */
#include "bot/shared/commands.h"

#include <re2/re2.h>
#include <utf8proc.h>

#include "base/text/utf8.h"

namespace bot::shared {

const std::vector<Command>& Commands() {
  // The vector holds copies of the constants, so an element equals its constant by text but has
  // another address.
  static const std::vector<Command> all = {
      CommandDash,        CommandAgentUI,      CommandDBApp,        CommandDBVantic,
      CommandDBMach,      CommandDbgWeb,       CommandDbgFiles,     CommandDbgDiagGraph,
      CommandDbgDiagMach, CommandDbgDiagState, CommandDbgDiagSteps, CommandDbg,
      CommandLogs,        CommandREPL,         CommandBrowser};
  return all;
}

const std::vector<BrowserType>& BrowserTypes() {
  static const std::vector<BrowserType> all = {BrowserTypeChrome, BrowserTypeChromium,
                                               BrowserTypeEdge, BrowserTypeBrave};
  return all;
}

const std::vector<PagloomTarget>& PagloomTargets() {
  static const std::vector<PagloomTarget> all = {
      PagloomTargetPage,    PagloomTargetTemplate, PagloomTargetPreview, PagloomTargetRender,
      PagloomTargetGallery, PagloomTargetRss,      PagloomTargetGen};
  return all;
}

const std::vector<PagloomUrl>& PagloomUrls() {
  // The order is not a matching order: the pattern "/rss/" is itself a prefix of "/rss/page/", so
  // a first-match scan over this list would stop at the shorter route.
  static const std::vector<PagloomUrl> all = {
      PagloomUrlGallery,   PagloomUrlSwap, PagloomUrlTab,     PagloomUrlRss,
      PagloomUrlRssPage,   PagloomUrlUi,   PagloomUrlPreview, PagloomUrlNew,
      PagloomUrlNewSource, PagloomUrlDeps, PagloomUrlAssets,  PagloomUrlBlank};
  return all;
}

const std::vector<ScriptsLarimo>& ScriptsLarimoAll() {
  static const std::vector<ScriptsLarimo> all = {ScriptsLarimoBindFocusChange,
                                                 ScriptsLarimoInjectHead, ScriptsLarimoReplacePage,
                                                 ScriptsLarimoReplacePageDiff};
  return all;
}

const std::vector<ScriptsPagloom>& ScriptsPagloomAll() {
  static const std::vector<ScriptsPagloom> all = {ScriptsPagloomInitHistoryHandler,
                                                  ScriptsPagloomHistoryBack,
                                                  ScriptsPagloomHistoryForward,
                                                  ScriptsPagloomGetScrollInfo,
                                                  ScriptsPagloomScrollTo,
                                                  ScriptsPagloomSimulateCenterScroll,
                                                  ScriptsPagloomGetOuterHtml,
                                                  ScriptsPagloomGetAllStyles,
                                                  ScriptsPagloomGetTextContent,
                                                  ScriptsPagloomGetComputedStyle,
                                                  ScriptsPagloomQueryElements,
                                                  ScriptsPagloomDomMapFromQuery,
                                                  ScriptsPagloomDomMap,
                                                  ScriptsPagloomGetFavicon,
                                                  ScriptsPagloomBootstrap};
  return all;
}

namespace commands_detail {

// Every maximal run of characters other than a-z and 0-9.
const RE2& Separators() {
  // Upper-case letters fall into this class too, which is why the text has to be lower-cased
  // before the pattern is applied. RE2 reads UTF-8 by default, so a multi-byte letter matches as
  // one character.
  static const RE2 separators("[^a-z0-9]+");
  return separators;
}

// Compiled before the entry point runs.
[[maybe_unused]] const RE2& kSeparatorsAtStart = Separators();

}  // namespace commands_detail

std::string Normalize(std::string_view text) {
  // Lower-cased rune by rune (Unicode's simple mapping); a byte that is not
  // UTF-8 becomes U+FFFD, so the pattern below sees a separator there.
  std::string lower;
  // Only a first estimate, since the length can change: an invalid byte grows into the three bytes
  // of U+FFFD, while the three-byte Kelvin sign shrinks to "k".
  lower.reserve(text.size());
  while (!text.empty()) {
    base::DecodedRune decoded = base::DecodeRune(text);
    // The loop ends because the view shrinks, which relies on a width of at least one for
    // non-empty text.
    text.remove_prefix(decoded.width);
    base::AppendRune(lower, static_cast<char32_t>(
                                utf8proc_tolower(static_cast<utf8proc_int32_t>(decoded.rune))));
  }
  // "Hello, World!" is "hello, world!" here and becomes "hello-world-"; the last dash goes below.
  RE2::GlobalReplace(&lower, commands_detail::Separators(), "-");
  // A view into lower, so it is taken only after the replacement has finished changing the string.
  // Text made of separators alone is a single "-" by now and ends up empty.
  std::string_view trimmed = lower;
  while (!trimmed.empty() && trimmed.front() == '-') trimmed.remove_prefix(1);
  while (!trimmed.empty() && trimmed.back() == '-') trimmed.remove_suffix(1);
  // Copied out because the view points into a local string.
  return std::string(trimmed);
}

}  // namespace bot::shared

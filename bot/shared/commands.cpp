#include "bot/shared/commands.h"

#include <utf8proc.h>

#include "base/text/utf8.h"

namespace bot::shared {

const std::vector<Command>& Commands() {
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

std::string Normalize(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  bool separator = false;  // a run of separators waits to be written
  while (!text.empty()) {
    base::DecodedRune decoded = base::DecodeRune(text);
    text.remove_prefix(decoded.width);
    char32_t rune = decoded.rune;
    // Lower-casing only matters where it lands in a-z (as the Kelvin sign
    // does); every other letter is a separator either way.
    if (rune >= 0x80 && base::ValidRune(rune)) {
      rune = static_cast<char32_t>(utf8proc_tolower(static_cast<utf8proc_int32_t>(rune)));
    } else if (rune >= 'A' && rune <= 'Z') {
      rune = rune - 'A' + 'a';
    }
    if ((rune >= 'a' && rune <= 'z') || (rune >= '0' && rune <= '9')) {
      if (separator && !out.empty()) out += '-';
      separator = false;
      out += static_cast<char>(rune);
    } else {
      separator = true;
    }
  }
  return out;
}

}  // namespace bot::shared

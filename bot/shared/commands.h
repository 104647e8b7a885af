#pragma once
// Small value types several parts of the application exchange: the sidebar
// and hand-over commands, the browser types, the Pagloom engine's tab
// targets and route names, and the ids of the built-in page scripts. Each
// value is a constant of its type; two values are equal when their texts
// are.
//
//   AExecCommand{.Command = CommandBrowser, .Browser = BrowserTypeBrave};
//   PagloomUrlRss.Pattern();  // "/rss/"
//   scripts.Get(ScriptsPagloomDomMap);
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/record/record.h"

namespace bot::shared {

// A command of the sidebar, the dashboard or a second instance, run by the
// agent's ExecCommand handler.
struct Command {
  std::string Value;
  const std::string& String() const { return Value; }
  bool operator==(const Command&) const = default;
  LARIMO_RECORD(Command, "bot/shared.Command", LARIMO_FIELD(Value))
};

inline const Command CommandDash{"dash"};                  // the dashboard
inline const Command CommandAgentUI{"agentui"};            // the agent page
inline const Command CommandDBApp{"dbapp"};                // the store's SQLite viewer
inline const Command CommandDBVantic{"dbvantic"};          // the base database's viewer
inline const Command CommandDBMach{"dbmach"};              // the transition history's viewer
inline const Command CommandDbgWeb{"dbgweb"};              // the debugger mirrored in a page
inline const Command CommandDbgFiles{"dbgfiles"};          // the debugger's web address
inline const Command CommandDbgDiagGraph{"dbgdiaggraph"};  // the graph diagram viewer
inline const Command CommandDbgDiagMach{"dbgdiagmach"};    // the machine diagram viewer
inline const Command CommandDbgDiagState{"dbgdiagstate"};  // the state diagram viewer
inline const Command CommandDbgDiagSteps{"dbgdiagsteps"};  // the steps diagram viewer
inline const Command CommandDbg{"dbg"};                    // the debugger over SSH, in a terminal
inline const Command CommandLogs{"logs"};        // `log` on the agent's log, in a terminal
inline const Command CommandREPL{"repl"};        // `repl`, in a terminal
inline const Command CommandBrowser{"browser"};  // the user's browser of a type

// Every command, in the order above.
const std::vector<Command>& Commands();

// A browser the program knows how to find and start.
struct BrowserType {
  std::string Value;
  const std::string& String() const { return Value; }
  bool operator==(const BrowserType&) const = default;
  LARIMO_RECORD(BrowserType, "bot/shared.BrowserType", LARIMO_FIELD(Value))
};

inline const BrowserType BrowserTypeChrome{"chrome"};
inline const BrowserType BrowserTypeChromium{"chromium"};
inline const BrowserType BrowserTypeEdge{"edge"};
inline const BrowserType BrowserTypeBrave{"brave"};

// Chrome, Chromium, Edge, Brave.
const std::vector<BrowserType>& BrowserTypes();

// The kind of a render-browser tab the Pagloom engine keeps; it marks the
// tab's address with it.
struct PagloomTarget {
  std::string Value;
  bool operator==(const PagloomTarget&) const = default;
  LARIMO_RECORD(PagloomTarget, "bot/shared.PagloomTarget", LARIMO_FIELD(Value))
};

inline const PagloomTarget PagloomTargetPage{"page"};
inline const PagloomTarget PagloomTargetTemplate{"template"};
inline const PagloomTarget PagloomTargetPreview{"preview"};
inline const PagloomTarget PagloomTargetRender{"render"};
inline const PagloomTarget PagloomTargetGallery{"gallery"};
inline const PagloomTarget PagloomTargetRss{"rss"};
inline const PagloomTarget PagloomTargetGen{"gen"};

// Page, template, preview, render, gallery, rss, gen.
const std::vector<PagloomTarget>& PagloomTargets();

// The name of a route of the Pagloom HTTP server.
struct PagloomUrl {
  std::string Value;
  // The route's prefix pattern: "/" + name + "/".
  std::string Pattern() const { return "/" + Value + "/"; }
  bool operator==(const PagloomUrl&) const = default;
};

inline const PagloomUrl PagloomUrlGallery{"gallery"};       // the gallery page
inline const PagloomUrl PagloomUrlSwap{"swap"};             // a page's source tab, mirrored
inline const PagloomUrl PagloomUrlTab{"tab"};               // resources through a source tab
inline const PagloomUrl PagloomUrlRss{"rss"};               // feeds
inline const PagloomUrl PagloomUrlRssPage{"rss/page"};      // a page's feed index
inline const PagloomUrl PagloomUrlUi{"ui"};                 // a page's wizard
inline const PagloomUrl PagloomUrlPreview{"preview"};       // previews
inline const PagloomUrl PagloomUrlNew{"new"};               // a new page by address
inline const PagloomUrl PagloomUrlNewSource{"new-source"};  // a new page as a source page
inline const PagloomUrl PagloomUrlDeps{"deps"};             // static files
inline const PagloomUrl PagloomUrlAssets{"assets"};         // static files
inline const PagloomUrl PagloomUrlBlank{"_"};               // base address of marked tabs

// The routes in the order above.
const std::vector<PagloomUrl>& PagloomUrls();

// A named script snippet of a tab's script store.
class Script {
 public:
  virtual ~Script() = default;
  virtual std::string ScriptId() const = 0;
};

// The built-in scripts of every tab.
struct ScriptsLarimo : Script {
  std::string Value;
  explicit ScriptsLarimo(std::string value = {}) : Value(std::move(value)) {}
  std::string ScriptId() const override { return Value; }
  bool operator==(const ScriptsLarimo& other) const { return Value == other.Value; }
};

inline const ScriptsLarimo ScriptsLarimoBindFocusChange{"bindFocusChange"};
inline const ScriptsLarimo ScriptsLarimoInjectHead{"injectHead"};
inline const ScriptsLarimo ScriptsLarimoReplacePage{"replacePage"};
inline const ScriptsLarimo ScriptsLarimoReplacePageDiff{"replacePageDiff"};

const std::vector<ScriptsLarimo>& ScriptsLarimoAll();

// The Pagloom engine's page scripts.
struct ScriptsPagloom : Script {
  std::string Value;
  explicit ScriptsPagloom(std::string value = {}) : Value(std::move(value)) {}
  std::string ScriptId() const override { return Value; }
  bool operator==(const ScriptsPagloom& other) const { return Value == other.Value; }
};

inline const ScriptsPagloom ScriptsPagloomInitHistoryHandler{"initHistoryHandler"};
inline const ScriptsPagloom ScriptsPagloomHistoryBack{"historyBack"};
inline const ScriptsPagloom ScriptsPagloomHistoryForward{"historyForward"};
inline const ScriptsPagloom ScriptsPagloomGetScrollInfo{"getScrollInfo"};
inline const ScriptsPagloom ScriptsPagloomScrollTo{"scrollTo"};
inline const ScriptsPagloom ScriptsPagloomSimulateCenterScroll{"simulateCenterScroll"};
inline const ScriptsPagloom ScriptsPagloomGetOuterHtml{"getOuterHtml"};
inline const ScriptsPagloom ScriptsPagloomGetAllStyles{"getAllStyles"};
inline const ScriptsPagloom ScriptsPagloomGetTextContent{"getTextContent"};
inline const ScriptsPagloom ScriptsPagloomGetComputedStyle{"getComputedStyle"};
inline const ScriptsPagloom ScriptsPagloomQueryElements{"queryElements"};
inline const ScriptsPagloom ScriptsPagloomDomMapFromQuery{"domMapFromQuery"};
inline const ScriptsPagloom ScriptsPagloomDomMap{"domMap"};
inline const ScriptsPagloom ScriptsPagloomGetFavicon{"getFavicon"};
inline const ScriptsPagloom ScriptsPagloomBootstrap{"bootstrap"};

const std::vector<ScriptsPagloom>& ScriptsPagloomAll();

// Lower-cases the text (Unicode), turns every run of characters other than
// a-z and 0-9 into one "-", and drops the dashes at both ends: "Hello,
// World!" gives "hello-world". Letters outside a-z, accented ones included,
// are separators; invalid UTF-8 counts as one. Safe from any thread.
std::string Normalize(std::string_view text);

}  // namespace bot::shared

#pragma once
// The tab service: the small machine the render browser's extension runs
// and serves over mRPC ("rimo-tabs"). Its names record
// `ChromeServiceStatesDef`, schema `ChromeServiceSchema` and groups record
// `ChromeServiceGroupsDef`, and the tab and window records its "tabs" and
// "windows" payloads carry as JSON. The extension's worker builds its
// machine from the same list and schema, so the order of the names is a
// format: append, never reorder.
//
//   const auto& ss = pkg::chrome_ext::states::ChromeServiceStates;
//   replica->Add1(ss.WindowFocus, {{"windowId", base::Any(int64_t{7})}});
//   ss.Names();  // Exception ErrOnClient TabsList TabPin ... Heartbeat
//
// All three values are built once at start-up and only read afterwards,
// from any thread, without a lock.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "base/record/record.h"
#include "morvex/pkg/machine/schema.h"
#include "morvex/pkg/machine/state_list.h"
#include "morvex/pkg/machine/states.h"
#include "morvex/pkg/rpc/states/states.h"

namespace pkg::chrome_ext::states {

// The service's own states; a plain record (no StatesBase of its own), so
// its names form the group "StateFields".
struct StateFields {
  std::string TabsList;
  std::string TabPin;
  std::string TabMove;
  std::string WindowsList;
  std::string WindowNew;
  std::string WindowClose;
  std::string WindowFocus;
  std::string Heartbeat;

  LARIMO_RECORD(StateFields, "states.StateFields", LARIMO_FIELD(TabsList), LARIMO_FIELD(TabPin),
                LARIMO_FIELD(TabMove), LARIMO_FIELD(WindowsList), LARIMO_FIELD(WindowNew),
                LARIMO_FIELD(WindowClose), LARIMO_FIELD(WindowFocus), LARIMO_FIELD(Heartbeat))
};

// Every service state is reached through StateFields; the record declares
// no name of its own, so its "self" group is empty.
struct ChromeServiceStatesDef : virtual morvex::machine::StatesBase,
                                morvex::rpc::states::StateSourceStatesDef,
                                StateFields {
  LARIMO_RECORD(ChromeServiceStatesDef, "states.ChromeServiceStatesDef",
                LARIMO_EMBED(morvex::machine::StatesBase),
                LARIMO_EMBED(morvex::rpc::states::StateSourceStatesDef), LARIMO_EMBED(StateFields))
};

struct ChromeServiceGroupsDef {
  morvex::machine::S Tabs;     // TabsList, TabPin, TabMove
  morvex::machine::S Windows;  // WindowsList, WindowNew, WindowClose, WindowFocus

  LARIMO_RECORD(ChromeServiceGroupsDef, "states.ChromeServiceGroupsDef", LARIMO_FIELD(Tabs),
                LARIMO_FIELD(Windows))
};

// One tab as the service reports it; texts the browser leaves out are empty.
struct TabInfo {
  int64_t ID = 0;
  int64_t Index = 0;  // position in its window, from 0
  bool Pinned = false;
  bool Active = false;  // the selected tab of its window
  std::string URL;
  std::string Title;
  int64_t WindowID = 0;
  bool operator==(const TabInfo&) const = default;

  LARIMO_RECORD(TabInfo, "states.TabInfo", LARIMO_FIELD(ID, R"(json:"id")"),
                LARIMO_FIELD(Index, R"(json:"index")"), LARIMO_FIELD(Pinned, R"(json:"pinned")"),
                LARIMO_FIELD(Active, R"(json:"active")"), LARIMO_FIELD(URL, R"(json:"url")"),
                LARIMO_FIELD(Title, R"(json:"title")"),
                LARIMO_FIELD(WindowID, R"(json:"windowId")"))
};

// One window. `Tabs` is absent (JSON null) when the browser gave no list.
struct WindowInfo {
  int64_t ID = 0;
  bool Focused = false;
  bool Incognito = false;
  std::string Type;
  std::string State;
  std::optional<std::vector<TabInfo>> Tabs;  // in tab order
  bool operator==(const WindowInfo&) const = default;

  LARIMO_RECORD(WindowInfo, "states.WindowInfo", LARIMO_FIELD(ID, R"(json:"id")"),
                LARIMO_FIELD(Focused, R"(json:"focused")"),
                LARIMO_FIELD(Incognito, R"(json:"incognito")"),
                LARIMO_FIELD(Type, R"(json:"type")"), LARIMO_FIELD(State, R"(json:"state")"),
                LARIMO_FIELD(Tabs, R"(json:"tabs")"))
};

namespace internal {
morvex::machine::Schema MakeChromeServiceSchema();
ChromeServiceGroupsDef MakeChromeServiceGroups();
}  // namespace internal

// Built once, in this order (each reads the ones before it), and never
// destroyed: threads still running at exit read them.
inline const ChromeServiceStatesDef& ChromeServiceStates =
    *new ChromeServiceStatesDef(morvex::machine::NewStates(ChromeServiceStatesDef{}));
inline const morvex::machine::Schema& ChromeServiceSchema =
    *new morvex::machine::Schema(internal::MakeChromeServiceSchema());
inline const ChromeServiceGroupsDef& ChromeServiceGroups =
    *new ChromeServiceGroupsDef(internal::MakeChromeServiceGroups());

}  // namespace pkg::chrome_ext::states

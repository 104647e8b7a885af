/*
 * Checks how records with string members become state names, and how records of name lists are
 * merged. NewStates walks the members listed in LARIMO_RECORD, in that order, writes each state's
 * name into its member, and gathers the names on the root record together with groups of positions
 * into that list. NewStateGroups instead copies lists from mixin records into fields of the same
 * name. The record types here differ in member order, embedding and nesting to bring out the edge
 * cases.
 */
#include "morvex/pkg/machine/states.h"

#include <gtest/gtest.h>

namespace morvex::machine {
namespace {

struct NetStatesDef : virtual StatesBase {
  std::string Online;
  std::string Closed;
  LARIMO_RECORD(NetStatesDef, "test.NetStatesDef", LARIMO_EMBED(StatesBase), LARIMO_FIELD(Online),
                LARIMO_FIELD(Closed))
};

// Embeds NetStatesDef and declares a second Closed beside the inherited one. StatesBase is a
// virtual base, so both paths lead to one base object with one Exception.
struct EmbeddedDef : virtual StatesBase, NetStatesDef {
  std::string Open;
  std::string Busy;
  std::string Closed;
  LARIMO_RECORD(EmbeddedDef, "test.EmbeddedDef", LARIMO_EMBED(StatesBase), LARIMO_FIELD(Open),
                LARIMO_FIELD(Busy), LARIMO_FIELD(Closed), LARIMO_EMBED(NetStatesDef))
};

// Holds NetStatesDef through a pointer, so the nested record has a StatesBase of its own and its
// names need a prefix to stay apart from the root's.
struct NamedDef : virtual StatesBase {
  std::string Open;
  std::string Busy;
  std::string Closed;
  std::shared_ptr<NetStatesDef> Net;
  LARIMO_RECORD(NamedDef, "test.NamedDef", LARIMO_EMBED(StatesBase), LARIMO_FIELD(Open),
                LARIMO_FIELD(Busy), LARIMO_FIELD(Closed), LARIMO_FIELD(Net))
};

struct BaseLastDef : virtual StatesBase {
  std::string ErrConnecting, Connecting, Connected, ConnectedFully, Disconnecting, Disconnected;
  LARIMO_RECORD(BaseLastDef, "test.BaseLastDef", LARIMO_FIELD(ErrConnecting),
                LARIMO_FIELD(Connecting), LARIMO_FIELD(Connected), LARIMO_FIELD(ConnectedFully),
                LARIMO_FIELD(Disconnecting), LARIMO_FIELD(Disconnected), LARIMO_EMBED(StatesBase))
};

struct OnlyBaseDef : virtual StatesBase {
  LARIMO_RECORD(OnlyBaseDef, "test.OnlyBaseDef", LARIMO_EMBED(StatesBase))
};

// Has an Exception of its own next to the one in StatesBase, so the walk meets that name twice.
struct OwnExceptionDef : virtual StatesBase {
  std::string Exception;
  std::string Ready;
  int count = 0;          // not a state
  std::string hidden;     // not listed: contributes nothing
  NetStatesDef by_value;  // held by value: not walked
  LARIMO_RECORD(OwnExceptionDef, "test.OwnExceptionDef", LARIMO_EMBED(StatesBase),
                LARIMO_FIELD(Exception), LARIMO_FIELD(Ready), LARIMO_FIELD(count))
};

using Groups = StateGroupsMap;
using Order = std::vector<std::string>;

TEST(NewStates, EmbeddedMixinsShareNamesAndGetTheirOwnGroup) {
  EmbeddedDef ss = NewStates(EmbeddedDef{});
  EXPECT_EQ(ss.Names(), (S{"Exception", "Open", "Busy", "Closed", "Online"}));
  auto [groups, order] = ss.StateGroups();
  // Closed is met twice but listed once, at position 3, and stays with self, which came first.
  // That leaves NetStatesDef with Online at 4. Exception, at 0, is in no group.
  EXPECT_EQ(groups, (Groups{{"self", {1, 2, 3}}, {"NetStatesDef", {4}}}));
  EXPECT_EQ(order, (Order{"self", "NetStatesDef"}));
  EXPECT_EQ(ss.Open, "Open");
  EXPECT_EQ(ss.Online, "Online");
  // Two separate strings are called Closed; each has to be qualified to reach it, and both are
  // filled in.
  EXPECT_EQ(ss.EmbeddedDef::Closed, "Closed");
  EXPECT_EQ(ss.NetStatesDef::Closed, "Closed");
  EXPECT_EQ(ss.Exception, "Exception");
}

TEST(NewStates, NamedMembersArePrefixed) {
  NamedDef ss = NewStates(NamedDef{});
  EXPECT_EQ(ss.Names(),
            (S{"Exception", "Open", "Busy", "Closed", "NetException", "NetOnline", "NetClosed"}));
  auto [groups, order] = ss.StateGroups();
  // NetException is at position 4 and left out of Net, just as the root's Exception is left out of
  // self.
  EXPECT_EQ(groups, (Groups{{"self", {1, 2, 3}}, {"Net", {5, 6}}}));
  EXPECT_EQ(order, (Order{"self", "Net"}));
  // The record was passed with a null Net, so NewStates has created the member.
  ASSERT_NE(ss.Net, nullptr);
  EXPECT_EQ(ss.Net->Online, "NetOnline");
  EXPECT_EQ(ss.Net->Exception, "NetException");
  EXPECT_EQ(ss.Net->Prefix(), "Net");
  EXPECT_EQ(ss.Net->Names(), S{});  // only the root gets names
}

TEST(NewStates, APresentMemberIsWalkedInPlace) {
  NamedDef record;
  auto net = std::make_shared<NetStatesDef>();
  net->Online = "stale";
  // Copying the record copies just the pointer, so what the walk writes shows through net as well.
  record.Net = net;
  NamedDef ss = NewStates(record);
  EXPECT_EQ(ss.Net, net);
  EXPECT_EQ(net->Online, "NetOnline");
}

TEST(NewStates, BaseOrderAndOddShapes) {
  BaseLastDef last = NewStates(BaseLastDef{});
  EXPECT_EQ(last.Names(), (S{"ErrConnecting", "Connecting", "Connected", "ConnectedFully",
                             "Disconnecting", "Disconnected", "Exception"}));
  // The base is listed last, which puts Exception at 6, outside the group.
  EXPECT_EQ(last.StateGroups().first.at("self"), (std::vector<int>{0, 1, 2, 3, 4, 5}));

  OnlyBaseDef only = NewStates(OnlyBaseDef{});
  EXPECT_EQ(only.Names(), S{"Exception"});
  EXPECT_EQ(only.StateGroups().first, (Groups{{"self", {}}}));
  EXPECT_EQ(only.StateGroups().second, Order{"self"});

  OwnExceptionDef own = NewStates(OwnExceptionDef{});
  EXPECT_EQ(own.Names(), (S{"Exception", "Ready"}));
  // The base's Exception was met first and took position 0, so the record's own one adds nothing
  // to self.
  EXPECT_EQ(own.StateGroups().first.at("self"), std::vector<int>{1});
  EXPECT_EQ(own.hidden, "");
  EXPECT_EQ(own.by_value.Online, "");
  EXPECT_EQ(own.count, 0);
}

TEST(StatesBase, SetNamesDropsRepeats) {
  OnlyBaseDef ss;
  ss.SetNames(S{"A", "B", "A"});
  EXPECT_EQ(ss.Names(), (S{"A", "B"}));
  // A call replaces the earlier names instead of adding to them.
  ss.SetNames(S{});
  EXPECT_EQ(ss.Names(), S{});
}

struct NetGroupsDef {
  S Connected;
  S Extra;
  LARIMO_RECORD(NetGroupsDef, "test.NetGroupsDef", LARIMO_FIELD(Connected), LARIMO_FIELD(Extra))
};

struct AppGroupsDef : NetGroupsDef {
  S Mine;
  LARIMO_RECORD(AppGroupsDef, "test.AppGroupsDef", LARIMO_FIELD(Mine), LARIMO_EMBED(NetGroupsDef))
};

struct OtherGroupsDef {
  S Mine;
  S Missing;
  LARIMO_RECORD(OtherGroupsDef, "test.OtherGroupsDef", LARIMO_FIELD(Mine), LARIMO_FIELD(Missing))
};

struct EmptyGroupsDef {
  LARIMO_RECORD(EmptyGroupsDef, "test.EmptyGroupsDef")
};

TEST(NewStateGroups, CopiesMixinListsIntoSameNamedFields) {
  AppGroupsDef record;
  record.Mine = S{"A"};
  NetGroupsDef net{.Connected = S{"Connected", "Ready"}, .Extra = S{"X"}};
  auto later = std::make_shared<NetGroupsDef>(NetGroupsDef{.Connected = S{"Late"}});
  OtherGroupsDef other{.Mine = S{"Overwritten"}, .Missing = S{"Ignored"}};
  std::shared_ptr<NetGroupsDef> absent;
  // Mixins apply from left to right, by value or by shared pointer, and the null one is skipped.
  // Connected goes from Connected, Ready to Late. Missing has no field of that name in the result
  // and is dropped.
  AppGroupsDef groups = NewStateGroups(record, net, later, other, absent);
  EXPECT_EQ(groups.Connected, S{"Late"});
  EXPECT_EQ(groups.Extra, S{});  // the later mixin's empty list wins too
  EXPECT_EQ(groups.Mine, S{"Overwritten"});

  // The merge above worked on a copy: record still has A in Mine.
  AppGroupsDef plain = NewStateGroups(record);
  EXPECT_EQ(plain.Mine, S{"A"});
  EXPECT_EQ(plain.Connected, S{});
  NewStateGroups(EmptyGroupsDef{});
}

}  // namespace
}  // namespace morvex::machine

#include "morvex/tools/repl/addrs.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>

#include "base/testing/temp_dir.h"

namespace morvex::tools::repl {
namespace addrs_test {

namespace fs = std::filesystem;

void WriteFile(const fs::path& path, const std::string& text) {
  fs::create_directories(path.parent_path());
  std::ofstream(path) << text;
}

TEST(ReplAddrs, DirectoryNamesRepeatsSkipsBlanksAndIgnoresOtherSuffixes) {
  base::TempDir tmp("repl-addrs");
  fs::path dir = tmp.path();
  WriteFile(dir / "a.addr", "127.0.0.1:1\n");
  WriteFile(dir / "sub" / "a.addr", "  127.0.0.1:2  ");
  WriteFile(dir / "sub2" / "a.addr", "127.0.0.1:3");
  WriteFile(dir / "b.addr", " \n ");  // blank: no address
  WriteFile(dir / "c.addr.bak", "127.0.0.1:4");
  WriteFile(dir / "D.ADDR", "127.0.0.1:5");
  WriteFile(dir / "x.addr" / "inner.addr", "127.0.0.1:6");  // a directory named x.addr
  WriteFile(dir / "k.addr", "127.0.0.1:7\nsecret\n");       // the second line is the key

  base::Result<std::vector<NamedAddr>> found = AddrsFromDir(dir.string());
  ASSERT_TRUE(found.ok()) << found.error().Message();
  std::vector<NamedAddr> want = {
      {.Name = "a.addr", .Addr = "127.0.0.1:1"},
      {.Name = "k.addr", .Addr = "127.0.0.1:7", .Key = "secret"},
      {.Name = "a.addr#2", .Addr = "127.0.0.1:2"},
      {.Name = "a.addr#3", .Addr = "127.0.0.1:3"},
      {.Name = "inner.addr", .Addr = "127.0.0.1:6"},
  };
  EXPECT_EQ(*found, want);

  base::Result<std::vector<NamedAddr>> missing = AddrsFromDir((dir / "nope").string());
  ASSERT_FALSE(missing.ok());
  EXPECT_NE(missing.error().Message().find("nope"), std::string::npos) << missing.error().Message();
}

TEST(ReplAddrs, SingleFile) {
  base::TempDir tmp("repl-addr-file");
  fs::path file = tmp.path() / "mymach.addr";
  WriteFile(file, "\n127.0.0.1:9\n");
  base::Result<std::vector<NamedAddr>> one = NamedAddrsFromFile(file.string());
  ASSERT_TRUE(one.ok());
  EXPECT_EQ(*one, (std::vector<NamedAddr>{{.Name = "mymach.addr", .Addr = "127.0.0.1:9"}}));
  WriteFile(file, "   ");
  EXPECT_TRUE(NamedAddrsFromFile(file.string())->empty());
  base::Result<std::vector<NamedAddr>> missing =
      NamedAddrsFromFile((tmp.path() / "none.addr").string());
  ASSERT_FALSE(missing.ok());
  EXPECT_TRUE(missing.error().Message().ends_with("\n"));
}

TEST(ReplAddrs, ConnectAddressesAndCliNames) {
  struct Case {
    std::string addr;
    bool ok;
  };
  for (const Case& c : std::vector<Case>{
           {"127.0.0.1:80", true},
           {"localhost:6452/ws/path", true},
           {"[::1]:80", true},
           {"[::1]:80/x", true},
           {":80", false},
           {"127.0.0.1", false},
           {"127.0.0.1:", false},
           {"::1", false},
           {"[::1]", false},
           {"", false},
       }) {
    SCOPED_TRACE(c.addr);
    base::Error err = ValidateConnectAddr(c.addr);
    EXPECT_EQ(!err, c.ok);
    if (err) {
      EXPECT_EQ(err.Message(), "invalid address: " + c.addr);
    }
  }
  EXPECT_EQ(NextCliName({}), "CLI0");
  EXPECT_EQ(NextCliName({{.Name = "CLI0"}, {.Name = "CLI2"}}), "CLI1");
  EXPECT_EQ(NextCliName({{.Name = "a.addr"}, {.Name = "CLI0"}, {.Name = "CLI1"}}), "CLI2");
}

TEST(ReplAddrs, ReconcilePlans) {
  using Plan = std::vector<std::optional<size_t>>;
  std::vector<NamedAddr> pool = {{.Name = "a", .Addr = "h:1"}, {.Name = "b", .Addr = "h:2"}};
  struct Case {
    std::string name;
    std::vector<NamedAddr> wanted;
    Plan assigned;
    std::vector<size_t> stop;
  };
  for (const Case& c : std::vector<Case>{
           {"same list", pool, {0, 1}, {}},
           {"renamed file",
            {{.Name = "a2", .Addr = "h:1"}, {.Name = "b", .Addr = "h:2"}},
            {0, 1},
            {}},
           {"new address for a name",
            {{.Name = "a", .Addr = "h:9"}, {.Name = "b", .Addr = "h:2"}},
            {std::nullopt, 1},
            {0}},
           {"one gone", {{.Name = "b", .Addr = "h:2"}}, {1}, {0}},
           {"empty", {}, {}, {0, 1}},
       }) {
    SCOPED_TRACE(c.name);
    ReconcilePlan plan = PlanReconcile(pool, c.wanted);
    EXPECT_EQ(plan.assigned, c.assigned);
    EXPECT_EQ(plan.stop, c.stop);
  }
  // Manual entries survive a new list unless it carries their address.
  std::vector<NamedAddr> current = {{.Name = "a", .Addr = "h:1"},
                                    {.Name = "CLI0", .Addr = "h:5", .Manual = true},
                                    {.Name = "CLI1", .Addr = "h:6", .Manual = true}};
  std::vector<NamedAddr> incoming = {{.Name = "z", .Addr = "h:6"}};
  EXPECT_EQ(WantedAddrs(current, incoming),
            (std::vector<NamedAddr>{{.Name = "z", .Addr = "h:6"},
                                    {.Name = "CLI0", .Addr = "h:5", .Manual = true}}));
}

}  // namespace addrs_test
}  // namespace morvex::tools::repl

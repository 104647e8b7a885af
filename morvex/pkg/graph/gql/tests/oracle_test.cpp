// The engine against two independent oracles over one seeded graph of 300
// machines: SQL twins of 40 queries on a SQLite file that a Python script
// loads from the graph's JSON, and a Python matcher for 2,000 random
// patterns of one to three hops.
#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <nlohmann/json.hpp>
#include <random>

#include "base/format/format.h"
#include "base/sqlite/sqlite.h"
#include "base/testing/run_program.h"
#include "base/testing/source_dir.h"
#include "base/testing/temp_dir.h"
#include "gql/gqlparser/gqlparser.h"
#include "morvex/pkg/graph/gql/db.h"
#include "morvex/pkg/graph/gql/exec_internal.h"
#include "morvex/pkg/graph/gql/tests/graph_fixture.h"
#include "morvex/pkg/helpers/schema_hash.h"

namespace morvex::graph::gql {
namespace oracle_test {

using testing::MachineSpec;
using testing::StateSpec;

constexpr int kMachines = 300;
// Fixes the sequence of draws. The graph may still differ between standard libraries, as
// std::shuffle is free in how it uses the generator, but both sides read the same generated graph,
// so the comparison holds.
constexpr uint64_t kSeed = 6702;

// The order of the draws is part of the result: one more or one fewer call to random changes
// everything generated after it.
std::vector<MachineSpec> Generate() {
  std::mt19937_64 random(kSeed);
  auto chance = [&](int percent) { return static_cast<int>(random() % 100) < percent; };
  const std::vector<std::string> pool = {"Start", "Ready", "Busy", "Idle",
                                         "Err",   "Sync",  "Load", "Done"};
  // The shapes differ on purpose of coverage: "solo" has no colon, and "k:" has nothing after it.
  const std::vector<std::string> tag_pool = {"env:prod", "env:dev", "role:worker", "solo", "k:"};
  std::vector<MachineSpec> specs;
  for (int m = 0; m < kMachines; ++m) {
    MachineSpec spec;
    spec.id = "m" + std::to_string(m);
    std::vector<std::string> names = pool;
    std::shuffle(names.begin(), names.end(), random);
    // Keeps 3 to 8 names. The pool has 8, so the resize cannot grow the list and add empty names,
    // and the shuffle before it makes the names distinct within a machine.
    names.resize(3 + random() % 6);
    for (const std::string& name : names) {
      StateSpec state;
      state.name = name;
      state.tick = random() % 21;
      state.auto_state = chance(20);
      state.multi = chance(10);
      // Adds at most one target for a relation kind. The target is one of the machine's own
      // states, so no relation dangles. A state that draws itself keeps the relation 30 times in
      // 100, which gives the self-loops that the (a)-[r]->(a) twin looks for.
      auto pick = [&](std::vector<std::string>& into, int percent) {
        if (!chance(percent)) return;
        const std::string& target = names[random() % names.size()];
        if (target != name || chance(30)) into.push_back(target);
      };
      pick(state.require, 35);
      pick(state.add, 25);
      pick(state.remove, 15);
      spec.states.push_back(std::move(state));
    }
    for (const std::string& tag : tag_pool) {
      if (chance(25)) spec.tags.push_back(tag);
    }
    if (chance(20)) {
      // Draws 0 to 359 while the machines end at m299, so some links lead to a machine that has no
      // record. The twins that test queue_tick for null rely on such machines.
      int target = static_cast<int>(random() % (kMachines + 60));
      if (target != m) spec.tags.push_back("src-id:m" + std::to_string(target));
    }
    // The parent is an earlier machine, so chains of parents cannot form a cycle. The test for m >
    // 0 also keeps the modulo from dividing by zero.
    if (m > 0 && chance(50)) spec.parent = "m" + std::to_string(random() % m);
    // Replaces the parent drawn above with one that has no record. With just five ghost names,
    // several children can share one.
    if (chance(5)) spec.parent = "ghost" + std::to_string(random() % 5);
    // Keeps the sum equal to the ticks of the states; a twin returns sum(s.tick) and mtime_sum
    // side by side.
    for (const StateSpec& state : spec.states) spec.mtime_sum += state.tick;
    spec.queue_tick = random() % 1000;
    spec.mach_tick = static_cast<uint32_t>(random() % 50);
    specs.push_back(std::move(spec));
  }
  return specs;
}

// Writes the same specs that MakeGraph reads, so that the Python side and the engine start from
// equal data.
nlohmann::json ToJson(const std::vector<MachineSpec>& specs) {
  nlohmann::json machines = nlohmann::json::array();
  for (const MachineSpec& spec : specs) {
    nlohmann::json states = nlohmann::json::array();
    for (const StateSpec& s : spec.states) {
      states.push_back({{"name", s.name},
                        {"tick", s.tick},
                        {"auto", s.auto_state},
                        {"multi", s.multi},
                        {"require", s.require},
                        {"add", s.add},
                        {"remove", s.remove}});
    }
    // The record is built here for its schema hash, so the JSON carries the value that MakeMachine
    // computes instead of a second computation.
    types::Machine record = testing::MakeMachine(spec);
    machines.push_back({{"id", spec.id},
                        {"parent", spec.parent},
                        {"schema_hash", record.SchemaHash},
                        {"mtime_sum", spec.mtime_sum},
                        {"queue_tick", spec.queue_tick},
                        {"mach_tick", spec.mach_tick},
                        {"tags", spec.tags},
                        {"states", states}});
  }
  return {{"machines", machines}};
}

void WriteFile(const std::filesystem::path& path, const std::string& text) {
  // The stream is flushed and closed when the function returns, so a program started afterwards
  // reads the whole file.
  std::ofstream out(path);
  out << text;
}

// The script sits beside this source file and is found from its path, not from the working
// directory.
std::string Script() { return base::SourceFileDir(__FILE__, "morvex") + "/oracle.py"; }

// One value as both sides print it: booleans as 1 and 0 (SQLite's form),
// floats with six decimals.
std::string Plain(const base::Any& value) {
  if (value.IsNil()) return "NULL";
  if (const bool* b = value.Get<bool>()) return *b ? "1" : "0";
  if (const int64_t* i = value.Get<int64_t>()) return std::to_string(*i);
  if (const double* d = value.Get<double>()) return base::FormatFixed(*d, 6);
  if (const std::string* s = value.Get<std::string>()) return *s;
  // A type without a text form here shows up as a mismatch that names the type, instead of passing
  // as an empty value.
  return "?" + value.TypeName();
}

// Has to print just as the overload above does. An integer and a float stay apart: 3 prints as "3"
// and 3.0 as "3.000000", so a result of the wrong numeric type is noticed.
std::string Plain(const base::SqlValue& value) {
  switch (value.kind()) {
    case base::SqlValue::Kind::kNull:
      return "NULL";
    case base::SqlValue::Kind::kInt:
      return std::to_string(value.Int());
    case base::SqlValue::Kind::kFloat:
      return base::FormatFixed(value.Float(), 6);
    default:
      return value.Text();
  }
}

struct Twin {
  std::string_view gql;
  // Read by name from the engine's rows but matched by position with the SQL row, so the names
  // must stand in the order of the SQL select list.
  std::vector<std::string> columns;
  // Has to spell out rules that the engine applies by itself. For instance, SQLite sorts NULL as
  // the smallest value, so "queue_tick IS NULL DESC" is put first to match the engine's nulls at
  // the top of a descending sort. Prefixes and suffixes are compared with substr, since LIKE in
  // SQLite ignores the case of ASCII letters.
  std::string_view sql;
  // Set it when the result is one row or when ORDER BY leaves no ties; tied rows may come in a
  // different order from each side.
  bool ordered;  // rows compared in order; otherwise as a sorted list
};

// The graph as the SQL tables hold it: machines (every Machine node; known
// says the graph holds its record), states, tags, relations of states within
// a machine, links (RPC, from src-id tags).
const std::vector<Twin>& Twins() {
  // Some twins carry a matching rule in their SQL. The undirected pattern (a)-[:REQUIRE]-(b)
  // becomes a UNION ALL of both directions, and its second half leaves out from_state = 'Ready': a
  // state that requires itself must be found once, not once for each direction. A (p) reached
  // through CHILD_OF may be a machine without a record, hence the tests of known.
  static const std::vector<Twin> twins = {
      {"MATCH (m:Machine) RETURN count(*) AS n", {"n"}, "SELECT count(*) FROM machines", true},
      {"MATCH (s:State) RETURN count(*) AS n", {"n"}, "SELECT count(*) FROM states", true},
      {"MATCH (t:Tag) RETURN count(*) AS n", {"n"}, "SELECT count(*) FROM tags", true},
      {"MATCH (m:Machine)-[:HAS]->(s:State) WHERE s.active RETURN m.id AS id, count(s) AS n "
       "ORDER BY id",
       {"id", "n"},
       "SELECT mach, count(*) FROM states WHERE active = 1 GROUP BY mach ORDER BY mach",
       true},
      {"MATCH (m:Machine)-[:HAS]->(s:State) RETURN m.id AS id, count(s) AS n ORDER BY n DESC, id "
       "LIMIT 10",
       {"id", "n"},
       "SELECT mach, count(*) AS n FROM states GROUP BY mach ORDER BY n DESC, mach LIMIT 10",
       true},
      {"MATCH (s:State) WHERE s.tick > 17 RETURN s.mach AS m, s.name AS n ORDER BY m, n",
       {"m", "n"},
       "SELECT mach, name FROM states WHERE tick > 17 ORDER BY mach, name",
       true},
      {"MATCH (m:Machine) WHERE m.parent = '' RETURN m.id AS id",
       {"id"},
       "SELECT id FROM machines WHERE known = 1 AND parent = ''",
       false},
      {"MATCH (c:Machine)-[:CHILD_OF]->(p:Machine) RETURN p.id AS p, count(c) AS n ORDER BY n "
       "DESC, p LIMIT 15",
       {"p", "n"},
       "SELECT parent, count(*) AS n FROM machines WHERE known = 1 AND parent <> '' GROUP BY "
       "parent ORDER BY n DESC, parent LIMIT 15",
       true},
      {"MATCH (c)-[:CHILD_OF]->(p) WHERE p.schema_hash IS NULL RETURN c.id AS c, p.id AS p",
       {"c", "p"},
       "SELECT c.id, c.parent FROM machines c JOIN machines p ON p.id = c.parent WHERE p.known "
       "= 0",
       false},
      {"MATCH (a:Machine)-[:CONNECTED_TO]->(b:Machine) RETURN a.id AS a, b.id AS b ORDER BY a",
       {"a", "b"},
       "SELECT from_mach, to_mach FROM links ORDER BY from_mach",
       true},
      {"MATCH (t:Tag) RETURN t.value AS v, count(*) AS n ORDER BY v",
       {"v", "n"},
       "SELECT value, count(*) FROM tags GROUP BY value ORDER BY value",
       true},
      {"MATCH (a:State)-[:REQUIRE]->(b:State) RETURN a.mach AS m, count(*) AS n",
       {"m", "n"},
       "SELECT mach, count(*) FROM relations WHERE kind = 'REQUIRE' GROUP BY mach",
       false},
      {"MATCH (a:State)-[r]->(a) RETURN a.mach AS m, a.name AS s, type(r) AS k",
       {"m", "s", "k"},
       "SELECT mach, from_state, kind FROM relations WHERE from_state = to_state",
       false},
      {"MATCH (a:State)-[:REQUIRE]->(b:State), (a)-[:ADD]->(b) RETURN a.mach AS m, a.name AS a, "
       "b.name AS b",
       {"m", "a", "b"},
       "SELECT r.mach, r.from_state, r.to_state FROM relations r JOIN relations q ON q.mach = "
       "r.mach AND q.from_state = r.from_state AND q.to_state = r.to_state WHERE r.kind = "
       "'REQUIRE' AND q.kind = 'ADD'",
       false},
      {"MATCH (m:Machine)-[:HAS]->(s) RETURN m.id AS id, avg(s.tick) AS a ORDER BY id",
       {"id", "a"},
       "SELECT mach, avg(tick) FROM states GROUP BY mach ORDER BY mach",
       true},
      {"MATCH (m:Machine)-[:HAS]->(s) RETURN m.id AS id, sum(s.tick) AS t, m.mtime_sum AS ms, "
       "min(s.tick) AS lo, max(s.tick) AS hi",
       {"id", "t", "ms", "lo", "hi"},
       "SELECT s.mach, sum(s.tick), m.mtime_sum, min(s.tick), max(s.tick) FROM states s JOIN "
       "machines m ON m.id = s.mach GROUP BY s.mach",
       false},
      {"MATCH (m:Machine) OPTIONAL MATCH (m)-[:CHILD_OF]->(p) RETURN m.id AS m, p.id AS p ORDER "
       "BY m",
       {"m", "p"},
       "SELECT id, NULLIF(parent, '') FROM machines ORDER BY id",
       true},
      {"MATCH (m:Machine)-[:HAS_TAG]->(t:Tag) RETURN count(DISTINCT t.value) AS n, count(*) AS "
       "all",
       {"n", "all"},
       "SELECT count(DISTINCT value), count(*) FROM tags",
       true},
      {"MATCH (s:State) RETURN s.mach AS m, s.name AS n ORDER BY m, n SKIP 20 LIMIT 10",
       {"m", "n"},
       "SELECT mach, name FROM states ORDER BY mach, name LIMIT 10 OFFSET 20",
       true},
      {"MATCH (m:Machine) RETURN count(m.queue_tick) AS known, count(*) AS n",
       {"known", "n"},
       "SELECT count(queue_tick), count(*) FROM machines",
       true},
      {"MATCH (m:Machine) WHERE m.queue_tick IS NULL RETURN m.id AS id ORDER BY id",
       {"id"},
       "SELECT id FROM machines WHERE queue_tick IS NULL ORDER BY id",
       true},
      {"MATCH (c:Machine)-[:CHILD_OF]->(p)-[:CHILD_OF]->(g) RETURN c.id AS c, g.id AS g ORDER BY "
       "c",
       {"c", "g"},
       "SELECT c.id, p.parent FROM machines c JOIN machines p ON p.id = c.parent WHERE p.parent "
       "<> '' ORDER BY c.id",
       true},
      {"MATCH (m:Machine)-[:HAS_TAG]->(:Tag {name: 'env:prod'}), (m)-[:HAS]->(s:State {name: "
       "'Ready', active: true}) RETURN m.id AS id",
       {"id"},
       "SELECT t.mach FROM tags t JOIN states s ON s.mach = t.mach WHERE t.name = 'env:prod' AND "
       "s.name = 'Ready' AND s.active = 1",
       false},
      {"MATCH (s:State) WHERE s.name IN ['Start', 'Ready'] AND s.active RETURN s.mach AS m, "
       "s.name AS n",
       {"m", "n"},
       "SELECT mach, name FROM states WHERE name IN ('Start', 'Ready') AND active = 1",
       false},
      {"MATCH (t:Tag) WHERE t.name STARTS WITH 'env:' RETURN t.mach AS m, t.value AS v",
       {"m", "v"},
       "SELECT mach, value FROM tags WHERE substr(name, 1, 4) = 'env:'",
       false},
      {"MATCH (s:State) RETURN DISTINCT s.name AS n ORDER BY n",
       {"n"},
       "SELECT DISTINCT name FROM states ORDER BY name",
       true},
      {"MATCH (a:State {name: 'Ready'})-[:REQUIRE]-(b) RETURN a.mach AS m, b.name AS b",
       {"m", "b"},
       "SELECT mach, to_state FROM relations WHERE kind = 'REQUIRE' AND from_state = 'Ready' "
       "UNION ALL SELECT mach, from_state FROM relations WHERE kind = 'REQUIRE' AND to_state = "
       "'Ready' AND from_state <> 'Ready'",
       false},
      {"MATCH (t:Tag) RETURN t.mach AS m UNION MATCH (c)-[:CHILD_OF]->(p) RETURN p.id AS m",
       {"m"},
       "SELECT mach FROM tags UNION SELECT parent FROM machines WHERE known = 1 AND parent <> ''",
       false},
      {"MATCH (m)-[h:HAS {auto: true}]->(s) RETURN count(*) AS n",
       {"n"},
       "SELECT count(*) FROM states WHERE auto = 1",
       true},
      {"MATCH (m)-[h:HAS]->(s) WHERE h.multi AND NOT s.active RETURN m.id AS m, s.name AS s",
       {"m", "s"},
       "SELECT mach, name FROM states WHERE multi = 1 AND active = 0",
       false},
      {"MATCH (s:State) RETURN s.active AS a, count(*) AS n ORDER BY a",
       {"a", "n"},
       "SELECT active, count(*) FROM states GROUP BY active ORDER BY active",
       true},
      {"MATCH (m:Machine)-[:HAS]->(s) RETURN m.id AS id, count(s) AS n NEXT FILTER n > 6 RETURN "
       "count(*) AS c",
       {"c"},
       "SELECT count(*) FROM (SELECT mach FROM states GROUP BY mach HAVING count(*) > 6)",
       true},
      {"MATCH (s:State) LET half = s.tick / 2 RETURN s.mach AS m, s.name AS n, half ORDER BY m, "
       "n LIMIT 30",
       {"m", "n", "half"},
       "SELECT mach, name, tick / 2 FROM states ORDER BY mach, name LIMIT 30",
       true},
      {"MATCH (s:State) RETURN CASE WHEN s.tick > 10 THEN 'hi' ELSE 'lo' END AS b, count(*) AS n "
       "ORDER BY b",
       {"b", "n"},
       "SELECT CASE WHEN tick > 10 THEN 'hi' ELSE 'lo' END AS b, count(*) FROM states GROUP BY b "
       "ORDER BY b",
       true},
      {"MATCH (m:Machine) RETURN m.id AS id, m.queue_tick AS q ORDER BY q DESC, id LIMIT 40",
       {"id", "q"},
       "SELECT id, queue_tick FROM machines ORDER BY queue_tick IS NULL DESC, queue_tick DESC, id "
       "LIMIT 40",
       true},
      {"MATCH (a:Machine)-[:CONNECTED_TO]->(b) WHERE b.queue_tick IS NULL RETURN a.id AS a",
       {"a"},
       "SELECT l.from_mach FROM links l JOIN machines m ON m.id = l.to_mach WHERE m.known = 0",
       false},
      {"MATCH (a:State)-[r:REQUIRE|ADD]->(b:State) WHERE a.tick < b.tick RETURN a.mach AS m, "
       "type(r) AS k, count(*) AS n",
       {"m", "k", "n"},
       "SELECT r.mach, r.kind, count(*) FROM relations r JOIN states a ON a.mach = r.mach AND "
       "a.name = r.from_state JOIN states b ON b.mach = r.mach AND b.name = r.to_state WHERE "
       "r.kind IN ('REQUIRE', 'ADD') AND a.tick < b.tick GROUP BY r.mach, r.kind",
       false},
      {"MATCH (m:Machine) WHERE m.mach_tick >= 40 OR m.queue_tick < 10 RETURN m.id AS id, "
       "m.mach_tick AS t",
       {"id", "t"},
       "SELECT id, mach_tick FROM machines WHERE mach_tick >= 40 OR queue_tick < 10",
       false},
      {"MATCH (p:Machine)<-[:CHILD_OF]-(c:Machine)-[:HAS_TAG]->(t:Tag {value: 'worker'}) RETURN "
       "p.id AS p, count(DISTINCT c) AS n",
       {"p", "n"},
       "SELECT c.parent, count(DISTINCT c.id) FROM machines c JOIN tags t ON t.mach = c.id WHERE "
       "t.value = 'worker' AND c.parent <> '' GROUP BY c.parent",
       false},
      {"MATCH (m:Machine)-[:HAS]->(s:State) WHERE s.name ENDS WITH 'y' AND s.tick <> 0 RETURN "
       "s.name AS n, sum(s.tick) AS t, count(*) AS c ORDER BY n",
       {"n", "t", "c"},
       "SELECT name, sum(tick), count(*) FROM states WHERE substr(name, -1) = 'y' AND tick <> 0 "
       "GROUP BY name ORDER BY name",
       true},
  };
  return twins;
}

// Builds the graph and its JSON file once for the suite. The tests share them and only read them,
// so neither depends on the other having run.
class OracleTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    dir_ = new base::TempDir("gql_oracle");
    specs_ = new std::vector<MachineSpec>(Generate());
    // Written before any test starts, because both runs of the script read this file.
    WriteFile(dir_->path() / "graph.json", ToJson(*specs_).dump());
    graph_ = testing::MakeGraph(*specs_);
  }
  static void TearDownTestSuite() {
    // The static members outlive the single tests, so they are released here by hand.
    graph_.reset();
    delete specs_;
    delete dir_;
  }

  static base::TempDir* dir_;
  static std::vector<MachineSpec>* specs_;
  inline static std::shared_ptr<Graph> graph_;
};

base::TempDir* OracleTest::dir_ = nullptr;
std::vector<MachineSpec>* OracleTest::specs_ = nullptr;

TEST_F(OracleTest, SqlTwinsAgree) {
  std::string db_path = (dir_->path() / "graph.sqlite").string();
  // Builds the SQLite file from the JSON in a separate process, so the tables owe nothing to the
  // engine's own code.
  base::ProgramResult loaded = base::RunProgram(
      {"/usr/bin/python3", Script(), "load", (dir_->path() / "graph.json").string(), db_path},
      {.stderr_to = base::StderrTo::kCapture});
  // Without the tables no twin can run, so this stops the test and shows what the script wrote to
  // stderr.
  ASSERT_EQ(loaded.status, 0) << loaded.err << loaded.error;
  base::SqlDb sql = MUST(base::SqlDb::Open(db_path));
  // This test goes through Db and its plain result values, while the pattern test below drives the
  // Executor itself.
  Db db(graph_);
  ASSERT_EQ(Twins().size(), 40u);
  for (const Twin& twin : Twins()) {
    SCOPED_TRACE(twin.gql);
    base::Result<ResultRows> rows = db.ExecContext(base::Background(), twin.gql);
    ASSERT_TRUE(rows.ok()) << rows.error().Message();
    std::vector<std::string> got;
    for (const PlainMap& row : *rows) {
      std::string line;
      // Joins a row into one line, with "|" after each value, so that rows can be sorted and
      // compared as strings.
      for (const std::string& column : twin.columns) line += Plain(row.at(column)) + "|";
      got.push_back(line);
    }
    base::Result<std::vector<base::SqlRow>> want_rows = sql.Query(base::Background(), twin.sql);
    ASSERT_TRUE(want_rows.ok()) << want_rows.error().Message();
    std::vector<std::string> want;
    for (const base::SqlRow& row : *want_rows) {
      std::string line;
      for (size_t c = 0; c < twin.columns.size(); ++c) line += Plain(row[c]) + "|";
      want.push_back(line);
    }
    // Sorts the finished lines on both sides, which removes the order but keeps duplicates, so a
    // row returned twice still has to appear twice.
    if (!twin.ordered) {
      std::sort(got.begin(), got.end());
      std::sort(want.begin(), want.end());
    }
    // A mismatch lets the remaining twins run, whereas a query that fails outright ends the test
    // at the assertion above.
    EXPECT_EQ(got, want);
    EXPECT_FALSE(want.empty());  // a twin that finds nothing proves little
  }
}

// One random pattern: its text and the description the Python matcher reads.
struct RandomPattern {
  // The two members must describe the same pattern. A constraint added to one but not to the other
  // would look like an engine error.
  std::string gql;
  nlohmann::json spec;
};

// Writes the query text and its JSON description side by side as it draws. One generator serves
// all calls of Make, so a pattern depends on those made before it.
class PatternMaker {
 public:
  explicit PatternMaker(uint64_t seed) : random_(seed) {}

  RandomPattern Make() {
    int hops = 1 + static_cast<int>(random_() % 3);
    nlohmann::json nodes = nlohmann::json::array();
    nlohmann::json rels = nlohmann::json::array();
    std::string text = "MATCH " + Node(0, nodes);
    for (int k = 1; k <= hops; ++k) {
      text += Rel(k, rels);
      // Now and then the path returns to its start.
      if (k == hops && hops >= 2 && Chance(8)) {
        // The closing node repeats n0 without labels or properties, since those were given where
        // n0 first appeared. Two hops are the least for this. The matcher learns from the equal
        // names that both ends are the same node.
        nodes.push_back({{"var", "n0"},
                         {"labels", nlohmann::json::array()},
                         {"props", nlohmann::json::object()}});
        text += "(n0)";
      } else {
        text += Node(k, nodes);
      }
    }
    // Stays a JSON null when the pattern has no WHERE.
    nlohmann::json where = nullptr;
    if (Chance(40)) {
      std::string condition;
      where = Condition(nodes, condition);
      text += " WHERE " + condition;
    }
    text += " RETURN ";
    // Returns a column for each position of the path, not for each variable. A closed path of two
    // hops gives id(n0) AS c0, id(n1) AS c1, id(n0) AS c2, so a row has the same width whether or
    // not the path returns to its start.
    for (size_t k = 0; k < nodes.size(); ++k) {
      text += base::Sprintf("id(n%d) AS c%d, ",
                            k == nodes.size() - 1 && nodes[k]["var"] == "n0" ? 0 : k, k);
    }
    for (int k = 1; k <= hops; ++k)
      text += base::Sprintf("type(r%d) AS t%d%s", k, k, k < hops ? ", " : "");
    // The matcher's rows must have this layout: the node ids in path order, then the relation
    // types.
    return {text, {{"nodes", nodes}, {"rels", rels}, {"where", where}}};
  }

 private:
  bool Chance(int percent) { return static_cast<int>(random_() % 100) < percent; }
  template <typename T>
  const T& Pick(const std::vector<T>& from) {
    // Returns a reference into the given list, which must not be empty. A caller that passes a
    // temporary list has to copy the result in the same statement, as the callers below do; a
    // reference may be kept only into a static list.
    return from[random_() % from.size()];
  }

  std::string Node(int k, nlohmann::json& nodes) {
    static const std::vector<std::string> kLabels = {"Machine", "State", "Tag"};
    static const std::vector<std::string> kNames = {"Start", "Ready", "Busy", "Idle", "Err"};
    std::string var = "n" + std::to_string(k);
    std::vector<std::string> labels;
    std::string text = "(" + var;
    // One roll decides both whether there is a label and which one: 7 is below 50 and 7 % 3 is 1,
    // so the label is State. Rolls from 50 to 59 give two labels, and higher ones none. The first
    // node is always labelled.
    int roll = static_cast<int>(random_() % 100);
    if (k == 0 || roll < 50) {
      labels.push_back(k == 0 ? Pick(kLabels) : kLabels[roll % 3]);
      text += ":" + labels[0];
    } else if (roll < 60) {
      labels = {"State", "Tag"};
      text += ":State|Tag";
    }
    nlohmann::json props = nlohmann::json::object();
    std::vector<std::string> entries;
    // Empty for a node with two labels as well as for one with none, so the properties tied to one
    // label are added only where that label is certain.
    std::string label = labels.size() == 1 ? labels[0] : "";
    if (label == "State" && Chance(40)) {
      const std::string& name = Pick(kNames);
      props["name"] = name;
      entries.push_back("name: '" + name + "'");
    }
    if (label == "State" && Chance(15)) {
      bool active = Chance(50);
      props["active"] = active;
      entries.push_back(std::string("active: ") + (active ? "true" : "false"));
    }
    if (label == "Machine" && Chance(25)) {
      // Goes up to m319, past the last generated machine, so some patterns ask for a machine
      // without a record.
      std::string id = "m" + std::to_string(random_() % 320);
      props["id"] = id;
      entries.push_back("id: '" + id + "'");
    }
    if (label == "Tag" && Chance(30)) {
      const std::string value = Pick(std::vector<std::string>{"prod", "dev", "worker", "solo"});
      props["value"] = value;
      entries.push_back("value: '" + value + "'");
    }
    if (label.empty() && Chance(10)) {
      // The query says 3.0 and the description 3, so the pattern also checks that an integer tick
      // matches an equal float.
      props["tick"] = 3;
      entries.push_back("tick: 3.0");
    }
    if (!entries.empty()) {
      text += " {";
      for (size_t i = 0; i < entries.size(); ++i) text += (i > 0 ? ", " : "") + entries[i];
      text += "}";
    }
    nodes.push_back({{"var", var}, {"labels", labels}, {"props", props}});
    return text + ")";
  }

  std::string Rel(int k, nlohmann::json& rels) {
    // REMOVE is a reserved word: no pattern can name that type.
    static const std::vector<std::string> kTypes = {"HAS",          "HAS_TAG", "CHILD_OF",
                                                    "CONNECTED_TO", "REQUIRE", "ADD"};
    std::vector<std::string> types;
    // Four patterns in ten leave the type open and match any relation.
    if (Chance(60)) {
      types.push_back(Pick(kTypes));
      if (Chance(30)) {
        const std::string& second = Pick(kTypes);
        // A repeated draw is dropped, so the text never says "HAS|HAS".
        if (second != types[0]) types.push_back(second);
      }
    }
    std::string inner = "r" + std::to_string(k);
    if (!types.empty()) {
      inner += ":" + types[0];
      for (size_t i = 1; i < types.size(); ++i) inner += "|" + types[i];
    }
    nlohmann::json props = nlohmann::json::object();
    // The auto property is asked for only when HAS is the sole type.
    if (types == std::vector<std::string>{"HAS"} && Chance(30)) {
      props["auto"] = true;
      inner += " {auto: true}";
    }
    std::string dir = Pick(std::vector<std::string>{"out", "in", "both"});
    // Cuts the variable out of the finished text: "r1:HAS {auto: true}" is cut at the colon to
    // "r1". With no type there is no colon or space to find, and the whole "r2" is kept.
    rels.push_back({{"var", inner.substr(0, inner.find_first_of(": "))},
                    {"types", types},
                    {"dir", dir},
                    {"props", props}});
    if (dir == "out") return "-[" + inner + "]->";
    if (dir == "in") return "<-[" + inner + "]-";
    return "-[" + inner + "]-";
  }

  // Puts the condition into text and returns the same condition as a list of "cmp", operator,
  // variable, property and value. The variable comes from the nodes made so far, so it is bound in
  // the pattern. The node may lack the property, as a tag has no tick; the comparison is then null
  // and not true.
  nlohmann::json Comparison(const nlohmann::json& nodes, std::string& text) {
    const std::string& var = nodes[random_() % nodes.size()]["var"].get_ref<const std::string&>();
    static const std::vector<std::string> kOps = {"=", "<>", "<", ">"};
    // Drawn before the kind is chosen, so it uses up a number even in the "active" case, which
    // ignores it.
    const std::string& op = Pick(kOps);
    switch (random_() % 4) {
      case 0: {
        int64_t tick = static_cast<int64_t>(random_() % 21);
        text = var + ".tick " + op + " " + std::to_string(tick);
        return {"cmp", op, var, "tick", tick};
      }
      case 1: {
        const std::string name = Pick(std::vector<std::string>{"Ready", "Idle", "m7", "prod"});
        text = var + ".name " + op + " '" + name + "'";
        return {"cmp", op, var, "name", name};
      }
      case 2:
        text = var + ".active = true";
        return {"cmp", "=", var, "active", true};
      default:
        text = var + ".queue_tick " + op + " '5'";  // a number against a string: never true
        return {"cmp", op, var, "queue_tick", "5"};
    }
  }

  nlohmann::json Condition(const nlohmann::json& nodes, std::string& text) {
    std::string left;
    nlohmann::json expr = Comparison(nodes, left);
    text = left;
    if (Chance(40)) {
      std::string right;
      nlohmann::json other = Comparison(nodes, right);
      bool is_and = Chance(50);
      // The parentheses make a NOT added below apply to the whole condition. Without them it would
      // cover just the left comparison, while the description negates both.
      text = "(" + text + (is_and ? " AND " : " OR ") + right + ")";
      expr = nlohmann::json::array({is_and ? "and" : "or", expr, other});
    }
    if (Chance(20)) {
      // Negation does not turn null into true. NOT n0.queue_tick < '5' is still null and keeps no
      // row, so the matcher needs the same three-valued logic as the engine.
      text = "NOT " + text;
      expr = nlohmann::json::array({"not", expr});
    }
    return expr;
  }

  std::mt19937_64 random_;
};

TEST_F(OracleTest, RandomPatternsAgreeWithAnIndependentMatcher) {
  constexpr int kPatterns = 2000;
  // Another seed than the graph's, so the patterns do not replay the draws that made the graph.
  PatternMaker maker(kSeed + 1);
  std::vector<RandomPattern> patterns;
  nlohmann::json specs = nlohmann::json::array();
  for (int i = 0; i < kPatterns; ++i) {
    patterns.push_back(maker.Make());
    // Collected in the order of patterns; the results are matched up by index alone.
    specs.push_back(patterns.back().spec);
  }
  WriteFile(dir_->path() / "patterns.json", specs.dump());
  // One run of the script handles all the patterns, which saves starting Python for each.
  base::ProgramResult matched = base::RunProgram(
      {"/usr/bin/python3", Script(), "match", (dir_->path() / "graph.json").string(),
       (dir_->path() / "patterns.json").string()},
      {.stderr_to = base::StderrTo::kCapture});
  ASSERT_EQ(matched.status, 0) << matched.err << matched.error;
  // The whole of stdout is parsed as JSON, so the script may print nothing else there. Its
  // messages belong on stderr, which is captured apart.
  nlohmann::json expected = nlohmann::json::parse(matched.out);
  // Has to hold before the loop below indexes expected by pattern number.
  ASSERT_EQ(expected.size(), patterns.size());

  // One store serves all the patterns, since the queries only read it.
  std::unique_ptr<SnapshotStore> store = MUST(NewStore(graph_.get()));
  size_t rows_seen = 0;
  for (size_t i = 0; i < patterns.size(); ++i) {
    SCOPED_TRACE(patterns[i].gql);
    base::Result<::gql::ast::Query> query = ::gql::gqlparser::Parse(patterns[i].gql);
    ASSERT_TRUE(query.ok()) << query.error().Message();
    uint64_t counter = 0;
    ASSERT_TRUE(::gql::gqlparser::DesugarParts(*query, counter).ok());
    // A new Executor for each pattern, so the work of one does not count against the limits of the
    // next.
    Executor executor(*store, Limits{}, base::Background());
    base::Result<Projected> result = executor.Query(*query);
    ASSERT_TRUE(result.ok()) << result.error().Message();
    std::vector<std::vector<std::string>> got;
    for (const OutRow& row : result->rows) {
      std::vector<std::string> line;
      // Reading the string member is enough because the columns are id() and type() results, which
      // are text.
      for (const Value& value : row.out) line.push_back(value.s);
      got.push_back(std::move(line));
    }
    // The patterns have no ORDER BY, so the engine's rows are sorted first. The expected rows are
    // used as they come, which means the script must deliver them sorted in the same way.
    std::sort(got.begin(), got.end());
    std::vector<std::vector<std::string>> want =
        expected[i].get<std::vector<std::vector<std::string>>>();
    // Stops at the first pattern that differs, with its text in the trace, instead of reporting up
    // to 2,000 failures.
    ASSERT_EQ(got, want);
    rows_seen += got.size();
  }
  EXPECT_GT(rows_seen, 10'000u);  // the patterns find enough to mean something
}

}  // namespace oracle_test
}  // namespace morvex::graph::gql

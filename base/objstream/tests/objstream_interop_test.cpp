// Our stream against Debian's python3-msgpack, each reading the other's.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "base/objstream/objstream.h"
#include "base/objstream/tests/objstream_records.h"
#include "base/testing/run_program.h"

namespace base {
namespace objstream_test {

// ---- interop with Debian's python3-msgpack ----

std::string TempPath(const char* name) {
  // An unset or empty TMPDIR falls back to /tmp. The process id in the name keeps test processes
  // running at once from sharing a file.
  const char* dir = std::getenv("TMPDIR");
  return std::string(dir && *dir ? dir : "/tmp") + "/objstream_" + std::to_string(getpid()) + "_" +
         name;
}

// Standard output and errors of a Python script.
std::string RunPython(const std::string& script) {
  // Errors are merged into the result so that a Python traceback shows up in the failed
  // comparison.
  return RunProgram({"/usr/bin/python3", "-c", script}, {.stderr_to = StderrTo::kStdout}).out;
}

// Only output that begins with "ok" counts: a failed import prints a traceback instead, and the
// test is skipped.
bool HavePythonMsgpack() { return RunPython("import msgpack\nprint('ok')\n").rfind("ok", 0) == 0; }

TEST(ObjStreamInterop, PythonMsgpackReadsOurStream) {
  if (!HavePythonMsgpack()) GTEST_SKIP() << "python3-msgpack missing";
  // Point travels inside an Any below, which the encoder refuses for an unregistered type.
  RegisterPoint();
  ObjEncoder encoder;
  Outer value{.seq = 300, .method = "Add", .delta = -5};
  value.args["p"] = Point{1, 2};
  std::string bytes = EncodeOne(encoder, value);
  // The same encoder writes both values, so the second carries no description and the script must
  // remember the first one's.
  bytes += EncodeOne(encoder, Outer{.seq = 301});
  std::string path = TempPath("ours.bin");
  // The temporary stream closes at the end of this statement, so the bytes are on file before
  // Python opens it.
  std::ofstream(path, std::ios::binary) << bytes;
  // A description lists names and kinds in turn, so [0::2] keeps the names. In a value, key 0
  // holds the type id and fields count from 1: Delta, the third field, has key 3 and is fields[2].
  std::string output = RunPython(R"(
import msgpack
types = {}
out = []
with open(')" + path + R"(', 'rb') as f:
    for item in msgpack.Unpacker(f, raw=False, strict_map_key=False):
        if item[0] == 0:
            types[item[1]] = (item[2], item[3][0::2])
            continue
        value = item[1]
        name, fields = types[value[0]]
        named = {fields[k - 1]: v for k, v in value.items() if k != 0}
        args = named.get('Args', {})
        point = None
        if 'p' in args:
            tname, pv = args['p']
            pname, pfields = types[pv[0]]
            point = (tname, {pfields[k - 1]: v for k, v in pv.items() if k != 0})
        out.append((name, named.get('Seq'), named.get('Method'), named.get('Delta'), point))
print(out)
)");
  std::remove(path.c_str());
  // The second record sets only Seq; its zero fields are not sent, hence None.
  EXPECT_EQ(output,
            "[('objtest.Outer', 300, 'Add', -5, ('objtest.Point', {'X': 1, 'Y': 2})), "
            "('objtest.Outer', 301, None, None, None)]\n");
}

TEST(ObjStreamInterop, WeDecodeAStreamWrittenByPythonMsgpack) {
  if (!HavePythonMsgpack()) GTEST_SKIP() << "python3-msgpack missing";
  std::string path = TempPath("theirs.bin");
  // Outer's fields are numbered differently here than in the C++ record (Inner is 2, not 6), so
  // they must be matched by name. Newer has no C++ counterpart and must be skipped.
  std::string output = RunPython(R"(
import msgpack
items = [
  [0, 1, 'objtest.Inner', ['Flag', 'bool', 'Names', '[]string', 'Newer', 'map[string]int']],
  [0, 2, 'objtest.Outer', ['Seq', 'uint', 'Inner', '{objtest.Inner}', 'Args', 'map[string]any',
                           'Small', 'int']],
  [1, {0: 2, 1: 2**63, 2: {0: 1, 1: True, 2: ['a', 'b'], 3: {'z': 1}},
       3: {'s': ['string', 'v'], 'n': ['int64', -3]}, 4: 7}],
]
with open(')" + path + R"(', 'wb') as f:
    for item in items:
        f.write(msgpack.packb(item, use_bin_type=True))
print('written')
)");
  ASSERT_EQ(output, "written\n");
  std::ifstream file(path, std::ios::binary);
  std::stringstream buffer;
  buffer << file.rdbuf();
  std::string bytes = buffer.str();
  std::remove(path.c_str());
  SpanSource source(bytes);
  ObjDecoder decoder(source);
  Outer got;
  Result<void> result = decoder.Decode(got);
  ASSERT_TRUE(result.ok()) << result.error().Message();
  // One above INT64_MAX, so it reads back only as unsigned.
  EXPECT_EQ(got.seq, 1ull << 63);
  ASSERT_TRUE(got.inner.has_value());
  EXPECT_TRUE(got.inner->flag);
  EXPECT_EQ(got.inner->names, (std::vector<std::string>{"a", "b"}));
  EXPECT_EQ(got.args["s"], Any(std::string("v")));
  EXPECT_EQ(got.args["n"], Any(int64_t{-3}));
  EXPECT_EQ(got.small, 7);
}

}  // namespace objstream_test
}  // namespace base

/*
 * Checks the address file from its text form up to its use: parsing, writing with owner-only
 * permissions, refusing missing, oversized and non-regular files, and a keyed REPL. The last test
 * goes end to end: it exposes a machine, waits for the report that the file is written, reads the
 * key back and connects clients with the right key, none and a wrong one.
 */
#include "morvex/pkg/rpc/addr_file.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>

#include "base/testing/temp_dir.h"
#include "morvex/pkg/rpc/client.h"
#include "morvex/pkg/rpc/repl.h"
#include "morvex/pkg/rpc/states/states.h"

namespace morvex::rpc {
namespace addr_file_test {

using namespace std::chrono_literals;
constexpr auto kWait = 20s;

TEST(RpcAddrFile, ParsesTheAddressAndTheKey) {
  struct Case {
    std::string_view text;
    AddrFile want;
  };
  // The first line is the address and the second the key, each trimmed of blanks and of the
  // carriage return of a CRLF ending; later lines are dropped. Blank text gives two empty fields,
  // not an error.
  for (const Case& c : std::initializer_list<Case>{
           {"127.0.0.1:4000", {"127.0.0.1:4000", ""}},
           {"  127.0.0.1:4000 \n", {"127.0.0.1:4000", ""}},
           {"127.0.0.1:4000\nabc123\n", {"127.0.0.1:4000", "abc123"}},
           {"127.0.0.1:4000\r\n abc123 \r\nignored\n", {"127.0.0.1:4000", "abc123"}},
           {"", {"", ""}},
           {" \n\t", {"", ""}},
       }) {
    SCOPED_TRACE(std::string(c.text));
    AddrFile got = ParseAddrFile(c.text);
    EXPECT_EQ(got.addr, c.want.addr);
    EXPECT_EQ(got.key, c.want.key);
  }
}

TEST(RpcAddrFile, WritesAPrivateFileAndReadsItBack) {
  base::TempDir tmp("addrfile");
  std::string path = (tmp.path() / "agent.addr").string();
  std::string key = MUST(NewHelloKey());
  EXPECT_EQ(key.size(), 2 * kHelloKeyBytes);
  EXPECT_NE(key, MUST(NewHelloKey()));
  // WriteAddrFile returns an error value that is false on success, the opposite sense of a
  // Result's ok().
  ASSERT_FALSE(WriteAddrFile(path, {.addr = "127.0.0.1:5000", .key = key}));
  struct stat st {};
  ASSERT_EQ(stat(path.c_str(), &st), 0);
  // The mask drops the file type bits; 0600 leaves the key readable by its owner alone.
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  AddrFile read = MUST(ReadAddrFile(path));
  EXPECT_EQ(read.addr, "127.0.0.1:5000");
  EXPECT_EQ(read.key, key);
  // Rewriting replaces it whole.
  ASSERT_FALSE(WriteAddrFile(path, {.addr = "127.0.0.1:5001"}));
  read = MUST(ReadAddrFile(path));
  EXPECT_EQ(read.addr, "127.0.0.1:5001");
  // The second write had no key, so the first one's must not be left behind.
  EXPECT_EQ(read.key, "");
}

TEST(RpcAddrFile, RefusesMissingAndOversizedFiles) {
  base::TempDir tmp("addrfile");
  EXPECT_FALSE(ReadAddrFile((tmp.path() / "none.addr").string()).ok());
  std::string big = (tmp.path() / "big.addr").string();
  // One byte past the limit, the smallest size that must be refused.
  std::ofstream(big) << std::string(kAddrFileMaxBytes + 1, 'x');
  base::Result<AddrFile> read = ReadAddrFile(big);
  ASSERT_FALSE(read.ok());
  EXPECT_NE(read.error().Message().find("larger than"), std::string::npos);
}

// A FIFO under an address file's name would block the reader (the REPL's
// directory watcher among them) until something wrote to it.
TEST(RpcAddrFile, RefusesWhatIsNotARegularFile) {
  base::TempDir tmp("addrfile");
  std::string fifo = (tmp.path() / "fifo.addr").string();
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  std::string dir = (tmp.path() / "dir.addr").string();
  ASSERT_EQ(mkdir(dir.c_str(), 0700), 0);
  for (const std::string& path : {fifo, dir}) {
    SCOPED_TRACE(path);
    base::Result<AddrFile> read = ReadAddrFile(path);
    ASSERT_FALSE(read.ok());
    EXPECT_NE(read.error().Message().find("is not a regular file"), std::string::npos)
        << read.error().Message();
  }
}

// A keyed REPL exposure: the key reaches clients only through the file.
TEST(RpcAddrFile, AKeyedReplServesOnlyClientsThatReadItsFile) {
  base::TempDir tmp("addrfile");
  machine::Schema schema{{"Exception", machine::State{.multi = true}}, {"Foo", machine::State{}}};
  auto source = MUST(machine::Machine::NewCommon(base::Background(), "keyed", schema,
                                                 machine::S{"Exception", "Foo"}));
  ReplOpts opts;
  opts.addr_dir = tmp.path().string();
  opts.run_in_tests = true;
  opts.key = MUST(NewHelloKey());
  opts.err_ch = ReplErrChannel(1);
  ASSERT_FALSE(MachRepl(source, "", &opts));
  // Waits for the REPL's report before reading the file; otherwise the read could run ahead of the
  // write.
  base::Result<ReplOutcome> written = opts.err_ch->Pop(base::Background());
  ASSERT_TRUE(written.ok());
  ASSERT_FALSE(written->err) << written->err.Message();
  AddrFile found = MUST(ReadAddrFile((tmp.path() / "keyed-repl.addr").string()));
  EXPECT_EQ(found.key, opts.key);

  struct Case {
    std::string_view name;
    std::string key;
    bool served;
  };
  for (const Case& c : std::initializer_list<Case>{
           {"the file's key", found.key, true},
           {"no key", "", false},
           {"another key", MUST(NewHelloKey()), false},
       }) {
    SCOPED_TRACE(std::string(c.name));
    ClientOpts client_opts;
    client_opts.hello_key = c.key;
    auto client = MUST(Client::New(base::Background(), found.addr, "c", nullptr, &client_opts));
    client->conn_retries = 1;
    client->Start(nullptr);
    // Index 0 is Ready and index 1 RetryingConn, so a refused client ends the wait at its first
    // retry instead of using up the 20 seconds.
    base::WaitResult waited =
        base::WaitAny(base::Background(), std::chrono::steady_clock::now() + kWait,
                      {client->mach->When1(states::ClientStates.Ready),
                       client->mach->When1(states::ClientStates.RetryingConn)});
    // The index tells the outcome only when a signal ended the wait, so a timeout must stop the
    // test first.
    ASSERT_EQ(waited.reason, base::WaitReason::kSignal);
    EXPECT_EQ(waited.index == 0, c.served) << client->mach->StringAll();
    if (c.served) {
      EXPECT_EQ(client->NetMach()->Add1("Foo"), machine::Result::kExecuted);
    }
    client->Stop(nullptr, nullptr, true);
  }
  // Only the served client added Foo, and through its network machine, so finding it here shows
  // that the mutation reached the source.
  EXPECT_TRUE(source->Is1("Foo"));
  source->Dispose();
}

}  // namespace addr_file_test
}  // namespace morvex::rpc

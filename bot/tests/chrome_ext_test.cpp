/*
 * Checks how the unpacked browser extension gets ready on disk: the choice of directory, its
 * permissions, the host line in worker.js, the two launch flags and the id derived from the path.
 * The first tests drive the small steps on their own in temporary directories. PrepareChromeExt
 * then joins the directory choice, the unpacking and the patching, and the last test puts
 * ChromeExtOnce in front of a preparation so that concurrent callers share one result. Environment
 * variables come from the Env helper, so the process's real home and runtime directory play no
 * part in the directory choice.
 */
#include "bot/chrome_ext.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "base/format/format.h"
#include "base/http/static_files.h"
#include "base/testing/run_program.h"
#include "base/testing/temp_dir.h"
#include "pkg/chrome_ext/dist.h"

namespace bot {
namespace chrome_ext_test {

namespace fs = std::filesystem;

// An environment with only these keys.
desktop::Getenv Env(std::map<std::string, std::string> keys) {
  // The map is captured by value, so the returned function stays usable after the caller's
  // temporary is gone. An absent key reads as an empty string, which makes unset and empty the
  // same to the code under test.
  return [keys](std::string_view key) -> std::string {
    auto found = keys.find(std::string(key));
    return found == keys.end() ? "" : found->second;
  };
}

TEST(ChromeExtHost, TheHostLineIsReplaced) {
  struct Case {
    std::string name, stub, host, want;
  };
  // These lines follow the host line in several cases and must come through unchanged, which shows
  // that the patch touches one line and not the rest of the stub.
  const std::string tail = "self.__SM_EXT_DIAL = false;\nimportScripts(\"worker-main.js\");\n";
  for (const Case& c : std::vector<Case>{
           {"stored", "self.__SM_HOST = \"127.0.0.1:14854\";\n" + tail, "127.0.0.1:9000",
            "self.__SM_HOST = \"127.0.0.1:9000\";\n" + tail},
           {"indented", "  \tself.__SM_HOST = 'x';\n" + tail, "localhost:1",
            "self.__SM_HOST = \"localhost:1\";\n" + tail},
           {"only the first", "self.__SM_HOST = 1;\nself.__SM_HOST = 2;\n", "h:2",
            "self.__SM_HOST = \"h:2\";\nself.__SM_HOST = 2;\n"},
           {"quoted", "self.__SM_HOST = 0;\n", "a\"b\\c\x01:1",
            "self.__SM_HOST = \"a\\\"b\\\\c\\x01:1\";\n"},
           {"no line feed at the end", "x\nself.__SM_HOST = 0;", "h:1",
            "x\nself.__SM_HOST = \"h:1\";"},
           {"empty keeps it", "self.__SM_HOST = 0;\n", "", "self.__SM_HOST = 0;\n"},
           {"-1 keeps it", "self.__SM_HOST = 0;\n", "-1", "self.__SM_HOST = 0;\n"},
       }) {
    SCOPED_TRACE(c.name);
    base::TempDir dir("chrome_ext");
    // The stream is a temporary, so it is flushed and closed at the end of this statement, before
    // the patch reads the file.
    std::ofstream(dir.path() / "worker.js", std::ios::binary) << c.stub;
    base::Result<void> patched = PatchChromeExtHost(dir.path().string(), c.host);
    ASSERT_TRUE(patched.ok()) << patched.error().Message();
    EXPECT_EQ(base::ReadTestFile(dir.path() / "worker.js"), c.want);
  }
  // The stored stub patched with its own address stays byte for byte.
  base::TempDir dir("chrome_ext");
  // WriteDist puts the packaged tree here, so the comparison runs on the real stub and not on a
  // hand-written one.
  ASSERT_TRUE(pkg::chrome_ext::WriteDist(dir.path().string()).ok());
  std::string stored = base::ReadTestFile(dir.path() / "worker.js");
  ASSERT_TRUE(PatchChromeExtHost(dir.path().string(), pkg::chrome_ext::kStubHost).ok());
  EXPECT_EQ(base::ReadTestFile(dir.path() / "worker.js"), stored);
}

TEST(ChromeExtHost, AStubWithoutTheLineOrUnreadableFails) {
  base::TempDir dir("chrome_ext");
  // Nothing has been written to the directory yet, so this call fails on reading the stub and not
  // on searching it.
  base::Result<void> missing = PatchChromeExtHost(dir.path().string(), "h:1");
  ASSERT_FALSE(missing.ok());
  EXPECT_TRUE(missing.error().Message().starts_with("chrome ext worker.js: "))
      << missing.error().Message();
  std::ofstream(dir.path() / "worker.js") << "importScripts(\"worker-main.js\");\n";
  base::Result<void> no_line = PatchChromeExtHost(dir.path().string(), "h:1");
  ASSERT_FALSE(no_line.ok());
  // The whole message is compared here, with the full path in front, whereas the read failure
  // above is checked by its prefix alone because its tail depends on the system.
  EXPECT_EQ(no_line.error().Message(),
            (dir.path() / "worker.js").string() + ": __SM_HOST not found");
}

TEST(ChromeExtHost, ArgsAreExactlyTheTwoFlags) {
  EXPECT_EQ(
      ChromeExtArgs("/run/user/1/larimo-ulvane-ext"),
      (std::vector<std::string>{"--load-extension=/run/user/1/larimo-ulvane-ext",
                                "--disable-extensions-except=/run/user/1/larimo-ulvane-ext"}));
}

TEST(ChromeExtHost, TheIdIsPythonsHashOfTheCleanPath) {
  for (const std::string path :
       {"/tmp/larimo-ulvane", "/run/user/1000/larimo-ulvane-ext", "/home/a b/ünï/x"}) {
    SCOPED_TRACE(path);
    // Python recomputes the id independently: the first 16 bytes of the path's SHA-256, each
    // written as two letters, high half first, counting from 'a'. A byte 0x3f becomes "dp", since
    // 3 is 'd' and 15 is 'p'. The path travels as an argument of its own, so its space and
    // non-ASCII letters need no quoting.
    base::ProgramResult py = base::RunProgram(
        {"/usr/bin/python3", "-c",
         "import hashlib, sys\n"
         "d = hashlib.sha256(sys.argv[1].encode()).digest()[:16]\n"
         "print(''.join(chr(97 + (b >> 4)) + chr(97 + (b & 15)) for b in d), end='')",
         path});
    ASSERT_EQ(py.status, 0);
    std::string id = ChromeExtID(path);
    EXPECT_EQ(id, py.out);
    EXPECT_EQ(id.size(), 32u);
    // Only the absolute, clean path counts.
    EXPECT_EQ(ChromeExtID(path + "/"), id);
    // For the first path this builds "/tmp/./larimo-ulvane", which has to be reduced to the plain
    // form before hashing.
    EXPECT_EQ(ChromeExtID(fs::path(path).parent_path().string() + "/./" +
                          fs::path(path).filename().string()),
              id);
  }
  // An empty path has no id at all, rather than the hash of an empty string or of the working
  // directory.
  EXPECT_EQ(ChromeExtID(""), "");
}

// The browser names an extension by the real path of its directory: one
// reached through a linked home or data directory has the id of the place
// the links lead to.
TEST(ChromeExtHost, TheIdFollowsSymbolicLinksAsTheBrowserDoes) {
  base::TempDir dir("chrome_ext");
  // The temporary directory may itself lie behind a link, so it is resolved first; the expected id
  // is then computed from a path without links.
  fs::path real = fs::canonical(dir.path()) / "real";
  fs::create_directories(real / "data" / "ext");
  fs::create_directory_symlink(real, dir.path() / "home");
  // This link sits inside the first one's target, so home/data-link/ext has to be resolved through
  // two links in a row.
  fs::create_directory_symlink(real / "data", real / "data-link");
  const std::string want = ChromeExtID((real / "data" / "ext").string());
  ASSERT_EQ(want.size(), 32u);
  for (const fs::path& path : {dir.path() / "home" / "data" / "ext", real / "data-link" / "ext",
                               dir.path() / "home" / "data-link" / "ext",
                               dir.path() / "home" / "data" / "ext" / ".." / "ext"}) {
    SCOPED_TRACE(path.string());
    EXPECT_EQ(ChromeExtID(path.string()), want);
  }
  // A directory not made yet keeps its missing part as written.
  EXPECT_EQ(ChromeExtID((dir.path() / "home" / "new").string()),
            ChromeExtID((real / "new").string()));
}

TEST(ChromeExtDir, RuntimeDirectoryFirstThenTheDataDirectory) {
  base::TempDir dir("chrome_ext");
  fs::path runtime = dir.path() / "run";
  fs::create_directories(runtime);
  // The mode is set outright because the one create_directories gives depends on the process's
  // umask.
  fs::permissions(runtime, fs::perms::owner_all, fs::perm_options::replace);
  fs::path open_runtime = dir.path() / "open";
  fs::create_directories(open_runtime);
  fs::permissions(open_runtime, fs::perms::all, fs::perm_options::replace);
  std::string home = (dir.path() / "home").string();
  std::string data = home + "/.local/share/larimo-ulvane-ext";
  struct Case {
    std::string name, runtime, want;
  };
  // One row may use the runtime directory. The other four fall back to the data directory under
  // HOME without an error, so an unusable XDG_RUNTIME_DIR is never fatal here.
  for (const Case& c : std::vector<Case>{
           {"private runtime directory", runtime.string(),
            (runtime / "larimo-ulvane-ext").string()},
           {"none", "", data},
           {"relative", "run", data},
           {"writable by others", open_runtime.string(), data},
           {"missing", (dir.path() / "gone").string(), data},
       }) {
    SCOPED_TRACE(c.name);
    base::Result<std::string> got =
        ChromeExtDirPath(Env({{"XDG_RUNTIME_DIR", c.runtime}, {"HOME", home}}));
    ASSERT_TRUE(got.ok()) << got.error().Message();
    EXPECT_EQ(*got, c.want);
  }
}

TEST(ChromeExtDir, MakesAPrivateDirectoryAndRefusesLinks) {
  base::TempDir dir("chrome_ext");
  // The parent "a" does not exist either, so the call has to create the missing levels above the
  // last one too.
  fs::path made = dir.path() / "a" / "ext";
  ASSERT_TRUE(MakePrivateDir(made.string()).ok());
  // lstat reports on the entry itself and would not follow a link, so the mode read is that of the
  // directory just made.
  struct stat info {};
  ASSERT_EQ(lstat(made.c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0700u);
  // One made before, open to others, is closed.
  fs::permissions(made, fs::perms::all, fs::perm_options::replace);
  ASSERT_TRUE(MakePrivateDir(made.string()).ok());
  ASSERT_EQ(lstat(made.c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0700u);
  // A link planted in its place, or a file, is refused.
  fs::path target = dir.path() / "elsewhere";
  fs::create_directories(target);
  // The link leads to a perfectly usable directory, so a check that followed links would accept
  // it.
  fs::create_directory_symlink(target, dir.path() / "link");
  EXPECT_FALSE(MakePrivateDir((dir.path() / "link").string()).ok());
  std::ofstream(dir.path() / "file") << "x";
  EXPECT_FALSE(MakePrivateDir((dir.path() / "file").string()).ok());
}

TEST(ChromeExtDir, PreparedTreeIsPatchedAndNotRewrittenWhenUnchanged) {
  base::TempDir dir("chrome_ext");
  fs::path runtime = dir.path() / "run";
  fs::create_directories(runtime);
  fs::permissions(runtime, fs::perms::owner_all, fs::perm_options::replace);
  desktop::Getenv env = Env({{"XDG_RUNTIME_DIR", runtime.string()}, {"HOME", "/nowhere"}});
  // The host "-1" leaves the stub as stored, which is why worker.js can be compared with the
  // packaged bytes below.
  ChromeExtPrepared first = PrepareChromeExt(env, "-1");
  ASSERT_FALSE(first.err) << first.err.Message();
  fs::path ext = runtime / "larimo-ulvane-ext";
  EXPECT_EQ(first.dir, ext.string());
  EXPECT_EQ(base::ReadTestFile(ext / "worker.js"),
            *pkg::chrome_ext::Dist()->Find("dist/worker.js"));
  // With the times moved back a day, a rewrite shows up as a changed time even where the file
  // system's clock is coarse.
  auto old = fs::file_time_type::clock::now() - std::chrono::hours(24);
  for (const char* name : {"manifest.json", "worker.js", "worker-main.js"}) {
    fs::last_write_time(ext / name, old);
  }
  // The stored address: nothing is written at all.
  ASSERT_FALSE(PrepareChromeExt(env, pkg::chrome_ext::kStubHost).err);
  for (const char* name : {"manifest.json", "worker.js", "worker-main.js"}) {
    EXPECT_EQ(fs::last_write_time(ext / name), old) << name;
  }
  // Another address: the stub is written again and patched, the rest kept.
  ChromeExtPrepared other = PrepareChromeExt(env, "127.0.0.1:9999");
  ASSERT_FALSE(other.err);
  EXPECT_TRUE(
      base::ReadTestFile(ext / "worker.js").starts_with("self.__SM_HOST = \"127.0.0.1:9999\";\n"));
  // The old time proves that this file was left alone although worker.js beside it was replaced.
  EXPECT_EQ(fs::last_write_time(ext / "worker-main.js"), old);
}

TEST(ChromeExtDir, PreparedOnceForEveryCaller) {
  ChromeExtOnce once;
  // The counter is atomic because the preparation runs on whichever caller's thread gets there
  // first.
  std::atomic<int> runs{0};
  std::vector<std::thread> callers;
  std::vector<std::string> seen(8);
  for (int i = 0; i < 8; ++i) {
    // The index is captured by value since the loop goes on changing it. Each thread writes its
    // own element of seen, and the vector is not resized meanwhile, so no lock is needed.
    callers.emplace_back([&, i] {
      const ChromeExtPrepared& got = once.Get([&] {
        runs++;
        return ChromeExtPrepared{.dir = "/d",
                                 .err = base::Errorf("/d/worker.js: __SM_HOST not found")};
      });
      seen[i] = got.dir + " " + got.err.Message();
    });
  }
  // Joining comes before the reads of runs and seen; without it they would race with the threads.
  for (std::thread& caller : callers) caller.join();
  EXPECT_EQ(runs, 1);
  // The preparation returned an error, so this also shows that a failure is kept and handed to the
  // other callers instead of being tried again.
  for (const std::string& text : seen) EXPECT_EQ(text, "/d /d/worker.js: __SM_HOST not found");
  // A later caller with another preparation gets the first one's result.
  EXPECT_EQ(once.Get([] { return ChromeExtPrepared{.dir = "/other"}; }).dir, "/d");
}

}  // namespace chrome_ext_test
}  // namespace bot

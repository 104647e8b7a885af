#include "base/slog/handler.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <string>
#include <thread>
#include <vector>

namespace base::slog {
namespace {

// Threads write long lines to one pipe at once, through one shared sink or
// a sink each: every line comes out whole. A line longer than the pipe's
// buffer goes in several pieces, which must not meet another line's.
TEST(FdSink, LinesWrittenAtOnceByThreadsComeOutWhole) {
  constexpr size_t kLineBytes = 200 * 1024;  // past a pipe's 64 KiB buffer
  constexpr int kThreads = 4;
  constexpr int kLinesEach = 8;
  struct Case {
    const char* name;
    bool sink_each;
  };
  for (const Case& c : {Case{"one sink", false}, Case{"a sink each", true}}) {
    SCOPED_TRACE(c.name);
    int fds[2];
    ASSERT_EQ(pipe2(fds, O_CLOEXEC), 0);
    std::string read;
    std::thread reader([&] {
      char buffer[4096];
      ssize_t got = 0;
      while ((got = ::read(fds[0], buffer, sizeof buffer)) > 0) read.append(buffer, got);
    });
    Sink shared = FdSink(fds[1]);
    std::vector<std::thread> writers;
    for (int t = 0; t < kThreads; ++t) {
      writers.emplace_back([&, t] {
        Sink sink = c.sink_each ? FdSink(fds[1]) : shared;
        std::string line(kLineBytes - 1, static_cast<char>('a' + t));
        line += '\n';
        for (int i = 0; i < kLinesEach; ++i) EXPECT_FALSE(sink(line));
      });
    }
    for (std::thread& writer : writers) writer.join();
    ::close(fds[1]);
    reader.join();
    ::close(fds[0]);

    ASSERT_EQ(read.size(), kLineBytes * kThreads * kLinesEach);
    int broken = 0;
    for (size_t start = 0; start < read.size(); start += kLineBytes) {
      std::string_view line(read.data() + start, kLineBytes);
      bool whole = line.back() == '\n' && line.find_first_not_of(line.front()) == kLineBytes - 1;
      if (!whole) ++broken;
    }
    EXPECT_EQ(broken, 0) << "of " << kThreads * kLinesEach << " lines";
  }
}

}  // namespace
}  // namespace base::slog

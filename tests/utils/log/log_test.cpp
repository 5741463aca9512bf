#include "utils/log/log.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <string>
#include <string_view>
#include <thread>
#include <vector>

namespace morvane::log {
namespace {

// Lines logged under a capture reach the log only at its release, whole and in order;
// another thread's lines are not held.
TEST(LogCapture, HoldsTheLinesOfItsThreadUntilReleased) {
  std::vector<std::string> lines;
  SetSink([&](std::string_view line) { lines.emplace_back(line); });
  Capture held;
  {
    Capture::Scope open(held);
    MLOG("first %d", 1);
    std::thread([] { MLOG("other thread"); }).join();
    MLOG("second %s", "line");
  }
  MLOG("after");
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_TRUE(lines[0].ends_with(": other thread\n")) << lines[0];
  EXPECT_TRUE(lines[1].ends_with(": after\n"));
  held.Release();
  SetSink(nullptr);
  ASSERT_EQ(lines.size(), 4u);
  EXPECT_TRUE(lines[2].ends_with(": first 1\n")) << lines[2];
  EXPECT_TRUE(lines[3].ends_with(": second line\n"));
}

// Lines longer than a pipe writes at once (4 KiB) used to interleave when two threads
// logged at the same time with standard error a pipe.
TEST(LogTest, LongLinesFromTwoThreadsReachAPipeWhole) {
  int fds[2];
  ASSERT_EQ(::pipe(fds), 0);
  const int saved = ::dup(STDERR_FILENO);
  ASSERT_GE(saved, 0);
  ASSERT_GE(::dup2(fds[1], STDERR_FILENO), 0);
  ::close(fds[1]);
  std::string got;
  // Reads in small pieces, so that the pipe fills and writers are cut short.
  std::thread reader([&] {
    char buf[512];
    ssize_t n;
    while ((n = ::read(fds[0], buf, sizeof buf)) > 0) got.append(buf, static_cast<std::size_t>(n));
  });
  constexpr int kLines = 20;
  constexpr std::size_t kLength = 100000;
  std::vector<std::thread> writers;
  for (const char c : {'a', 'b'}) {
    writers.emplace_back([c] {
      const std::string text(kLength, c);
      for (int i = 0; i < kLines; ++i) MLOG("%s", text);
    });
  }
  for (auto& t : writers) t.join();
  ::dup2(saved, STDERR_FILENO);  // the pipe's last writer goes: the reader sees its end
  ::close(saved);
  reader.join();
  ::close(fds[0]);

  int lines = 0;
  for (std::size_t start = 0; start < got.size(); ++lines) {
    const std::size_t end = got.find('\n', start);
    ASSERT_NE(end, std::string::npos);
    const std::string_view line = std::string_view(got).substr(start, end - start);
    const std::string_view message = line.substr(line.find(": ") + 2);
    ASSERT_EQ(message.size(), kLength) << "line " << lines;
    EXPECT_EQ(message.find_first_not_of(message.front()), std::string_view::npos)
        << "line " << lines << " is mixed";
    start = end + 1;
  }
  EXPECT_EQ(lines, 2 * kLines);
}

}  // namespace
}  // namespace morvane::log

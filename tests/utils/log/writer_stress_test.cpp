#include "utils/log/writer.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <string>
#include <thread>
#include <vector>

namespace morvane::log {
namespace {

// A pipe whose buffer is full: a write to it waits until somebody reads.
class FullPipe {
 public:
  FullPipe() {
    EXPECT_EQ(::pipe(fds_), 0);
    ::fcntl(fds_[1], F_SETPIPE_SZ, 4096);
    const int flags = ::fcntl(fds_[1], F_GETFL);
    ::fcntl(fds_[1], F_SETFL, flags | O_NONBLOCK);
    const std::string block(4096, '#');
    while (::write(fds_[1], block.data(), block.size()) > 0) filler_ += block;
    while (::write(fds_[1], "#", 1) > 0) filler_ += '#';  // the last bytes of room
    ::fcntl(fds_[1], F_SETFL, flags);
  }
  ~FullPipe() {
    if (reader_.joinable()) reader_.join();
    ::close(fds_[0]);
  }
  int WriteEnd() const { return fds_[1]; }
  // Starts reading everything until the write end closes.
  void Drain() {
    reader_ = std::thread([this] {
      char buf[512];
      ssize_t n;
      while ((n = ::read(fds_[0], buf, sizeof buf)) > 0) got_.append(buf, std::size_t(n));
    });
  }
  // Closes the write end and returns what was written after the filler.
  std::string Close() {
    ::close(fds_[1]);
    reader_.join();
    EXPECT_TRUE(got_.starts_with(filler_));
    return got_.substr(filler_.size());
  }

 private:
  int fds_[2] = {-1, -1};
  std::string filler_;
  std::string got_;
  std::thread reader_;
};

std::string dropped(std::size_t n) { return "dropped " + std::to_string(n) + "\n"; }

// While the reader takes nothing, lines queue up to the limit and the rest are dropped
// without the caller waiting; once it reads, the lines come out in order, and each run
// of dropped lines is counted where it was dropped; after Stop the caller writes in
// order after them.
TEST(LogWriter, DropsWhatDoesNotFitAndCountsItWhereItWasDropped) {
  FullPipe pipe;
  Writer w(pipe.WriteEnd(), 64, dropped);
  w.Start();
  constexpr int kLines = 200;
  int lost = 0;
  for (int i = 0; i < kLines; ++i) {
    if (!w.Push("line " + std::to_string(i) + "\n")) ++lost;
  }
  ASSERT_GT(lost, 0);
  ASSERT_LT(lost, kLines);
  pipe.Drain();
  w.Stop();
  ASSERT_TRUE(w.Push("after the stop\n"));
  const std::string got = pipe.Close();

  // Each line is the next one made, or the count of those that did not come.
  int next = 0;
  std::size_t at = 0;
  for (std::size_t end; (end = got.find('\n', at)) != std::string::npos; at = end + 1) {
    const std::string line = got.substr(at, end - at);
    if (line == "after the stop") break;
    if (line.starts_with("dropped ")) {
      next += std::stoi(line.substr(8));
    } else {
      ASSERT_EQ(line, "line " + std::to_string(next)) << got;
      ++next;
    }
  }
  EXPECT_EQ(next, kLines) << got;
  EXPECT_TRUE(got.ends_with("\nafter the stop\n")) << got;
}

// Many threads log at once into a small queue that a reader drains: every line written
// is whole, each thread's lines keep their order, and written plus dropped is all.
TEST(LogWriter, KeepsEachThreadsOrderUnderLoad) {
  FullPipe pipe;
  pipe.Drain();
  Writer w(pipe.WriteEnd(), 256, dropped);
  w.Start();
  constexpr int kThreads = 4;
  constexpr int kLines = 2000;
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&w, t] {
      for (int i = 0; i < kLines; ++i) {
        w.Push(std::to_string(t) + " " + std::to_string(i) + "\n");
      }
    });
  }
  for (std::thread& t : threads) t.join();
  w.Stop();
  const std::string got = pipe.Close();

  std::vector<int> last(kThreads, -1);
  std::size_t written = 0, lost = 0;
  for (std::size_t at = 0; at < got.size();) {
    const std::size_t end = got.find('\n', at);
    ASSERT_NE(end, std::string::npos);
    const std::string line = got.substr(at, end - at);
    at = end + 1;
    if (line.starts_with("dropped ")) {
      lost += std::stoul(line.substr(8));
      continue;
    }
    const std::size_t space = line.find(' ');
    ASSERT_NE(space, std::string::npos) << line;
    const int t = std::stoi(line.substr(0, space));
    const int i = std::stoi(line.substr(space + 1));
    ASSERT_GT(i, last[t]) << "thread " << t;
    last[t] = i;
    ++written;
  }
  EXPECT_EQ(written + lost, std::size_t{kThreads * kLines});
}

// Text pushed with waiting is never dropped, even when it is larger than the queue.
TEST(LogWriter, WaitingPushesAreNeverDropped) {
  FullPipe pipe;
  Writer w(pipe.WriteEnd(), 16, dropped);
  w.Start();
  std::thread drain([&pipe] {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    pipe.Drain();
  });
  std::string all;
  for (int i = 0; i < 50; ++i) {
    const std::string text = "held line " + std::to_string(i) + " of a capture\n";
    w.PushWaiting(text);
    all += text;
  }
  drain.join();
  w.Stop();
  EXPECT_EQ(pipe.Close(), all);
}

// Settle returns once what was queued before is written; with a reader that takes
// nothing it gives up rather than wait for it.
TEST(LogWriter, SettleWaitsForTheWriterOnlyWhileItKeepsUp) {
  int fds[2];
  ASSERT_EQ(::pipe2(fds, O_NONBLOCK), 0);
  {
    Writer w(fds[1], 1 << 16, dropped);
    w.Start();
    ASSERT_TRUE(w.Push("first\n"));
    w.Settle(std::chrono::seconds(30));
    char buf[64];
    const ssize_t n = ::read(fds[0], buf, sizeof buf);
    EXPECT_EQ(std::string(buf, n > 0 ? std::size_t(n) : 0), "first\n");
  }
  ::close(fds[0]);
  ::close(fds[1]);

  FullPipe stalled;
  Writer w(stalled.WriteEnd(), 1 << 16, dropped);
  w.Start();
  ASSERT_TRUE(w.Push("waits\n"));
  w.Settle(std::chrono::milliseconds(1));
  w.Settle(std::chrono::hours(1));  // behind: returns at once
  stalled.Drain();
  w.Stop();
  EXPECT_EQ(stalled.Close(), "waits\n");
}

}  // namespace
}  // namespace morvane::log

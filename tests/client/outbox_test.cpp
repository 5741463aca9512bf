/*
 * Runs an Outbox over a real socket pair: messages are pushed, Write sends them into one end, and
 * the test reads the other end to see what went out. An Encoder may change each message on its
 * way, and a Link may wrap everything one write takes and add bytes of its own. Write returns an
 * Error that tests true on failure, so EXPECT_FALSE around it means success.
 */
#include "client/outbox.h"

#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include "client/read_bytes.h"

namespace morvane::client {
namespace {

using namespace std::chrono_literals;

using test::readBytes;

// Owns both descriptors and closes them at the end of the test. They stay at -1 if the pair cannot
// be made.
struct Pair {
  explicit Pair(int type = SOCK_STREAM) {
    int fds[2];
    if (::socketpair(AF_UNIX, type, 0, fds) == 0) {
      mine = fds[0];
      peer = fds[1];
    }
  }
  ~Pair() {
    ::close(mine);
    ::close(peer);
  }
  int mine = -1;
  int peer = -1;
};

// Numbers each message it encodes, so the order and the count of calls show.
class Numbering : public Encoder {
 public:
  // A message encoded twice would carry two numbers, and one skipped would carry none.
  void Encode(std::string& bytes, Part part) override {
    bytes = std::to_string(++n_) + (part == Part::kCommand ? "!" : "") + bytes;
  }

 private:
  int n_ = 0;
};

TEST(OutboxTest, BoundRefusesWhatWouldPassItButAlwaysTakesAMessageToAnEmptyQueue) {
  Pair p;
  // 60 + 40 bytes fill the bound of 100 exactly and are taken; one more is refused.
  Outbox box(100);
  EXPECT_EQ(box.Push(std::string(60, 'a')), Outbox::Pushed::kFirst);
  EXPECT_EQ(box.Push(std::string(40, 'b')), Outbox::Pushed::kBehind);
  EXPECT_EQ(box.Push("c"), Outbox::Pushed::kFull) << "101 bytes would wait";
  EXPECT_TRUE(box.Waiting());
  EXPECT_FALSE(box.Write(p.mine, Outbox::Wait::kNo, 1s));
  EXPECT_FALSE(box.Waiting());
  EXPECT_EQ(readBytes(p.peer, 100), std::string(60, 'a') + std::string(40, 'b'));

  // Five times the bound, yet taken because nothing waits. Otherwise a message longer than the
  // bound could never be sent.
  EXPECT_EQ(box.Push(std::string(500, 'd')), Outbox::Pushed::kFirst);
  EXPECT_FALSE(box.Write(p.mine, Outbox::Wait::kUntilEmpty, 1s));
  EXPECT_EQ(readBytes(p.peer, 500), std::string(500, 'd'));
}

TEST(OutboxTest, EncoderSeesEveryQueuedMessageOnceInQueueOrder) {
  Pair p;
  Outbox box;
  box.SetEncoder(std::make_unique<Numbering>());
  box.Push("a.");
  box.Push("b.");
  EXPECT_FALSE(box.Write(p.mine, Outbox::Wait::kNo, 1s));
  // The numbering goes on from the first write, so c is 3, and the part given to Push reaches the
  // encoder as the "!".
  box.Push("c.", Encoder::Part::kCommand);
  box.Push("d.");
  EXPECT_FALSE(box.Write(p.mine, Outbox::Wait::kNo, 1s));
  EXPECT_EQ(readBytes(p.peer, 13), "1a.2b.3!c.4d.");
}

TEST(OutboxTest, MessagesShareASend) {
  // A socket that keeps the boundaries of each send shows how many there were.
  Pair p(SOCK_SEQPACKET);
  Outbox box;
  for (const char* m : {"one", "two", "three"}) box.Push(m);
  EXPECT_FALSE(box.Write(p.mine, Outbox::Wait::kUntilEmpty, 1s));
  ::shutdown(p.mine, SHUT_WR);
  std::vector<std::string> records;
  char buf[64];
  // The shutdown above makes recv return 0 after the last record, which ends the loop; without it
  // recv would block.
  for (ssize_t n; (n = ::recv(p.peer, buf, sizeof buf, 0)) > 0;) records.emplace_back(buf, n);
  EXPECT_EQ(records, std::vector<std::string>{"onetwothree"});
}

TEST(OutboxTest, WaitEndsWithoutProgressAndLaterWritesDoNothing) {
  Pair p;
  // With a small send buffer and nobody reading, 200000 bytes cannot all go out, so Write has to
  // wait and time out.
  const int small = 4096;
  ::setsockopt(p.mine, SOL_SOCKET, SO_SNDBUF, &small, sizeof small);
  Outbox box(1 << 20);
  box.Push(std::string(200000, 'z'));
  const Error err = box.Write(p.mine, Outbox::Wait::kUntilEmpty, 100ms);
  ASSERT_TRUE(err);
  EXPECT_EQ(err.String(), "write: i/o timeout");
  EXPECT_TRUE(box.Waiting());
  const std::string got = readBytes(p.peer, 300000, 200ms);
  EXPECT_GT(got.size(), 0u);
  EXPECT_LT(got.size(), 200000u);
  // The peer has read by now, so there is room again, but after the failure Write sends nothing
  // and reports no new error.
  EXPECT_FALSE(box.Write(p.mine, Outbox::Wait::kUntilEmpty, 100ms));
  EXPECT_EQ(readBytes(p.peer, 1, 100ms), "") << "nothing is written after a failure";
}

// Wraps each piece in brackets, marks each seal with "|", and owes "!" of its own when
// told to.
class Brackets : public Link {
 public:
  Error Feed(std::string_view, std::string&, bool&) override { return Error(); }
  void Seal(std::deque<std::string>& pieces, std::string& wire) override {
    // What is owed goes out ahead of the pieces and is cleared, so it is sent once.
    wire += owed_;
    owed_.clear();
    for (const std::string& p : pieces) wire += "[" + p + "]";
    wire += "|";
  }
  bool Owes() const override { return !owed_.empty(); }
  void Close(bool) override { owed_ = "!"; }

 private:
  std::string owed_;
};

TEST(OutboxTest, ALinkSealsWhatOneWriteTakesAndWhatItOwesWithNothingQueued) {
  Pair p;
  Brackets link;
  Outbox box;
  box.SetLink(&link);
  box.Push("one");
  box.Push("two");
  EXPECT_FALSE(box.Write(p.mine, Outbox::Wait::kNo, 1s));
  EXPECT_EQ(readBytes(p.peer, 11), "[one][two]|");
  EXPECT_FALSE(box.Waiting()) << "the sealed bytes are counted, not the messages'";

  link.Close(false);
  // Owed bytes do not count as waiting, yet the next Write still asks the link to seal them, with
  // no message queued.
  EXPECT_FALSE(box.Waiting());
  EXPECT_FALSE(box.Write(p.mine, Outbox::Wait::kUntilEmpty, 1s));
  EXPECT_EQ(readBytes(p.peer, 2), "!|");
  EXPECT_FALSE(box.Waiting());

  // Sealed bytes the socket does not take wait, and count against the stall deadline.
  const int small = 4096;
  ::setsockopt(p.mine, SOL_SOCKET, SO_SNDBUF, &small, sizeof small);
  box.Push(std::string(200000, 'z'));
  // With Wait::kNo a full socket is no error: the rest simply stays for the next Write.
  EXPECT_FALSE(box.Write(p.mine, Outbox::Wait::kNo, 1s));
  EXPECT_TRUE(box.Waiting());
  const Error err = box.Write(p.mine, Outbox::Wait::kUntilEmpty, 100ms);
  ASSERT_TRUE(err);
  EXPECT_EQ(err.String(), "write: i/o timeout");
}

}  // namespace
}  // namespace morvane::client

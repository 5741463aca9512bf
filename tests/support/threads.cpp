/*
 * Starts the threads behind a latch and counts them as they finish, so that the wait can have a
 * time limit, which joining alone does not offer.
 */
#include "support/threads.h"

#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <latch>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace morvane::test {

void RunThreads(std::string_view what, int n, std::chrono::seconds limit,
                const std::function<void(int)>& body, const std::function<void()>& onHang) {
  // The extra place is for the calling thread, whose limit therefore starts counting only when all
  // threads are ready.
  std::latch start(n + 1);
  std::mutex doneMutex;
  std::condition_variable doneCv;
  int done = 0;
  std::vector<std::thread> threads;
  threads.reserve(static_cast<std::size_t>(n));
  for (int i = 0; i < n; ++i) {
    threads.emplace_back([&, i] {
      start.arrive_and_wait();
      body(i);
      std::lock_guard lock(doneMutex);
      ++done;
      doneCv.notify_all();
    });
  }
  start.arrive_and_wait();
  {
    std::unique_lock lock(doneMutex);
    if (!doneCv.wait_for(lock, limit, [&] { return done == n; })) {
      std::fprintf(stderr, "%s: %d of %d threads still running after %lld s: hung\n",
                   std::string(what).c_str(), n - done, n, static_cast<long long>(limit.count()));
      if (onHang) onHang();
      std::fflush(stderr);
      // _Exit runs no destructors; unwinding would destroy threads that are still joinable, which
      // calls std::terminate.
      std::_Exit(1);
    }
  }
  for (std::thread& t : threads) t.join();
}

}  // namespace morvane::test

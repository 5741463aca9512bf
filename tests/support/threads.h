#pragma once

// The one way concurrency tests start their threads and wait for them.

#include <chrono>
#include <functional>
#include <string_view>

namespace morvane::test {

// Runs `body(i)` for each i in [0, n) on a thread of its own, releases them all at once
// and waits for them, at most `limit`. Threads that have not finished by then are hung:
// `onHang` (when given) may say what each was doing, then the process ends at once with
// a message naming `what`, since the threads can neither be joined nor left running
// against the state they share.
void RunThreads(std::string_view what, int n, std::chrono::seconds limit,
                const std::function<void(int)>& body, const std::function<void()>& onHang = {});

}  // namespace morvane::test

#pragma once

namespace morvane::sync {

// A count, per thread, of the world locks (location locks) the thread holds. Output is
// written to a socket only by a thread that holds none, so that a slow connection never
// holds up a room; the count lets the writer decide and lets debug builds check it.
//
// Threading: each thread sees and changes only its own count.
class WorldLocks {
 public:
  // The number of world locks the calling thread holds.
  static int Held() { return held_; }
  // Called right after a world lock is taken, and right before it is released, by the
  // thread that holds it.
  static void Taken() { ++held_; }
  static void Released() { --held_; }

 private:
  static inline thread_local int held_ = 0;
};

}  // namespace morvane::sync

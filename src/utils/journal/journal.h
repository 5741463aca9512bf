#pragma once

#include <functional>
#include <vector>

namespace morvane::journal {

// A record of effects on process-wide state (the identifiers things take, the list of
// start locations), made by a piece of work on one thread and carried out later, in the
// order they were made, by whichever thread replays the journal. Work that runs on
// several threads at once (the world's data files load in parallel) thus changes that
// state in the order it would have changed it running one piece after another.
//
// Threading: a journal is open on at most one thread at a time, which alone records into
// it; Replay runs after that thread closed it, on one thread.
class Journal {
 public:
  using Effect = std::function<void()>;

  Journal() = default;
  Journal(const Journal&) = delete;
  Journal& operator=(const Journal&) = delete;

  // Opens `journal` on the calling thread for the scope's life: effects made there go
  // into it. A scope opened inside another sets the outer one aside until it closes.
  class Scope {
   public:
    explicit Scope(Journal& journal);
    ~Scope();
    Scope(const Scope&) = delete;
    Scope& operator=(const Scope&) = delete;

   private:
    Journal* previous_;
  };

  // Carries out the recorded effects in the order they were recorded and empties the
  // journal. REQUIRES: no thread has it open.
  void Replay();

  bool Empty() const { return effects_.empty(); }

  // Appends one effect. REQUIRES: the journal is open on the calling thread.
  void Record(Effect effect) { effects_.push_back(std::move(effect)); }

  // The journal open on the calling thread, or null.
  static Journal* Current();

 private:
  std::vector<Effect> effects_;
};

// Carries out `effect` at once, or records it in the journal open on the calling thread.
// Whatever the effect refers to must outlive the journal's replay.
void InOrder(Journal::Effect effect);

}  // namespace morvane::journal

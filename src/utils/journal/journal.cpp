/*
 * Routes effects through a thread-local pointer that scopes set to the innermost open journal and
 * restore on closing.
 */
#include "utils/journal/journal.h"

namespace morvane::journal {

namespace {

thread_local Journal* current = nullptr;

}  // namespace

Journal::Scope::Scope(Journal& journal) : previous_(current) { current = &journal; }

Journal::Scope::~Scope() { current = previous_; }

void Journal::Replay() {
  // Moved out first, so an effect that records into this journal again cannot invalidate the loop.
  std::vector<Effect> effects = std::move(effects_);
  effects_.clear();
  for (Effect& e : effects) e();
}

Journal* Journal::Current() { return current; }

void InOrder(Journal::Effect effect) {
  if (Journal* j = current) {
    j->Record(std::move(effect));
  } else {
    effect();
  }
}

}  // namespace morvane::journal

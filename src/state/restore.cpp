#include "state/restore.h"

#include "state/state.h"

namespace morvane::state {

void RestoreWorld() { (void)TakeHolders(); }

}  // namespace morvane::state

/*
 * Passes a mobile's command along a chain that stops at the first taker: its own verbs, the things
 * it carries, then its location. A handler returns false to decline, and that result alone moves
 * the command on.
 */
#include "entities/mobile/mobile.h"

#include <string>

namespace morvane::mobile {

const command::Verbs<Mobile>& Mobile::Verbs() {
  static const command::Verbs<Mobile> table({{
      {.words = {"INVENTORY", "INV"}, .run = &Mobile::inv, .reads = true},
  }});
  return table;
}

bool Mobile::Process(command::Command& cmd) {
  bool handled = Verbs().Dispatch(*this, cmd);
  if (cmd.Issuer() != nullptr && IsAlso(*cmd.Issuer())) {
    if (!handled) handled = Inventory::Process(cmd);
    if (!handled && location_ != nullptr) handled = location_->Process(cmd);
  }
  return handled;
}

bool Mobile::inv(command::Command& cmd) {
  // INV followed by a target is declined, not answered with the list, so Process can still offer
  // it further on.
  if (!cmd.Target().empty()) return false;
  const std::vector<thing::Interface*> carried = List();
  if (carried.empty()) {
    cmd.Respond("You are not carrying anything.");
    return true;
  }
  std::string listing = "You are currently carrying:\n";
  for (thing::Interface* t : carried) {
    listing += "\t";
    listing += t->Name();
    listing += "\n";
  }
  cmd.Respond(listing);
  return true;
}

void Register() { recordjar::RegisterUnmarshaler<Mobile>("mobile", "mobile::Mobile"); }

}  // namespace morvane::mobile

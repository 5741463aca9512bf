// Out-of-band talk for clients' chat windows and screen readers: Comm.Channel.Text
// {"channel", "talker", "text"} beside every SAY, TELL, SHOUT and EMOTE, the text as the
// receiver is shown it, without colour; nothing to those who ignore the talker. And Client.GUI,
// which points clients at the game's package.

#include <nlohmann/json.hpp>
#include <string>
#include <string_view>

#include "entities/location/location.h"
#include "entities/mobile/player/player.h"
#include "entities/mobile/player/playerlist.h"
#include "utils/config/config.h"
#include "utils/text/json.h"

namespace morvane::player {

namespace {

// The package of a message name: "Comm" of "Comm.Channel.Text".
std::string_view packageOf(std::string_view message) {
  return message.substr(0, message.find('.'));
}

constexpr std::string_view kChannelText = "Comm.Channel.Text";

std::string channelBody(std::string_view channel, std::string_view talker, std::string_view text) {
  return text::Json({{"channel", channel}, {"talker", talker}, {"text", text}});
}

}  // namespace

void Player::Data(std::string_view message, std::string_view json) {
  if (sender_ != nullptr && sender_->TakesData(packageOf(message))) {
    sender_->SendData(message, json);
  }
}

void Player::channel(std::string_view channel, std::string_view talker, std::string_view text) {
  if (!config::GmcpExtras()) return;
  Data(kChannelText, channelBody(channel, talker, text));
}

void Player::channelHere(std::string_view channel, const std::string& heard,
                         const std::string& said) {
  if (!config::GmcpExtras()) return;
  if (location::Interface* l = Locate()) {
    // One body for every hearer: a room of a hundred is a hundred copies of it.
    const std::string body = channelBody(channel, Name(), heard);
    thing::Interface* const omit[] = {this};
    for (thing::Interface* t : l->List(omit)) {
      auto* p = dynamic_cast<Player*>(t);
      if (p != nullptr && !p->Ignores(*this)) p->Data(kChannelText, body);
    }
  }
  this->channel(channel, Name(), said);
}

void Player::channelAll(std::string_view channel, const std::string& heard,
                        const std::string& said) {
  if (!config::GmcpExtras()) return;
  const std::string body = channelBody(channel, Name(), heard);
  thing::Interface* const omit[] = {this};
  PlayerList.Each(omit, [&](Player& p) {
    if (!p.Ignores(*this)) p.Data(kChannelText, body);
  });
  this->channel(channel, Name(), said);
}

void Player::announceGui() {
  const std::string& url = config::GmcpClientGui();
  if (url.empty() || sender_ == nullptr || !sender_->TakesData("Client")) return;
  Data("Client.GUI", text::Json({{"version", "1"}, {"url", url}}));
}

}  // namespace morvane::player

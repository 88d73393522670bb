/*
 * Changes channel by four calls in order; Play is last, as it starts what Open opened.
 */
#include "player/start_channel.h"

namespace zelq {

void StartChannel(PlayerControl& player, const std::u16string& address, const std::u16string& name, int mode) {
  player.SetMode(mode);
  player.Stop();
  player.Open(address, name);
  player.Play();
}

}  // namespace zelq

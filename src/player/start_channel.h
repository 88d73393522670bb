// How the host starts a channel on a player control: the one order of calls the main window
// uses, shared by the tools and benchmarks that measure it and by the tests.
//
// GUI thread only, like the control itself. Never throws; a failure shows as the control's
// status text (a bad address, a stream that cannot play), as after Open.
#pragma once

#include <string>

#include "player/player_control.h"

namespace zelq {

// Sets `mode` (the host always uses kModeLive), stops what plays (the control bar is told
// "stopped" if something did), opens `address` with `name` for the status texts, and plays it.
void StartChannel(PlayerControl& player, const std::u16string& address, const std::u16string& name,
                  int mode = kModeLive);

}  // namespace zelq

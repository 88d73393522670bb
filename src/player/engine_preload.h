// Loading the playback engine ahead of the first player, without its headers.
#pragma once

namespace zelq {

// Starts opening the engine's library on a thread of its own and returns at once, so that the
// first player finds it loaded. Later calls do nothing. Any thread.
void PreloadMpv();

// True once opening the library ended, whether or not it opened. Never waits. Any thread.
bool MpvLoadFinished();

}  // namespace zelq

// Loading the playback engine ahead of the first player, without its headers.
#pragma once

namespace zelq {

// Starts opening the engine's library on a thread of its own and returns at once, so that the
// first player finds it loaded; `then`, when given, runs on that thread after the library opened
// (MpvPlayerControl::PrepareEngine). Later calls do nothing. Sets the C number format the engine
// needs, so call it from the thread that owns the process's locale (the GUI thread).
void PreloadMpv(void (*then)() = nullptr);

// True once opening the library and `then` ended, whether or not it opened. Never waits. Any
// thread.
bool MpvLoadFinished();

}  // namespace zelq

// Loading the playback engine ahead of the first player, without its headers.
#pragma once

#include <functional>

namespace zelq {

// Starts opening the engine's library on a thread of its own and returns at once, so that the
// first player finds it loaded; `then`, when given, runs on that thread after the library opened
// (MpvPlayerControl::PrepareEngine). Later calls do nothing. Sets the C number format the engine
// needs, so call it from the thread that owns the process's locale (the GUI thread).
void PreloadMpv(void (*then)() = nullptr);

// True once opening the library and `then` ended, whether or not it opened. Never waits. Any
// thread.
bool MpvLoadFinished();

// Says that PreloadMpv will be called: from now until its load finished, a player made takes
// its engine when the load ends rather than opening the library itself on the GUI thread.
// While the library opens, the loader holds a lock every new thread of the process waits for
// (its thread-local storage), so the program opens it once its window is on the screen. GUI
// thread.
void ExpectMpvPreload();

// True from ExpectMpvPreload or PreloadMpv until that load finished. Never waits. Any thread.
bool MpvPreloadPending();

// Calls `finished` once no preload is pending (MpvPreloadPending): on the loading thread as the
// load finishes, or on the caller's thread at once when none is pending. Returns a token for
// UnwatchMpvLoad, 0 when it was called at once. Any thread.
int WatchMpvLoad(std::function<void()> finished);
// Forgets a watch; once it returns, the watch's call is not running and will not run. Not from
// within the watch's own call.
void UnwatchMpvLoad(int token);

}  // namespace zelq

// The engine's stream callbacks for the streams LiveStreamProtocol opens. Internal to the player
// folder; declared here so that tests can call them in any order.
//
// What the engine holds for an opened stream is not a pointer but a number: a key into a table
// of open streams guarded by one mutex. The engine may call Cancel before, during or after Close,
// more than once, from another thread than the one that closes; a key that Close removed finds
// nothing, so a late Cancel does nothing, and a Cancel that races Close holds its own reference
// to the stream while it cancels it. Keys are never reused within a run.
//
// Thread-safe: every function from any thread. Read from one thread at a time per stream (the
// engine's demuxer thread).
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>

#include "platform/http_stream.h"

namespace zelq::live_stream_cookie {

// Adds `stream` to the table and returns the cookie for the engine.
void* Adopt(std::shared_ptr<HttpStream> stream);

// The engine's read: HttpStream::Read of the cookie's stream; -1 once the cookie was closed.
std::int64_t Read(void* cookie, char* buffer, std::uint64_t size);

// The engine's cancel: cancels the cookie's stream; nothing once the cookie was closed.
void Cancel(void* cookie);

// The engine's close: removes the cookie and cancels its stream. The stream is released here
// (joined, if this was its last owner) outside the table's lock. Closing twice does nothing.
void Close(void* cookie);

// Streams adopted and not yet closed.
std::size_t OpenCount();

// Streams ever adopted in this run.
std::uint64_t AdoptedCount();

}  // namespace zelq::live_stream_cookie

// The playback engine's library, opened at run time rather than linked.
//
// libmpv brings some 230 libraries with it. Linked, they are all loaded and bound before the
// program's first line runs, and every later symbol lookup of the process searches them; that
// was most of the time from start to the splash. Opened here, they load on a thread of their own
// once the main window shows (engine_preload.h), into a scope of their own.
//
// Thread: any. The table is filled once and never changes after; callers that come while another
// thread opens the library wait for it. The library stays loaded until the process ends.
#pragma once

#include <mpv/client.h>
#include <mpv/render.h>
#include <mpv/stream_cb.h>

#include <string>

#include "player/engine_preload.h"

namespace zelq {

// The engine's functions this program calls. Every entry is set when the table is returned.
struct MpvApi {
  decltype(&::mpv_create) create = nullptr;
  decltype(&::mpv_initialize) initialize = nullptr;
  decltype(&::mpv_terminate_destroy) terminate_destroy = nullptr;
  decltype(&::mpv_free) free = nullptr;
  decltype(&::mpv_set_option_string) set_option_string = nullptr;
  decltype(&::mpv_set_wakeup_callback) set_wakeup_callback = nullptr;
  decltype(&::mpv_wait_event) wait_event = nullptr;
  decltype(&::mpv_request_log_messages) request_log_messages = nullptr;
  decltype(&::mpv_observe_property) observe_property = nullptr;
  decltype(&::mpv_get_property_string) get_property_string = nullptr;
  decltype(&::mpv_get_property_async) get_property_async = nullptr;
  decltype(&::mpv_set_property_async) set_property_async = nullptr;
  decltype(&::mpv_command_async) command_async = nullptr;
  decltype(&::mpv_stream_cb_add_ro) stream_cb_add_ro = nullptr;
  decltype(&::mpv_render_context_create) render_context_create = nullptr;
  decltype(&::mpv_render_context_free) render_context_free = nullptr;
  decltype(&::mpv_render_context_render) render_context_render = nullptr;
  decltype(&::mpv_render_context_update) render_context_update = nullptr;
  decltype(&::mpv_render_context_set_update_callback) render_context_set_update_callback = nullptr;
};

// Opens the library on the first call (later calls return at once). Null when it cannot be opened
// or lacks a function; MpvLibraryError() then says which, and the player runs without an engine.
const MpvApi* Mpv();

// Why Mpv() returned null; empty when it did not (or was not asked yet).
std::string MpvLibraryError();

// The file name the library is opened by ("libmpv.so.2" for this engine's interface).
std::string MpvLibraryName();

}  // namespace zelq

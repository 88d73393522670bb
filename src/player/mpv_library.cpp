#include "player/mpv_library.h"

#include <dlfcn.h>

#include <atomic>
#include <clocale>
#include <cstdio>
#include <mutex>
#include <thread>

namespace zelq {
namespace {

struct Loaded {
  std::once_flag once;
  std::atomic<bool> finished{false};
  MpvApi api;
  bool ok = false;
  std::string error;
};

// False while a preload's follow-up runs.
std::atomic<bool> g_preload_then_done{true};
// A preload was announced or started.
std::atomic<bool> g_preload_expected{false};
std::atomic<bool> g_preload_started{false};

Loaded& State() {
  static Loaded state;
  return state;
}

template <typename Fn>
bool Resolve(void* library, const char* name, Fn& slot, std::string& error) {
  slot = reinterpret_cast<Fn>(::dlsym(library, name));
  if (slot == nullptr && error.empty()) error = MpvLibraryName() + " has no " + name;
  return slot != nullptr;
}

void Open(Loaded& state) {
  const std::string name = MpvLibraryName();
  // Local scope: the engine's many libraries stay out of every other lookup of the process.
  void* library = ::dlopen(name.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (library == nullptr) {
    const char* why = ::dlerror();
    state.error = why != nullptr ? why : name + " cannot be opened";
  } else {
    MpvApi& a = state.api;
    std::string& e = state.error;
    bool ok = Resolve(library, "mpv_create", a.create, e);
    ok &= Resolve(library, "mpv_initialize", a.initialize, e);
    ok &= Resolve(library, "mpv_terminate_destroy", a.terminate_destroy, e);
    ok &= Resolve(library, "mpv_free", a.free, e);
    ok &= Resolve(library, "mpv_set_option_string", a.set_option_string, e);
    ok &= Resolve(library, "mpv_set_wakeup_callback", a.set_wakeup_callback, e);
    ok &= Resolve(library, "mpv_wait_event", a.wait_event, e);
    ok &= Resolve(library, "mpv_request_log_messages", a.request_log_messages, e);
    ok &= Resolve(library, "mpv_observe_property", a.observe_property, e);
    ok &= Resolve(library, "mpv_get_property_string", a.get_property_string, e);
    ok &= Resolve(library, "mpv_get_property_async", a.get_property_async, e);
    ok &= Resolve(library, "mpv_set_property_async", a.set_property_async, e);
    ok &= Resolve(library, "mpv_command_async", a.command_async, e);
    ok &= Resolve(library, "mpv_stream_cb_add_ro", a.stream_cb_add_ro, e);
    ok &= Resolve(library, "mpv_render_context_create", a.render_context_create, e);
    ok &= Resolve(library, "mpv_render_context_free", a.render_context_free, e);
    ok &= Resolve(library, "mpv_render_context_render", a.render_context_render, e);
    ok &= Resolve(library, "mpv_render_context_update", a.render_context_update, e);
    ok &= Resolve(library, "mpv_render_context_set_update_callback", a.render_context_set_update_callback, e);
    state.ok = ok;
    // A library without every function is of no use; it stays loaded, as unloading the engine's
    // dependencies is not safe once their constructors ran.
  }
  if (!state.ok) std::fprintf(stderr, "ZELQ: no playback engine: %s\n", state.error.c_str());
  state.finished = true;
}

}  // namespace

std::string MpvLibraryName() { return "libmpv.so." + std::to_string(MPV_CLIENT_API_VERSION >> 16); }

const MpvApi* Mpv() {
  Loaded& state = State();
  std::call_once(state.once, [&state] { Open(state); });
  return state.ok ? &state.api : nullptr;
}

std::string MpvLibraryError() {
  Mpv();
  return State().error;
}

bool MpvLoadFinished() { return State().finished && g_preload_then_done; }

void ExpectMpvPreload() { g_preload_expected = true; }

bool MpvPreloadPending() {
  if (g_preload_started) return !MpvLoadFinished();
  return g_preload_expected;
}

void PreloadMpv(void (*then)()) {
  static std::once_flag started;
  std::call_once(started, [then] {
    // Before another thread reads it: libmpv refuses to start with any other number format.
    std::setlocale(LC_NUMERIC, "C");
    g_preload_then_done = false;
    g_preload_started = true;
    // Detached: the process may end while it still loads; the loader finishes that first.
    std::thread([then] {
      if (Mpv() != nullptr && then != nullptr) then();
      g_preload_then_done = true;
    }).detach();
  });
}

}  // namespace zelq

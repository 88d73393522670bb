#include "player/mpv_library.h"

#include <dlfcn.h>

#include <atomic>
#include <clocale>
#include <cstdio>
#include <map>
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

// Who waits for the preload's end, by token.
std::mutex g_watch_mutex;
std::map<int, std::function<void()>> g_watches;  // under g_watch_mutex
int g_last_watch = 0;                             // under g_watch_mutex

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

int WatchMpvLoad(std::function<void()> finished) {
  std::unique_lock lock(g_watch_mutex);
  if (!MpvPreloadPending()) {
    lock.unlock();
    finished();
    return 0;
  }
  g_watches.emplace(++g_last_watch, std::move(finished));
  return g_last_watch;
}

void UnwatchMpvLoad(int token) {
  std::lock_guard lock(g_watch_mutex);
  g_watches.erase(token);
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
      // Under the lock: a watch that looked before this saw the load running and is in the map.
      std::lock_guard lock(g_watch_mutex);
      g_preload_then_done = true;
      for (auto& [token, finished] : g_watches) finished();
      g_watches.clear();
    }).detach();
  });
}

}  // namespace zelq

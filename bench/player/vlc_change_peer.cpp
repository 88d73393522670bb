// vlc-change-peer: the VLC library as a peer in player_bench's channel-change figures.
//
//   vlc-change-peer [VLC option ...]
//
// Reads one stream address a line from standard input and plays it in place of the one before
// (a channel change, as a viewer makes it in VLC: the same player, a new address). When the
// first picture of the new address is handed to the display, it prints one line:
//
//   change MS     milliseconds from reading the line to that picture (MS -1: none in 15 s)
//
// Pictures go to memory (VLC's video callbacks, 640x360 RV32) and the sound to VLC's dummy
// output, so that nothing but the playing itself is measured, as for the other players of the
// bench. Prints "ready" once the library is loaded. Ends with its input.
#include <vlc/vlc.h>

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <iostream>
#include <mutex>
#include <string>
#include <vector>

namespace {

constexpr unsigned kWidth = 640;
constexpr unsigned kHeight = 360;

struct Display {
  std::mutex mutex;
  std::condition_variable shown;
  bool waiting = false;  // the next picture is the first of the new address
  bool seen = false;
  std::chrono::steady_clock::time_point at;  // when that picture was handed over
  std::vector<unsigned char> pixels = std::vector<unsigned char>(kWidth * kHeight * 4);
};

void* Lock(void* opaque, void** planes) {
  auto* display = static_cast<Display*>(opaque);
  planes[0] = display->pixels.data();
  return nullptr;
}

void Unlock(void*, void*, void* const*) {}

void Show(void* opaque, void*) {
  auto* display = static_cast<Display*>(opaque);
  std::lock_guard lock(display->mutex);
  if (!display->waiting) return;
  display->waiting = false;
  display->seen = true;
  display->at = std::chrono::steady_clock::now();
  display->shown.notify_all();
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<const char*> args = {"--quiet", "--no-video-title-show", "--aout=adummy", "--no-osd",
                                   "--no-snapshot-preview", "--no-stats"};
  for (int i = 1; i < argc; ++i) args.push_back(argv[i]);
  libvlc_instance_t* vlc = libvlc_new(static_cast<int>(args.size()), args.data());
  if (vlc == nullptr) {
    std::fprintf(stderr, "vlc-change-peer: the VLC library did not start\n");
    return 1;
  }
  libvlc_media_player_t* player = libvlc_media_player_new(vlc);
  Display display;
  libvlc_video_set_callbacks(player, &Lock, &Unlock, &Show, &display);
  libvlc_video_set_format(player, "RV32", kWidth, kHeight, kWidth * 4);
  std::printf("ready\n");
  std::fflush(stdout);

  std::string address;
  while (std::getline(std::cin, address)) {
    if (address.empty()) continue;
    const auto asked = std::chrono::steady_clock::now();
    {
      std::lock_guard lock(display.mutex);
      display.waiting = true;
      display.seen = false;
    }
    libvlc_media_t* media = libvlc_media_new_location(vlc, address.c_str());
    libvlc_media_player_set_media(player, media);
    libvlc_media_release(media);
    libvlc_media_player_play(player);
    std::unique_lock lock(display.mutex);
    const bool seen = display.shown.wait_for(lock, std::chrono::seconds(15), [&] { return display.seen; });
    display.waiting = false;
    const double ms =
        seen ? std::chrono::duration<double, std::milli>(display.at - asked).count() : -1;
    std::printf("change %.3f\n", ms);
    std::fflush(stdout);
  }
  libvlc_media_player_stop(player);
  libvlc_media_player_release(player);
  libvlc_release(vlc);
  return 0;
}

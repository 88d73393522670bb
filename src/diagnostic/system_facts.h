// Where the system and software checks get their facts on Linux. Each source only reads;
// none changes anything or shows a message. GUI thread (they run inside the dialog's timer),
// except where a function says it is pure file reading, and except the sound server and the
// default browser: they ask programs, wait up to their time limit and so belong on the
// dialog's worker.
#pragma once

#include "diagnostic/system_probes.h"
#include "platform/process_launcher.h"

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <stop_token>
#include <string>
#include <vector>

namespace zelq {

// How long a program asked for its version or name may take; one that takes longer is killed
// and the check goes on without its answer.
inline constexpr std::chrono::milliseconds kAskProgramTime{2000};

// Total physical memory in bytes (sysinfo, 64-bit); 0 when it cannot be read.
std::uint64_t TotalPhysicalMemoryBytes();

// The kernel's display devices: the PCI display controllers (class 0x03) under `pci_devices`
// (a sysfs devices folder), the boot VGA device first, then in address order; then the DRM
// cards under `drm_class` ("card0", ...; not their connectors) whose device is none of those, in
// card order (the display engines of systems on a chip). PCI names come from
// `name_of(vendor, device)`, memory from the DRM driver's VRAM total where it reports one, the
// driver from the device's "driver" link. Pure file reading.
inline constexpr char kPciDevicesPath[] = "/sys/bus/pci/devices";
inline constexpr char kDrmClassPath[] = "/sys/class/drm";
using PciNameLookup = std::function<std::string(unsigned vendor, unsigned device)>;
std::vector<DisplayController> ReadDisplayControllers(const std::filesystem::path& pci_devices,
                                                      const std::filesystem::path& drm_class,
                                                      const PciNameLookup& name_of);
// The PCI ID database through libpci (local files only, never the network).
std::string PciDeviceName(unsigned vendor, unsigned device);

// The kernel's sound cards from its card list (/proc/asound/cards), in card order, each by the
// name after its driver ("HDA Intel PCH"). Empty when there is none or no list. Pure file
// reading.
inline constexpr char kSoundCardsPath[] = "/proc/asound/cards";
std::vector<std::string> ReadSoundCards(const std::filesystem::path& cards_list);

// ALSA: the name of the first playback device of the first card that has one, as
// "<card name> - <device name>". Empty when there is none.
std::vector<std::string> AlsaPlaybackDevices();

// The sound server (PulseAudio, or PipeWire's PulseAudio service), asked with "pactl info"
// (found on `path_dirs`; in the C locale; through `run`, bounded by `time_limit` and `stop`), and
// only when one listens: $PULSE_SERVER is set or the socket <runtime_dir>/pulse/native exists,
// so that asking never starts a server. Its "Server Name", with its "Server Version" when the
// name carries no number ("pulseaudio 16.1"); std::nullopt when none answers. Blocks for at
// most `time_limit`: call it off the GUI thread.
struct SoundServerPlaces {
  bool server_named = false;                     // $PULSE_SERVER is set
  std::filesystem::path runtime_dir;             // $XDG_RUNTIME_DIR; empty: none
  std::vector<std::filesystem::path> path_dirs;  // $PATH
};
SoundServerPlaces SystemSoundServerPlaces();
std::optional<std::string> SoundServerName(const SoundServerPlaces& places, const ProgramRunner& run,
                                           std::stop_token stop = {},
                                           std::chrono::milliseconds time_limit = kAskProgramTime);

// The desktop's default web browser: the desktop entry named for x-scheme-handler/http by the
// XDG MIME associations (the lists of the current desktops first, then the common ones; with
// the Debian x-www-browser alternative as fallback), its Name, and the program of its Exec
// line: only the first word, without field codes or any shell expansion, found on $PATH when
// it is not an absolute path. The version comes from an application.ini beside the program
// (browsers of the Mozilla family ship one) or else from the program's own answer to
// "--version" through `run`, bounded by `time_limit` and `stop`; a program that does not answer
// in time, answers with an error, or is a launcher of other programs (env, flatpak, a shell)
// gives no version. Blocks for at most `time_limit`: call it off the GUI thread. `Folders` lets
// tests point at their own tree.
struct DesktopFolders {
  std::vector<std::filesystem::path> config_dirs;  // $XDG_CONFIG_HOME first, then $XDG_CONFIG_DIRS
  std::vector<std::filesystem::path> data_dirs;    // $XDG_DATA_HOME first, then $XDG_DATA_DIRS
  std::vector<std::filesystem::path> path_dirs;    // $PATH
  std::vector<std::string> desktops;               // $XDG_CURRENT_DESKTOP, lower case
  std::filesystem::path alternative = "/etc/alternatives/x-www-browser";
};
DesktopFolders SystemDesktopFolders();
std::optional<BrowserFacts> DefaultBrowser(const DesktopFolders& folders, const ProgramRunner& run,
                                           std::stop_token stop = {},
                                           std::chrono::milliseconds time_limit = kAskProgramTime);

// The version in a program's answer to "--version": the first word that starts with a digit,
// in its first lines ("Mozilla Firefox 115.6.0esr" gives "115.6.0esr"). Empty when none.
std::string VersionInAnswer(const std::string& answer);

// The version text of the playback engine the main program uses ("mpv 0.35.1").
std::optional<std::string> PlaybackEngineVersion();

// Makes an OpenGL context on an offscreen surface and reads its renderer and version.
AccelerationFacts ProbeOpenGl();

}  // namespace zelq

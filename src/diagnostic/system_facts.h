// Where the system and software checks get their facts on Linux. Each source only reads;
// none changes anything or shows a message. GUI thread (they run inside the dialog's timer),
// except where a function says it is pure file reading.
#pragma once

#include "diagnostic/system_probes.h"

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace zelq {

// Total physical memory in bytes (sysinfo, 64-bit); 0 when it cannot be read.
std::uint64_t TotalPhysicalMemoryBytes();

// PCI display controllers (class 0x03) under `pci_devices` (a sysfs devices folder), the boot
// VGA device first, then in address order. Names come from `name_of(vendor, device)`; memory
// from the DRM driver's VRAM total where it reports one.
using PciNameLookup = std::function<std::string(unsigned vendor, unsigned device)>;
std::vector<DisplayController> ReadDisplayControllers(const std::filesystem::path& pci_devices,
                                                      const PciNameLookup& name_of);
// The PCI ID database through libpci (local files only, never the network).
std::string PciDeviceName(unsigned vendor, unsigned device);

// ALSA: the name of the first playback device of the first card that has one, as
// "<card name> - <device name>". Empty when there is none.
std::vector<std::string> AlsaPlaybackDevices();

// The desktop's default web browser from the XDG MIME associations for http (with the Debian
// x-www-browser alternative as fallback); its version where the browser ships an
// application.ini. `Folders` lets tests point at their own tree.
struct DesktopFolders {
  std::vector<std::filesystem::path> config_dirs;  // $XDG_CONFIG_HOME first, then $XDG_CONFIG_DIRS
  std::vector<std::filesystem::path> data_dirs;    // $XDG_DATA_HOME first, then $XDG_DATA_DIRS
  std::vector<std::filesystem::path> path_dirs;    // $PATH
  std::filesystem::path alternative = "/etc/alternatives/x-www-browser";
};
DesktopFolders SystemDesktopFolders();
std::optional<BrowserFacts> DefaultBrowser(const DesktopFolders& folders);

// The version text of the playback engine the main program uses ("mpv 0.35.1").
std::optional<std::string> PlaybackEngineVersion();

// Makes an OpenGL context on an offscreen surface and reads its renderer.
AccelerationFacts ProbeOpenGl();

}  // namespace zelq

// Decisions of the system and software checks (steps 1 to 10): pure functions from the facts
// a check gathers to its result and text. The Linux sources of those facts are in
// system_facts.h; keeping the two apart lets every rule be tested with any facts.
#pragma once

#include "diagnostic/probe_result.h"
#include "platform/os_release.h"

#include <QString>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace zelq {

struct ProbeOutcome {
  ProbeResult result = ProbeResult::kCannotCheck;
  QString text;
};

// Step 1. The os-release name (or, without one, the kernel's system name), then ", " and the
// kernel release. Nothing known at all: the check cannot be made.
ProbeOutcome DecideOsName(const std::optional<std::string>& pretty_name,
                          const std::optional<KernelFacts>& kernel);

// The Windows naming table, kept for the statistics' system name and as the reference the
// Linux name follows: version, platform, product type, suite flags and service pack give the
// display name. Suite flags are tested one bit at a time, in the order of each row.
struct WindowsVersionFacts {
  unsigned major = 0;
  unsigned minor = 0;
  bool nt_platform = true;    // false: the Windows 9x family
  bool workstation = true;    // product type of a workstation
  bool amd64 = false;         // processor architecture
  bool server_r2 = false;     // the system metric that tells Windows Server 2003 R2
  unsigned suite_mask = 0;
  std::u16string service_pack;  // "Service Pack 3", or empty
};

inline constexpr unsigned kSuiteEnterprise = 0x2;
inline constexpr unsigned kSuiteEmbedded = 0x40;
inline constexpr unsigned kSuiteDatacenter = 0x80;
inline constexpr unsigned kSuitePersonal = 0x200;
inline constexpr unsigned kSuiteBlade = 0x400;
inline constexpr unsigned kSuiteStorageServer = 0x2000;
inline constexpr unsigned kSuiteComputeServer = 0x4000;

// "Microsoft Windows XP, Professional, Service Pack 3"; an unknown version has no name, so the
// text is empty or ", " and the service pack.
QString WindowsOsName(const WindowsVersionFacts& facts);

// Step 2. The kernel's machine: a 64-bit architecture gives "64位", a 32-bit one "32位", an
// unknown one cannot be checked.
ProbeOutcome DecideBitness(const std::string& machine);

// Step 3. Total physical memory in bytes; 0 means unknown.
ProbeOutcome DecideMemory(std::uint64_t total_bytes);

// Step 4. The display devices the kernel knows, the primary one first.
struct DisplayController {
  std::string name;
  std::optional<std::uint64_t> memory_bytes;  // when the driver reports it
  std::string driver;                         // the kernel driver bound to it; empty: none
};
// The first device: its name, then in brackets its memory ("256M") where known and its driver,
// normal; without a driver "未加载驱动" stands in the driver's place and it needs attention. A
// device known only by its driver (a DRM card that is no PCI device) is named by the driver.
// No device at all: "未找到显示设备", needs attention. A first device without name or driver
// cannot be checked.
ProbeOutcome DecideVideo(const std::vector<DisplayController>& controllers);

// Step 5. What the kernel and the sound server say about sound output.
struct AudioFacts {
  std::vector<std::string> cards;             // the kernel's sound cards, the first one first
  std::vector<std::string> playback_devices;  // "<card> - <device>", the first one first
  std::optional<std::string> sound_server;    // the server that answered ("PulseAudio (on PipeWire 1.0.2)")
};
// The first playback device (or, without one, the first card), then ", " and the sound server
// where one answered: normal. Without any card: "未找到声卡", then ", " and the server where one
// answered, needs attention.
ProbeOutcome DecideAudio(const AudioFacts& facts);

// Step 6. The desktop's default web browser.
struct BrowserFacts {
  std::string name;
  std::string version;  // empty when it cannot be found
};
ProbeOutcome DecideBrowser(const std::optional<BrowserFacts>& browser);

// Step 7 as the Windows tool made it: the installed DirectX version text; std::nullopt when
// there is none to read. Kept as the reference; Linux answers with DecideGraphicsApi.
ProbeOutcome DecideDirectX(const std::optional<std::u16string>& version);

// What making an OpenGL context found out (steps 7 and 8).
struct AccelerationFacts {
  bool opengl_available = false;  // the window system offers OpenGL at all
  bool context_made = false;
  std::string renderer;           // GL_RENDERER
  std::string version;            // GL_VERSION
};
bool IsSoftwareRenderer(const std::string& renderer);

// Step 7 on Linux: the graphics interface the player draws with. A context drawn by a graphics
// processor: "OpenGL " and its version text. Anything else (no OpenGL, no context, a CPU
// rasteriser) leaves the player its software view: "软件渲染". Both are normal; step 8 is
// the one that asks for acceleration.
ProbeOutcome DecideGraphicsApi(const AccelerationFacts& facts);

// Step 8.
ProbeOutcome DecideAcceleration(const AccelerationFacts& facts);

// Step 9. The playback engine's version text ("mpv 0.35.1").
ProbeOutcome DecideMediaPlayer(const std::optional<std::string>& version);

// Step 10. The Flash ActiveX uninstall entry; std::nullopt when the system has no such
// registry at all (Linux).
struct FlashFacts {
  bool key_present = false;
  std::optional<std::u16string> display_version;
};
ProbeOutcome DecideFlash(const std::optional<FlashFacts>& facts);

}  // namespace zelq

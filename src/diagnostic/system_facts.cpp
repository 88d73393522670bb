/*
 * Collects raw facts about the machine from sysfs, /proc, ALSA, libpci, libmpv, Qt's OpenGL
 * classes and short-lived helper programs, and hands them back without judging them. The text
 * helpers at the top serve most of the rest: a file comes in through ReadSmallFile and is then cut
 * up by Trimmed or IniValue. A source that fails shows up as an empty string or vector, zero,
 * std::nullopt or an unset flag, so one missing source does not stop the others.
 * SystemSoundServerPlaces and SystemDesktopFolders turn environment variables into plain structs;
 * SoundServerName and DefaultBrowser work from those structs and start programs only through the
 * runner they are given.
 */
#include "diagnostic/system_facts.h"

#include <alsa/asoundlib.h>
#include <mpv/client.h>
#include <sys/sysinfo.h>
#include <unistd.h>

extern "C" {
#include <pci/pci.h>
}

#include <QOffscreenSurface>
#include <QOpenGLContext>
#include <QOpenGLFunctions>

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <memory>
#include <string_view>

#include "platform/atomic_file.h"

namespace zelq {
namespace {

constexpr std::size_t kMaxSmallFileBytes = 1024 * 1024;

// Folds every way a read can fail into std::nullopt, so callers cannot tell a missing file from an
// unreadable one. A successful read of no bytes still gives an empty string, which callers have to
// expect.
std::optional<std::string> ReadSmallFile(const std::filesystem::path& path) {
  FileReadResult file = ReadWholeFile(path, kMaxSmallFileBytes);
  if (file.status != FileReadStatus::kOk) return std::nullopt;
  // The explicit move is needed: a member of a local object is not moved implicitly on return, so
  // the bytes would be copied.
  return std::move(file.bytes);
}

// Returns a copy, so the result outlives the viewed text. The casts to unsigned char matter
// because std::isspace is undefined for negative char values, which UTF-8 bytes can be.
std::string Trimmed(std::string_view s) {
  while (!s.empty() && std::isspace(static_cast<unsigned char>(s.front()))) s.remove_prefix(1);
  while (!s.empty() && std::isspace(static_cast<unsigned char>(s.back()))) s.remove_suffix(1);
  return std::string(s);
}

// Reads one sysfs number such as "0x030000" followed by a newline. The newline has to be trimmed
// first, since anything left after the digits rejects the whole value; strtoul in base 16 accepts
// the "0x" prefix itself.
std::optional<unsigned long> ReadHexFile(const std::filesystem::path& path) {
  const auto text = ReadSmallFile(path);
  if (!text) return std::nullopt;
  const std::string value = Trimmed(*text);
  if (value.empty()) return std::nullopt;
  char* end = nullptr;
  const unsigned long number = std::strtoul(value.c_str(), &end, 16);
  if (!end || *end != '\0') return std::nullopt;
  return number;
}

// The value of `key` in group `group` of a desktop-entry style (INI) text.
std::optional<std::string> IniValue(std::string_view text, std::string_view group, std::string_view key) {
  // Keys that stand before the first group header belong to no group and are passed over.
  bool in_group = false;
  while (!text.empty()) {
    const std::size_t end = text.find('\n');
    const std::string line = Trimmed(text.substr(0, end));
    // The last line has no newline, and npos + 1 wraps to 0: without the explicit empty view the
    // same text would be read again for ever. The other splitting loops below guard against the
    // same thing.
    text = end == std::string_view::npos ? std::string_view() : text.substr(end + 1);
    if (line.empty() || line[0] == '#') continue;
    if (line[0] == '[') {
      // Any other header ends the group, so the Name and Exec of a "[Desktop Action ...]" section
      // are not taken for those of "[Desktop Entry]".
      in_group = line == "[" + std::string(group) + "]";
      continue;
    }
    const std::size_t equals = line.find('=');
    // The key is compared whole, so a translated "Name[de]" does not match "Name", and the first
    // match wins. The split is at the first '=', so "Exec=env A=1 prog" gives "env A=1 prog".
    if (in_group && equals != std::string::npos && Trimmed(std::string_view(line).substr(0, equals)) == key) {
      return Trimmed(std::string_view(line).substr(equals + 1));
    }
  }
  return std::nullopt;
}

// Splits a colon-separated variable and keeps its order, which is the search order. "/a:b:/c"
// gives /a and /c; a value that is unset, empty or holds no absolute entry gives `fallback`, so a
// non-empty fallback means a non-empty result.
std::vector<std::filesystem::path> SplitPaths(const char* value, std::vector<std::filesystem::path> fallback) {
  if (!value || !*value) return fallback;
  std::vector<std::filesystem::path> paths;
  std::string_view rest(value);
  while (!rest.empty()) {
    const std::size_t colon = rest.find(':');
    const std::string_view part = rest.substr(0, colon);
    // Relative entries are invalid in these variables and are ignored.
    if (!part.empty() && part.front() == '/') paths.emplace_back(part);
    rest = colon == std::string_view::npos ? std::string_view() : rest.substr(colon + 1);
  }
  return paths.empty() ? fallback : paths;
}

// An executable file: an absolute `command` as it is, a bare name in the first of `path_dirs`
// that has it. Relative paths are refused: they would depend on our working folder.
std::optional<std::filesystem::path> FindExecutable(const std::string& command,
                                                    const std::vector<std::filesystem::path>& path_dirs) {
  if (command.empty()) return std::nullopt;
  // access() with X_OK also succeeds on a folder that may be entered, hence the test for a regular
  // file first. The error code keeps a missing or unreadable path from throwing; it simply counts
  // as not usable.
  auto usable = [](const std::filesystem::path& path) {
    std::error_code ec;
    return std::filesystem::is_regular_file(path, ec) && ::access(path.c_str(), X_OK) == 0;
  };
  if (command.front() == '/') return usable(command) ? std::optional<std::filesystem::path>(command) : std::nullopt;
  if (command.find('/') != std::string::npos) return std::nullopt;
  for (const auto& dir : path_dirs) {
    if (usable(dir / command)) return dir / command;
  }
  return std::nullopt;
}

// The first word of an Exec line, without quotes.
std::string ExecProgram(const std::string& exec) {
  // For "/opt/my app/run" in quotes followed by %u this gives /opt/my app/run, blank included. The
  // text starts at index 1, so its length is close - 1; without a closing quote the rest of the
  // line is taken.
  if (!exec.empty() && exec[0] == '"') {
    const std::size_t close = exec.find('"', 1);
    return exec.substr(1, close == std::string::npos ? std::string::npos : close - 1);
  }
  return exec.substr(0, exec.find_first_of(" \t"));
}

// Programs that start another one: their own version would be taken for the browser's.
bool IsLauncher(const std::filesystem::path& program) {
  static constexpr std::string_view kLaunchers[] = {
      "env", "flatpak", "snap", "sh", "bash", "dash", "zsh", "nohup", "sudo", "firejail",
      "gio", "xdg-open", "exo-open", "gtk-launch", "kioclient5"};
  // Only the last path component is compared, so /usr/bin/env is recognised just like a bare env.
  const std::string name = program.filename().string();
  return std::find(std::begin(kLaunchers), std::end(kLaunchers), name) != std::end(kLaunchers);
}

std::string AskVersion(const std::filesystem::path& program, const ProgramRunner& run, std::stop_token stop,
                       std::chrono::milliseconds time_limit) {
  // The launcher test comes before the run, so such a program is never started here. An empty
  // result means "version unknown" and is not an error for the caller.
  if (!run || IsLauncher(program)) return {};
  ProgramRequest request;
  request.program = program;
  request.args = {"--version"};
  request.time_limit = time_limit;
  const ProgramRun answer = run(request, stop);
  // Output counts only after a normal exit with code 0; an error message could hold a number that
  // VersionInAnswer would take for a version.
  if (answer.ending != ProgramRun::Ending::kExited || answer.exit_code != 0) return {};
  return VersionInAnswer(answer.output);
}

// Browsers of the Mozilla family ship an application.ini beside their program (the real one,
// where a link on $PATH leads).
std::string VersionBeside(const std::filesystem::path& program) {
  // With /usr/bin/firefox linking to /usr/lib/firefox/firefox, the file looked for is
  // /usr/lib/firefox/application.ini. Each failure gives an empty string, which makes
  // DefaultBrowser ask the program instead.
  std::error_code ec;
  const auto real = std::filesystem::canonical(program, ec);
  if (ec) return {};
  const auto text = ReadSmallFile(real.parent_path() / "application.ini");
  if (!text) return {};
  return IniValue(*text, "App", "Version").value_or("");
}

std::optional<std::filesystem::path> FindDesktopFile(const std::string& id,
                                                     const std::vector<std::filesystem::path>& data_dirs) {
  // A desktop id is a plain file name; anything that could walk out of the folders is refused.
  if (id.empty() || id.find('/') != std::string::npos || id == "." || id == "..") return std::nullopt;
  std::error_code ec;
  // Earlier folders win, so an entry in the user's own data folder hides a system-wide one of the
  // same id. An error on one folder reads as "not there" and the search goes on.
  for (const auto& dir : data_dirs) {
    const auto path = dir / "applications" / id;
    if (std::filesystem::is_regular_file(path, ec)) return path;
  }
  return std::nullopt;
}

}  // namespace

std::uint64_t TotalPhysicalMemoryBytes() {
  struct sysinfo info{};
  if (::sysinfo(&info) != 0) return 0;
  // totalram counts units of mem_unit bytes: 4194304 units of 4096 bytes are 16 GiB. It is widened
  // before the multiplication because a 32-bit unsigned long would overflow, and a unit of 0 is
  // taken as 1.
  return static_cast<std::uint64_t>(info.totalram) * (info.mem_unit ? info.mem_unit : 1);
}

namespace {

// The name of the driver bound to the device folder `device`; empty when none is.
std::string DriverOf(const std::filesystem::path& device) {
  std::error_code ec;
  // Only the link's own text is needed, not its target: "../../../bus/pci/drivers/i915" gives
  // "i915". A device without a driver has no such link, which lands in the error case.
  const auto link = std::filesystem::read_symlink(device / "driver", ec);
  return ec ? std::string() : link.filename().string();
}

// "card0" and the like, not "card0-HDMI-A-1" (a connector) or "renderD128".
std::optional<unsigned long> CardNumber(const std::string& name) {
  // The sizes allow one to nine digits after "card". Nine digits stay below 4294967295, so
  // std::stoul cannot throw even where unsigned long has 32 bits.
  if (name.size() <= 4 || name.size() > 13 || name.rfind("card", 0) != 0) return std::nullopt;
  if (!std::all_of(name.begin() + 4, name.end(), [](unsigned char c) { return std::isdigit(c); })) return std::nullopt;
  return std::stoul(name.substr(4));
}

}  // namespace

std::vector<DisplayController> ReadDisplayControllers(const std::filesystem::path& pci_devices,
                                                      const std::filesystem::path& drm_class,
                                                      const PciNameLookup& name_of) {
  struct Found {
    bool boot_vga;
    std::string address;
    DisplayController controller;
  };
  std::vector<Found> found;
  std::vector<std::filesystem::path> pci_found;  // real folders, to know the DRM cards they have
  std::error_code ec;
  // The error code forms of the constructor and of increment() keep a missing folder from
  // throwing; it just yields no entries. The DRM loop below reuses `ec`, which its own iterator
  // resets on success, so a failure here does not stop that pass.
  for (std::filesystem::directory_iterator it(pci_devices, ec), end; !ec && it != end; it.increment(ec)) {
    const auto& dir = it->path();
    const auto device_class = ReadHexFile(dir / "class");
    // The class is a 24-bit number whose top byte is the base class: 0x030200 >> 16 is 0x03 and is
    // kept, 0x020000 >> 16 is 0x02 and is skipped.
    if (!device_class || (*device_class >> 16) != 0x03) continue;
    const auto vendor = ReadHexFile(dir / "vendor");
    const auto device = ReadHexFile(dir / "device");
    // A device skipped here is not entered in pci_found either, so the DRM pass can still list it
    // by its driver.
    if (!vendor || !device) continue;
    DisplayController controller;
    controller.name = name_of(static_cast<unsigned>(*vendor), static_cast<unsigned>(*device));
    controller.driver = DriverOf(dir);
    // amdgpu and radeon report their video memory; other drivers do not.
    if (const auto vram = ReadSmallFile(dir / "mem_info_vram_total")) {
      const std::string value = Trimmed(*vram);
      char* end_ptr = nullptr;
      const unsigned long long bytes = std::strtoull(value.c_str(), &end_ptr, 10);
      // Only a value that is a whole number above zero is stored; for an empty, malformed or zero
      // total memory_bytes is left untouched, and DecideVideo then leaves the amount out.
      if (!value.empty() && end_ptr && *end_ptr == '\0' && bytes > 0) controller.memory_bytes = bytes;
    }
    const auto boot = ReadSmallFile(dir / "boot_vga");
    std::error_code real_ec;
    // Entries in both sysfs folders are links into the device tree, so only resolved paths can be
    // compared. If resolving fails an empty path is stored, which matches nothing, because the DRM
    // pass drops its own failures before it compares.
    pci_found.push_back(std::filesystem::canonical(dir, real_ec));
    found.push_back(Found{boot && Trimmed(*boot) == "1", dir.filename().string(), std::move(controller)});
  }
  // Folder iteration has no defined order, and DecideVideo shows only the first controller, so the
  // order has to be fixed here. Addresses compare as text: "0000:00:02.0" comes before
  // "0000:01:00.0" unless only the latter is the boot VGA device.
  std::sort(found.begin(), found.end(), [](const Found& a, const Found& b) {
    return a.boot_vga != b.boot_vga ? a.boot_vga : a.address < b.address;
  });
  std::vector<DisplayController> controllers;
  for (auto& entry : found) controllers.push_back(std::move(entry.controller));

  // The number is kept beside each card for sorting, as by name "card10" would come before
  // "card2".
  std::vector<std::pair<unsigned long, DisplayController>> cards;
  for (std::filesystem::directory_iterator it(drm_class, ec), end; !ec && it != end; it.increment(ec)) {
    const auto number = CardNumber(it->path().filename().string());
    if (!number) continue;
    std::error_code real_ec;
    const auto device = std::filesystem::canonical(it->path() / "device", real_ec);
    // A card whose device was listed in the PCI pass would otherwise appear twice, the second time
    // without its name.
    if (real_ec || std::find(pci_found.begin(), pci_found.end(), device) != pci_found.end()) continue;
    DisplayController card;
    card.driver = DriverOf(device);
    // These cards get no name, so one without a driver has nothing to show and is dropped.
    if (!card.driver.empty()) cards.emplace_back(*number, std::move(card));
  }
  std::sort(cards.begin(), cards.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
  // Appended after the PCI controllers, so a DRM-only card comes first only when there are none of
  // those.
  for (auto& [number, card] : cards) controllers.push_back(std::move(card));
  return controllers;
}

std::vector<std::string> ReadSoundCards(const std::filesystem::path& cards_list) {
  // " 0 [PCH            ]: HDA-Intel - HDA Intel PCH", then a line of details; or
  // "--- no soundcards ---".
  std::vector<std::string> cards;
  const auto text = ReadSmallFile(cards_list);
  if (!text) return cards;
  std::string_view rest(*text);
  while (!rest.empty()) {
    const std::size_t end = rest.find('\n');
    const std::string line = Trimmed(rest.substr(0, end));
    rest = end == std::string_view::npos ? std::string_view() : rest.substr(end + 1);
    // After trimming, a card's line starts with its number. This drops the "---" line, and the "]:
    // " test below drops a line of details that happens to start with a digit.
    if (line.empty() || !std::isdigit(static_cast<unsigned char>(line.front()))) continue;
    const std::size_t colon = line.find("]: ");
    if (colon == std::string::npos) continue;
    std::string_view description = std::string_view(line).substr(colon + 3);
    // Cuts at the first " - " only: "HDA-Intel - HDA Intel PCH" gives "HDA Intel PCH", and a
    // further " - " inside the name survives. A description without one is kept whole.
    if (const std::size_t dash = description.find(" - "); dash != std::string_view::npos) {
      description.remove_prefix(dash + 3);
    }
    const std::string name = Trimmed(description);
    if (!name.empty()) cards.push_back(name);
  }
  return cards;
}

namespace {
void IgnorePciWarning(char*, ...) {}
}  // namespace

std::string PciDeviceName(unsigned vendor, unsigned device) {
  // The deleter calls pci_cleanup on every way out, so the returns below need no cleanup of their
  // own.
  std::unique_ptr<pci_access, decltype(&pci_cleanup)> access(pci_alloc(), &pci_cleanup);
  if (!access) return {};
  // Without pci_init() these hooks are unset, and the lookup of an unknown id calls them.
  access->warning = IgnorePciWarning;
  access->debug = IgnorePciWarning;
  char buffer[256] = {};
  // Local database only: a name lookup must never turn into a DNS query.
  const char* name = pci_lookup_name(access.get(), buffer, sizeof buffer,
                                     PCI_LOOKUP_VENDOR | PCI_LOOKUP_DEVICE, vendor, device);
  // The name may lie in `buffer`, which ends with this function, so it is copied into a string
  // before returning.
  return name ? std::string(name) : std::string();
}

namespace {
void IgnoreAlsaError(const char*, int, const char*, int, const char*, ...) {}
}  // namespace

std::vector<std::string> AlsaPlaybackDevices() {
  // The handler applies to the whole process and stays set after this function returns. Without it
  // ALSA prints failures, such as a card that cannot be opened, to stderr.
  snd_lib_error_set_handler(IgnoreAlsaError);
  std::vector<std::string> names;
  // -1 asks snd_card_next() for the first card, and it sets -1 again after the last, which ends
  // the loop. As the step sits in the loop condition, `continue` moves on to the next card; the
  // device loop works the same way.
  int card = -1;
  while (names.empty() && snd_card_next(&card) == 0 && card >= 0) {
    snd_ctl_t* raw_ctl = nullptr;
    const std::string hw = "hw:" + std::to_string(card);
    if (snd_ctl_open(&raw_ctl, hw.c_str(), 0) < 0) continue;
    // Closes the card at the end of each pass, also when a `continue` leaves it early.
    std::unique_ptr<snd_ctl_t, decltype(&snd_ctl_close)> ctl(raw_ctl, &snd_ctl_close);
    snd_ctl_card_info_t* card_info = nullptr;
    snd_ctl_card_info_alloca(&card_info);
    if (snd_ctl_card_info(ctl.get(), card_info) < 0) continue;
    const std::string card_name = snd_ctl_card_info_get_name(card_info);
    int device = -1;
    while (names.empty() && snd_ctl_pcm_next_device(ctl.get(), &device) == 0 && device >= 0) {
      snd_pcm_info_t* pcm_info = nullptr;
      snd_pcm_info_alloca(&pcm_info);
      snd_pcm_info_set_device(pcm_info, static_cast<unsigned>(device));
      snd_pcm_info_set_subdevice(pcm_info, 0);
      snd_pcm_info_set_stream(pcm_info, SND_PCM_STREAM_PLAYBACK);
      // Fails for a device without a playback stream, for example one that only captures; the next
      // device is tried then.
      if (snd_ctl_pcm_info(ctl.get(), pcm_info) < 0) continue;
      const std::string pcm_name = snd_pcm_info_get_name(pcm_info);
      // Both loop conditions test names.empty(), so this first entry ends the whole search and the
      // result holds at most one name.
      names.push_back(pcm_name.empty() ? card_name : card_name + " - " + pcm_name);
    }
  }
  return names;
}

SoundServerPlaces SystemSoundServerPlaces() {
  SoundServerPlaces places;
  const char* server = std::getenv("PULSE_SERVER");
  // A variable that is set but empty counts as unset.
  places.server_named = server && *server;
  const char* runtime = std::getenv("XDG_RUNTIME_DIR");
  // A relative folder is ignored; runtime_dir then stays empty, which turns off the socket test in
  // SoundServerName.
  if (runtime && *runtime == '/') places.runtime_dir = runtime;
  places.path_dirs = SplitPaths(std::getenv("PATH"), {"/usr/local/bin", "/usr/bin", "/bin"});
  return places;
}

std::optional<std::string> SoundServerName(const SoundServerPlaces& places, const ProgramRunner& run,
                                           std::stop_token stop, std::chrono::milliseconds time_limit) {
  std::error_code ec;
  const bool listening = places.server_named ||
                         (!places.runtime_dir.empty() &&
                          std::filesystem::is_socket(places.runtime_dir / "pulse" / "native", ec));
  // Returning before pactl is even looked up keeps this cheap on a system without a sound server.
  if (!listening || !run) return std::nullopt;
  const auto pactl = FindExecutable("pactl", places.path_dirs);
  if (!pactl) return std::nullopt;
  ProgramRequest request;
  request.program = *pactl;
  request.args = {"info"};
  request.time_limit = time_limit;
  request.environment = {"LC_ALL=C"};  // the field names are read in English
  const ProgramRun answer = run(request, stop);
  if (answer.ending != ProgramRun::Ending::kExited || answer.exit_code != 0) return std::nullopt;
  std::string name, version;
  // `rest` and `line` are views into answer.output, so `answer` must stay alive and unchanged
  // during the loop.
  std::string_view rest(answer.output);
  while (!rest.empty()) {
    const std::size_t end = rest.find('\n');
    const std::string_view line = rest.substr(0, end);
    rest = end == std::string_view::npos ? std::string_view() : rest.substr(end + 1);
    // Splits at the first colon, so a value may hold more of them. The field names are then
    // compared whole, which leaves out lines such as "Server String".
    const std::size_t colon = line.find(':');
    if (colon == std::string_view::npos) continue;
    const std::string field = Trimmed(line.substr(0, colon));
    if (field == "Server Name") name = Trimmed(line.substr(colon + 1));
    if (field == "Server Version") version = Trimmed(line.substr(colon + 1));
  }
  // A version alone does not say which server answered, so without a name there is no result.
  if (name.empty()) return std::nullopt;
  // PipeWire's service names its own version; PulseAudio's name has none.
  const bool has_number = std::any_of(name.begin(), name.end(), [](unsigned char c) { return std::isdigit(c); });
  if (!has_number && !version.empty()) name += " " + version;
  return name;
}

DesktopFolders SystemDesktopFolders() {
  DesktopFolders folders;
  const char* home_env = std::getenv("HOME");
  const std::filesystem::path home = home_env && *home_env == '/' ? home_env : "/root";
  // The user's folder goes in before the system ones, and DefaultBrowser relies on this order to
  // let the user's choice win. A relative $XDG_CONFIG_HOME is refused by SplitPaths and gives
  // ~/.config.
  folders.config_dirs = SplitPaths(std::getenv("XDG_CONFIG_HOME"), {home / ".config"});
  for (auto& dir : SplitPaths(std::getenv("XDG_CONFIG_DIRS"), {"/etc/xdg"})) folders.config_dirs.push_back(dir);
  folders.data_dirs = SplitPaths(std::getenv("XDG_DATA_HOME"), {home / ".local/share"});
  for (auto& dir : SplitPaths(std::getenv("XDG_DATA_DIRS"), {"/usr/local/share", "/usr/share"})) {
    folders.data_dirs.push_back(dir);
  }
  folders.path_dirs = SplitPaths(std::getenv("PATH"), {"/usr/local/bin", "/usr/bin", "/bin"});
  if (const char* current = std::getenv("XDG_CURRENT_DESKTOP")) {
    std::string_view rest(current);
    while (!rest.empty()) {
      const std::size_t colon = rest.find(':');
      std::string name(rest.substr(0, colon));
      // "ubuntu:GNOME" gives "ubuntu" and "gnome", in that order. DefaultBrowser builds file names
      // such as gnome-mimeapps.list from them, and those are in lower case.
      std::transform(name.begin(), name.end(), name.begin(),
                     [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
      // The name becomes part of a file name, so one with a slash, which could lead to another
      // folder, is left out.
      if (!name.empty() && name.find('/') == std::string::npos) folders.desktops.push_back(name);
      rest = colon == std::string_view::npos ? std::string_view() : rest.substr(colon + 1);
    }
  }
  return folders;
}

std::optional<BrowserFacts> DefaultBrowser(const DesktopFolders& folders, const ProgramRunner& run,
                                           std::stop_token stop, std::chrono::milliseconds time_limit) {
  // Tries the file beside the program first, because that needs no process and no waiting. The
  // program is run only when that gives nothing.
  auto version_of = [&](const std::filesystem::path& program) {
    std::string version = VersionBeside(program);
    return version.empty() ? AskVersion(program, run, stop, time_limit) : version;
  };
  // The lists of the current desktops come before the common one in each folder.
  std::vector<std::filesystem::path> lists;
  auto add_lists = [&](const std::filesystem::path& dir) {
    for (const auto& desktop : folders.desktops) lists.push_back(dir / (desktop + "-mimeapps.list"));
    lists.push_back(dir / "mimeapps.list");
  };
  // All config folders come before any data folder, whatever the desktop. In the data folders the
  // lists lie in "applications", next to the desktop files.
  for (const auto& dir : folders.config_dirs) add_lists(dir);
  for (const auto& dir : folders.data_dirs) add_lists(dir / "applications");
  for (const auto& list : lists) {
    const auto text = ReadSmallFile(list);
    if (!text) continue;
    const auto ids = IniValue(*text, "Default Applications", "x-scheme-handler/http");
    if (!ids) continue;
    // The value may name several entries: with "a.desktop;b.desktop;" and only b installed, b is
    // taken. An empty item, as from ";;", is refused by FindDesktopFile and skipped.
    std::string_view rest(*ids);
    while (!rest.empty()) {
      const std::size_t semicolon = rest.find(';');
      const std::string id = Trimmed(rest.substr(0, semicolon));
      rest = semicolon == std::string_view::npos ? std::string_view() : rest.substr(semicolon + 1);
      const auto desktop = FindDesktopFile(id, folders.data_dirs);
      if (!desktop) continue;
      const auto entry = ReadSmallFile(*desktop);
      if (!entry) continue;
      BrowserFacts facts;
      facts.name = IniValue(*entry, "Desktop Entry", "Name").value_or(id);
      // Without an Exec line, or when its program cannot be found, the version stays empty but the
      // browser is still reported by name.
      if (const auto exec = IniValue(*entry, "Desktop Entry", "Exec")) {
        if (const auto program = FindExecutable(ExecProgram(*exec), folders.path_dirs)) {
          facts.version = version_of(*program);
        }
      }
      // The first entry that can be read ends the search, so later lists are not opened.
      return facts;
    }
  }
  // Debian's alternative for "the" web browser.
  std::error_code ec;
  // Resolving the link gives the real program's name, such as "firefox-esr", to show to the user.
  // With no such link there is no default browser to report.
  const auto program = std::filesystem::canonical(folders.alternative, ec);
  if (ec || !std::filesystem::is_regular_file(program, ec)) return std::nullopt;
  return BrowserFacts{program.filename().string(), version_of(folders.alternative)};
}

// Goes word by word through the first lines, with blanks, commas, semicolons and parentheses as
// separators, so "Name (1.2.3)" gives "1.2.3". A word like "v1.2" starts with a letter and is
// passed over.
std::string VersionInAnswer(const std::string& answer) {
  constexpr int kLinesLooked = 3;
  constexpr std::size_t kLongestVersion = 40;
  std::string_view rest(answer);
  for (int line = 0; line < kLinesLooked && !rest.empty(); ++line) {
    const std::size_t end = rest.find('\n');
    std::string_view text = rest.substr(0, end);
    rest = end == std::string_view::npos ? std::string_view() : rest.substr(end + 1);
    while (!text.empty()) {
      const std::size_t start = text.find_first_not_of(" \t\r,;()");
      if (start == std::string_view::npos) break;
      text.remove_prefix(start);
      std::string_view word = text.substr(0, text.find_first_of(" \t\r,;()"));
      text.remove_prefix(word.size());
      // front() is valid because `text` starts with a character that is no separator here, so the
      // word has at least one character.
      if (!std::isdigit(static_cast<unsigned char>(word.front()))) continue;
      const bool printable = std::all_of(word.begin(), word.end(), [](unsigned char c) { return c > 0x20 && c < 0x7f; });
      // The first word that starts with a digit decides: if it is too long or holds bytes outside
      // printable ASCII, the answer is empty and no later word is tried.
      if (!printable || word.size() > kLongestVersion) return {};
      return std::string(word);
    }
  }
  return {};
}

std::optional<std::string> PlaybackEngineVersion() {
  // mpv_terminate_destroy runs on every return below, also when mpv_initialize fails.
  std::unique_ptr<mpv_handle, decltype(&mpv_terminate_destroy)> mpv(mpv_create(), &mpv_terminate_destroy);
  if (!mpv) return std::nullopt;
  // The version is known once the core runs; start it bare: no user configuration, scripts or
  // terminal output, and nothing is played.
  for (const auto& [name, value] : {std::pair{"config", "no"}, std::pair{"terminal", "no"},
                                    std::pair{"load-scripts", "no"}, std::pair{"ytdl", "no"},
                                    std::pair{"ao", "null"}, std::pair{"vo", "null"}}) {
    // This has to come before mpv_initialize(), which is where the configuration and scripts would
    // be loaded. Results are ignored, so an option this libmpv does not know leaves the others in
    // force.
    mpv_set_option_string(mpv.get(), name, value);
  }
  if (mpv_initialize(mpv.get()) < 0) return std::nullopt;
  char* version = mpv_get_property_string(mpv.get(), "mpv-version");
  if (!version) return std::nullopt;
  // The text belongs to libmpv and must go back through mpv_free, so it is copied first.
  std::string text = version;
  mpv_free(version);
  return text;
}

// Fills the facts in stages and returns early with what is known so far. DecideAcceleration
// depends on the difference: no valid surface means it cannot tell, a surface without a usable
// context means acceleration is off.
AccelerationFacts ProbeOpenGl() {
  AccelerationFacts facts;
  QOffscreenSurface surface;
  surface.create();
  if (!surface.isValid()) return facts;
  facts.opengl_available = true;
  QOpenGLContext context;
  // The GL functions below need a current context; without one there is nothing to ask for a
  // renderer. The surface is declared before the context and so outlives it.
  if (!context.create() || !context.makeCurrent(&surface)) return facts;
  facts.context_made = true;
  QOpenGLFunctions* gl = context.functions();
  // glGetString returns null on failure, which leaves the field as it was. The text belongs to the
  // driver, so it is read while the context is current.
  if (const auto* renderer = gl->glGetString(GL_RENDERER)) facts.renderer = reinterpret_cast<const char*>(renderer);
  if (const auto* version = gl->glGetString(GL_VERSION)) facts.version = reinterpret_cast<const char*>(version);
  context.doneCurrent();
  return facts;
}

}  // namespace zelq

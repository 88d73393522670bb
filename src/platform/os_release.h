// Facts about the running operating system: its display name from os-release and the kernel's
// release and machine from uname. Qt-free, any thread, no caching.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace zelq {

inline constexpr char kOsReleasePath[] = "/etc/os-release";
inline constexpr char kOsReleaseFallbackPath[] = "/usr/lib/os-release";

// The value of `key` in os-release text (shell-style KEY=value lines; double- or single-quoted
// values, backslash escapes inside double quotes). The last assignment wins, as in a shell.
// std::nullopt when the key is absent or its value is empty.
std::optional<std::string> OsReleaseValue(std::string_view text, std::string_view key);

// PRETTY_NAME of the os-release file at `path` (at most 64 KiB are read). std::nullopt when
// the file cannot be read or has no PRETTY_NAME.
std::optional<std::string> ReadOsPrettyName(const std::filesystem::path& path);

// PRETTY_NAME of /etc/os-release, else of /usr/lib/os-release.
std::optional<std::string> OsPrettyName();

struct KernelFacts {
  std::string system;   // "Linux"
  std::string release;  // "6.1.0-18-amd64"
  std::string machine;  // "x86_64"
};

// The running kernel's uname facts; std::nullopt when uname fails.
std::optional<KernelFacts> ReadKernelFacts();

}  // namespace zelq

// The operating system's display name for the statistics headers: PRETTY_NAME of os-release
// ("Debian GNU/Linux 12 (bookworm)"). Any thread; no state.
#pragma once

#include <filesystem>
#include <optional>
#include <string>

namespace zelq {

// The third field of every statistics header: the platform this build runs on.
inline constexpr const char16_t* kStatsPlatformName = u"linux";

// The name, or std::nullopt when the system does not name itself (the header then carries
// an empty text). `os_release` overrides the system's file, for tests.
std::optional<std::u16string> OsDisplayName(
    const std::optional<std::filesystem::path>& os_release = std::nullopt);

}  // namespace zelq

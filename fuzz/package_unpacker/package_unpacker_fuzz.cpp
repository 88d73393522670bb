// A downloaded package is outside input: any bytes, unpacked for real into a temporary folder,
// must leave nothing outside the package folder and stay within the caps.
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "ads/package_unpacker.h"

namespace fs = std::filesystem;

namespace {

const fs::path& Sandbox() {
  static const fs::path path = [] {
    fs::path p = fs::temp_directory_path() / ("zelq-fuzz-unpack-" + std::to_string(getpid()));
    fs::create_directories(p);
    std::atexit([] {
      std::error_code ec;
      fs::remove_all(fs::temp_directory_path() / ("zelq-fuzz-unpack-" + std::to_string(getpid())), ec);
    });
    return p;
  }();
  return path;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const fs::path sandbox = Sandbox();
  const fs::path zip = sandbox / "package.zip";
  const fs::path folder = sandbox / "Advertise" / "Fix";
  {
    std::ofstream out(zip, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
  }
  zelq::UnpackLimits limits;
  limits.max_total_bytes = 4u << 20;
  limits.max_entries = 256;
  zelq::UnpackReport report = zelq::UnpackPackage(zip, folder, limits);
  if (report.bytes_inflated > limits.max_total_bytes + 16384) std::abort();

  // Only the zip and the package folder may exist in the sandbox afterwards.
  std::error_code ec;
  for (const auto& entry : fs::directory_iterator(sandbox, ec)) {
    if (entry.path() != zip && entry.path() != sandbox / "Advertise") std::abort();
  }
  for (const auto& entry : fs::directory_iterator(sandbox / "Advertise", ec)) {
    if (entry.path() != folder) std::abort();
  }
  for (auto it = fs::recursive_directory_iterator(folder, ec); !ec && it != fs::recursive_directory_iterator();
       it.increment(ec)) {
    if (it->is_symlink()) std::abort();  // nothing we unpack is a link
    fs::permissions(it->path(), fs::perms::owner_all, fs::perm_options::add, ec);
  }
  fs::remove_all(sandbox / "Advertise", ec);
  return 0;
}

// Unpacks a zip bomb (one entry inflating to 1 GiB of zeros) with the product's caps and prints
// the time taken, the bytes inflated before the cap stopped it and the process's peak memory.
#include <sys/resource.h>

#include <chrono>
#include <cstdio>

#include "ads/package_unpacker.h"
#include "ads/zip_builder.h"
#include "common/temp_folder.h"

int main() {
  zelq::testing::TempFolder folder;
  const auto zip = folder.Path() / "Fix.zip";
  zelq::testing::ZipEntry bomb;
  bomb.name = "bomb.bin";
  bomb.data = std::string(1 << 20, '\0');
  bomb.repeat = 1024;  // 1 GiB inflated
  if (!zelq::testing::WriteZip(zip, {bomb})) {
    std::fprintf(stderr, "cannot build the bomb\n");
    return 1;
  }
  rusage before{};
  getrusage(RUSAGE_SELF, &before);
  const auto start = std::chrono::steady_clock::now();
  zelq::UnpackReport report = zelq::UnpackPackage(zip, folder.Path() / "Fix");
  const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  rusage after{};
  getrusage(RUSAGE_SELF, &after);
  std::printf("bomb: zip %ju bytes, status %d (3 = cap reached), inflated %ju bytes (cap %ju)\n",
              static_cast<uintmax_t>(std::filesystem::file_size(zip)), static_cast<int>(report.status),
              static_cast<uintmax_t>(report.bytes_inflated),
              static_cast<uintmax_t>(zelq::UnpackLimits{}.max_total_bytes));
  std::printf("bomb: %.2f s, peak RSS %ld KiB before unpacking, %ld KiB after\n", seconds, before.ru_maxrss,
              after.ru_maxrss);
  return report.status == zelq::UnpackStatus::kLimitReached ? 0 : 1;
}

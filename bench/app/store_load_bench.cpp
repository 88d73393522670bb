// Loads of the user's and the deployment's files at their size caps, as the GUI thread meets
// them at start: favourites.txt filled to its cap with short lines, config.ini with 100,000
// sections, config.ini filled with sections to the profile cap and to its own cap (above which
// it reads as missing), and config.ini holding one 4 MB line. Prints the first read (the file parsed) and the median of later reads of the keys the
// start reads, in milliseconds.
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "app/favourites.h"
#include "app/settings_store.h"
#include "platform/profile_file.h"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

double Ms(Clock::duration d) { return std::chrono::duration<double, std::milli>(d).count(); }

template <typename F>
double TimeMs(F&& f) {
  const auto start = Clock::now();
  f();
  return Ms(Clock::now() - start);
}

double Median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

void Write(const fs::path& path, const std::string& bytes) { std::ofstream(path, std::ios::binary) << bytes; }

// The keys the start reads, in its order.
const char16_t* const kStartKeys[] = {u"ServerUrl", u"BIServer", u"WEB_TV_AD_RIGHT", u"WEB_TV_AD_APP",
                                      u"WEB_TV_AD_POP", u"HomePage", u"FeedbackMail"};

void BenchConfig(const char* title, const fs::path& folder, const std::string& bytes) {
  const fs::path file = folder / "config.ini";
  Write(file, bytes);
  zelq::SettingsStore store(file);
  const double first = TimeMs([&] { store.Read(u"ServerUrl", true); });
  std::vector<double> later;
  for (int round = 0; round < 5; ++round) {
    later.push_back(TimeMs([&] {
      for (const char16_t* key : kStartKeys) store.Read(key, false);
    }));
  }
  std::printf("config.ini %-34s %9.1f KiB: first read %8.2f ms, the start's 7 reads %8.3f ms (median of 5)\n",
              title, bytes.size() / 1024.0, first, Median(later));
}

std::string Sections(std::size_t max_bytes, std::size_t max_sections) {
  std::string text;
  char line[64];
  for (std::size_t i = 0; i < max_sections; ++i) {
    const int n = std::snprintf(line, sizeof line, "[S%07zu]\r\nk=v\r\n", i);
    if (text.size() + static_cast<std::size_t>(n) + 200 > max_bytes) break;
    text.append(line, static_cast<std::size_t>(n));
  }
  return text + "[ZELQ]\r\nServerUrl=0A1B2C3D\r\nHomePage=http://127.0.0.1/\r\n";
}

}  // namespace

int main() {
  const fs::path folder = fs::temp_directory_path() / ("zelq-store-bench-" + std::to_string(::getpid()));
  fs::create_directories(folder);

  {
    const fs::path file = folder / zelq::Favourites::kFileName;
    std::string text;
    char line[64];
    std::size_t lines = 0;
    for (;; ++lines) {
      const int n = std::snprintf(line, sizeof line, "%06zu\tchannel%zu\n", lines, lines % 100);
      if (text.size() + static_cast<std::size_t>(n) > zelq::Favourites::kMaxFileBytes) break;
      text.append(line, static_cast<std::size_t>(n));
    }
    Write(file, text);
    std::vector<double> times;
    for (int round = 0; round < 3; ++round) {
      zelq::Favourites favourites(file);
      times.push_back(TimeMs([&] { favourites.Load(); }));
    }
    std::printf("favourites.txt %zu lines, %.1f KiB (cap %zu KiB): load %.2f ms (median of 3)\n", lines,
                text.size() / 1024.0, zelq::Favourites::kMaxFileBytes / 1024, Median(times));
  }

  BenchConfig("100,000 sections", folder, Sections(zelq::kMaxProfileFileBytes, 100000));
  BenchConfig("sections up to the profile cap", folder, Sections(zelq::kMaxProfileFileBytes, SIZE_MAX));
  BenchConfig("sections up to config.ini's cap", folder, Sections(zelq::SettingsStore::kMaxFileBytes, SIZE_MAX));
  BenchConfig("one 4 MB line",
              folder, "[ZELQ]\r\nHomePage=" + std::string(4u << 20, 'h') + "\r\nServerUrl=0A1B2C3D\r\n");
  std::printf("profile file cap %zu KiB; config.ini cap %zu KiB\n", zelq::kMaxProfileFileBytes / 1024,
              zelq::SettingsStore::kMaxFileBytes / 1024);

  std::error_code ec;
  fs::remove_all(folder, ec);
  return 0;
}

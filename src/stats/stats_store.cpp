#include "stats/stats_store.h"

#include <cstdio>
#include <memory>
#include <system_error>

#include "support/text_converter.h"

namespace zelq {
namespace {

struct FileCloser {
  void operator()(std::FILE* file) const { std::fclose(file); }
};
using FileHandle = std::unique_ptr<std::FILE, FileCloser>;

}  // namespace

std::vector<std::u16string> ParseStatsStore(std::string_view bytes) {
  std::vector<std::u16string> lines;
  size_t start = 0;
  for (size_t end; (end = bytes.find('\n', start)) != std::string_view::npos; start = end + 1) {
    if (end > start) lines.push_back(Utf8ToUtf16(bytes.substr(start, end - start)));
  }
  // Whatever follows the last line feed is a torn line and is dropped.
  return lines;
}

StatsStorePart LoadStatsStorePart(const std::filesystem::path& file, std::uintmax_t max_bytes) {
  FileHandle in(std::fopen(file.c_str(), "rb"));
  if (!in) return {};
  if (max_bytes == 0) max_bytes = 1;
  std::string bytes;
  char buffer[65536];
  size_t got = 0;
  // One byte beyond the cap tells whether the file holds more.
  while (bytes.size() <= max_bytes && (got = std::fread(buffer, 1, sizeof buffer, in.get())) > 0) {
    bytes.append(buffer, got);
  }
  if (std::ferror(in.get())) return {};
  std::error_code ec;
  if (bytes.size() <= max_bytes) {
    in.reset();
    std::filesystem::remove(file, ec);
    return {ParseStatsStore(bytes), false};
  }

  // Take whole lines up to the cap; the rest starts after the last line feed within it.
  std::uintmax_t taken = 0;
  const size_t end = bytes.rfind('\n', static_cast<size_t>(max_bytes) - 1);
  if (end != std::string::npos) {
    taken = end + 1;
    bytes.resize(end + 1);
  } else {
    // The first line alone is over the cap: skip to its end without keeping it.
    const size_t at = bytes.find('\n');
    if (at != std::string::npos) {
      taken = at + 1;
    } else {
      taken = bytes.size();
      int c;
      while ((c = std::fgetc(in.get())) != EOF && c != '\n') ++taken;
      if (c == '\n') ++taken;
      if (std::ferror(in.get())) return {};
    }
    bytes.clear();
  }

  // Write the rest to a temporary file and put it in place of the store.
  std::filesystem::path rest_file = file;
  rest_file += ".rest";
  {
    FileHandle out(std::fopen(rest_file.c_str(), "wb"));
    if (!out || std::fseek(in.get(), static_cast<long>(taken), SEEK_SET) != 0) return {};
    bool ok = true;
    while (ok && (got = std::fread(buffer, 1, sizeof buffer, in.get())) > 0) {
      ok = std::fwrite(buffer, 1, got, out.get()) == got;
    }
    ok = ok && !std::ferror(in.get()) && std::fflush(out.get()) == 0;
    if (std::fclose(out.release()) != 0 || !ok) {
      std::filesystem::remove(rest_file, ec);
      return {};
    }
  }
  in.reset();
  std::filesystem::rename(rest_file, file, ec);
  if (ec) {
    std::filesystem::remove(rest_file, ec);
    return {};
  }
  return {ParseStatsStore(bytes), true};
}

std::vector<std::u16string> LoadStatsStore(const std::filesystem::path& file) {
  return LoadStatsStorePart(file).lines;
}

bool SaveStatsStore(const std::filesystem::path& file, const std::vector<std::u16string>& lines) {
  if (lines.empty()) return true;
  std::error_code ec;
  if (file.has_parent_path()) std::filesystem::create_directories(file.parent_path(), ec);
  FileHandle out(std::fopen(file.c_str(), "ab+"));
  if (!out) return false;
  // A torn last line (no line feed) would swallow the first new record: cut it off.
  if (std::fseek(out.get(), 0, SEEK_END) == 0) {
    long size = std::ftell(out.get());
    if (size > 0) {
      std::fseek(out.get(), -1, SEEK_END);
      if (std::fgetc(out.get()) != '\n') {
        std::string tail(static_cast<size_t>(size), '\0');
        std::fseek(out.get(), 0, SEEK_SET);
        size_t got = std::fread(tail.data(), 1, tail.size(), out.get());
        size_t keep = tail.rfind('\n', got);
        keep = keep == std::string::npos ? 0 : keep + 1;
        std::filesystem::resize_file(file, keep, ec);
        if (ec) return false;
      }
    }
  }
  bool ok = true;
  for (const auto& line : lines) {
    std::string bytes = Utf16ToUtf8(line);
    for (char& c : bytes) {
      if (c == '\n' || c == '\r') c = ' ';
    }
    bytes.push_back('\n');
    if (std::fwrite(bytes.data(), 1, bytes.size(), out.get()) != bytes.size() ||
        std::fflush(out.get()) != 0) {
      ok = false;
    }
  }
  return std::fclose(out.release()) == 0 && ok;
}

}  // namespace zelq

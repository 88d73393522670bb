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

std::vector<std::u16string> LoadStatsStore(const std::filesystem::path& file) {
  FileHandle in(std::fopen(file.c_str(), "rb"));
  if (!in) return {};
  std::error_code ec;
  const std::uintmax_t size = std::filesystem::file_size(file, ec);
  bool cut = false;
  if (!ec && size > kStatsStoreMaxBytes) {
    std::fseek(in.get(), -static_cast<long>(kStatsStoreMaxBytes), SEEK_END);
    cut = true;
  }
  std::string bytes;
  char buffer[65536];
  size_t got;
  while (bytes.size() < kStatsStoreMaxBytes &&
         (got = std::fread(buffer, 1, sizeof buffer, in.get())) > 0) {
    bytes.append(buffer, got);
  }
  if (std::ferror(in.get())) return {};
  in.reset();
  if (cut) {
    // The kept tail starts inside a line: drop that part line.
    size_t first = bytes.find('\n');
    bytes.erase(0, first == std::string::npos ? bytes.size() : first + 1);
  }
  std::filesystem::remove(file, ec);
  return ParseStatsStore(bytes);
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

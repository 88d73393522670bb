#include "stats/stats_store.h"

#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <memory>
#include <system_error>

#include "support/text_converter.h"
#include "support/unique_fd.h"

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

namespace {

}  // namespace

StatsStorePart ReadStatsStorePart(const std::filesystem::path& file, std::uintmax_t max_bytes) {
  if (max_bytes == 0) max_bytes = 1;
  FileHandle in(std::fopen(file.c_str(), "rb"));
  if (!in) return {};
  std::string bytes;
  char buffer[65536];
  size_t got = 0;
  // One byte beyond the cap tells whether the file holds more.
  while (bytes.size() <= max_bytes && (got = std::fread(buffer, 1, sizeof buffer, in.get())) > 0) {
    bytes.append(buffer, got);
  }
  if (std::ferror(in.get())) return {};
  if (bytes.size() <= max_bytes) return {ParseStatsStore(bytes), false};
  const size_t end = bytes.rfind('\n', static_cast<size_t>(max_bytes) - 1);
  if (end != std::string::npos) {
    bytes.resize(end + 1);
    return {ParseStatsStore(bytes), true};
  }
  // The first line alone is over the cap: it goes; the next read starts after it.
  in.reset();
  if (!DropStatsStoreLines(file, 1)) return {};
  return {{}, true};
}

StatsStorePart LoadStatsStorePart(const std::filesystem::path& file, std::uintmax_t max_bytes) {
  StatsStorePart part = ReadStatsStorePart(file, max_bytes);
  if (!DropStatsStoreLines(file, part.lines.size())) return {};
  std::error_code ec;
  // What is left of a file read to its end is no record: a torn line, empty lines.
  if (!part.rest_left) std::filesystem::remove(file, ec);
  return part;
}

std::optional<StatsStoreDrop> BeginStatsStoreDrop(const std::filesystem::path& file, std::size_t count) {
  FileHandle in(std::fopen(file.c_str(), "rb"));
  if (!in) return std::nullopt;
  // Complete lines only, as the reader counts them: empty lines are not records.
  std::size_t dropped = 0;
  bool in_line = false;
  int c;
  while (dropped < count && (c = std::fgetc(in.get())) != EOF) {
    if (c != '\n') {
      in_line = true;
    } else if (in_line) {
      in_line = false;
      ++dropped;
    }
  }
  if (std::ferror(in.get())) return std::nullopt;
  StatsStoreDrop drop;
  drop.rest_file = file;
  drop.rest_file += ".rest";
  FileHandle out(std::fopen(drop.rest_file.c_str(), "wb"));
  if (!out) return std::nullopt;
  char buffer[65536];
  size_t got = 0;
  bool ok = true;
  char last = '\n';
  while (ok && (got = std::fread(buffer, 1, sizeof buffer, in.get())) > 0) {
    ok = std::fwrite(buffer, 1, got, out.get()) == got;
    last = buffer[got - 1];
  }
  const long end = std::ftell(in.get());
  ok = ok && !std::ferror(in.get()) && end >= 0 && std::fflush(out.get()) == 0;
  if (std::fclose(out.release()) != 0 || !ok) {
    std::error_code ec;
    std::filesystem::remove(drop.rest_file, ec);
    return std::nullopt;
  }
  drop.copied_to = static_cast<std::uintmax_t>(end);
  // A torn last line may be cut by the next append, which would move what comes after it.
  drop.appends_may_follow = last == '\n';
  return drop;
}

bool SyncStatsStoreDrop(const StatsStoreDrop& drop) {
  UniqueFd fd(::open(drop.rest_file.c_str(), O_WRONLY | O_CLOEXEC));
  if (!fd.Valid()) return false;
  const bool synced = ::fdatasync(fd.Get()) == 0;
  return fd.Close() == 0 && synced;
}

bool FinishStatsStoreDrop(const std::filesystem::path& file, const StatsStoreDrop& drop) {
  std::error_code ec;
  bool ok = true;
  {
    // What was appended to the store since the rest was copied goes after the rest.
    FileHandle in(std::fopen(file.c_str(), "rb"));
    FileHandle out(std::fopen(drop.rest_file.c_str(), "ab"));
    ok = in && out && std::fseek(in.get(), static_cast<long>(drop.copied_to), SEEK_SET) == 0;
    char buffer[65536];
    size_t got = 0;
    while (ok && (got = std::fread(buffer, 1, sizeof buffer, in.get())) > 0) {
      ok = std::fwrite(buffer, 1, got, out.get()) == got;
    }
    ok = ok && !std::ferror(in.get()) && std::fflush(out.get()) == 0;
    if (out && std::fclose(out.release()) != 0) ok = false;
  }
  if (ok && std::filesystem::file_size(drop.rest_file, ec) == 0 && !ec) {
    // Nothing left: the store goes.
    std::filesystem::remove(drop.rest_file, ec);
    std::filesystem::remove(file, ec);
    return !ec;
  }
  if (ok) std::filesystem::rename(drop.rest_file, file, ec);
  if (!ok || ec) {
    std::filesystem::remove(drop.rest_file, ec);
    return false;
  }
  return true;
}

bool DropStatsStoreLines(const std::filesystem::path& file, std::size_t count) {
  if (count == 0) return true;
  const std::optional<StatsStoreDrop> drop = BeginStatsStoreDrop(file, count);
  if (!drop) return false;
  if (!SyncStatsStoreDrop(*drop)) {
    std::error_code ec;
    std::filesystem::remove(drop->rest_file, ec);
    return false;
  }
  return FinishStatsStoreDrop(file, *drop);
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

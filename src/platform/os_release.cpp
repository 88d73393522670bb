/*
 * Turns os-release text into the value of one key, and uname's answer into strings.
 * ReadOsPrettyName loads a file under a size cap and hands its bytes to OsReleaseValue, which cuts
 * out the lines and lets Unquote resolve the quoting. Failures come back as std::nullopt.
 */
#include "platform/os_release.h"

#include <sys/utsname.h>

#include <iterator>

#include "platform/atomic_file.h"

namespace zelq {
namespace {

constexpr std::size_t kMaxOsReleaseBytes = 64 * 1024;

std::string_view Trim(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r')) s.remove_suffix(1);
  return s;
}

// One shell word as os-release writes it: quoted pieces and bare characters, up to a comment.
std::string Unquote(std::string_view value) {
  // Pieces that touch join into one word: a"b c"'d' gives ab cd. A quote left open runs to the end
  // of the value.
  std::string out;
  std::size_t i = 0;
  while (i < value.size()) {
    const char c = value[i];
    if (c == '"') {
      for (++i; i < value.size() && value[i] != '"'; ++i) {
        // Inside double quotes a backslash is dropped only before one of these four characters: \$
        // gives $, while \n stays as two characters.
        if (value[i] == '\\' && i + 1 < value.size() &&
            std::string_view("\"\\$`").find(value[i + 1]) != std::string_view::npos) {
          ++i;
        }
        out += value[i];
      }
      ++i;
    } else if (c == '\'') {
      for (++i; i < value.size() && value[i] != '\''; ++i) out += value[i];
      ++i;
    } else if (c == '\\' && i + 1 < value.size()) {
      out += value[i + 1];
      i += 2;
    } else if (c == ' ' || c == '\t' || c == '#') {
      break;
    } else {
      out += c;
      ++i;
    }
  }
  return out;
}

}  // namespace

std::optional<std::string> OsReleaseValue(std::string_view text, std::string_view key) {
  std::optional<std::string> found;
  while (!text.empty()) {
    const std::size_t end = text.find('\n');
    std::string_view line = Trim(text.substr(0, end));
    text = end == std::string_view::npos ? std::string_view() : text.substr(end + 1);
    if (line.empty() || line.front() == '#') continue;
    const std::size_t equals = line.find('=');
    if (equals == std::string_view::npos || Trim(line.substr(0, equals)) != key) continue;
    found = Unquote(Trim(line.substr(equals + 1)));
  }
  // Tested after the loop, so a later empty assignment hides an earlier value: A=x followed by A=
  // yields nothing.
  if (found && found->empty()) return std::nullopt;
  return found;
}

std::optional<std::string> ReadOsPrettyName(const std::filesystem::path& path) {
  FileReadResult file = ReadWholeFile(path, kMaxOsReleaseBytes);
  if (file.status != FileReadStatus::kOk) return std::nullopt;
  return OsReleaseValue(file.bytes, "PRETTY_NAME");
}

std::optional<std::string> OsPrettyName() {
  // Also moves on when the first file is readable but has no usable name.
  if (auto name = ReadOsPrettyName(kOsReleasePath)) return name;
  return ReadOsPrettyName(kOsReleaseFallbackPath);
}

std::optional<KernelFacts> ReadKernelFacts() {
  utsname names{};
  if (::uname(&names) != 0) return std::nullopt;
  return KernelFacts{names.sysname, names.release, names.machine};
}

}  // namespace zelq

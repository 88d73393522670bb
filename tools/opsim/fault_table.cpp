/*
 * Turns fault texts into Fault values and hands them out per request from a table keyed by
 * endpoint. Parsing works on its arguments alone and yields nullopt for bad text, so a malformed
 * assignment leaves the table as it was. Lookups try the exact request path first, then the short
 * name derived from it. One mutex guards the map, and a limited fault is counted down under the
 * same lock that finds it, so concurrent requests cannot use up more than its count.
 */
#include "fault_table.h"

#include <charconv>

namespace zelq::opsim {
namespace {

// Accepts a decimal number from 0 up to the 64-bit limit that fills the whole text. Empty text,
// trailing characters as in "12x", overflow and negative values all give nullopt.
std::optional<std::int64_t> ParseNumber(std::string_view text) {
  std::int64_t value = 0;
  auto [ptr, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (ec != std::errc() || ptr != text.data() + text.size() || value < 0) return std::nullopt;
  return value;
}

bool EndsWith(std::string_view s, std::string_view suffix) {
  return s.size() >= suffix.size() && s.substr(s.size() - suffix.size()) == suffix;
}

}  // namespace

// The remaining count is left out, so "status:503*2" is described as "status:503".
std::string Fault::Describe() const {
  switch (mode) {
    case FaultMode::kNone: return "none";
    case FaultMode::kDelay: return "delay:" + std::to_string(arg);
    case FaultMode::kStall: return "stall";
    case FaultMode::kClose: return "close";
    case FaultMode::kStatus: return "status:" + std::to_string(arg);
    case FaultMode::kGarbage: return "garbage:" + std::to_string(arg);
    case FaultMode::kTruncated: return "truncated";
    case FaultMode::kHuge: return "huge:" + std::to_string(arg);
    case FaultMode::kTrickle: return "trickle:" + std::to_string(arg);
    case FaultMode::kTrickleHead: return "trickle_head:" + std::to_string(arg);
  }
  return "none";
}

// The count is cut off first, then the rest is split at the colon. "status:503*2" gives remaining
// 2, then name "status" and argument 503. Without a star, remaining keeps its default of -1,
// meaning no limit.
std::optional<Fault> ParseFault(std::string_view text) {
  Fault fault;
  if (auto star = text.find('*'); star != std::string_view::npos) {
    auto count = ParseNumber(text.substr(star + 1));
    // Zero is refused because Take counts down only from positive values; a stored 0 would act as
    // unlimited. The upper bound also makes the cast to int lossless.
    if (!count || *count == 0 || *count > 1'000'000) return std::nullopt;
    fault.remaining = static_cast<int>(*count);
    text = text.substr(0, star);
  }
  std::string_view name = text;
  std::string_view arg;
  bool has_arg = false;
  if (auto colon = text.find(':'); colon != std::string_view::npos) {
    name = text.substr(0, colon);
    arg = text.substr(colon + 1);
    has_arg = true;
  }
  struct Named {
    std::string_view name;
    FaultMode mode;
    bool needs_arg;
    bool takes_arg;
    std::int64_t default_arg;
  };
  static constexpr Named kModes[] = {
      {"none", FaultMode::kNone, false, false, 0},
      {"delay", FaultMode::kDelay, true, true, 0},
      {"stall", FaultMode::kStall, false, false, 0},
      {"close", FaultMode::kClose, false, false, 0},
      {"status", FaultMode::kStatus, true, true, 0},
      {"garbage", FaultMode::kGarbage, false, true, 4096},
      {"truncated", FaultMode::kTruncated, false, false, 0},
      {"huge", FaultMode::kHuge, false, true, std::int64_t{256} << 20},
      {"trickle", FaultMode::kTrickle, false, true, 900},
      {"trickle_head", FaultMode::kTrickleHead, false, true, 900},
  };
  for (const auto& m : kModes) {
    if (m.name != name) continue;
    if (has_arg && !m.takes_arg) return std::nullopt;
    if (m.needs_arg && !has_arg) return std::nullopt;
    fault.mode = m.mode;
    fault.arg = m.default_arg;
    if (has_arg) {
      // A colon with nothing after it is an error, not a request for the default: "garbage:" fails
      // here while "garbage" gets 4096.
      auto value = ParseNumber(arg);
      if (!value) return std::nullopt;
      fault.arg = *value;
    }
    if (fault.mode == FaultMode::kStatus && (fault.arg < 100 || fault.arg > 999)) return std::nullopt;
    // A byte at least every minute and never a busy loop.
    if ((fault.mode == FaultMode::kTrickle || fault.mode == FaultMode::kTrickleHead) &&
        (fault.arg < 1 || fault.arg > 60000)) {
      return std::nullopt;
    }
    // A garbage body is built in memory; keep it to a size the stand-in can always afford.
    if (fault.mode == FaultMode::kGarbage && fault.arg > (std::int64_t{64} << 20)) return std::nullopt;
    return fault;
  }
  return std::nullopt;
}

std::string EndpointName(std::string_view path) {
  static constexpr std::pair<std::string_view, std::string_view> kSuffixes[] = {
      {"opszelq/auth.action", "auth"},     {"opszelq/tv.action", "tv"},
      {"opszelq/tvitem.action", "tvitem"}, {"opszelq/pcad.action", "pcad"},
      {"/getTime", "getTime"},             {"/collected", "collected"},
  };
  for (const auto& [suffix, name] : kSuffixes) {
    if (EndsWith(path, suffix)) return std::string(name);
  }
  if (path.starts_with("/live/")) return "live";
  if (path.starts_with("/files/")) return "files";
  if (path.starts_with("/control")) return "control";
  // An unrecognised path is its own endpoint name.
  return std::string(path);
}

// An existing entry is replaced whole, including what was left of its count.
void FaultTable::Set(const std::string& endpoint, const Fault& fault) {
  std::lock_guard lock(m_mutex);
  if (fault.mode == FaultMode::kNone) {
    m_faults.erase(endpoint);
  } else {
    m_faults[endpoint] = fault;
  }
}

bool FaultTable::SetFromText(std::string_view assignment) {
  auto eq = assignment.find('=');
  if (eq == std::string_view::npos || eq == 0) return false;
  auto fault = ParseFault(assignment.substr(eq + 1));
  if (!fault) return false;
  // Set takes the lock itself, and std::mutex is not recursive, so it must not be held here.
  Set(std::string(assignment.substr(0, eq)), *fault);
  return true;
}

void FaultTable::Clear() {
  std::lock_guard lock(m_mutex);
  m_faults.clear();
}

Fault FaultTable::Take(std::string_view path) {
  std::lock_guard lock(m_mutex);
  auto it = m_faults.find(path);
  if (it == m_faults.end()) it = m_faults.find(EndpointName(path));
  if (it == m_faults.end()) return {};
  Fault fault = it->second;
  // The copy above is taken first because erase invalidates the iterator. With count 2, the first
  // call leaves 1 and the second reaches 0 and removes the entry; -1 is never decremented.
  if (it->second.remaining > 0 && --it->second.remaining == 0) m_faults.erase(it);
  return fault;
}

}  // namespace zelq::opsim

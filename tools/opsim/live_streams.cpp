#include "live_streams.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>

namespace zelq::opsim {
namespace {

constexpr size_t kPacket = 188;
constexpr size_t kChunk = kPacket * 7 * 8;     // a handful of UDP-sized bursts per write
constexpr double kFallbackBytesPerSecond = 250'000;  // 2 Mbit/s when the file carries no PCR
constexpr std::uintmax_t kMaxSegmentBytes = std::uintmax_t{64} << 20;
constexpr std::uintmax_t kMaxSegmentListBytes = 1 << 20;

bool PlainName(const std::string& name) {
  if (name.empty() || name.size() > 64) return false;
  return std::all_of(name.begin(), name.end(), [](char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' || c == '-';
  });
}

// The whole of a file no larger than `limit`; nullopt when it cannot be read or is larger.
std::optional<std::vector<char>> ReadSmallFile(const std::string& path, std::uintmax_t limit) {
  std::error_code error;
  const auto size = std::filesystem::file_size(path, error);
  if (error || size > limit) return std::nullopt;
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::nullopt;
  std::vector<char> bytes(static_cast<size_t>(size));
  if (!in.read(bytes.data(), static_cast<std::streamsize>(bytes.size()))) return std::nullopt;
  return bytes;
}

void NotFound(httplib::Response& res) {
  res.status = 404;
  res.set_content("no such stream\n", "text/plain");
}

}  // namespace

std::shared_ptr<const HlsStream> LoadHlsStream(const std::string& folder) {
  const auto list = ReadSmallFile(folder + "/list.csv", kMaxSegmentListBytes);
  if (!list) return nullptr;
  auto segments = ParseSegmentList(std::string_view(list->data(), list->size()));
  if (!segments) return nullptr;
  auto stream = std::make_shared<HlsStream>();
  for (const auto& segment : *segments) {
    auto bytes = ReadSmallFile(folder + "/" + segment.file, kMaxSegmentBytes);
    if (!bytes) return nullptr;
    bytes->resize(bytes->size() / kPacket * kPacket);
    if (bytes->empty() || bytes->front() != 0x47) return nullptr;
    stream->bytes.push_back(std::move(*bytes));
  }
  stream->segments = std::move(*segments);
  // One pass with counters running on through every segment, counting each PID's steps.
  std::array<int, 8192> last_cc;
  last_cc.fill(-1);
  std::array<int, 8192> first_cc;  // the counter the next pass must give the PID's first packet
  first_cc.fill(-1);
  bool marked = false;
  for (auto& bytes : stream->bytes) {
    for (size_t off = 0; off + kPacket <= bytes.size(); off += kPacket) {
      const auto* p = reinterpret_cast<const unsigned char*>(bytes.data() + off);
      const auto pid = static_cast<size_t>(((p[1] & 0x1F) << 8) | p[2]);
      // A packet without payload repeats the counter before it, one with payload moves it on.
      if (p[0] == 0x47 && first_cc[pid] < 0) first_cc[pid] = (p[3] & 0x0F) + ((p[3] & 0x10) ? 0 : 1);
    }
    ContinueStream(bytes, last_cc, false, marked);
  }
  for (size_t pid = 0; pid < last_cc.size(); ++pid) {
    if (last_cc[pid] < 0) continue;
    stream->pass_step[pid] = static_cast<std::uint8_t>((last_cc[pid] + 1 - first_cc[pid] + 32) & 0x0F);
  }
  return stream;
}

std::vector<char> LiveSegmentBytes(const HlsStream& stream, std::int64_t sequence) {
  const auto n = static_cast<std::int64_t>(stream.bytes.size());
  if (n == 0 || sequence < 0) return {};
  const auto index = static_cast<size_t>(sequence % n);
  const std::int64_t pass = sequence / n;
  std::vector<char> bytes = stream.bytes[index];
  if (pass == 0) return bytes;
  for (size_t off = 0; off + kPacket <= bytes.size(); off += kPacket) {
    auto* p = reinterpret_cast<unsigned char*>(bytes.data() + off);
    if (p[0] != 0x47) continue;
    const int pid = ((p[1] & 0x1F) << 8) | p[2];
    if (pid == 0x1FFF) continue;
    const auto shift = static_cast<int>((pass % 16) * stream.pass_step[static_cast<size_t>(pid)] % 16);
    p[3] = static_cast<unsigned char>((p[3] & 0xF0) | ((p[3] + shift) & 0x0F));
  }
  if (index == 0) {
    // The loop starts again: the first clock reference says that time jumps back.
    std::array<int, 8192> last_cc;
    last_cc.fill(-1);
    bool marked = false;
    ContinueStream(bytes, last_cc, true, marked);
  }
  return bytes;
}

void ContinueStream(std::vector<char>& packets, std::array<int, 8192>& last_cc, bool looped, bool& marked) {
  for (size_t off = 0; off + kPacket <= packets.size(); off += kPacket) {
    auto* p = reinterpret_cast<unsigned char*>(packets.data() + off);
    if (p[0] != 0x47) continue;
    const int pid = ((p[1] & 0x1F) << 8) | p[2];
    if (pid == 0x1FFF) continue;  // null packets carry no counter that matters
    const bool has_payload = (p[3] & 0x10) != 0;
    int& cc = last_cc[static_cast<size_t>(pid)];
    // Counters run on across the loop: +1 per packet with payload, unchanged without.
    const int next = cc < 0 ? (p[3] & 0x0F) : has_payload ? (cc + 1) & 0x0F : cc;
    p[3] = static_cast<unsigned char>((p[3] & 0xF0) | next);
    cc = next;
    // The first clock reference of a repeated pass announces the jump back in time.
    if (looped && !marked && (p[3] & 0x20) && p[4] >= 1 && (p[5] & 0x10)) {
      p[5] |= 0x80;
      marked = true;
    }
  }
}

double TransportStreamSeconds(const std::vector<char>& bytes) {
  // The PCR base counts 90 kHz ticks in 33 bits and wraps about every 26.5 hours: the play time
  // is the sum of the steps between consecutive PCRs, each taken modulo 2^33, so a stream cut
  // across a wrap keeps its real rate. A step of more than a few seconds is a discontinuity
  // (a splice, a new clock), not play time.
  constexpr std::int64_t kWrap = std::int64_t{1} << 33;
  constexpr std::int64_t kMaxStepTicks = 5 * 90000;
  int pcr_pid = -1;
  std::int64_t previous = -1;
  std::int64_t ticks = 0;
  for (size_t off = 0; off + kPacket <= bytes.size(); off += kPacket) {
    const auto* p = reinterpret_cast<const unsigned char*>(bytes.data() + off);
    if (p[0] != 0x47) continue;
    const int pid = ((p[1] & 0x1F) << 8) | p[2];
    const bool has_adaptation = (p[3] & 0x20) != 0;
    if (!has_adaptation || p[4] < 7 || (p[5] & 0x10) == 0) continue;
    if (pcr_pid < 0) pcr_pid = pid;
    if (pid != pcr_pid) continue;
    const std::int64_t base = (std::int64_t{p[6]} << 25) | (std::int64_t{p[7]} << 17) |
                              (std::int64_t{p[8]} << 9) | (std::int64_t{p[9]} << 1) | (p[10] >> 7);
    if (previous >= 0) {
      const std::int64_t step = ((base - previous) % kWrap + kWrap) % kWrap;
      if (step <= kMaxStepTicks) ticks += step;
    }
    previous = base;
  }
  return static_cast<double>(ticks) / 90000.0;
}

double PacingBytesPerSecond(const std::vector<char>& bytes) {
  const double seconds = TransportStreamSeconds(bytes);
  return seconds > 0.5 ? static_cast<double>(bytes.size()) / seconds : kFallbackBytesPerSecond;
}

LiveStreams::LiveStreams(std::string media_folder) : m_folder(std::move(media_folder)) {}

std::shared_ptr<const MediaFile> LiveStreams::Find(const std::string& name) {
  if (!PlainName(name)) return nullptr;
  std::lock_guard lock(m_mutex);
  if (auto it = m_cache.find(name); it != m_cache.end()) return it->second;
  std::ifstream in(m_folder + "/" + name + ".ts", std::ios::binary);
  if (!in) return nullptr;
  auto file = std::make_shared<MediaFile>();
  file->bytes.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  // Whole packets only, so the loop joins on a packet boundary.
  file->bytes.resize(file->bytes.size() / kPacket * kPacket);
  if (file->bytes.empty()) return nullptr;
  file->bytes_per_second = PacingBytesPerSecond(file->bytes);
  m_cache[name] = file;
  return file;
}

std::shared_ptr<const HlsStream> LiveStreams::FindHls(const std::string& name) {
  if (!PlainName(name)) return nullptr;
  std::lock_guard lock(m_mutex);
  if (auto it = m_hls_cache.find(name); it != m_hls_cache.end()) return it->second;
  auto stream = LoadHlsStream(m_folder + "/" + name + ".hls");
  if (stream) m_hls_cache[name] = stream;
  return stream;
}

double LiveStreams::Elapsed() const {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - m_start).count();
}

void LiveStreams::Cut(std::chrono::milliseconds length) {
  const auto until = std::chrono::steady_clock::now() + length;
  m_cut_until_ns = std::chrono::duration_cast<std::chrono::nanoseconds>(until.time_since_epoch()).count();
}

bool LiveStreams::CutNow() const {
  const auto now = std::chrono::steady_clock::now().time_since_epoch();
  return std::chrono::duration_cast<std::chrono::nanoseconds>(now).count() < m_cut_until_ns.load();
}

namespace {

void CutOff(httplib::Response& res) {
  res.status = 503;
  res.set_content("cut\n", "text/plain");
}

}  // namespace

void LiveStreams::Register(FaultyServer& server) {
  server.AddGet(R"(/control/cut)", [this](const httplib::Request& req, httplib::Response& res) {
    long ms = 0;
    const std::string value = req.get_param_value("ms");
    std::from_chars(value.data(), value.data() + value.size(), ms);
    if (ms <= 0) {
      res.status = 400;
      res.set_content("bad cut: ms=N\n", "text/plain");
      return;
    }
    Cut(std::chrono::milliseconds(ms));
    res.set_content("ok\n", "text/plain");
  });
  server.AddGet(R"(/live/([^/]+)\.m3u8)", [this](const httplib::Request& req, httplib::Response& res) {
    if (CutNow()) return CutOff(res);
    auto stream = FindHls(req.matches[1]);
    if (!stream) return NotFound(res);
    // Relative segment addresses: /live/<name>/<sequence>.ts beside the playlist.
    res.set_header("Cache-Control", "no-cache");
    res.set_content(LivePlaylist(stream->segments, Elapsed(), std::string(req.matches[1]) + "/"),
                    "application/vnd.apple.mpegurl");
  });
  server.AddGet(R"(/live/([^/]+)/([0-9]{1,15})\.ts)", [this](const httplib::Request& req, httplib::Response& res) {
    if (CutNow()) return CutOff(res);
    auto stream = FindHls(req.matches[1]);
    const std::string digits = req.matches[2];
    std::int64_t sequence = -1;
    std::from_chars(digits.data(), digits.data() + digits.size(), sequence);
    // Like a live head end: nothing from the future, nothing long gone.
    if (!stream || !LiveSegmentServed(stream->segments, Elapsed(), sequence)) return NotFound(res);
    const std::vector<char> bytes = LiveSegmentBytes(*stream, sequence);
    res.set_content(bytes.data(), bytes.size(), "video/mp2t");
  });

  const StopSignal* stop = &server.Stop();
  server.AddGet(R"(/live/([^/]+)\.ts)", [this, stop](const httplib::Request& req, httplib::Response& res) {
    if (CutNow()) return CutOff(res);
    auto file = Find(req.matches[1]);
    if (!file) return NotFound(res);
    struct Pace {
      std::chrono::steady_clock::time_point start = std::chrono::steady_clock::now();
      std::uint64_t sent = 0;
      size_t position = 0;
      bool looped = false;        // past the first pass of the file
      bool marked = false;        // this pass's timestamp jump already announced
      std::array<int, 8192> last_cc;  // continuity counter last sent per PID, -1 = none yet
      std::vector<char> buffer;
      Pace() { last_cc.fill(-1); }
    };
    auto pace = std::make_shared<Pace>();
    res.status = 200;
    res.set_content_provider(
        "video/mp2t", [this, file, pace, stop](size_t, httplib::DataSink& sink) {
          if (CutNow()) return false;  // the connection ends as at a head end gone away
          // Bytes that may be out by now: one second ahead, then the file's rate.
          const double elapsed =
              std::chrono::duration<double>(std::chrono::steady_clock::now() - pace->start).count();
          const double allowed = (elapsed + 1.0) * file->bytes_per_second;
          if (static_cast<double>(pace->sent) >= allowed) {
            const double wait_s = (static_cast<double>(pace->sent) - allowed) / file->bytes_per_second;
            const auto wait = std::chrono::milliseconds(static_cast<long>(wait_s * 1000) + 1);
            if (stop->WaitFor(wait)) return false;
          }
          const size_t n = std::min(kChunk, file->bytes.size() - pace->position);
          pace->buffer.assign(file->bytes.begin() + static_cast<std::ptrdiff_t>(pace->position),
                              file->bytes.begin() + static_cast<std::ptrdiff_t>(pace->position + n));
          ContinueStream(pace->buffer, pace->last_cc, pace->looped, pace->marked);
          if (!sink.write(pace->buffer.data(), n)) return false;
          pace->sent += n;
          pace->position = (pace->position + n) % file->bytes.size();
          if (pace->position == 0) {
            pace->looped = true;
            pace->marked = false;
          }
          return !stop->Requested();
        });
  });
}

}  // namespace zelq::opsim

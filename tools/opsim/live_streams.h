// Live test streams: /live/<name>.ts sends <media>/<name>.ts over and over as one endless HTTP
// response, paced at the file's own bit rate the way a unicast IPTV head end sends it. The
// first second is sent at once so a player can start without waiting a full GOP.
#pragma once

#include <array>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "faulty_server.h"

namespace zelq::opsim {

struct MediaFile {
  std::vector<char> bytes;
  double bytes_per_second = 0;
};

// The play time of an MPEG-TS byte sequence in seconds, from the first and last PCR of its
// first PCR-carrying PID; 0 when there is none.
double TransportStreamSeconds(const std::vector<char>& bytes);

// Makes whole packets of a looped stream continue the ones sent before: continuity counters
// run on per PID (`last_cc`, -1 = none sent yet), and on a repeated pass (`looped`) the first
// packet with a clock reference gets the discontinuity flag, once per pass (`marked`).
void ContinueStream(std::vector<char>& packets, std::array<int, 8192>& last_cc, bool looped, bool& marked);

class LiveStreams {
 public:
  explicit LiveStreams(std::string media_folder);

  // Registers GET /live/<name>.ts on `server`.
  void Register(FaultyServer& server);

  const std::string& Folder() const { return m_folder; }

 private:
  // Loads and caches one file; nullptr when the name is not a plain file name or the file is
  // missing or empty.
  std::shared_ptr<const MediaFile> Find(const std::string& name);

  std::string m_folder;
  std::mutex m_mutex;
  std::map<std::string, std::shared_ptr<const MediaFile>> m_cache;
};

}  // namespace zelq::opsim

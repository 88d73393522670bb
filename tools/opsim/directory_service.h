// The directory server of the stand-in: handshake (auth.action), channel directory (tv.action),
// programme guide (tvitem.action) and static files (/files/...).
//
// The request paths are matched by their ending, so one stand-in can play several servers that
// differ by a path prefix ("http://127.0.0.1:P/s1/", ".../s2/"); the log keeps the full path.
//
// Data folder:
//   auth.xml            when present, served verbatim as every auth.action reply (its <Uuid> is
//                       then a valid session)
//   channels.tsv        the demo directory (groups and channels, see the file's head comment)
//   channels.xml        when present, served verbatim as the tv.action reply instead
//   guide_template.txt  the daily schedules the guide of any date is generated from
//   guide/DATE.xml      when present, served verbatim for that date (DATE as 2026-12-16)
//   files/...           static files under /files/
// In every served text "{base}" becomes the http base of this stand-in ("http://127.0.0.1:P").
#pragma once

#include <map>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "faulty_server.h"

namespace zelq::opsim {

struct DemoChannel {
  std::string id;
  std::string name;
  std::string stream;  // address text, "{base}" substituted when served
  std::string vip = "0";
  std::string language = "zh_CN";
  std::string status = "1";
};

struct DemoGroup {
  std::string id;
  std::string name;
  std::string type;
  std::string deploy = "0";
  std::vector<DemoChannel> channels;
};

// Reads channels.tsv; lines that do not parse are reported in `errors` and skipped.
std::vector<DemoGroup> ReadDemoDirectory(const std::string& path, std::vector<std::string>& errors);

// Schedules by group type ("news", ..., "default"): start time "HH:MM:SS" and title, in order.
using GuideTemplate = std::map<std::string, std::vector<std::pair<std::string, std::string>>>;
GuideTemplate ReadGuideTemplate(const std::string& path, std::vector<std::string>& errors);

// The reply bodies, as pure functions so tests can check them.
std::string DirectoryXml(const std::vector<DemoGroup>& groups);
// The guide of one date ("YYYY-MM-DD") for every distinct channel id of the directory.
std::string GuideXml(const std::vector<DemoGroup>& groups, const GuideTemplate& schedule,
                     const std::string& date);

class DirectoryService {
 public:
  DirectoryService(std::string data_folder, std::vector<std::string>& errors);

  // Registers the directory endpoints and /files/ on `server`; `base` is "http://127.0.0.1:P".
  void Register(FaultyServer& server, std::string base);

 private:
  std::string IssueSession();
  bool KnownSession(const std::string& uuid);
  std::string Substitute(std::string text) const;

  std::string m_folder;
  std::string m_base;
  std::vector<DemoGroup> m_groups;
  GuideTemplate m_schedule;
  std::mutex m_mutex;
  std::set<std::string> m_sessions;
};

}  // namespace zelq::opsim

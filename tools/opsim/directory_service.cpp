/*
 * Plays the directory server from a data folder. The constructor loads the demo channels and guide
 * schedules once, and Register then ties the request handlers to them. A client first calls
 * auth.action to get a session id, which tv.action and tvitem.action require before they answer.
 * Reply files in the data folder are looked up on each request and win over the XML built from
 * memory. After Register the session set is the only member that changes, and m_mutex guards it.
 */
#include "directory_service.h"

#include <algorithm>
#include <charconv>
#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>

#include "directory/ack_rule.h"

namespace zelq::opsim {
namespace {

// Empty fields are kept, so "a", two tabs and "b" give three fields. The result always has at
// least one entry, which lets callers read f[0] without a size check.
std::vector<std::string> SplitTabs(const std::string& line) {
  std::vector<std::string> fields;
  size_t start = 0;
  while (true) {
    auto tab = line.find('\t', start);
    fields.push_back(line.substr(start, tab == std::string::npos ? std::string::npos : tab - start));
    if (tab == std::string::npos) break;
    start = tab + 1;
  }
  return fields;
}

// Strips the carriage return that a CRLF file leaves after getline. Tabs stay, so an empty last
// field still counts in SplitTabs.
std::string Trimmed(std::string s) {
  while (!s.empty() && (s.back() == '\r' || s.back() == ' ')) s.pop_back();
  return s;
}

std::string XmlEscape(const std::string& text) {
  std::string out;
  for (char c : text) {
    switch (c) {
      case '&': out += "&amp;"; break;
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      case '"': out += "&quot;"; break;
      default: out.push_back(c);
    }
  }
  return out;
}

// `ok` tells an unreadable file from an empty one, since both return an empty string.
std::string ReadWholeFile(const std::filesystem::path& path, bool& ok) {
  std::ifstream in(path, std::ios::binary);
  ok = static_cast<bool>(in);
  if (!ok) return {};
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

// Parses "YYYY-MM-DD"; false unless it is a real calendar date.
bool ParseDate(const std::string& text, int& y, int& m, int& d) {
  if (text.size() != 10 || text[4] != '-' || text[7] != '-') return false;
  auto num = [&](size_t pos, size_t len, int& out) {
    auto [p, ec] = std::from_chars(text.data() + pos, text.data() + pos + len, out);
    // The number must fill its whole field: "1a" stops after one character and is refused.
    return ec == std::errc() && p == text.data() + pos + len;
  };
  if (!num(0, 4, y) || !num(5, 2, m) || !num(8, 2, d)) return false;
  static constexpr int kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  if (m < 1 || m > 12 || d < 1) return false;
  const bool leap = (y % 4 == 0 && y % 100 != 0) || y % 400 == 0;
  return d <= kDays[m - 1] + (m == 2 && leap ? 1 : 0);
}

// A number that changes from day to day, for episode numbers in titles.
int DayNumber(int y, int m, int d) {
  // Days since 1970-01-01 (civil calendar).
  y -= m <= 2;
  // January and February were moved to the previous year, so the leap day is the last day of a
  // counted year. An era is 400 years; subtracting 399 first makes the division round down for
  // negative years.
  const int era = (y >= 0 ? y : y - 399) / 400;
  const int yoe = y - era * 400;
  const int doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
  const int doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  // For 1970-01-01 the year counts as 1969: era 4, yoe 369, doy 306 and doe 135080. 4 * 146097 +
  // 135080 is 719468, so the result is 0.
  return era * 146097 + doe - 719468;
}

std::string ReplaceAll(std::string text, const std::string& from, const std::string& to) {
  size_t pos = 0;
  while ((pos = text.find(from, pos)) != std::string::npos) {
    text.replace(pos, from.size(), to);
    // Skips the inserted text, so a replacement containing `from` can't loop forever.
    pos += to.size();
  }
  return text;
}

}  // namespace

// Each channel line joins the latest group accepted above it, so the order of lines matters, and a
// channel before any group is reported as an error. The fifth field is optional, and leaving it
// out keeps the struct's default.
std::vector<DemoGroup> ReadDemoDirectory(const std::string& path, std::vector<std::string>& errors) {
  std::vector<DemoGroup> groups;
  std::ifstream in(path);
  if (!in) {
    errors.push_back("cannot read " + path);
    return groups;
  }
  std::string line;
  int number = 0;
  while (std::getline(in, line)) {
    ++number;
    line = Trimmed(line);
    if (line.empty() || line[0] == '#') continue;
    auto f = SplitTabs(line);
    if (f[0] == "group" && f.size() >= 4) {
      DemoGroup g;
      g.id = f[1];
      g.name = f[2];
      g.type = f[3];
      if (f.size() >= 5) g.deploy = f[4];
      groups.push_back(std::move(g));
    } else if (f[0] == "channel" && f.size() >= 4 && !groups.empty()) {
      DemoChannel c;
      c.id = f[1];
      c.name = f[2];
      c.stream = f[3];
      if (f.size() >= 5) c.vip = f[4];
      groups.back().channels.push_back(std::move(c));
    } else {
      errors.push_back(path + ":" + std::to_string(number) + ": not a group or channel line");
    }
  }
  return groups;
}

GuideTemplate ReadGuideTemplate(const std::string& path, std::vector<std::string>& errors) {
  GuideTemplate schedule;
  std::ifstream in(path);
  if (!in) {
    errors.push_back("cannot read " + path);
    return schedule;
  }
  std::string line;
  std::string section = "default";
  int number = 0;
  while (std::getline(in, line)) {
    ++number;
    line = Trimmed(line);
    if (line.empty() || line[0] == '#') continue;
    if (line.front() == '[' && line.back() == ']') {
      // The header alone adds no entry to the map; the first row below it does. So a section that
      // is present always has at least one row, which GuideXml relies on when it takes a remainder
      // by the row count. A repeated header adds to the earlier rows.
      section = line.substr(1, line.size() - 2);
      continue;
    }
    // "HH:MM:SS title"
    if (line.size() > 9 && line[2] == ':' && line[5] == ':' && line[8] == ' ') {
      schedule[section].emplace_back(line.substr(0, 8), line.substr(9));
    } else {
      errors.push_back(path + ":" + std::to_string(number) + ": not \"HH:MM:SS title\"");
    }
  }
  // Times of fixed width sort correctly as text; rows with equal times are ordered by title.
  for (auto& [name, rows] : schedule) std::sort(rows.begin(), rows.end());
  return schedule;
}

// Escaping leaves braces alone, so "{base}" in a stream address survives until the handler
// substitutes it.
std::string DirectoryXml(const std::vector<DemoGroup>& groups) {
  std::string xml = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<channels>\n";
  for (const auto& g : groups) {
    xml += "  <group id=\"" + XmlEscape(g.id) + "\" name=\"" + XmlEscape(g.name) + "\" type=\"" +
           XmlEscape(g.type) + "\" deploy=\"" + XmlEscape(g.deploy) + "\">\n";
    for (const auto& c : g.channels) {
      xml += "    <channel language=\"" + XmlEscape(c.language) + "\">\n      <name>" + XmlEscape(c.name) +
             "</name>\n      <id>" + XmlEscape(c.id) + "</id>\n      <status>" + XmlEscape(c.status) +
             "</status>\n      <vip>" + XmlEscape(c.vip) + "</vip>\n      <sop_address>\n        <item>" +
             XmlEscape(c.stream) + "</item>\n      </sop_address>\n    </channel>\n";
    }
    xml += "  </group>\n";
  }
  xml += "</channels>\n";
  return xml;
}

std::string GuideXml(const std::vector<DemoGroup>& groups, const GuideTemplate& schedule,
                     const std::string& date) {
  std::string xml = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<tvlist>\n";
  int y = 0, m = 0, d = 0;
  // An unusable date yields a well-formed list without channels rather than an error.
  if (!ParseDate(date, y, m, d)) return xml + "</tvlist>\n";
  const int day_number = DayNumber(y, m, d);
  std::set<std::string> done;
  int index = 0;
  for (const auto& g : groups) {
    auto rows_it = schedule.find(g.type);
    // Without a "default" section either, the channels are still listed, but with no programmes.
    if (rows_it == schedule.end()) rows_it = schedule.find("default");
    for (const auto& c : g.channels) {
      // The first appearance of an id decides its name and schedule. Repeats are skipped before
      // `index` moves, so they don't shift the titles of later channels.
      if (!done.insert(c.id).second) continue;
      ++index;
      xml += "  <tv id=\"" + XmlEscape(c.id) + "\">\n    <tvname>" + XmlEscape(c.name) + "</tvname>\n";
      if (rows_it != schedule.end()) {
        const auto& rows = rows_it->second;
        for (size_t i = 0; i < rows.size(); ++i) {
          // Channels of one kind share the times but not the order of their titles.
          const auto& title_row = rows[(i + static_cast<size_t>(index)) % rows.size()];
          // The number runs from 1 to 40 for dates from 1970 on and then starts over; day 0 gives
          // 1 and day 40 gives 1 again. As for the rotation above, with three rows the first
          // channel shows the title of row 1 at the time of row 0, and that of row 0 at the time
          // of row 2.
          std::string title = ReplaceAll(title_row.second, "{n}", std::to_string(day_number % 40 + 1));
          title = ReplaceAll(title, "{channel}", c.name);
          const std::string end_date = date;
          // Escaping comes after the substitutions, so an "&" in a channel name is covered too.
          // The date goes in as it is, because ParseDate lets through only digits and dashes.
          xml += "    <tvitem>\n      <title>" + XmlEscape(title) + "</title>\n      <startdate>" + date +
                 "</startdate>\n      <enddate>" + end_date + "</enddate>\n      <starttime>" +
                 rows[i].first + "</starttime>\n    </tvitem>\n";
        }
      }
      xml += "  </tv>\n";
    }
  }
  return xml + "</tvlist>\n";
}

// Files that can't be read are reported in `errors` and leave the lists empty; the object stays
// usable.
DirectoryService::DirectoryService(std::string data_folder, std::vector<std::string>& errors)
    : m_folder(std::move(data_folder)) {
  m_groups = ReadDemoDirectory(m_folder + "/channels.tsv", errors);
  m_schedule = ReadGuideTemplate(m_folder + "/guide_template.txt", errors);
}

std::string DirectoryService::IssueSession() {
  static constexpr char kHex[] = "0123456789abcdef";
  std::random_device device;
  std::string uuid;
  // Each of the 32 hex digits takes the low four bits of one draw. The lock is needed only for the
  // insert that follows.
  for (int i = 0; i < 32; ++i) uuid.push_back(kHex[device() & 0xF]);
  std::lock_guard lock(m_mutex);
  m_sessions.insert(uuid);
  return uuid;
}

bool DirectoryService::KnownSession(const std::string& uuid) {
  std::lock_guard lock(m_mutex);
  return m_sessions.count(uuid) != 0;
}

std::string DirectoryService::Substitute(std::string text) const { return ReplaceAll(std::move(text), "{base}", m_base); }

// The handlers capture `this`, so the service must outlive their use by the server. The base is
// stored first because Substitute reads it while they run.
void DirectoryService::Register(FaultyServer& server, std::string base) {
  m_base = std::move(base);
  const char* kXml = "text/xml; charset=utf-8";

  server.AddGet(R"((/.*)?/?opszelq/auth\.action)", [this, kXml](const httplib::Request& req, httplib::Response& res) {
    const auto type = req.get_param_value("type");
    const auto ack = req.get_param_value("ack");
    bool verbatim = false;
    std::string reply = ReadWholeFile(std::filesystem::path(m_folder) / "auth.xml", verbatim);
    if (verbatim) {
      // A scripted reply; a session id it carries is honoured by the other endpoints.
      const auto open = reply.find("<Uuid>");
      const auto close = reply.find("</Uuid>");
      if (open != std::string::npos && close != std::string::npos && close > open) {
        std::lock_guard lock(m_mutex);
        // 6 is the length of "<Uuid>". For "<Uuid>ab12</Uuid>", open is 0 and close is 10, so four
        // characters are taken: "ab12". The set ignores the same id on later requests.
        m_sessions.insert(reply.substr(open + 6, close - open - 6));
      }
      res.set_content(Substitute(reply), kXml);
    } else if (type != "1") {
      // A refusal is told by Result 0 in the body; the handler leaves the HTTP status alone. With
      // a scripted reply neither type nor ack is checked.
      res.set_content("<auth><Result>0</Result><Message>unknown client type</Message></auth>\n", kXml);
    } else if (!CheckAck(ack)) {
      res.set_content("<auth><Result>0</Result><Message>bad ack</Message></auth>\n", kXml);
    } else {
      res.set_content("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<auth><Result>1</Result><Uuid>" + IssueSession() +
                          "</Uuid></auth>\n",
                      kXml);
    }
  });

  server.AddGet(R"((/.*)?/?opszelq/tv\.action)", [this, kXml](const httplib::Request& req, httplib::Response& res) {
    if (!KnownSession(req.get_param_value("uuid"))) {
      res.set_content("<result><Result>0</Result><Message>no session</Message></result>\n", kXml);
      return;
    }
    bool ok = false;
    std::string verbatim = ReadWholeFile(std::filesystem::path(m_folder) / "channels.xml", ok);
    res.set_content(Substitute(ok ? verbatim : DirectoryXml(m_groups)), kXml);
  });

  server.AddGet(R"((/.*)?/?opszelq/tvitem\.action)", [this, kXml](const httplib::Request& req, httplib::Response& res) {
    if (!KnownSession(req.get_param_value("uuid"))) {
      res.set_content("<result><Result>0</Result><Message>no session</Message></result>\n", kXml);
      return;
    }
    const auto date = req.get_param_value("startdate");
    int y = 0, m = 0, d = 0;
    // The date becomes part of a file name only after it parses, so text such as "../x" never
    // reaches the path. A date that fails goes on to GuideXml, which answers with an empty list.
    if (ParseDate(date, y, m, d)) {
      bool ok = false;
      std::string verbatim = ReadWholeFile(std::filesystem::path(m_folder) / "guide" / (date + ".xml"), ok);
      if (ok) {
        res.set_content(Substitute(verbatim), kXml);
        return;
      }
    }
    res.set_content(Substitute(GuideXml(m_groups, m_schedule, date)), kXml);
  });

  server.AddGet(R"(/files/(.+))", [this](const httplib::Request& req, httplib::Response& res) {
    namespace fs = std::filesystem;
    std::error_code ec;
    const fs::path root = fs::weakly_canonical(fs::path(m_folder) / "files", ec);
    const fs::path wanted = fs::weakly_canonical(root / std::string(req.matches[1]), ec);
    // Only regular files below the files folder: no "..", no links out of it.
    auto rel = wanted.lexically_relative(root);
    bool ok = !ec && !rel.empty() && *rel.begin() != ".." && fs::is_regular_file(wanted, ec);
    // `ok` is passed by reference, so a file that passes the checks but can't be opened also ends
    // in the 404 below.
    std::string body = ok ? ReadWholeFile(wanted, ok) : std::string();
    if (!ok) {
      res.status = 404;
      res.set_content("no such file\n", "text/plain");
      return;
    }
    // The comparison is case-sensitive, so ".XML" falls through to the general binary type.
    const auto ext = wanted.extension().string();
    const char* type = ext == ".xml"    ? "text/xml"
                       : ext == ".zip"  ? "application/zip"
                       : ext == ".html" ? "text/html"
                       : ext == ".m3u8" ? "application/vnd.apple.mpegurl"
                       : ext == ".m3u"  ? "audio/mpegurl"
                                        : "application/octet-stream";
    res.set_content(body, type);
  });
}

}  // namespace zelq::opsim

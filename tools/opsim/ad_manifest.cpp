/*
 * Serves the advertising manifest and the package files it points to. The manifest is read again
 * from disk on each request, or built in code when it can't be read, and the base address goes in
 * last for both forms. The handlers hold their own copies of the strings, so they don't depend on
 * the caller's.
 */
#include "ad_manifest.h"

#include <filesystem>
#include <fstream>
#include <sstream>

namespace zelq::opsim {
namespace {

namespace fs = std::filesystem;

bool ReadFile(const fs::path& path, std::string& out) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return false;
  std::stringstream s;
  s << in.rdbuf();
  out = s.str();
  return true;
}

std::string Replace(std::string text, const std::string& from, const std::string& to) {
  // Stepping past the inserted text keeps a replacement that itself contains `from` from being
  // matched again; `from` must not be empty.
  for (size_t at = 0; (at = text.find(from, at)) != std::string::npos; at += to.size()) {
    text.replace(at, from.size(), to);
  }
  return text;
}

std::string DefaultManifest() {
  std::string xml = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<result>\n";
  for (auto [key, name] : {std::pair{"WEB_TV_AD_RIGHT", "Fix"}, std::pair{"WEB_TV_AD_APP", "App"},
                           std::pair{"WEB_TV_AD_POP", "Pop"}}) {
    xml += std::string("  <ad><key>") + key + "</key><type>2</type><modifyTime>" + kDefaultAdModifyTime +
           "</modifyTime><filePath>{base}/ads/" + name + ".zip</filePath></ad>\n";
  }
  return xml + "</result>\n";
}

}  // namespace

void RegisterAdManifest(FaultyServer& server, std::string data_folder, std::string ads_folder, std::string base) {
  server.AddGet(R"((/.*)?/?opszelq/pcad\.action)",
                [data_folder, base](const httplib::Request&, httplib::Response& res) {
                  std::string xml;
                  if (!ReadFile(fs::path(data_folder) / "pcad.xml", xml)) xml = DefaultManifest();
                  res.set_content(Replace(xml, "{base}", base), "text/xml; charset=utf-8");
                });
  server.AddGet(R"(/ads/(.+))", [ads_folder](const httplib::Request& req, httplib::Response& res) {
    std::error_code ec;
    const fs::path root = fs::weakly_canonical(ads_folder, ec);
    const fs::path wanted = fs::weakly_canonical(root / std::string(req.matches[1]), ec);
    auto rel = wanted.lexically_relative(root);
    std::string body;
    // Links and ".." are resolved by now, so a path outside the folder starts with "..": root
    // /d/ads and wanted /d/x.zip give "../x.zip". The folder itself gives ".", which only the
    // regular-file test turns away.
    bool ok = !ec && !rel.empty() && *rel.begin() != ".." && fs::is_regular_file(wanted, ec) &&
              ReadFile(wanted, body);
    if (!ok) {
      res.status = 404;
      res.set_content("no such package\n", "text/plain");
      return;
    }
    res.set_content(body, "application/zip");
  });
}

}  // namespace zelq::opsim

/*
 * Answers each upload by decoding its body and writing one log line per record, or a single 400
 * line when decoding fails.
 */
#include "stats_collector.h"

#include <atomic>
#include <memory>

#include "stats/stats_upload.h"

namespace zelq::opsim {

void RegisterStatsCollector(FaultyServer& server, RequestLog& log) {
  // The handler outlives this call, so it shares ownership of the counter; `log` is held by
  // reference and must live as long as the handler.
  auto uploads = std::make_shared<std::atomic<long>>(0);
  server.AddPost("/collected", [&log, uploads](const httplib::Request& req, httplib::Response& res) {
    const long n = ++*uploads;
    LogEntry e;
    e.server = "stats";
    e.method = "RECORD";
    e.endpoint = "record";
    e.path = req.path;
    e.query = "request=" + std::to_string(n);
    e.peer = req.remote_addr + ":" + std::to_string(req.remote_port);
    auto records = zelq::DecodeStatsBody(req.body);
    if (!records) {
      e.fault = "undecodable";
      e.status = 400;
      log.Write(e);
      res.status = 400;
      res.set_content("bad body\n", "text/plain");
      return;
    }
    e.status = 200;
    for (const auto& record : *records) {
      // One entry is reused, so records of an upload share its number.
      e.body = record;
      log.Write(e);
    }
    res.status = 200;
    res.set_content("ok\n", "text/plain");
  });
}

}  // namespace zelq::opsim

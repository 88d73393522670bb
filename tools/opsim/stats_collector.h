// The statistics server's upload endpoint: POST /collected with "mes=" + the encoded batch.
// Every record of a body is decoded the reverse way ("%2D" -> "-", "-" -> "+", base64, "^^")
// and logged on a line of its own: server "stats", method "RECORD", endpoint "record",
// body = the record text, query "request=N" (N counts uploads from 1). The upload's own log
// line (endpoint "collected", with the status sent) follows its records. A body that does not
// decode is answered 400 and logged as one "RECORD" line with fault "undecodable".
#pragma once

#include "faulty_server.h"
#include "request_log.h"

namespace zelq::opsim {

void RegisterStatsCollector(FaultyServer& server, RequestLog& log);

}  // namespace zelq::opsim

// The engine start text, taken apart.
//
// The text is "address_server_ip=<address><allinfo>&key=<key>&appid=<id>&cache_path=<folder>",
// where <allinfo> is a run of "&name=value" parameters. The cache folder is the last parameter
// and is taken whole (a folder name may hold '&' or '='). When a name occurs twice, the later
// one wins, so the key and app id appended by the program override any in <allinfo>.
//
// Parameters of <allinfo> reach the engine only when their name is in kEngineOptionNames and
// their value passes that option's check; everything else is kept in `ignored` and has no
// effect. Pure functions, any thread.
#pragma once

#include <QString>
#include <utility>
#include <vector>

namespace zelq {

struct EngineStartParams {
  QString auth_server;   // address_server_ip
  QString key;           // client key, sent with every stream request
  QString app_id;        // application id, sent with every stream request
  QString cache_path;    // engine cache folder; empty: memory only
  std::vector<std::pair<QString, QString>> engine_options;  // accepted <allinfo> options
  std::vector<QString> ignored;                             // names not accepted
};

// The <allinfo> names that are applied to the engine, with their checks:
//   network-timeout              seconds, 0..600
//   demuxer-readahead-secs       seconds, 0..60
//   cache-secs                   seconds, 0..3600
//   demuxer-lavf-analyzeduration seconds, 0..30
//   demuxer-max-bytes            bytes, 1 KiB..1 GiB, digits with an optional KiB/MiB suffix
//   demuxer-lavf-probesize       bytes, 32..100000000
//   user-agent                   printable ASCII, at most 256 characters
//   hwdec                        "no" or "auto-safe"
extern const char* const kEngineOptionNames[];

EngineStartParams ParseEngineStartText(const QString& text);

// True when `value` is acceptable for the engine option `name` (see the list above).
bool IsAcceptedEngineOption(const QString& name, const QString& value);

// A header field value with every control character removed, so that it cannot start another
// header line of the request.
QString SanitizedHeaderValue(const QString& value);

// The header lines every stream request carries for these parameters ("X-Zelq-Key: ...",
// "X-Zelq-AppId: ..."), sanitized; a field left empty is not sent.
std::vector<QString> EngineHeaderFields(const EngineStartParams& params);

}  // namespace zelq

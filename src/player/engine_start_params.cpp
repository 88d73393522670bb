/*
 * Splits the start text into named fields, filters the engine options and builds the request
 * header lines. ParseEngineStartText takes the cache folder off the end, splits the rest at "&"
 * and asks IsAcceptedEngineOption about names that are not its own fields; accepted pairs are
 * kept, other names are listed as ignored. EngineHeaderFields cleans the key and app id, which
 * parsing leaves as they came.
 */
#include "player/engine_start_params.h"

#include <QRegularExpression>
#include <QStringList>

namespace zelq {

// Ends with nullptr so that a loop needs no count. IsAcceptedEngineOption does not read this
// array, so a new option has to be added in both places.
const char* const kEngineOptionNames[] = {
    "network-timeout",        "demuxer-readahead-secs", "cache-secs",
    "demuxer-lavf-analyzeduration", "demuxer-max-bytes", "demuxer-lavf-probesize",
    "user-agent",             "hwdec",                  nullptr};

namespace {

const QString kCachePathTag = QStringLiteral("&cache_path=");

bool NumberIn(const QString& value, double low, double high) {
  static const QRegularExpression kNumber(QStringLiteral("^[0-9]{1,9}(\\.[0-9]{1,6})?$"));
  if (!kNumber.match(value).hasMatch()) return false;
  bool ok = false;
  const double number = value.toDouble(&ok);
  return ok && number >= low && number <= high;
}

bool ByteSizeIn(const QString& value, double low, double high) {
  static const QRegularExpression kSize(QStringLiteral("^([0-9]{1,10})(KiB|MiB)?$"));
  const auto match = kSize.match(value);
  if (!match.hasMatch()) return false;
  // Bounds are compared after scaling: "512KiB" becomes 524288, while "2048MiB" becomes
  // 2147483648, over the 1 GiB limit of demuxer-max-bytes. Working in double avoids integer
  // overflow.
  double bytes = match.captured(1).toDouble();
  if (match.captured(2) == QLatin1String("KiB")) bytes *= 1024.0;
  if (match.captured(2) == QLatin1String("MiB")) bytes *= 1024.0 * 1024.0;
  return bytes >= low && bytes <= high;
}

}  // namespace

bool IsAcceptedEngineOption(const QString& name, const QString& value) {
  if (name == QLatin1String("network-timeout")) return NumberIn(value, 0, 600);
  if (name == QLatin1String("demuxer-readahead-secs")) return NumberIn(value, 0, 60);
  if (name == QLatin1String("cache-secs")) return NumberIn(value, 0, 3600);
  if (name == QLatin1String("demuxer-lavf-analyzeduration")) return NumberIn(value, 0, 30);
  if (name == QLatin1String("demuxer-max-bytes")) return ByteSizeIn(value, 1024.0, 1024.0 * 1024 * 1024);
  if (name == QLatin1String("demuxer-lavf-probesize")) return ByteSizeIn(value, 32, 100000000);
  if (name == QLatin1String("user-agent")) {
    if (value.isEmpty() || value.size() > 256) return false;
    for (QChar c : value) {
      if (c.unicode() < 0x20 || c.unicode() > 0x7e) return false;
    }
    return true;
  }
  if (name == QLatin1String("hwdec")) {
    return value == QLatin1String("no") || value == QLatin1String("auto-safe");
  }
  return false;
}

QString SanitizedHeaderValue(const QString& value) {
  QString clean;
  clean.reserve(value.size());
  for (QChar c : value) {
    if (c.unicode() < 0x20 || c.unicode() == 0x7f) continue;
    clean.append(c);
  }
  // Trimming comes after the removal, so blanks laid bare by a dropped control character go too. A
  // value made up of control characters and blanks ends up empty, and EngineHeaderFields then
  // leaves its line out.
  return clean.trimmed();
}

std::vector<QString> EngineHeaderFields(const EngineStartParams& params) {
  std::vector<QString> fields;
  const QString key = SanitizedHeaderValue(params.key);
  const QString app_id = SanitizedHeaderValue(params.app_id);
  if (!key.isEmpty()) fields.push_back(QStringLiteral("X-Zelq-Key: ") + key);
  if (!app_id.isEmpty()) fields.push_back(QStringLiteral("X-Zelq-AppId: ") + app_id);
  return fields;
}

EngineStartParams ParseEngineStartText(const QString& text) {
  EngineStartParams params;
  QString head = text;
  // The folder is cut off before the split, which would break one such as "/c&d" in two.
  const qsizetype cache_at = text.lastIndexOf(kCachePathTag);
  if (cache_at >= 0) {
    params.cache_path = text.mid(cache_at + kCachePathTag.size());
    head = text.left(cache_at);
  }
  const QStringList parts = head.split(QLatin1Char('&'));
  for (qsizetype i = 0; i < parts.size(); ++i) {
    const QString& part = parts[i];
    if (part.isEmpty()) continue;
    // Splitting at the first "=" keeps later ones in the value: "user-agent=a=b" gives "a=b".
    // Without "=" the whole part is the name.
    const qsizetype eq = part.indexOf(QLatin1Char('='));
    const QString name = eq < 0 ? part : part.left(eq);
    const QString value = eq < 0 ? QString() : part.mid(eq + 1);
    if (name == QLatin1String("address_server_ip")) {
      params.auth_server = value;
    } else if (name == QLatin1String("key")) {
      params.key = value;
    } else if (name == QLatin1String("appid")) {
      params.app_id = value;
    } else if (name == QLatin1String("cache_path")) {
      params.cache_path = value;
    } else if (IsAcceptedEngineOption(name, value)) {
      auto same = std::find_if(params.engine_options.begin(), params.engine_options.end(),
                               [&](const auto& option) { return option.first == name; });
      if (same != params.engine_options.end()) {
        // A repeated option takes the later value in its old position, so each name occurs once in
        // the list.
        same->second = value;
      } else {
        params.engine_options.emplace_back(name, value);
      }
    } else {
      params.ignored.push_back(name);
    }
  }
  return params;
}

}  // namespace zelq

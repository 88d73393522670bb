/*
 * Screens stream addresses before use and boils engine log lines down to one failure cause.
 * OnLogLine updates m_cause line by line, an HTTP status outranking the plain text matches, and
 * Cause reads the result until Reset clears it.
 */
#include "player/stream_failure.h"

#include <QRegularExpression>
#include <QUrl>

namespace zelq {

bool IsSupportedStreamAddress(const QString& address) {
  if (address.isEmpty() || address.size() > 4096) return false;
  // Strict mode makes a malformed address invalid instead of having QUrl repair it.
  const QUrl url(address, QUrl::StrictMode);
  if (!url.isValid() || url.host().isEmpty()) return false;
  static const char* const kSchemes[] = {"http", "https", "rtsp", "rtmp", "udp", "rtp"};
  const QString scheme = url.scheme().toLower();
  for (const char* known : kSchemes) {
    if (scheme == QLatin1String(known)) return true;
  }
  return false;
}

void FailureClassifier::OnLogLine(const QString& prefix, const QString& text) {
  static const QRegularExpression kHttpError(QStringLiteral("HTTP error ([1-5][0-9][0-9])"));
  if (prefix == QLatin1String("ffmpeg") || prefix == QLatin1String("stream") ||
      prefix == QLatin1String("cplayer") || prefix == QLatin1String("demux")) {
    const auto match = kHttpError.match(text);
    if (match.hasMatch()) {
      // "HTTP error 404" is stored as kHttpStatus with 404.
      m_cause = {StreamFailure::kHttpStatus, match.captured(1).toInt()};
      return;
    }
    if (m_cause.kind == StreamFailure::kHttpStatus) return;  // the first precise cause wins
    // Among these text matches the latest line decides: "timed out" after "no video or audio"
    // turns kNoVideo into kUnreachable.
    if (text.contains(QLatin1String("Failed to recognize file format")) ||
        text.contains(QLatin1String("no video or audio"))) {
      m_cause = {StreamFailure::kNoVideo, 0};
    } else if (text.contains(QLatin1String("Connection to")) ||
               text.contains(QLatin1String("Failed to resolve")) ||
               text.contains(QLatin1String("Connection refused")) ||
               text.contains(QLatin1String("timed out"))) {
      m_cause = {StreamFailure::kUnreachable, 0};
    }
  }
}

FailureCause FailureClassifier::Cause() const {
  if (m_cause.kind == StreamFailure::kNone) return {StreamFailure::kUnreachable, 0};
  return m_cause;
}

}  // namespace zelq

// Why a stream could not be played, told from the engine's log lines, and which stream
// addresses the control accepts at all. Pure, any single thread.
#pragma once

#include <QString>

namespace zelq {

enum class StreamFailure {
  kNone,
  kUnreachable,  // no connection, name not resolved, time-out, cut before any picture
  kHttpStatus,   // the server answered with an error status (http_status)
  kNoVideo,      // the stream has no video, or is not a stream at all
  kBadAddress,   // an address the control does not open (see IsSupportedStreamAddress)
};

struct FailureCause {
  StreamFailure kind = StreamFailure::kNone;
  int http_status = 0;
};

// Live channels come over the network only: http, https, rtsp, rtmp, udp and rtp addresses with
// a host. Anything else (local files, the engine's own pseudo-protocols such as "av://" or
// "edl://", playlists of local files) is refused, so that a channel address from a server can
// never make the engine read local files or run filters.
bool IsSupportedStreamAddress(const QString& address);

class FailureClassifier {
 public:
  // One engine log line: its module prefix ("ffmpeg", "stream", "demux", ...) and text.
  void OnLogLine(const QString& prefix, const QString& text);
  // The cause seen since the last Reset; kUnreachable when the lines named none.
  FailureCause Cause() const;
  void Reset() { m_cause = {}; }

 private:
  FailureCause m_cause;
};

}  // namespace zelq

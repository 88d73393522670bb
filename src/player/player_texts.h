// The player control's status texts, read from its language file.
//
// File format (UTF-8 XML):
//   <PlayerLanguage lang="zh_CN">
//     <Text key="PLAYER_STATUS_PLAYING">正在播放：%1</Text>
//   </PlayerLanguage>
// "%1" is replaced by the value the text is about (channel name, percentage, attempt, status).
// A missing file, a broken file or a missing key gives an empty text; a file larger than
// kMaxFileBytes is not read. GUI thread (or any single thread).
#pragma once

#include <QHash>
#include <QString>

namespace zelq {

inline constexpr const char* kTextConnecting = "PLAYER_STATUS_CONNECTING";
inline constexpr const char* kTextBuffering = "PLAYER_STATUS_BUFFERING";
inline constexpr const char* kTextPlaying = "PLAYER_STATUS_PLAYING";
inline constexpr const char* kTextReconnecting = "PLAYER_STATUS_RECONNECTING";
inline constexpr const char* kTextStopped = "PLAYER_STATUS_STOPPED";
inline constexpr const char* kTextUnreachable = "PLAYER_ERROR_UNREACHABLE";
inline constexpr const char* kTextHttpStatus = "PLAYER_ERROR_HTTP_STATUS";
inline constexpr const char* kTextNoVideo = "PLAYER_ERROR_NO_VIDEO";
inline constexpr const char* kTextBadAddress = "PLAYER_ERROR_BAD_ADDRESS";

class PlayerTexts {
 public:
  static constexpr qint64 kMaxFileBytes = 1024 * 1024;
  static constexpr int kMaxTexts = 4096;

  // Replaces the texts with those of the file. False when the file cannot be read or parsed
  // (the texts are then empty).
  bool Load(const QString& path);
  // Reads texts from XML already in memory (for tests and Load).
  bool LoadFromData(const QByteArray& xml);

  QString Text(const char* key) const;
  QString Text(const char* key, const QString& value) const;

 private:
  QHash<QString, QString> m_texts;
};

}  // namespace zelq

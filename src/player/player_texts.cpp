/*
 * Turns a language file into a table of texts by key and looks texts up in it. Load passes the
 * file's bytes to LoadFromData, which gathers texts in a local table and moves it into m_texts
 * only after the whole document parsed, so a broken file leaves no texts rather than some.
 */
#include "player/player_texts.h"

#include <QFile>
#include <QXmlStreamReader>

namespace zelq {

bool PlayerTexts::Load(const QString& path) {
  m_texts.clear();
  QFile file(path);
  if (!file.open(QIODevice::ReadOnly) || file.size() > kMaxFileBytes) return false;
  return LoadFromData(file.read(kMaxFileBytes));
}

bool PlayerTexts::LoadFromData(const QByteArray& xml) {
  m_texts.clear();
  QHash<QString, QString> texts;
  QXmlStreamReader reader(xml);
  bool root_seen = false;
  while (!reader.atEnd()) {
    reader.readNext();
    if (!reader.isStartElement()) continue;
    if (!root_seen) {
      if (reader.name() != QLatin1String("PlayerLanguage")) return false;
      root_seen = true;
      continue;
    }
    if (reader.name() == QLatin1String("Text")) {
      const QString key = reader.attributes().value(QLatin1String("key")).toString();
      const QString text = reader.readElementText(QXmlStreamReader::SkipChildElements);
      if (reader.hasError()) break;
      // At kMaxTexts further texts are dropped without failing the load; below it, a repeated key
      // takes its later text.
      if (!key.isEmpty() && texts.size() < kMaxTexts) texts.insert(key, text);
    }
  }
  if (reader.hasError() || !root_seen) return false;
  m_texts = std::move(texts);
  return true;
}

QString PlayerTexts::Text(const char* key) const {
  return m_texts.value(QString::fromLatin1(key));
}

QString PlayerTexts::Text(const char* key, const QString& value) const {
  QString text = Text(key);
  // Replaced by hand rather than with QString::arg so that a text without "%1" stays as it is.
  text.replace(QLatin1String("%1"), value);
  return text;
}

}  // namespace zelq

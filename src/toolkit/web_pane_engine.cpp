/*
 * Holds the rules a web pane and its engine share: which addresses a page may reach, whether the
 * user acted lately, and how messages are written as lines of words. The encoder and decoder must
 * change together, as each undoes the other.
 */
#include "toolkit/web_pane_engine.h"

#include <QChildEvent>
#include <QInputEvent>

namespace zelq::toolkit {
namespace {

int DefaultPort(const QString& scheme) {
  if (scheme == QLatin1String("https")) return 443;
  if (scheme == QLatin1String("http")) return 80;
  return -1;
}

}  // namespace

bool IsWebAddressScheme(const QString& scheme) {
  return scheme == QLatin1String("http") || scheme == QLatin1String("https");
}

bool WebPaneAllows(const QUrl& url, const QUrl& origin) {
  const QString scheme = url.scheme();
  if (scheme == QLatin1String("data") || scheme == QLatin1String("blob")) return true;
  if (scheme == QLatin1String("about")) return url.path() == QLatin1String("blank");
  if (!origin.isValid()) return false;
  return scheme == origin.scheme() && url.host().compare(origin.host(), Qt::CaseInsensitive) == 0 &&
         url.port(DefaultPort(scheme)) == origin.port(DefaultPort(origin.scheme()));
}

void UserActivation::Watch(QObject* object) {
  object->installEventFilter(this);
  for (QObject* child : object->children()) {
    if (child->isWidgetType()) Watch(child);
  }
}

bool UserActivation::eventFilter(QObject* watched, QEvent* event) {
  switch (event->type()) {
    case QEvent::MouseButtonPress:
    case QEvent::MouseButtonRelease:
    case QEvent::KeyPress:
      // Only events from the window system count; ones the program sends itself are not
      // spontaneous.
      if (static_cast<QInputEvent*>(event)->spontaneous()) m_last.start();
      break;
    case QEvent::ChildAdded:
      // Widgets added after Watch ran are picked up here, with their own children.
      if (QObject* child = static_cast<QChildEvent*>(event)->child(); child && child->isWidgetType()) Watch(child);
      break;
    default:
      break;
  }
  return QObject::eventFilter(watched, event);
}

// Percent-encoding hides spaces and line ends inside words, and a real percent sign becomes %25,
// so a lone % can only mean an empty word: "load", "", "a b" gives "load % a%20b".
QByteArray EncodeWebPaneLine(const QStringList& words) {
  QByteArray line;
  for (const QString& word : words) {
    if (!line.isEmpty()) line += ' ';
    // An empty word still takes its place.
    line += word.isEmpty() ? QByteArrayLiteral("%") : word.toUtf8().toPercentEncoding();
  }
  return line + '\n';
}

QStringList DecodeWebPaneLine(const QByteArray& line) {
  QStringList words;
  for (const QByteArray& word : line.trimmed().split(' ')) {
    words << (word == "%" ? QString() : QString::fromUtf8(QByteArray::fromPercentEncoding(word)));
  }
  return words;
}

}  // namespace zelq::toolkit

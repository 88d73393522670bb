/*
 * Turns a skin's XML into a tree of controls. Load opens the file, checks its size and hands the
 * bytes to Parse, which runs a Reader over them once. Run reads the window's attributes, then
 * fonts, defaults and the single root control; ReadControl builds a control and calls itself for
 * the children of containers. Defaults act only on controls read after them, so they belong before
 * the root. A failing step records its message and line, and false or nullptr travels up to Run,
 * which builds the error text.
 */
#include "toolkit/skin_loader.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QRegularExpression>
#include <QXmlStreamReader>
#include <cstring>
#include <memory>

#include "support/regular_file.h"
#include "toolkit/button.h"
#include "toolkit/combo.h"
#include "toolkit/container.h"
#include "toolkit/label.h"
#include "toolkit/list.h"
#include "toolkit/slider.h"
#include "toolkit/web_browser.h"

namespace zelq::toolkit {
namespace {

// Skins are small; anything bigger is not a skin and is refused before parsing.
constexpr qint64 kMaxSkinBytes = 4 * 1024 * 1024;
// Bounds the recursion in ReadControl, which uses the call stack. The root has depth 0, so depth
// 64 is still accepted and 65 is refused.
constexpr int kMaxDepth = 64;

// `file` as given when absolute, else in the resource folder.
QString SkinPath(const QString& file) {
  if (QFileInfo(file).isRelative() && !ResourcePath().isEmpty()) return QDir(ResourcePath()).filePath(file);
  return file;
}

// A <Font> entry's font; `family` when it names none.
QFont FontOf(const QXmlStreamAttributes& attrs, const QString& family) {
  QFont font(attrs.hasAttribute(QLatin1String("name")) ? attrs.value(QLatin1String("name")).toString() : family);
  bool ok = false;
  const int size = attrs.value(QLatin1String("size")).toInt(&ok);
  // A size that is missing, not a number or outside 1 to 200 gives 12 px instead of an error.
  font.setPixelSize(ok && size > 0 && size <= 200 ? size : 12);
  font.setBold(attrs.value(QLatin1String("bold")) == QLatin1String("true"));
  font.setItalic(attrs.value(QLatin1String("italic")) == QLatin1String("true"));
  return font;
}

// Makes the control without a parent, or gives nullptr for an unknown tag. ListLabelElement is
// absent because ReadControl accepts it only inside a List or Combo.
Control* Create(const QString& tag) {
  if (tag == QLatin1String("Container")) return new Container;
  if (tag == QLatin1String("VerticalLayout")) return new VerticalLayout;
  if (tag == QLatin1String("HorizontalLayout")) return new HorizontalLayout;
  if (tag == QLatin1String("TabLayout")) return new TabLayout;
  if (tag == QLatin1String("Control")) return new Control;
  if (tag == QLatin1String("Label")) return new Label;
  if (tag == QLatin1String("Text")) return new Text;
  if (tag == QLatin1String("Button")) return new Button;
  if (tag == QLatin1String("Option")) return new Option;
  if (tag == QLatin1String("List")) return new List;
  if (tag == QLatin1String("Combo")) return new Combo;
  if (tag == QLatin1String("Slider")) return new Slider;
  if (tag == QLatin1String("WebBrowser")) return new WebBrowser;
  if (tag == QLatin1String("NativeHost")) return new NativeHost;
  return nullptr;
}

// Reads key="value" pairs of a <Default value="..."> entry.
bool ParseAttributeList(const QString& text, QList<QPair<QString, QString>>* out) {
  static const QRegularExpression kPair(QStringLiteral(R"(\s*([A-Za-z]+)\s*=\s*"([^"]*)\"\s*)"));
  int at = 0;
  while (at < text.size()) {
    // Anchored at the offset, so each pair must start where the last one ended and stray text is
    // not skipped: a="1" b="2" gives two pairs, while a="1" b gives one and then false.
    const auto match = kPair.match(text, at, QRegularExpression::NormalMatch,
                                   QRegularExpression::AnchorAtOffsetMatchOption);
    if (!match.hasMatch()) return text.mid(at).trimmed().isEmpty();
    out->append({match.captured(1), match.captured(2)});
    at = match.capturedEnd();
  }
  return true;
}

class Reader {
 public:
  Reader(const QByteArray& xml, QString file) : m_xml(xml), m_file(std::move(file)) {
    m_context.xml_folder = QFileInfo(m_file).absolutePath();
  }

  // The caller owns the returned tree. The default font is the starting font and is replaced only
  // on success, while info is filled as attributes are read and may be partly set after a failure.
  Control* Run(SkinInfo* info, QFont* default_font, QString* error) {
    m_context.default_font = *default_font;
    std::unique_ptr<Control> root;
    while (!m_xml.atEnd()) {
      const auto token = m_xml.readNext();
      if (token != QXmlStreamReader::StartElement) continue;
      if (m_xml.name() != QLatin1String("Window")) return Fail(error, QStringLiteral("the root element must be <Window>"));
      if (!ReadWindow(info)) return Fail(error, m_message);
      while (m_xml.readNextStartElement()) {
        const QString tag = m_xml.name().toString();
        if (tag == QLatin1String("Font")) {
          if (!ReadFont()) return Fail(error, m_message);
        } else if (tag == QLatin1String("Default")) {
          if (!ReadDefault()) return Fail(error, m_message);
        } else {
          if (root) return Fail(error, QStringLiteral("<Window> holds more than one root control"));
          root.reset(ReadControl(0));
          if (!root) return Fail(error, m_message);
        }
      }
      break;
    }
    // readNextStartElement returns false at an end tag and on broken XML alike, so the error is
    // tested here, before a missing root is reported.
    if (m_xml.hasError()) return Fail(error, QStringLiteral("XML error: %1").arg(m_xml.errorString()));
    if (!root) return Fail(error, QStringLiteral("no <Window> with a root control"));
    *default_font = m_context.default_font;
    return root.release();
  }

 private:
  // An XML error in the reader takes precedence over the given message. Otherwise the line
  // recorded by Error is used, or the reader's current one when none was recorded.
  Control* Fail(QString* error, const QString& message) {
    if (m_xml.hasError() && !message.startsWith(QLatin1String("XML error"))) {
      *error = QStringLiteral("%1:%2: XML error: %3").arg(m_file).arg(m_xml.lineNumber()).arg(m_xml.errorString());
    } else {
      *error = QStringLiteral("%1:%2: %3").arg(m_file).arg(m_line ? m_line : m_xml.lineNumber()).arg(message);
    }
    return nullptr;
  }

  bool Error(const QString& message) {
    m_line = m_xml.lineNumber();
    m_message = message;
    return false;
  }

  // The value tests are part of the conditions, so a known name with a bad value, such as a
  // negative size, ends in the same error as an unknown name.
  bool ReadWindow(SkinInfo* info) {
    for (const QXmlStreamAttribute& a : m_xml.attributes()) {
      const QString name = a.name().toString();
      const QString value = a.value().toString();
      int v[4];
      if (name == QLatin1String("size") && ParseInts(value, 2, v) && v[0] >= 0 && v[1] >= 0) {
        info->size = QSize(v[0], v[1]);
      } else if (name == QLatin1String("mininfo") && ParseInts(value, 2, v) && v[0] >= 0 && v[1] >= 0) {
        info->min_size = QSize(v[0], v[1]);
      } else if (name == QLatin1String("caption") && ParseInts(value, 4, v)) {
        info->caption = QMargins(v[0], v[1], v[2], v[3]);
      } else if (name == QLatin1String("sizebox") && ParseInts(value, 4, v)) {
        info->sizebox = QMargins(v[0], v[1], v[2], v[3]);
      } else if (name == QLatin1String("roundcorner") && ParseInts(value, 2, v) && v[0] >= 0 && v[1] >= 0) {
        info->round_corner = QSize(v[0], v[1]);
      } else {
        return Error(QStringLiteral("<Window>: bad or unknown attribute %1=\"%2\"").arg(name, value));
      }
    }
    return true;
  }

  bool ReadFont() {
    const auto attrs = m_xml.attributes();
    bool ok = false;
    const int id = attrs.value(QLatin1String("id")).toInt(&ok);
    if (!ok) return Error(QStringLiteral("<Font> needs a numeric id"));
    const QFont font = FontOf(attrs, m_context.default_font.family());
    m_context.fonts.insert(id, font);
    if (attrs.value(QLatin1String("default")) == QLatin1String("true")) m_context.default_font = font;
    // Moves past the font's end tag. Without it the loop in Run would take that tag for the
    // window's end and stop before the root control.
    m_xml.skipCurrentElement();
    return true;
  }

  bool ReadDefault() {
    const auto attrs = m_xml.attributes();
    const QString name = attrs.value(QLatin1String("name")).toString();
    QList<QPair<QString, QString>> list;
    if (name.isEmpty() || !ParseAttributeList(attrs.value(QLatin1String("value")).toString(), &list)) {
      return Error(QStringLiteral("<Default> needs a name and a value of key=\"value\" pairs"));
    }
    // A second entry for the same tag replaces the first one's list; the two are not merged.
    m_defaults[name] = list;
    m_xml.skipCurrentElement();
    return true;
  }

  bool Apply(Control* control, const QString& tag, const QString& name, const QString& value) {
    QString why;
    if (control->SetAttribute(name, value, m_context, &why)) return true;
    return Error(QStringLiteral("<%1>: %2").arg(tag, why));
  }

  // Expects the reader on the control's start tag and on success leaves it on the matching end
  // tag, as the caller's readNextStartElement loop requires. Tag and line are saved first because
  // the reader moves on to the children.
  Control* ReadControl(int depth) {
    const QString tag = m_xml.name().toString();
    const qint64 line = m_xml.lineNumber();
    if (depth > kMaxDepth) {
      Error(QStringLiteral("controls nest deeper than %1").arg(kMaxDepth));
      return nullptr;
    }
    std::unique_ptr<Control> control(Create(tag));
    if (!control) {
      Error(QStringLiteral("unknown control <%1>").arg(tag));
      return nullptr;
    }
    // Defaults go first, so the control's own attributes are applied over them. Both come before
    // the children, because List::Add copies the list's colours and padding into each entry.
    for (const auto& [name, value] : m_defaults.value(tag)) {
      if (!Apply(control.get(), tag, name, value)) return nullptr;
    }
    for (const QXmlStreamAttribute& a : m_xml.attributes()) {
      if (!Apply(control.get(), tag, a.name().toString(), a.value().toString())) return nullptr;
    }
    auto* container = dynamic_cast<Container*>(control.get());
    auto* list = dynamic_cast<List*>(control.get());
    auto* combo = dynamic_cast<Combo*>(control.get());
    while (m_xml.readNextStartElement()) {
      const QString child_tag = m_xml.name().toString();
      if (child_tag == QLatin1String("ListLabelElement") && (list || combo)) {
        auto element = std::make_unique<ListLabelElement>();
        for (const QXmlStreamAttribute& a : m_xml.attributes()) {
          if (!Apply(element.get(), child_tag, a.name().toString(), a.value().toString())) return nullptr;
        }
        if (element->ToolTip().isEmpty()) element->SetToolTip(element->Text());
        if (list) list->Add(element.release());
        else combo->Add(element.release());
        m_xml.skipCurrentElement();
        continue;
      }
      if (!container) {
        m_line = m_xml.lineNumber();
        m_message = QStringLiteral("<%1> (line %2) cannot hold <%3>").arg(tag).arg(line).arg(child_tag);
        return nullptr;
      }
      Control* child = ReadControl(depth + 1);
      if (!child) return nullptr;
      container->Add(child);
    }
    // A document cut off inside this control also ends the loop above, so a half-read control is
    // dropped here.
    if (m_xml.hasError()) {
      Error(QStringLiteral("XML error: %1").arg(m_xml.errorString()));
      return nullptr;
    }
    // Waits until all children are in; the attributes were applied while the layout was still
    // empty.
    if (auto* tab = dynamic_cast<TabLayout*>(control.get())) tab->SelectItem(tab->CurSel());
    return control.release();
  }

  QXmlStreamReader m_xml;
  QString m_file;
  SkinContext m_context;
  QHash<QString, QList<QPair<QString, QString>>> m_defaults;
  QString m_message;
  qint64 m_line = 0;
};

}  // namespace

// Does not open the file: its name serves the error texts and gives the folder for relative image
// names.
Control* SkinLoader::Parse(const QByteArray& xml, const QString& file, SkinInfo* info,
                           QFont* default_font, QString* error) {
  Reader reader(xml, file);
  return reader.Run(info, default_font, error);
}

Control* SkinLoader::Load(const QString& file, SkinInfo* info, QFont* default_font, QString* error) {
  const QString path = SkinPath(file);
  // Opened without waiting: a pipe or device in the skin's place reads as a missing file.
  int open_error = 0;
  UniqueFd fd = OpenRegularFile(QFile::encodeName(path).toStdString(), &open_error);
  QFile in;
  // QFile takes over the descriptor only if it opens; until then fd keeps it, so the error path
  // closes it too.
  if (!fd.Valid() || !in.open(fd.Get(), QIODevice::ReadOnly, QFileDevice::AutoCloseHandle)) {
    const QString reason = fd.Valid() ? in.errorString() : QString::fromLocal8Bit(std::strerror(open_error));
    *error = QStringLiteral("%1: cannot be opened: %2").arg(path, reason);
    return nullptr;
  }
  fd.Release();  // the QFile closes it
  // Checked before readAll, so an oversized file is not loaded into memory.
  if (in.size() > kMaxSkinBytes) {
    *error = QStringLiteral("%1: larger than %2 bytes, not a skin").arg(path).arg(kMaxSkinBytes);
    return nullptr;
  }
  return Parse(in.readAll(), path, info, default_font, error);
}

}  // namespace zelq::toolkit

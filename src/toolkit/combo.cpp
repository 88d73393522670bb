/*
 * Joins a closed control, which paints the current choice, to a popup that holds the list of
 * entries. The list keeps the entries and the selection, and the combo passes most item calls on
 * to it. What the user does in the popup comes back through the forwarder set in the constructor,
 * which repaints the combo, sends the combo's own notification or closes the popup.
 */
#include "toolkit/combo.h"

#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QScreen>
#include <QVBoxLayout>

#include "toolkit/theme.h"

namespace zelq::toolkit {
namespace {

// The drop-down frame: a dark rounded panel holding the entries.
class DropPanel : public QWidget {
 public:
  explicit DropPanel(QWidget* parent) : QWidget(parent, Qt::Popup | Qt::FramelessWindowHint) {
    setAttribute(Qt::WA_TranslucentBackground, false);
  }

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter p(this);
    p.fillRect(rect(), theme::kRaised);
    p.setPen(theme::kDivider);
    // One pixel less each way, because a one-pixel outline is drawn on the right and bottom
    // coordinates themselves and would otherwise fall outside the widget.
    p.drawRect(rect().adjusted(0, 0, -1, -1));
  }
};

}  // namespace

Combo::Combo(QWidget* parent) : Control(parent) {
  m_track_hover = true;
  // The 24 pixels at the right keep the text clear of the chevron, which PaintContent draws
  // between width - 18 and width - 10.
  m_text_padding = QMargins(10, 0, 24, 0);
  setCursor(Qt::PointingHandCursor);
  setFocusPolicy(Qt::TabFocus);
  // The combo is the popup's parent, so the popup and the list inside it are destroyed with the
  // combo.
  m_popup = new DropPanel(this);
  auto* layout = new QVBoxLayout(m_popup);
  layout->setContentsMargins(3, 3, 3, 3);
  m_list = new List(m_popup);
  m_list->SetScrollBarWidth(4);
  layout->addWidget(m_list);
  m_list->SetNotifyForward([this](const QString& type, Control*) {
    // Entries report to the combo: a changed selection is the combo's "itemselect", and any
    // pick closes the drop-down.
    if (type == QLatin1String(kNotifyItemSelect)) {
      update();
      Notify(QString::fromLatin1(kNotifyItemSelect));
    } else if (type == QLatin1String(kNotifyItemClick)) {
      HideDropDown();
    }
  });
  m_popup->hide();
}

Combo::~Combo() = default;

bool Combo::SetAttribute(const QString& name, const QString& value, const SkinContext& context,
                         QString* error) {
  int v[2];
  if (name == QLatin1String("dropboxsize")) {
    if (!ParseInts(value, 2, v) || v[0] < 0 || v[1] < 0) {
      *error = QStringLiteral("bad size \"%1\" for dropboxsize").arg(value);
      return false;
    }
    m_drop_size = QSize(v[0], v[1]);
    return true;
  }
  if (name == QLatin1String("arrowimage")) {
    m_arrow = ResolveImage(value, context.xml_folder);
    return true;
  }
  // These settings describe the entries and the popup, so the list checks and stores them.
  if (name.startsWith(QLatin1String("item")) || name == QLatin1String("scrollbarwidth")) {
    return m_list->SetAttribute(name, value, context, error);
  }
  if (name == QLatin1String("font")) {
    if (!Control::SetAttribute(name, value, context, error)) return false;
    // The popup is a window of its own and does not inherit the combo's font, so the list is given
    // it here, after the base class has accepted the font id.
    m_list->setFont(font());
    return true;
  }
  return Control::SetAttribute(name, value, context, error);
}

void Combo::Add(ListLabelElement* element) { m_list->Add(element); }

ListLabelElement* Combo::AddItem(const QString& name, const QString& text, QSize max_size) {
  return m_list->AddItem(name, text, max_size);
}

void Combo::RemoveAll() {
  m_list->RemoveAll();
  update();
}

bool Combo::SelectItem(int index, bool notify) {
  const int before = m_list->CurSel();
  if (!m_list->SelectItem(index, false)) return false;
  update();
  // Selecting the entry that is already selected succeeds without a notification.
  if (notify && before != index) Notify(QString::fromLatin1(kNotifyItemSelect));
  return true;
}

void Combo::ShowDropDown() {
  if (!isEnabled()) return;
  const int w = m_drop_size.width() > 0 ? m_drop_size.width() : width();
  int h = m_drop_size.height();
  // The 6 is the layout's margin of 3 above and below the list: 4 entries of 30 pixels give 126.
  // The height is worked out at each opening, so entries added in between are counted.
  if (h <= 0) h = m_list->Count() * m_list->ItemHeight() + 6;
  const QPoint at = mapToGlobal(QPoint(0, height()));
  m_popup->setGeometry(QRect(at, QSize(w, h)));
  m_popup->show();
  m_popup->raise();
}

void Combo::HideDropDown() { m_popup->hide(); }

void Combo::keyPressEvent(QKeyEvent* event) {
  if (event->key() == Qt::Key_Space || event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter || (event->key() == Qt::Key_Down && event->modifiers() == Qt::AltModifier)) {
    // The drop-down's list takes the keys: Up and Down choose, Enter picks, Esc closes.
    ShowDropDown();
    // Focus moves after the popup is shown.
    m_list->setFocus(Qt::PopupFocusReason);
    return;
  }
  Control::keyPressEvent(event);
}

void Combo::mousePressEvent(QMouseEvent* event) {
  if (event->button() != Qt::LeftButton) return;
  if (m_popup->isVisible()) HideDropDown();
  else ShowDropDown();
}

void Combo::PaintContent(QPainter& painter) {
  const ListLabelElement* selected = m_list->SelectedItem();
  const QString shown = selected ? selected->Text() : m_text;
  const QString saved = m_text;
  // PaintText draws m_text, so the shown text is put there for the call and taken out again.
  // SetText would instead change the accessible name and ask for another repaint from within
  // painting. Without a selected entry the combo's own text is drawn.
  m_text = shown;
  PaintText(painter, rect().marginsRemoved(m_text_padding));
  m_text = saved;
  // Chevron at the right edge.
  const QPointF c(width() - 14, height() / 2.0);
  QPainterPath chevron;
  chevron.moveTo(c + QPointF(-4, -2));
  chevron.lineTo(c + QPointF(0, 2));
  chevron.lineTo(c + QPointF(4, -2));
  painter.setPen(QPen(m_hot ? theme::kText : theme::kTextSecondary, 1.5, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
  painter.setBrush(Qt::NoBrush);
  painter.drawPath(chevron);
}

}  // namespace zelq::toolkit

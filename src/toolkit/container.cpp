/*
 * Places child controls inside a container and, for tabs, decides which page is seen. Relayout()
 * does the work: it runs on every resize, when the inset is set by SetInset, and when a child
 * changes its fixed size or visibility through Control. It sorts out hidden, placed and floating
 * children first, then stacks the rest or lines them up along one axis, and last refreshes the
 * mouse mask, which depends on the final geometry. TabLayout sets the pages' visibility before
 * handing over to the same code.
 */
#include "toolkit/container.h"

#include <QRegion>
#include <QResizeEvent>
#include <algorithm>

namespace zelq::toolkit {

Container::Container(QWidget* parent, Kind kind) : Control(parent), m_kind(kind) {}

QString Container::ClassName() const {
  switch (m_kind) {
    case Kind::kVertical: return QStringLiteral("VerticalLayoutUI");
    case Kind::kHorizontal: return QStringLiteral("HorizontalLayoutUI");
    case Kind::kStack: break;
  }
  return QStringLiteral("ContainerUI");
}

bool Container::SetAttribute(const QString& name, const QString& value, const SkinContext& context,
                             QString* error) {
  int v[4];
  if (name == QLatin1String("inset")) {
    if (!ParseInts(value, 4, v)) {
      *error = QStringLiteral("bad margins \"%1\" for inset").arg(value);
      return false;
    }
    // Attributes only store the value; it takes effect at the next Relayout(), whereas SetInset
    // lays out at once.
    m_inset = QMargins(v[0], v[1], v[2], v[3]);
    return true;
  }
  if (name == QLatin1String("childpadding")) {
    if (!ParseSize(value, &m_child_padding)) {
      *error = QStringLiteral("bad size \"%1\" for childpadding").arg(value);
      return false;
    }
    return true;
  }
  if (name == QLatin1String("mousethrough")) {
    m_mouse_through = value == QLatin1String("true");
    return true;
  }
  return Control::SetAttribute(name, value, context, error);
}

// Does not lay out: the child gets its place at the next Relayout() or resize.
void Container::Add(Control* child) {
  child->setParent(this);
  m_items.append(child);
}

Control* Container::ItemAt(int index) const {
  return index >= 0 && index < m_items.size() ? m_items[index] : nullptr;
}

void Container::SetInset(const QMargins& inset) {
  m_inset = inset;
  Relayout();
}

void Container::resizeEvent(QResizeEvent* event) {
  Control::resizeEvent(event);
  Relayout();
}

void Container::PlaceFloating(Control* child) {
  const QRect pos = child->FloatPos();
  // A fixed size wins over the size in `pos`, each direction on its own.
  child->setGeometry(QRect(pos.topLeft(), QSize(child->FixedWidth() > 0 ? child->FixedWidth() : pos.width(),
                                               child->FixedHeight() > 0 ? child->FixedHeight() : pos.height())));
}

void Container::Relayout() {
  const QRect area = rect().marginsRemoved(m_inset);
  QList<Control*> flowing;
  for (Control* child : m_items) {
    if (!child->IsVisible() || child->IsPlaced()) continue;
    if (child->IsFloat()) {
      PlaceFloating(child);
      continue;
    }
    flowing.append(child);
  }

  if (m_kind == Kind::kStack) {
    for (Control* child : flowing) {
      // Stacked children all start from the same area and overlap; a fixed size changes the extent
      // but keeps the top-left corner.
      QRect r = area.marginsRemoved(child->Padding());
      if (child->FixedWidth() > 0) r.setWidth(child->FixedWidth());
      if (child->FixedHeight() > 0) r.setHeight(child->FixedHeight());
      child->setGeometry(r);
    }
  } else {
    const bool vertical = m_kind == Kind::kVertical;
    const int total = vertical ? area.height() : area.width();
    // First pass: add up paddings, fixed sizes and gaps, and count the children that have no fixed
    // size along the axis.
    int fixed_sum = 0;
    int flexible = 0;
    for (Control* child : flowing) {
      const QMargins p = child->Padding();
      fixed_sum += vertical ? p.top() + p.bottom() : p.left() + p.right();
      const int fixed = vertical ? child->FixedHeight() : child->FixedWidth();
      if (fixed > 0) fixed_sum += fixed;
      else ++flexible;
    }
    if (!flowing.isEmpty()) fixed_sum += m_child_padding * int(flowing.size() - 1);
    // With 101 pixels, one child fixed at 30, two flexible ones and gaps of 5, the fixed sum is 40
    // and 61 are left: the share is 30, the remainder 1, and the flexible children get 30 and 31.
    // When the fixed parts exceed the total, flexible children get nothing and the fixed ones run
    // past the edge.
    const int left_over = std::max(0, total - fixed_sum);
    const int share = flexible > 0 ? left_over / flexible : 0;
    int remainder = flexible > 0 ? left_over - share * flexible : 0;
    int cursor = vertical ? area.top() : area.left();
    for (Control* child : flowing) {
      const QMargins p = child->Padding();
      int extent = vertical ? child->FixedHeight() : child->FixedWidth();
      if (extent <= 0) {
        extent = share;
        // The last flexible child takes the pixels the equal split leaves over.
        if (--flexible == 0) extent += remainder, remainder = 0;
      }
      QRect r;
      if (vertical) {
        cursor += p.top();
        const int width = child->FixedWidth() > 0 ? child->FixedWidth() : area.width() - p.left() - p.right();
        r = QRect(area.left() + p.left(), cursor, std::max(0, width), std::max(0, extent));
        cursor += extent + p.bottom() + m_child_padding;
      } else {
        cursor += p.left();
        const int height = child->FixedHeight() > 0 ? child->FixedHeight() : area.height() - p.top() - p.bottom();
        r = QRect(cursor, area.top() + p.top(), std::max(0, extent), std::max(0, height));
        cursor += extent + p.right() + m_child_padding;
      }
      child->setGeometry(r);
    }
  }
  if (m_mouse_through) UpdateMouseMask();
}

void Container::UpdateMouseMask() {
  if (!m_mouse_through) return;
  QRegion region;
  for (Control* child : m_items) {
    if (child->IsVisible()) region += child->geometry();
  }
  if (region.isEmpty()) {
    // Nothing to click here: let every click fall through to what lies below.
    setAttribute(Qt::WA_TransparentForMouseEvents, true);
    // A mask left from earlier children would go on clipping the container.
    clearMask();
  } else {
    setAttribute(Qt::WA_TransparentForMouseEvents, false);
    // A mask also limits what is painted, so the container's own background shows only where a
    // visible child lies.
    setMask(region);
  }
}

bool TabLayout::SetAttribute(const QString& name, const QString& value, const SkinContext& context,
                             QString* error) {
  if (name == QLatin1String("selectedid")) {
    if (!ParseSize(value, &m_selected)) {
      *error = QStringLiteral("bad index \"%1\" for selectedid").arg(value);
      return false;
    }
    return true;
  }
  return Container::SetAttribute(name, value, context, error);
}

bool TabLayout::SelectItem(int index) {
  if (index < 0 || index >= m_items.size()) return false;
  // This m_selected is the page index; it hides the Control flag of the same name.
  m_selected = index;
  Relayout();
  return true;
}

void TabLayout::Relayout() {
  // Uses Qt's setVisible because SetVisible would overwrite the page's own hidden mark and call
  // Relayout() again from here. A page the program has hidden stays hidden even when it is
  // selected.
  for (int i = 0; i < m_items.size(); ++i) m_items[i]->setVisible(i == m_selected && !m_items[i]->KeptHidden());
  Container::Relayout();
}

}  // namespace zelq::toolkit

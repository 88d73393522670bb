/*
 * Filters the channel list as the viewer types and plays the first match on Enter. Names and
 * queries are compared in one folded form, so both have to go through FoldForSearch;
 * PinyinInitials builds a second key on top of it. BuildIndex computes both keys once per channel,
 * Search scans them and hands the hits to the browser, and m_active records that the browser's
 * list is a search result. Forget has to be called after a directory fill, since nothing else
 * marks the index as out of date.
 */
#include "ui/channel_search.h"

#include <unicode/translit.h>
#include <unicode/unistr.h>

#include <QHash>
#include <QKeyEvent>
#include <QLineEdit>
#include <memory>

#include "app/language_table.h"
#include "toolkit/skinned_window.h"
#include "ui/channel_browser.h"

namespace zelq::ui {
namespace {

// Full-width forms of ASCII (！ to ～) and the ideographic space.
constexpr char16_t kFullWidthFirst = 0xFF01;
constexpr char16_t kFullWidthLast = 0xFF5E;
constexpr char16_t kFullWidthOffset = 0xFF01 - 0x21;
constexpr char16_t kIdeographicSpace = 0x3000;

// The first letter of a Chinese character's pinyin, or 0 when ICU has none. GUI thread only:
// the transliterator and the cache are made on first use and kept.
char16_t PinyinInitial(char16_t c) {
  static QHash<char16_t, char16_t> cache;
  // A 0 is cached too, so a character without a reading is tried only once.
  if (auto it = cache.constFind(c); it != cache.constEnd()) return *it;
  // Han-Latin writes the reading with tone marks and Latin-ASCII strips them: 安 becomes "ān", then
  // "an". Without the second step the first letter would fail the ASCII test below. If ICU cannot
  // create the transliterator, the pointer stays null for the rest of the run and Han characters
  // yield 0.
  static std::unique_ptr<icu::Transliterator> to_latin = [] {
    UErrorCode status = U_ZERO_ERROR;
    std::unique_ptr<icu::Transliterator> t(
        icu::Transliterator::createInstance("Han-Latin; Latin-ASCII", UTRANS_FORWARD, status));
    return U_SUCCESS(status) ? std::move(t) : nullptr;
  }();
  char16_t initial = 0;
  if (to_latin) {
    icu::UnicodeString text(static_cast<UChar>(c));
    to_latin->transliterate(text);
    // ICU leaves a character it cannot transliterate unchanged, so an unchanged first unit means
    // there is no initial.
    if (text.length() > 0 && text.charAt(0) != c) {
      const QChar first(static_cast<char16_t>(text.charAt(0)));
      if (first.isLetter() && first.unicode() < 0x80) initial = first.toLower().unicode();
    }
  }
  cache.insert(c, initial);
  return initial;
}

}  // namespace

QString FoldForSearch(const QString& text) {
  QString folded = text;
  for (QChar& c : folded) {
    const char16_t u = c.unicode();
    if (u >= kFullWidthFirst && u <= kFullWidthLast) {
      // Ａ (0xFF21) less the offset 0xFEE0 is 0x41, 'A'; the case folding at the end makes it 'a'.
      c = QChar(char16_t(u - kFullWidthOffset));
    } else if (u == kIdeographicSpace) {
      c = QChar(u' ');
    }
  }
  return folded.toCaseFolded();
}

QString PinyinInitials(const QString& text) {
  QString initials;
  for (const QChar c : FoldForSearch(text)) {
    if (c.script() == QChar::Script_Han) {
      // Each character is read alone, so one with several readings gets the same initial in
      // whatever word it stands.
      if (const char16_t initial = PinyinInitial(c.unicode())) initials += QChar(initial);
    } else if (c.isLetterOrNumber()) {
      initials += c;
    }
  }
  return initials;
}

ChannelSearch::ChannelSearch(toolkit::SkinnedWindow& window, ChannelBrowser& browser, const LanguageTable& language)
    : m_window(window), m_browser(browser) {
  m_field = new QLineEdit(&window);
  m_field->setObjectName(QStringLiteral("channelsearch"));
  m_field->setPlaceholderText(QString::fromStdU16String(language.Lookup(language_key::kSearchHint)));
  m_field->setToolTip(QString::fromStdU16String(language.Lookup(language_key::kSearchTip)));
  m_field->setFrame(false);
  m_field->setStyleSheet(QStringLiteral(
      "QLineEdit { color: #e8ecf2; background: #20262f; border: 1px solid #2f6fed; border-radius: 12px;"
      " padding: 0 10px; font-size: 12px; selection-background-color: #2f6fed; }"));
  m_field->hide();
  m_field->installEventFilter(this);
  // textEdited is sent for the viewer's typing and not for clear(), so Clear has to run the empty
  // search itself.
  connect(m_field, &QLineEdit::textEdited, this, [this](const QString& text) { Search(text); });
  connect(m_field, &QLineEdit::returnPressed, this, [this] { PlayFirst(); });
  // Enter sends editingFinished too, with the focus still in the field; the hasFocus test keeps an
  // empty field open then.
  connect(m_field, &QLineEdit::editingFinished, this, [this] {
    // Left empty: the drop-down comes back.
    if (!m_field.isNull() && m_field->text().isEmpty() && !m_field->hasFocus()) m_field->hide();
  });
}

ChannelSearch::~ChannelSearch() {
  // The window owns the field and may have destroyed it already; the QPointer is null then.
  if (!m_field.isNull()) m_field->removeEventFilter(this);
}

void ChannelSearch::Relayout() {
  if (m_field.isNull()) return;
  const toolkit::Control* types = m_window.FindControl(QStringLiteral("channeltype"));
  if (types == nullptr) return;
  m_field->setGeometry(types->Pos());
}

void ChannelSearch::Focus() {
  if (m_field.isNull()) return;
  // Built now, while the viewer has not typed yet.
  if (!m_indexed) BuildIndex();
  Relayout();
  m_field->show();
  m_field->raise();
  m_field->setFocus(Qt::ShortcutFocusReason);
  m_field->selectAll();
}

void ChannelSearch::BuildIndex() {
  m_index.clear();
  if (ChannelDirectory* directory = m_browser.Directory(); directory != nullptr && directory->Loaded()) {
    const std::vector<ChannelRef> channels = directory->AllChannels();
    m_index.reserve(channels.size());
    for (const ChannelRef& channel : channels) {
      const QString name = QString::fromStdU16String(channel->name);
      m_index.push_back(Entry{channel, FoldForSearch(name), PinyinInitials(name)});
    }
  }
  // Set even when no directory was loaded: the empty index then stands until Forget.
  m_indexed = true;
}

int ChannelSearch::Search(const QString& text) {
  const QString query = FoldForSearch(text.trimmed());
  if (query.isEmpty()) {
    // The browser refills its list only if a search had replaced it.
    if (m_active) {
      m_active = false;
      m_browser.FillChannelList();
    }
    return 0;
  }
  if (!m_indexed) BuildIndex();
  // Initials are letters and digits only: a query with anything else is a name.
  bool may_be_initials = true;
  // "cctv1" finds "CCTV-1" through its initials "cctv1", while "cctv-1" is compared with the
  // folded name only.
  for (const QChar c : query) may_be_initials = may_be_initials && c.unicode() < 0x80 && c.isLetterOrNumber();
  std::vector<ChannelRef> listed;
  int matches = 0;
  for (const Entry& entry : m_index) {
    if (!entry.folded.contains(query) && !(may_be_initials && entry.initials.contains(query))) continue;
    // Counting goes on past the limit: 350 matches list 200 and return 350.
    if (++matches <= kMaxListed) listed.push_back(entry.channel);
  }
  m_active = true;
  m_browser.ShowChannels(listed);
  return matches;
}

void ChannelSearch::Clear() {
  if (m_field.isNull()) return;
  m_field->clear();
  m_field->hide();
  Search(QString());
  m_window.setFocus(Qt::OtherFocusReason);
}

// Unlike Clear, this does not ask the browser to refill its list and leaves the window's focus
// request out.
void ChannelSearch::Forget() {
  m_indexed = false;
  m_index.clear();
  if (!m_field.isNull()) {
    m_field->clear();
    m_field->hide();
  }
  m_active = false;
}

void ChannelSearch::PlayFirst() {
  // Enter without a running search must not start the first channel of the ordinary list.
  if (!m_active || m_browser.ChannelCount() == 0) return;
  m_browser.MarkEntryAsCurrent(0);
  m_browser.PlayCurrent();
  // Up and Down go on through the matches from here.
  m_window.setFocus(Qt::OtherFocusReason);
}

bool ChannelSearch::eventFilter(QObject* watched, QEvent* event) {
  if (watched == m_field && event->type() == QEvent::KeyPress &&
      static_cast<QKeyEvent*>(event)->key() == Qt::Key_Escape) {
    Clear();
    return true;
  }
  return false;
}

}  // namespace zelq::ui

// ChannelSearch: the search field. It shows over the type drop-down ("channeltype"), which a
// search spanning every type makes idle, when the viewer asks for it ("searchbtn", Ctrl+F), and
// goes when emptied by Esc or left empty; the window's layout is not changed by it. Typing lists the
// channels of every type whose name holds the text, compared without regard to case or to
// full-width and half-width forms, or whose pinyin initials hold it (新闻综合 = "xwzh"). Enter
// plays the first match; Esc clears the field and gives the list of the chosen type back.
//
// Pinyin initials come from ICU's Han-Latin transliteration (the library Qt itself links), one
// character at a time, each character looked up once. The index of names is built at the first
// search after a directory fill, not on every keystroke.
//
// Threads: GUI thread only. Ownership: the window and the browser belong to the caller and
// outlive the search; the field is a child of the window.
#pragma once

#include <QObject>
#include <QPointer>
#include <QString>
#include <vector>

#include "directory/channel_directory.h"

#include <QLineEdit>

namespace zelq {
class LanguageTable;
}
namespace zelq::toolkit {
class SkinnedWindow;
}

namespace zelq::ui {

class ChannelBrowser;

// The form names and queries are compared in: case folded, full-width ASCII and the
// ideographic space as their half-width forms.
QString FoldForSearch(const QString& text);
// The pinyin initial of each Chinese character, and the folded letters and digits of the rest:
// "CCTV-1 新闻" -> "cctv1xw".
QString PinyinInitials(const QString& text);

class ChannelSearch : public QObject {
 public:
  // More matches than this are not listed: a viewer narrows a long list by typing on, and
  // building thousands of entries would hold every keystroke up.
  static constexpr int kMaxListed = 200;

  ChannelSearch(toolkit::SkinnedWindow& window, ChannelBrowser& browser, const LanguageTable& language);
  ~ChannelSearch() override;

  QLineEdit* Field() const { return m_field; }
  // "searchbtn", Ctrl+F: the field shows and takes the focus, its text selected.
  void Focus();
  // After each layout of the window: the field follows "channeltype".
  void Relayout();
  bool Shown() const { return !m_field.isNull() && !m_field->isHidden(); }
  // Lists the matches of `text` (the browser's own list for an empty text). Returns how many
  // channels matched, listed or not.
  int Search(const QString& text);
  // Esc: empties and hides the field, gives the list of the chosen type back and the focus to the
  // window.
  void Clear();
  // The directory was filled again: the next search builds its index anew. A search shown is
  // cleared (its entries belong to the old directory).
  void Forget();
  bool Active() const { return m_active; }

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  struct Entry {
    ChannelRef channel;
    QString folded;
    QString initials;
  };
  void BuildIndex();
  void PlayFirst();

  toolkit::SkinnedWindow& m_window;
  ChannelBrowser& m_browser;
  QPointer<QLineEdit> m_field;
  std::vector<Entry> m_index;
  bool m_indexed = false;
  bool m_active = false;
};

}  // namespace zelq::ui

// search_bench: the channel search with 10,000 channels (100 types of 100) in a real window of
// the main skin (offscreen unless QT_QPA_PLATFORM says otherwise). Each keystroke is sent to the
// search field as the keyboard or an input method sends it, and timed until the channel list
// has painted again. Prints, median and p95 over the keystrokes of several queries:
//   - keystroke to painted list (goal: 16 ms, one frame);
//   - the first keystroke after a directory fill, which builds the search's index as well.
#include <QApplication>
#include <QElapsedTimer>
#include <QInputMethodEvent>
#include <QKeyEvent>
#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

#include "app/language_table.h"
#include "directory/channel_directory.h"
#include "platform/messages.h"
#include "support/text_converter.h"
#include "toolkit/image_cache.h"
#include "toolkit/list.h"
#include "toolkit/skinned_window.h"
#include "ui/channel_browser.h"
#include "ui/channel_search.h"
#include "zelq/build_config.h"

namespace {

namespace fs = std::filesystem;

constexpr int kGroups = 100;
constexpr int kChannelsPerGroup = 100;

// Names like real ones: a few words, Chinese and Latin, reused across channels.
std::u16string LargeDirectory() {
  const char16_t* words[] = {u"新闻", u"体育", u"电影", u"综合", u"少儿", u"音乐", u"财经", u"纪实", u"高清", u"卫视"};
  std::u16string text = u"<channels>";
  for (int g = 0; g < kGroups; ++g) {
    text += u"<group id=\"g" + zelq::Utf8ToUtf16(std::to_string(g)) + u"\" name=\"类型" +
            zelq::Utf8ToUtf16(std::to_string(g)) + u"\">";
    for (int c = 0; c < kChannelsPerGroup; ++c) {
      const int n = g * kChannelsPerGroup + c;
      const std::u16string id = zelq::Utf8ToUtf16(std::to_string(100000 + n));
      const std::u16string name = std::u16string(words[n % 10]) + words[(n / 10) % 10] + u" CH-" +
                                  zelq::Utf8ToUtf16(std::to_string(n));
      text += u"<channel language=\"zh\"><name>" + name + u"</name><id>" + id +
              u"</id><status>1</status><vip>0</vip><sop_address><item>http://127.0.0.1:9/live/" + id +
              u".ts</item></sop_address></channel>";
    }
    text += u"</group>";
  }
  return text + u"</channels>";
}

void Summarise(const char* what, std::vector<double> ms, double goal) {
  std::sort(ms.begin(), ms.end());
  const double median = ms[ms.size() / 2];
  const double p95 = ms[std::min(ms.size() - 1, ms.size() * 95 / 100)];
  std::printf("  %-44s median %6.2f ms   p95 %6.2f ms   max %6.2f ms   (%zu)", what, median, p95, ms.back(), ms.size());
  if (goal > 0) std::printf("   goal %.0f ms: %s", goal, p95 <= goal ? "met" : "MISSED");
  std::printf("\n");
}

}  // namespace

int main(int argc, char** argv) {
  if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
  QApplication app(argc, argv);
  zelq::toolkit::SetResourcePath(QString::fromStdString((fs::path(zelq::build::kProgramDir) / "skin/Default").string()));
  zelq::toolkit::SkinnedWindow window;
  QString error;
  if (!window.LoadSkin(QStringLiteral("MainUI.xml"), &error)) {
    std::fprintf(stderr, "search_bench: %s\n", qPrintable(error));
    return 1;
  }
  window.resize(936, 529);
  window.show();
  zelq::LanguageTable language{fs::path(zelq::build::kProgramDir)};
  zelq::ChannelDirectory directory(u"1", nullptr, zelq::kMsgDirectoryReloaded, {});
  if (!directory.ParseDirectory(LargeDirectory())) {
    std::fprintf(stderr, "search_bench: the directory did not parse\n");
    return 1;
  }
  zelq::ui::ChannelBrowser browser(window, language);
  browser.SetDirectory(&directory);
  QElapsedTimer fill;
  fill.start();
  browser.Fill();
  const qint64 fill_ms = fill.elapsed();
  zelq::ui::ChannelSearch search(window, browser, language);
  QLineEdit* field = search.Field();
  auto* list = window.Find<zelq::toolkit::List>(QStringLiteral("channellist"));
  if (field == nullptr || list == nullptr) {
    std::fprintf(stderr, "search_bench: the skin has no search field or channel list\n");
    return 1;
  }
  field->setFocus();
  QCoreApplication::processEvents();

  std::printf("search_bench: %zu channels (%d types); filling the list of all of them took %lld ms\n",
              directory.AllChannels().size(), kGroups, static_cast<long long>(fill_ms));

  // One keystroke: an ASCII key as a key press, anything else as an input method's commit.
  auto keystroke = [&](QChar c) {
    QElapsedTimer t;
    t.start();
    if (c.unicode() < 0x80) {
      QKeyEvent press(QEvent::KeyPress, 0, Qt::NoModifier, QString(c));
      QApplication::sendEvent(field, &press);
    } else {
      QInputMethodEvent commit;
      commit.setCommitString(QString(c));
      QApplication::sendEvent(field, &commit);
    }
    list->repaint();
    return t.nsecsElapsed() / 1e6;
  };
  auto erase = [&] {
    field->selectAll();
    QKeyEvent del(QEvent::KeyPress, Qt::Key_Backspace, Qt::NoModifier);
    QApplication::sendEvent(field, &del);
    list->repaint();
  };

  const QString queries[] = {QStringLiteral("xwty"), QStringLiteral("新闻体育"), QStringLiteral("ch-12"),
                             QStringLiteral("dyzh ch"), QStringLiteral("ch-9999"), QStringLiteral("卫视高清"),
                             QStringLiteral("yyse"), QStringLiteral("ty")};
  std::vector<double> first;
  std::vector<double> strokes;
  for (int round = 0; round < 5; ++round) {
    for (const QString& query : queries) {
      search.Forget();  // as after a directory fill: the next keystroke builds the index
      bool first_stroke = true;
      for (const QChar c : query) {
        const double ms = keystroke(c);
        (first_stroke ? first : strokes).push_back(ms);
        first_stroke = false;
      }
      erase();
    }
  }
  {
    // The index alone: the list holds nothing when the first keystroke comes.
    std::vector<double> index_only;
    for (int round = 0; round < 5; ++round) {
      search.Search(QStringLiteral("\u4e00\u4e00\u4e00"));  // matches nothing: an empty list
      search.Forget();
      QElapsedTimer t;
      t.start();
      search.Search(QStringLiteral("q"));
      index_only.push_back(t.nsecsElapsed() / 1e6);
    }
    Summarise("index build alone", index_only, 0);
  }
  Summarise("keystroke to painted list", strokes, 16);
  Summarise("first keystroke after a fill (builds index)", first, 0);
  return 0;
}

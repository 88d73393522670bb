/*
 * Fills a loaded skin with fixed sample entries so that it can be looked at without real data.
 * Each control is looked up by name and skipped when the skin lacks it, so one function serves
 * different skins. The lists draw on shared tables of channels, programmes and times, matched by
 * index. The control bar comes last, as a skin of its own placed inside the window.
 */
#include "sample_content.h"

#include <QStringList>

#include "toolkit/combo.h"
#include "toolkit/label.h"
#include "toolkit/list.h"
#include "toolkit/skinned_window.h"

namespace zelq::skinview {

using toolkit::Combo;
using toolkit::List;

void FillSampleContent(toolkit::SkinnedWindow& window) {
  const QSize item(220, 29);
  if (auto* types = window.Find<Combo>(QStringLiteral("channeltype"))) {
    const QStringList groups = {QStringLiteral("全部频道"), QStringLiteral("央视频道"), QStringLiteral("卫视频道"),
                                QStringLiteral("体育频道"), QStringLiteral("电影频道")};
    for (int i = 0; i < groups.size(); ++i) types->AddItem(QString::number(i), groups[i], item);
    // One row more than the entries: five groups give 29 * 6 = 174 high.
    types->SetDropBoxSize(QSize(0, 29 * (int(groups.size()) + 1)));
    types->SelectItem(0, false);
  }
  const QStringList channels = {
      QStringLiteral("综合频道"), QStringLiteral("财经频道"), QStringLiteral("综艺频道"),
      QStringLiteral("中文国际"), QStringLiteral("体育频道"), QStringLiteral("电影频道"),
      QStringLiteral("国防军事"), QStringLiteral("电视剧"), QStringLiteral("纪录频道"),
      QStringLiteral("科教频道"), QStringLiteral("戏曲频道"), QStringLiteral("社会与法"),
      QStringLiteral("新闻频道"), QStringLiteral("少儿频道"), QStringLiteral("音乐频道"),
      QStringLiteral("东方卫视"), QStringLiteral("湖南卫视"), QStringLiteral("浙江卫视"),
      QStringLiteral("江苏卫视"), QStringLiteral("北京卫视"), QStringLiteral("深圳卫视"),
      QStringLiteral("广东卫视"), QStringLiteral("天津卫视"), QStringLiteral("山东卫视")};
  if (auto* list = window.Find<List>(QStringLiteral("channellist"))) {
    for (int i = 0; i < channels.size(); ++i) list->AddItem(QString::number(100 + i), channels[i], item);
    // Index 2 is 综艺频道, which the marker, the name label and the info texts below also show; change
    // them together.
    list->SelectItem(2, false);
    if (auto* e = list->ItemAt(2)) e->SetMarker(QStringLiteral("frame_channel_playing_bk.png"), QRect(3, 10, 9, 9));
  }
  const QStringList now = {QStringLiteral("朝闻天下"), QStringLiteral("经济信息联播"), QStringLiteral("星光大道"),
                           QStringLiteral("中国新闻"), QStringLiteral("体育新闻"), QStringLiteral("故事片：归途"),
                           QStringLiteral("军事报道"), QStringLiteral("电视剧：山海情"), QStringLiteral("自然的力量"),
                           QStringLiteral("探索·发现"), QStringLiteral("名段欣赏"), QStringLiteral("今日说法")};
  const QStringList times = {QStringLiteral("06:00"), QStringLiteral("07:30"), QStringLiteral("08:15"),
                             QStringLiteral("09:00"), QStringLiteral("10:30"), QStringLiteral("12:00"),
                             QStringLiteral("13:30"), QStringLiteral("14:10"), QStringLiteral("16:00"),
                             QStringLiteral("17:25"), QStringLiteral("19:00"), QStringLiteral("20:05")};
  for (const char* name : {"playinglist", "playlist"}) {
    if (auto* list = window.Find<List>(QString::fromLatin1(name))) {
      // Bounded by `now`, the shorter table: its 12 programmes pair with the first 12 of 24
      // channels.
      for (int i = 0; i < now.size(); ++i) {
        list->AddItem(QString::number(100 + i),
                      channels[i] + QLatin1Char(' ') + times[(i * 5 + 3) % times.size()] + QLatin1Char(' ') + now[i], item);
      }
      if (auto* e = list->ItemAt(2)) e->SetMarker(QStringLiteral("frame_listitem_playing_bk.png"), QRect(3, 8, 7, 7));
    }
  }
  for (const char* name : {"firstdaylist", "seconddaylist", "thirddaylist"}) {
    if (auto* list = window.Find<List>(QString::fromLatin1(name))) {
      // A day's list runs in time order, so here the time index is simply i.
      for (int i = 0; i < now.size(); ++i) list->AddItem(QString(), times[i] + QLatin1Char(' ') + now[i], item);
    }
  }
  if (auto* label = window.Find<toolkit::Control>(QStringLiteral("channelname"))) {
    label->SetText(QStringLiteral("综艺频道"));
  }
  if (auto* info = window.Find<toolkit::Control>(QStringLiteral("TextInfo"))) {
    info->SetText(QStringLiteral("正在播放：综艺频道  星光大道"));
  }
  // The main skin leaves a place for the control bar; show the bar there, as the program does.
  if (auto* place = window.Find<toolkit::NativeHost>(QStringLiteral("controlbarplace"))) {
    // Nothing owns the bar until it is hosted, hence the delete when its skin fails to load.
    auto* bar = new toolkit::SkinnedWindow(nullptr, toolkit::SkinnedWindow::ChildTag{});
    QString error;
    if (!bar->LoadSkin(QStringLiteral("ControlWnd/ControlSkin.xml"), &error)) {
      delete bar;
      // Leaves the whole function, so filling added after this block would be skipped on a failed
      // load.
      return;
    }
    // Set before hosting, so the handler is in place for size changes that follow. It keeps a bare
    // pointer to the bar and must not be called after the bar is gone.
    bar->SetSizeHandler([bar](const QSize& size) {
      for (const char* name : {"HorInfoLayout", "HorControlPanel"}) {
        if (auto* c = bar->FindControl(QString::fromLatin1(name))) c->SetFixedWidth(size.width());
      }
      // The two parts add up to the full width: a bar 1000 wide gets a blank of 760 beside
      // controls of 240. Both uses of 240 must change together.
      if (auto* c = bar->FindControl(QStringLiteral("HorBlank"))) c->SetFixedWidth(size.width() - 240);
      if (auto* c = bar->FindControl(QStringLiteral("HorControls"))) c->SetFixedWidth(240);
    });
    if (auto* info = bar->FindControl(QStringLiteral("TextInfo"))) info->SetText(QStringLiteral("正在播放：综艺频道  星光大道"));
    place->SetHostedWidget(bar);
  }
}

}  // namespace zelq::skinview

// The player control on real streams: zelq-opsim over loopback, libmpv, the software renderer
// on the offscreen platform, null audio.
#include <QApplication>
#include <QElapsedTimer>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QTest>
#include <algorithm>
#include <filesystem>
#include <fstream>

#include <gtest/gtest.h>

#include <thread>

#include "common/opsim_process.h"
#include "common/qt_test_support.h"
#include "common/recording_message_target.h"
#include "common/refusing_port.h"
#include "common/temp_folder.h"
#include "platform/messages.h"
#include "player/engine_preload.h"
#include "player/live_stream_cookie.h"
#include "player/mpv_player_control.h"
#include "player/start_channel.h"
#include "player/player_texts.h"
#include "player/stream_relay.h"
#include "zelq/build_config.h"

// Readable QString values in failure messages.
inline void PrintTo(const QString& text, std::ostream* out) { *out << '"' << text.toStdString() << '"'; }

namespace zelq {
namespace {

using testing::WaitUntil;
// A short stall time: the watch adds the 1 s a live HLS segment of the test streams brings.
constexpr int kHlsStallMs = 500;

// For tests that examine what the player does after a stall or a failure, not how long it
// waits before it reopens the stream.
MpvPlayerOptions QuickReconnects() {
  MpvPlayerOptions options;
  options.reconnect.first_ms = 100;
  options.reconnect.longest_ms = 400;
  return options;
}
const auto* const kQtEnvironment = ::testing::AddGlobalTestEnvironment(new testing::QtApplicationEnvironment);

std::u16string U16(const std::string& text) { return QString::fromStdString(text).toStdU16String(); }
std::u16string U16(const QString& text) { return text.toStdU16String(); }

PlayerTexts ShippedTexts() {
  PlayerTexts texts;
  texts.Load(QString::fromLatin1(build::kSourceDir) + QStringLiteral("/languages/lang_zh_CN.xml"));
  return texts;
}

class PlayerControlTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    s_opsim = std::make_unique<testing::OpsimProcess>();
  }
  static void TearDownTestSuite() { s_opsim.reset(); }

  void SetUp() override {
    ASSERT_TRUE(s_opsim->Started()) << s_opsim->Error();
    s_opsim->ClearFaults();
    MakePlayer({});
  }

  void TearDown() override {
    if (m_player) m_player->Shutdown();
    m_player.reset();
  }

  // A player with `options` and a control bar of its own, in place of the one there is.
  void MakePlayer(const MpvPlayerOptions& options) {
    TearDown();
    m_player = std::make_unique<MpvPlayerControl>(nullptr, options);
    m_player->Resize(320, 180);
    m_player->SetLanguageFile(U16(QString::fromLatin1(build::kSourceDir) + QStringLiteral("/languages/lang_zh_CN.xml")));
    m_bar = std::make_shared<testing::RecordingMessageTarget>();
    m_player->SetControlBarTarget(m_bar);
    m_player->show();
  }

  // What the main window does for a double-click on a channel.
  void PlayChannel(const std::string& address, const QString& name) {
    StartChannel(*m_player, U16(address), U16(name));
  }

  std::string Live(const std::string& name) const { return s_opsim->HttpBase() + "live/" + name + ".ts"; }

  std::vector<QString> StatusTexts() const {
    std::vector<QString> texts;
    for (const WindowMessage& m : m_bar->Messages()) {
      EXPECT_EQ(m.id, kMsgPlayerStatus);
      EXPECT_EQ(m.wparam, 0u);
      texts.push_back(QString::fromStdU16String(m.text));
    }
    return texts;
  }

  // Settings reach the engine asynchronously: wait until the engine reports the value.
  bool WaitForEngine(const char* name, const QString& value) {
    return WaitUntil([&] { return m_player->EngineProperty(QString::fromLatin1(name)) == value; }, 5000);
  }

  // Waits for `pictures` more pictures; meanwhile the control never said it was reconnecting
  // and still plays.
  void ExpectPicturesWithoutReconnecting(int pictures) {
    int frames = 0;
    const auto counting = QObject::connect(m_player.get(), &MpvPlayerControl::FrameDrawn, [&] { ++frames; });
    EXPECT_TRUE(WaitUntil([&] { return frames >= pictures; })) << frames << " pictures";
    QObject::disconnect(counting);
    for (const QString& text : StatusTexts()) {
      EXPECT_FALSE(text.startsWith(m_texts.Text(kTextReconnecting, QString()).left(4))) << text.toStdString();
    }
    EXPECT_EQ(m_player->IsPlaying(), 1);
  }

  bool WaitForStatus(const QString& text, int limit_ms = 20000) {
    return WaitUntil([&] { return m_player->LastStatus() == text; }, limit_ms);
  }

  // Waits until `text` was reported after the first `skip` status messages, however briefly.
  bool WaitForStatusAfter(size_t skip, const QString& text, int limit_ms = 20000) {
    return WaitUntil([&] {
      const auto messages = m_bar->Messages();
      for (size_t i = skip; i < messages.size(); ++i) {
        if (QString::fromStdU16String(messages[i].text) == text) return true;
      }
      return false;
    }, limit_ms);
  }

  static std::unique_ptr<testing::OpsimProcess> s_opsim;
  std::unique_ptr<MpvPlayerControl> m_player;
  std::shared_ptr<testing::RecordingMessageTarget> m_bar;
  PlayerTexts m_texts = ShippedTexts();
};

std::unique_ptr<testing::OpsimProcess> PlayerControlTest::s_opsim;

// testsrc2's colour bars, left to right, sampled halfway down the picture.
bool LooksLikeTestPattern(const QImage& frame) {
  const QColor bars[] = {Qt::red, Qt::green, Qt::yellow, Qt::blue, Qt::magenta, Qt::cyan};
  int matching = 0;
  for (int i = 0; i < 6; ++i) {
    const QColor seen = frame.pixelColor(static_cast<int>(frame.width() * (i * 2 + 1) / 12.0), frame.height() * 45 / 100);
    const int distance = std::abs(seen.red() - bars[i].red()) + std::abs(seen.green() - bars[i].green()) +
                         std::abs(seen.blue() - bars[i].blue());
    if (distance < 120) ++matching;
  }
  // A moving part of the pattern may cross one sample.
  return matching >= 5;
}

TEST_F(PlayerControlTest, PlaysALiveStreamDrawsItAndReportsInOrder) {
  EXPECT_STREQ(m_player->RenderKind(), "sw");
  EXPECT_EQ(m_player->IsPlaying(), 0);
  const QImage idle = m_player->Snapshot();
  EXPECT_EQ(idle.pixelColor(idle.width() / 2, idle.height() - 2), QColor(0x11, 0x14, 0x18));

  PlayChannel(Live("news"), QStringLiteral("新闻频道"));
  EXPECT_EQ(m_player->IsPlaying(), 1);
  const QString playing = m_texts.Text(kTextPlaying, QStringLiteral("新闻频道"));
  ASSERT_TRUE(WaitForStatus(playing)) << m_player->LastStatus().toStdString();
  int frames = 0;
  QObject::connect(m_player.get(), &MpvPlayerControl::FrameDrawn, [&] { ++frames; });
  ASSERT_TRUE(WaitUntil([&] { return frames >= 10; }));
  EXPECT_TRUE(LooksLikeTestPattern(m_player->Snapshot()));

  // connecting, then buffering with a percentage (any number of times), then playing.
  const std::vector<QString> texts = StatusTexts();
  ASSERT_GE(texts.size(), 2u);
  EXPECT_EQ(texts.front(), m_texts.Text(kTextConnecting, QStringLiteral("新闻频道")));
  EXPECT_EQ(texts.back(), playing);
  for (size_t i = 1; i + 1 < texts.size(); ++i) {
    EXPECT_TRUE(texts[i].startsWith(QStringLiteral("正在缓冲 ")) && texts[i].endsWith(QLatin1Char('%')))
        << texts[i].toStdString();
  }

  m_player->Stop();
  EXPECT_EQ(m_player->IsPlaying(), 0);
  EXPECT_EQ(m_player->LastStatus(), m_texts.Text(kTextStopped));
  const QImage stopped = m_player->Snapshot();
  EXPECT_EQ(stopped.pixelColor(stopped.width() / 2, stopped.height() - 2), QColor(0x11, 0x14, 0x18));
}

// The program makes its first engine on the loading thread while the splash shows.
TEST_F(PlayerControlTest, AnEngineMadeAheadOnAnotherThreadCarriesTheOptionsAndPlays) {
  std::thread([] { MpvPlayerControl::PrepareEngine(); }).join();
  MakePlayer({});
  EXPECT_EQ(m_player->EngineProperty(QStringLiteral("vd-lavc-threads")), QStringLiteral("1"));
  EXPECT_EQ(m_player->EngineProperty(QStringLiteral("ytdl")), QStringLiteral("no"));
  PlayChannel(Live("news"), QStringLiteral("新闻频道"));
  ASSERT_TRUE(WaitForStatus(m_texts.Text(kTextPlaying, QStringLiteral("新闻频道")))) << m_player->LastStatus().toStdString();
  ExpectPicturesWithoutReconnecting(5);
  // The next player makes its own.
  MakePlayer({});
  PlayChannel(Live("news"), QStringLiteral("新闻频道"));
  ExpectPicturesWithoutReconnecting(5);
}

// The program loads the engine's library after its window shows: a player made before takes
// the engine when it comes, with everything asked of it meanwhile.
TEST_F(PlayerControlTest, APlayerMadeBeforeItsEngineLoadedPlaysWhatWasAskedMeanwhile) {
  const size_t requests_before = s_opsim->Requests("live").size();
  ExpectMpvPreload();
  MakePlayer({});
  EXPECT_EQ(m_player->StartEngine(U16(std::string("address_server_ip=&network-timeout=9&key=k&appid=a&cache_path="))), 0);
  m_player->SetVolume(40);
  m_player->SetMute(true);
  PlayChannel(Live("news"), QStringLiteral("新闻频道"));
  EXPECT_EQ(m_player->IsPlaying(), 1);
  EXPECT_EQ(m_player->LastStatus(), m_texts.Text(kTextConnecting, QStringLiteral("新闻频道")));
  QTest::qWait(50);  // nothing loads yet: no engine
  EXPECT_EQ(s_opsim->Requests("live").size(), requests_before);

  PreloadMpv(&MpvPlayerControl::PrepareEngine);
  ASSERT_TRUE(WaitForStatus(m_texts.Text(kTextPlaying, QStringLiteral("新闻频道")))) << m_player->LastStatus().toStdString();
  ExpectPicturesWithoutReconnecting(5);
  EXPECT_TRUE(WaitForEngine("network-timeout", QStringLiteral("9.000000")));
  EXPECT_TRUE(WaitForEngine("volume", QStringLiteral("40.000000")));
  EXPECT_TRUE(WaitForEngine("mute", QStringLiteral("yes")));
  // Connecting was said once, before the engine came.
  const std::vector<QString> texts = StatusTexts();
  EXPECT_EQ(std::count(texts.begin(), texts.end(), m_texts.Text(kTextConnecting, QStringLiteral("新闻频道"))), 1);
}

TEST_F(PlayerControlTest, PlaysLiveHlsLikeTheTransportStream) {
  if (!std::filesystem::exists(testing::OpsimProcess::MediaFolder() / "sports.hls/list.csv")) {
    GTEST_SKIP() << "test streams not made (./run media)";
  }
  const QString name = QStringLiteral("体育高清");
  const std::string address = s_opsim->HttpBase() + "live/sports.m3u8";
  PlayChannel(address, name);
  ASSERT_TRUE(WaitForStatus(m_texts.Text(kTextPlaying, name))) << m_player->LastStatus().toStdString();
  EXPECT_EQ(m_player->IsPlaying(), 1);
  int frames = 0;
  QObject::connect(m_player.get(), &MpvPlayerControl::FrameDrawn, [&] { ++frames; });
  ASSERT_TRUE(WaitUntil([&] { return frames >= 10; }));
  EXPECT_TRUE(LooksLikeTestPattern(m_player->Snapshot()));
  EXPECT_EQ(StatusTexts().front(), m_texts.Text(kTextConnecting, name));
  // The segments of the live window were fetched.
  EXPECT_FALSE(s_opsim->Requests("live").empty());
  bool segment_fetched = false;
  for (const auto& entry : s_opsim->Requests("live")) {
    segment_fetched |= entry.path.starts_with("/live/sports/") && entry.status == 200;
  }
  EXPECT_TRUE(segment_fetched);

  // A playlist the server does not have says so, like a missing transport stream.
  PlayChannel(s_opsim->HttpBase() + "live/nosuch.m3u8", name);
  EXPECT_TRUE(WaitForStatus(m_texts.Text(kTextHttpStatus, QStringLiteral("404")))) << m_player->LastStatus().toStdString();
  EXPECT_TRUE(WaitUntil([&] { return m_player->IsPlaying() == 0; }));
}

// Pixels of `picture` within a small distance of `colour`.
int PixelsLike(const QImage& picture, const QColor& colour) {
  int count = 0;
  for (int y = 0; y < picture.height(); ++y) {
    for (int x = 0; x < picture.width(); ++x) {
      const QColor seen = picture.pixelColor(x, y);
      count += std::abs(seen.red() - colour.red()) + std::abs(seen.green() - colour.green()) +
                           std::abs(seen.blue() - colour.blue()) < 30
                   ? 1
                   : 0;
    }
  }
  return count;
}

// A radio channel: sound and no video, as a transport stream and as live HLS.
TEST_F(PlayerControlTest, ASoundOnlyStreamPlaysWithItsNameAndASoundMark) {
  if (!std::filesystem::exists(testing::OpsimProcess::MediaFolder() / "radio.hls/list.csv")) {
    GTEST_SKIP() << "test streams not made (./run media)";
  }
  const QColor background(0x11, 0x14, 0x18);
  const QColor accent(0xff, 0x8a, 0x1f);
  const QImage idle = m_player->Snapshot();
  ASSERT_EQ(PixelsLike(idle, accent), 0);  // no skin logo: the idle picture is plain
  const QString name = QStringLiteral("音乐广播");
  for (const std::string& address : {Live("radio"), s_opsim->HttpBase() + "live/radio.m3u8"}) {
    SCOPED_TRACE(address);
    const size_t before = m_bar->Messages().size();
    PlayerPhaseTimes phases;
    const auto measured = QObject::connect(m_player.get(), &MpvPlayerControl::PhasesMeasured,
                                           [&](const PlayerPhaseTimes& t) { phases = t; });
    PlayChannel(address, name);
    ASSERT_TRUE(WaitForStatus(m_texts.Text(kTextPlaying, name))) << m_player->LastStatus().toStdString();
    QObject::disconnect(measured);
    EXPECT_EQ(m_player->IsPlaying(), 1);
    // Timed like any play: its start stands where a first picture would.
    EXPECT_GE(phases.first_frame_ms, 0);
    EXPECT_FALSE(phases.reconnect);
    // The sound is decoded and its time runs on.
    EXPECT_TRUE(WaitForEngine("audio-params/samplerate", QStringLiteral("48000")));
    const double started_at = m_player->EngineProperty(QStringLiteral("time-pos")).toDouble();
    EXPECT_TRUE(WaitUntil([&] {
      return m_player->EngineProperty(QStringLiteral("time-pos")).toDouble() > started_at + 0.5;
    })) << started_at;
    for (size_t i = before; i < m_bar->Messages().size(); ++i) {
      EXPECT_NE(QString::fromStdU16String(m_bar->Messages()[i].text), m_texts.Text(kTextNoVideo));
    }
    // The sound picture: the dark background, the sound mark in the accent colour, the name in white.
    const QImage picture = m_player->Snapshot();
    EXPECT_EQ(picture.pixelColor(3, 3), background);
    EXPECT_GT(PixelsLike(picture, accent), picture.width() * picture.height() / 100);
    EXPECT_GT(PixelsLike(picture, Qt::white), 30);
    if (const QByteArray folder = qgetenv("ZELQ_TEST_PICTURES"); !folder.isEmpty()) {
      picture.save(QString::fromLocal8Bit(folder) + QStringLiteral("/sound_only_%1.png").arg(address.ends_with(".ts") ? "ts" : "hls"));
    }
    // The control bar's buttons work as for television.
    m_player->SetMute(true);
    EXPECT_TRUE(WaitForEngine("mute", QStringLiteral("yes")));
    m_player->SetVolume(30);
    EXPECT_TRUE(WaitForEngine("volume", QStringLiteral("30.000000")));
    EXPECT_TRUE(WaitForEngine("mute", QStringLiteral("no")));
    m_player->Stop();
    EXPECT_EQ(m_player->IsPlaying(), 0);
    EXPECT_EQ(m_player->LastStatus(), m_texts.Text(kTextStopped));
    EXPECT_EQ(PixelsLike(m_player->Snapshot(), accent), 0);
    m_player->Play();
    EXPECT_TRUE(WaitForStatus(m_texts.Text(kTextPlaying, name))) << m_player->LastStatus().toStdString();
    EXPECT_GT(PixelsLike(m_player->Snapshot(), accent), 0);
  }
  // A television channel after it shows its picture, not the sound picture.
  PlayChannel(Live("news"), QStringLiteral("新闻"));
  ASSERT_TRUE(WaitForStatus(m_texts.Text(kTextPlaying, QStringLiteral("新闻")))) << m_player->LastStatus().toStdString();
  int frames = 0;
  QObject::connect(m_player.get(), &MpvPlayerControl::FrameDrawn, [&] { ++frames; });
  ASSERT_TRUE(WaitUntil([&] { return frames >= 5; }));
  EXPECT_TRUE(LooksLikeTestPattern(m_player->Snapshot()));
}

TEST_F(PlayerControlTest, AnHlsPlaylistCannotMakeTheEngineReadLocalFiles) {
  const auto segment = testing::OpsimProcess::MediaFolder() / "news.hls/000.ts";
  if (!std::filesystem::exists(segment)) GTEST_SKIP() << "test streams not made (./run media)";
  // A playable segment on this computer, and a playlist from the server that points at it.
  testing::TempFolder folder;
  std::filesystem::create_directories(folder.Path() / "data/files");
  std::filesystem::copy_file(segment, folder.Path() / "local.ts");
  std::ofstream(folder.Path() / "data/files/local.m3u8")
      << "#EXTM3U\n#EXT-X-TARGETDURATION:2\n#EXT-X-MEDIA-SEQUENCE:0\n#EXTINF:1.0,\nfile://"
      << (folder.Path() / "local.ts").string() << "\n#EXT-X-ENDLIST\n";
  testing::OpsimOptions options;
  options.data_folder = folder.Path() / "data";
  testing::OpsimProcess server(options);
  ASSERT_TRUE(server.Started()) << server.Error();
  // The engine expands the playlist into entries of its own and refuses the file; the control
  // notices the expanded load at once. The open time is far longer than the test waits, so
  // the end cannot come from it.
  MpvPlayerOptions player_options;
  player_options.open_timeout_ms = 120000;
  MakePlayer(player_options);

  const QString name = QStringLiteral("本地");
  PlayChannel(server.HttpBase() + "files/local.m3u8", name);
  EXPECT_TRUE(WaitUntil([&] { return m_player->IsPlaying() == 0; })) << m_player->LastStatus().toStdString();
  EXPECT_NE(m_player->LastStatus(), m_texts.Text(kTextPlaying, name));
  for (const QString& text : StatusTexts()) EXPECT_NE(text, m_texts.Text(kTextPlaying, name));
}

// HLS served by a stand-in of the test's own: playlists written here, segments copied from the
// test streams (news.hls: about one second each, a key frame at the start of each).
class HlsFilesTest : public PlayerControlTest {
 protected:
  void SetUp() override {
    PlayerControlTest::SetUp();
    m_segments = testing::OpsimProcess::MediaFolder() / "news.hls";
    if (!std::filesystem::exists(m_segments / "000.ts")) GTEST_SKIP() << "test streams not made (./run media)";
    std::filesystem::create_directories(m_folder.Path() / "data/files");
  }
  void CopySegment(const std::string& name) {
    std::filesystem::copy_file(m_segments / name, m_folder.Path() / "data/files" / name,
                               std::filesystem::copy_options::overwrite_existing);
  }
  void WritePlaylist(const std::string& name, const std::string& text) {
    std::ofstream(m_folder.Path() / "data/files" / name) << text;
  }
  std::unique_ptr<testing::OpsimProcess> StartServer() {
    testing::OpsimOptions options;
    options.data_folder = m_folder.Path() / "data";
    auto server = std::make_unique<testing::OpsimProcess>(options);
    EXPECT_TRUE(server->Started()) << server->Error();
    return server;
  }

  testing::TempFolder m_folder;
  std::filesystem::path m_segments;
};

// A server may send a playlist under an address that does not look like one: our reader sees
// its type and hands the address to the engine, which fetches the segments.
TEST_F(HlsFilesTest, APlaylistUnderAPlainAddressPlays) {
  std::string playlist = "#EXTM3U\n#EXT-X-TARGETDURATION:2\n#EXT-X-MEDIA-SEQUENCE:0\n";
  for (const char* segment : {"000.ts", "001.ts", "002.ts", "003.ts"}) {
    CopySegment(segment);
    playlist += std::string("#EXTINF:1.0,\n") + segment + "\n";
  }
  WritePlaylist("channel.m3u", playlist + "#EXT-X-ENDLIST\n");
  const auto server = StartServer();
  ASSERT_TRUE(server->Started());
  ASSERT_TRUE(LiveStreamProtocol::Carries(QString::fromStdString(server->HttpBase() + "files/channel.m3u")));

  const QString name = QStringLiteral("新闻");
  PlayChannel(server->HttpBase() + "files/channel.m3u", name);
  EXPECT_TRUE(WaitForStatus(m_texts.Text(kTextPlaying, name))) << m_player->LastStatus().toStdString();
  EXPECT_TRUE(LooksLikeTestPattern(m_player->Snapshot()));
  // The engine reads this list itself, not ahead to its newest segment; other channels read
  // ahead as before.
  EXPECT_TRUE(WaitForEngine("cache-secs", QStringLiteral("2.000000")));
  PlayChannel(Live("news"), name);
  EXPECT_TRUE(WaitForStatus(m_texts.Text(kTextPlaying, name))) << m_player->LastStatus().toStdString();
  EXPECT_TRUE(WaitForEngine("cache-secs", QStringLiteral("10.000000")));
}

// A live playlist whose segments are all gone: the engine would retry them until the open time
// ran out; the control gives up once a few in a row failed. The open time here is far longer
// than the test waits, so "unreachable" can only come from the segments.
TEST_F(HlsFilesTest, ALivePlaylistWhoseSegmentsCannotBeFetchedIsUnreachableEarly) {
  WritePlaylist("gone.m3u8",
                "#EXTM3U\n#EXT-X-TARGETDURATION:1\n#EXT-X-MEDIA-SEQUENCE:5\n#EXTINF:1.0,\ngone5.ts\n"
                "#EXTINF:1.0,\ngone6.ts\n#EXTINF:1.0,\ngone7.ts\n");
  const auto server = StartServer();
  ASSERT_TRUE(server->Started());
  MpvPlayerOptions options;
  options.open_timeout_ms = 120000;
  MakePlayer(options);

  const QString name = QStringLiteral("失效");
  PlayChannel(server->HttpBase() + "files/gone.m3u8", name);
  EXPECT_TRUE(WaitForStatus(m_texts.Text(kTextUnreachable))) << m_player->LastStatus().toStdString();
  EXPECT_TRUE(WaitUntil([&] { return m_player->IsPlaying() == 0; }));
}

// The stand-in's live HLS loops over its ten segments; the first segment of each pass says that
// time jumps back, as a restarted packager does. The pictures go on across the join without a
// reconnect.
TEST_F(PlayerControlTest, AnHlsStreamWhoseTimeJumpsBackPlaysOnWithoutReconnecting) {
  if (!std::filesystem::exists(testing::OpsimProcess::MediaFolder() / "news.hls/list.csv")) {
    GTEST_SKIP() << "test streams not made (./run media)";
  }
  const QString name = QStringLiteral("新闻");
  PlayChannel(s_opsim->HttpBase() + "live/news.m3u8", name);
  ASSERT_TRUE(WaitForStatus(m_texts.Text(kTextPlaying, name))) << m_player->LastStatus().toStdString();
  const size_t before = s_opsim->Requests("live").size();
  // A segment that starts a pass (its sequence a multiple of ten) fetched after the first picture.
  auto join_fetched = [&] {
    const auto requests = s_opsim->Requests("live");
    for (size_t i = before; i < requests.size(); ++i) {
      const std::string& path = requests[i].path;
      if (path.starts_with("/live/news/") && path.ends_with("0.ts") && requests[i].status == 200) return true;
    }
    return false;
  };
  ASSERT_TRUE(WaitUntil(join_fetched, 20000));
  // The joined segment plays out (the cache holds at most a segment or two ahead).
  ExpectPicturesWithoutReconnecting(100);
}

TEST_F(PlayerControlTest, IdlePictureShowsTheSkinLogoOnTheDarkBackground) {
  const QColor background(0x11, 0x14, 0x18);
  const QColor accent(0xff, 0x8a, 0x1f);
  m_player->SetSkinFolder(U16(QString::fromLatin1(build::kSourceDir) + QStringLiteral("/skin")));
  QImage idle = m_player->Snapshot();
  EXPECT_EQ(idle.pixelColor(5, 5), background);
  EXPECT_EQ(idle.pixelColor(idle.width() / 2 - 2, idle.height() / 2 - 3), accent);
  // A skin folder without the picture leaves the plain background.
  m_player->SetSkinFolder(u"/nonexistent");
  idle = m_player->Snapshot();
  EXPECT_EQ(idle.pixelColor(idle.width() / 2 - 2, idle.height() / 2 - 3), background);
}

TEST_F(PlayerControlTest, SwitchesChannelsRepeatedlyInTheMainWindowsOrder) {
  const std::pair<std::string, QString> channels[] = {
      {"news", QStringLiteral("新闻")}, {"sports", QStringLiteral("体育")}, {"movie", QStringLiteral("电影")},
      {"news", QStringLiteral("新闻")}, {"sports", QStringLiteral("体育")}};
  // Through the relay, so the requests the player made can be read back.
  testing::StreamRelay relay(s_opsim->HttpPort());
  const auto address = [&](const std::string& stream) {
    return "http://127.0.0.1:" + std::to_string(relay.Port()) + "/live/" + stream + ".ts";
  };
  for (const auto& [stream, name] : channels) {
    PlayChannel(address(stream), name);
    ASSERT_TRUE(WaitForStatus(m_texts.Text(kTextPlaying, name))) << stream << ": " << m_player->LastStatus().toStdString();
    EXPECT_EQ(m_player->IsPlaying(), 1);
    // The stream playing now is the last one asked for.
    const std::string sent = relay.ClientBytes();
    const auto last_request = sent.rfind("GET /live/");
    ASSERT_NE(last_request, std::string::npos);
    const std::string expected = "GET /live/" + stream + ".ts ";
    EXPECT_EQ(sent.substr(last_request, expected.size()), expected);
  }
  m_player->Stop();
  EXPECT_EQ(m_player->IsPlaying(), 0);
}

// The engine ignores options it does not know; a misspelt name would silently do nothing.
TEST_F(PlayerControlTest, EveryOptionTheControlSetsIsKnownToTheEngine) {
  const QStringList names = MpvPlayerControl::EngineOptionNames();
  ASSERT_FALSE(names.isEmpty());
  for (const QString& name : names) {
    EXPECT_EQ(m_player->EngineProperty(QStringLiteral("option-info/") + name + QStringLiteral("/name")), name)
        << name.toStdString();
  }
}

TEST_F(PlayerControlTest, VolumeAndMuteReachTheEngine) {
  const std::pair<int, const char*> volumes[] = {{35, "35.000000"}, {100, "100.000000"}, {0, "0.000000"},
                                                 {150, "100.000000"}, {-5, "0.000000"}};
  for (const auto& [volume, expected] : volumes) {
    EXPECT_EQ(m_player->SetVolume(volume), 0);
    EXPECT_TRUE(WaitForEngine("volume", QString::fromLatin1(expected)))
        << volume << " gave " << m_player->EngineProperty(QStringLiteral("volume")).toStdString();
  }
  m_player->SetMute(true);
  EXPECT_TRUE(WaitForEngine("mute", QStringLiteral("yes")));
  m_player->SetMute(false);
  EXPECT_TRUE(WaitForEngine("mute", QStringLiteral("no")));
  // A volume move shows sound on in the control bar; the engine unmutes with it.
  m_player->SetMute(true);
  EXPECT_TRUE(WaitForEngine("mute", QStringLiteral("yes")));
  m_player->SetVolume(40);
  EXPECT_TRUE(WaitForEngine("mute", QStringLiteral("no")));
}

TEST_F(PlayerControlTest, AStreamThatCannotPlaySaysWhyAndStopsPlaying) {
  testing::RefusingPort refusing;
  struct Case {
    const char* label;
    std::string address;
    std::string fault;  // on the "live" endpoint
    QString expected;
  };
  const Case cases[] = {
      {"refused", "http://127.0.0.1:" + std::to_string(refusing.Port()) + "/live/news.ts", "",
       m_texts.Text(kTextUnreachable)},
      {"no such stream", Live("nosuch"), "", m_texts.Text(kTextHttpStatus, QStringLiteral("404"))},
      // Chinese in an address is sent percent-encoded: the server answers for itself.
      {"unknown Chinese name", Live("新闻频道"), "", m_texts.Text(kTextHttpStatus, QStringLiteral("404"))},
      {"server error", Live("news"), "status:503", m_texts.Text(kTextHttpStatus, QStringLiteral("503"))},
      {"not a stream", Live("news"), "garbage:65536", m_texts.Text(kTextNoVideo)},
      // Nothing at all came back: the server could not be reached, as the engine says for HLS.
      {"closed without a reply", Live("news"), "close", m_texts.Text(kTextUnreachable)},
      {"closed without a reply, HLS", s_opsim->HttpBase() + "live/news.m3u8", "close", m_texts.Text(kTextUnreachable)},
      {"local file", "file:///etc/passwd", "", m_texts.Text(kTextBadAddress)},
      {"engine pseudo-protocol", "av://lavfi:testsrc", "", m_texts.Text(kTextBadAddress)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    s_opsim->ClearFaults();
    if (!c.fault.empty()) {
      ASSERT_TRUE(s_opsim->SetFault("live", c.fault));
    }
    PlayChannel(c.address, QStringLiteral("坏频道"));
    EXPECT_TRUE(WaitForStatus(c.expected)) << m_player->LastStatus().toStdString();
    EXPECT_TRUE(WaitUntil([&] { return m_player->IsPlaying() == 0; }));
  }
  // The control still plays a good channel afterwards.
  s_opsim->ClearFaults();
  PlayChannel(Live("kids"), QStringLiteral("少儿"));
  EXPECT_TRUE(WaitForStatus(m_texts.Text(kTextPlaying, QStringLiteral("少儿"))));
}

TEST_F(PlayerControlTest, ALiveStreamThatStallsOrIsCutHealsItself) {
  MpvPlayerOptions options = QuickReconnects();
  options.stall_timeout_ms = 1000;  // the stall is noticed sooner than after the product's 2.5 s
  MakePlayer(options);
  testing::StreamRelay relay(s_opsim->HttpPort());
  ASSERT_GT(relay.Port(), 0);
  const QString name = QStringLiteral("体育");
  const QString playing = m_texts.Text(kTextPlaying, name);
  const QString first_attempt = m_texts.Text(kTextReconnecting, QStringLiteral("1"));
  PlayChannel(relay.Base() + "live/sports.ts", name);
  ASSERT_TRUE(WaitForStatus(playing));

  for (const char* fault : {"stall", "cut"}) {
    SCOPED_TRACE(fault);
    const size_t before = m_bar->Messages().size();
    if (std::string(fault) == "stall") {
      relay.Stall();
    } else {
      relay.Cut();
    }
    ASSERT_TRUE(WaitForStatusAfter(before, first_attempt));
    EXPECT_EQ(m_player->IsPlaying(), 1);  // still wanted: the viewer did not stop
    ASSERT_TRUE(WaitForStatus(playing));
    // The cache may run dry first ("buffering"), then: reconnecting, playing.
    std::vector<QString> texts = StatusTexts();
    texts.erase(texts.begin(), texts.begin() + static_cast<long>(before));
    while (!texts.empty() && texts.front().startsWith(QStringLiteral("正在缓冲 "))) texts.erase(texts.begin());
    EXPECT_EQ(texts, (std::vector<QString>{first_attempt, playing}));
  }

  // Attempts that fail count up and back off until the stream is back.
  ASSERT_TRUE(s_opsim->SetFault("live", "status:503*2"));
  const size_t before = m_bar->Messages().size();
  relay.Cut();
  ASSERT_TRUE(WaitForStatusAfter(before, m_texts.Text(kTextReconnecting, QStringLiteral("3")), 30000))
      << m_player->LastStatus().toStdString();
  ASSERT_TRUE(WaitForStatus(playing, 30000));
  EXPECT_EQ(m_player->IsPlaying(), 1);
}

// Channel changes in quick succession over the five channels: most as soon as the engine opened
// the previous channel's stream, every 25th after its first picture. At each change the engine
// cancels the old stream on one thread while closing it on another, in either order.
TEST_F(PlayerControlTest, FiveHundredChannelChangesLeaveNoStreamBehind) {
  const char* const channels[] = {"news", "sports", "movie", "kids", "local"};
  const QString name = QStringLiteral("频道");
  const std::size_t open_before = live_stream_cookie::OpenCount();
  for (int i = 0; i < 500; ++i) {
    SCOPED_TRACE(i);
    const std::uint64_t adopted = live_stream_cookie::AdoptedCount();
    PlayChannel(Live(channels[i % 5]), name);
    if (i % 25 == 24) {
      ASSERT_TRUE(WaitForStatus(m_texts.Text(kTextPlaying, name))) << m_player->LastStatus().toStdString();
    } else {
      ASSERT_TRUE(WaitUntil([&] { return live_stream_cookie::AdoptedCount() > adopted; }, 10000))
          << m_player->LastStatus().toStdString();
    }
  }
  // The last channel still plays, and every stream but its own was closed.
  ASSERT_TRUE(WaitForStatus(m_texts.Text(kTextPlaying, name))) << m_player->LastStatus().toStdString();
  EXPECT_TRUE(WaitUntil([&] { return live_stream_cookie::OpenCount() == open_before + 1; }, 5000))
      << live_stream_cookie::OpenCount() - open_before;
  m_player->Stop();
  EXPECT_TRUE(WaitUntil([&] { return live_stream_cookie::OpenCount() == open_before; }, 5000))
      << live_stream_cookie::OpenCount() - open_before;
}

// A live HLS stream whose server stops answering is reopened once no new data arrived for the
// stall time plus the segment it last brought, not once the pictures already fetched ran out.
TEST_F(PlayerControlTest, ALiveHlsStallIsNoticedBeforeTheCacheRunsDry) {
  if (!std::filesystem::exists(testing::OpsimProcess::MediaFolder() / "sports.hls/list.csv")) {
    GTEST_SKIP() << "test streams not made (./run media)";
  }
  // The product's reconnect delays: quicker attempts would pile up on the stalled stand-in.
  MpvPlayerOptions options;
  options.stall_timeout_ms = kHlsStallMs;
  MakePlayer(options);
  testing::StreamRelay relay(s_opsim->HttpPort());
  const QString name = QStringLiteral("体育高清");
  const QString playing = m_texts.Text(kTextPlaying, name);
  const QString first_attempt = m_texts.Text(kTextReconnecting, QStringLiteral("1"));
  PlayChannel(relay.Base() + "live/sports.m3u8", name);
  ASSERT_TRUE(WaitForStatus(playing)) << m_player->LastStatus().toStdString();
  // Let a segment or two arrive after the first picture (the watch learns the segments' length
  // from them; the live window fetched at the start tells it nothing), with the cache kept full.
  const double first_end = m_player->EngineProperty(QStringLiteral("demuxer-cache-time")).toDouble();
  ASSERT_TRUE(WaitUntil([&] {
    return m_player->EngineProperty(QStringLiteral("demuxer-cache-time")).toDouble() >= first_end + 1.5 &&
           m_player->EngineProperty(QStringLiteral("demuxer-cache-duration")).toDouble() >= 2.0;
  }, 10000));

  const size_t before = m_bar->Messages().size();
  // Nothing more on the connections open now, and no answer to new requests.
  ASSERT_TRUE(s_opsim->SetFault("live", "stall"));
  relay.Stall();
  QElapsedTimer clock;
  clock.start();
  ASSERT_TRUE(WaitForStatusAfter(before, first_attempt)) << m_player->LastStatus().toStdString();
  const qint64 noticed_ms = clock.elapsed();
  const double cached_s = m_player->EngineProperty(QStringLiteral("demuxer-cache-duration")).toDouble();
  std::vector<QString> texts = StatusTexts();
  texts.erase(texts.begin(), texts.begin() + static_cast<long>(before));
  // Reconnecting came first: the pictures in the cache never ran out ("buffering") before it.
  ASSERT_FALSE(texts.empty());
  EXPECT_EQ(texts.front(), first_attempt) << "noticed after " << noticed_ms << " ms, " << cached_s << " s cached";

  s_opsim->ClearFaults();
  EXPECT_TRUE(WaitForStatus(playing, 30000)) << m_player->LastStatus().toStdString();
}

TEST_F(PlayerControlTest, AStreamWhoseTimeJumpsBackPlaysOnWithoutReconnecting) {
  // A feed that restarts its clock every ~1.25 s, as a looped or restarted encoder does: the
  // first eighth of a test stream (10 s, a key frame each second), served over and over by a
  // stand-in of its own.
  testing::TempFolder media;
  std::ifstream in(testing::OpsimProcess::MediaFolder() / "news.ts", std::ios::binary);
  ASSERT_TRUE(in);
  std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  bytes.resize(bytes.size() / 8 / 188 * 188);
  std::ofstream(media.Path() / "short.ts", std::ios::binary) << bytes;
  testing::OpsimOptions options;
  options.media_folder = media.Path();
  testing::OpsimProcess opsim(options);
  ASSERT_TRUE(opsim.Started()) << opsim.Error();

  // A stream that stops at a join is reopened a second (and one watchdog look) later: within
  // the frames waited for below.
  MpvPlayerOptions player_options;
  player_options.stall_timeout_ms = 1000;
  MakePlayer(player_options);

  const QString name = QStringLiteral("新闻");
  PlayChannel(opsim.HttpBase() + "live/short.ts", name);
  ASSERT_TRUE(WaitForStatus(m_texts.Text(kTextPlaying, name)));
  // Four seconds of pictures at 25 a second: over at least three loop joins.
  ExpectPicturesWithoutReconnecting(100);
}

TEST_F(PlayerControlTest, StartEngineSendsKeyAndAppIdAndNeedsAUsableCacheFolder) {
  namespace fs = std::filesystem;
  const fs::path root = fs::temp_directory_path() / ("zelq-player-cache-" + std::to_string(getpid()));
  fs::remove_all(root);
  fs::create_directories(root);
  { std::ofstream(root / "a-file") << "x"; }
  const std::string key = "00-1A-2B-3C-4D-5E000000000000000";
  const auto start_text = [&](const fs::path& cache) {
    return U16("address_server_ip=127.0.0.1&network-timeout=9&script=/tmp/evil.lua&key=" + key +
               "&appid=PC-K5817364&cache_path=" + cache.string());
  };

  EXPECT_NE(m_player->StartEngine(start_text(root / "a-file" / "cache")), 0);  // under a plain file
  EXPECT_NE(m_player->StartEngine(start_text(root / "a-file")), 0);            // a plain file itself
  EXPECT_EQ(m_player->StartEngine(start_text(root / "new" / "cache")), 0);
  EXPECT_TRUE(fs::is_directory(root / "new" / "cache"));
  EXPECT_TRUE(WaitForEngine("cache-dir", QString::fromStdString((root / "new" / "cache").string())));
  EXPECT_TRUE(WaitForEngine("network-timeout", QStringLiteral("9.000000")));
  // The cache folder takes what a stream that can be paused holds; a live stream's few seconds
  // stay in memory, where they do not slow the channel change.
  m_player->SetMode(kModeDefault);
  EXPECT_TRUE(WaitForEngine("cache-on-disk", QStringLiteral("yes")));
  m_player->SetMode(kModeLive);
  EXPECT_TRUE(WaitForEngine("cache-on-disk", QStringLiteral("no")));

  testing::StreamRelay relay(s_opsim->HttpPort());
  PlayChannel(relay.Base() + "live/local.ts", QStringLiteral("地方"));
  ASSERT_TRUE(WaitForStatus(m_texts.Text(kTextPlaying, QStringLiteral("地方"))));
  const std::string request = relay.ClientBytes();
  EXPECT_NE(request.find("\r\nX-Zelq-Key: " + key + "\r\n"), std::string::npos) << request;
  EXPECT_NE(request.find("\r\nX-Zelq-AppId: PC-K5817364\r\n"), std::string::npos) << request;
  m_player->Stop();
  fs::remove_all(root);
}

TEST_F(PlayerControlTest, DoubleClickAndEscapeAskForFullScreen) {
  std::vector<int> requests;
  m_player->SetFullScreenRequestHandler([&](int on) { requests.push_back(on); });
  QTest::mouseDClick(m_player.get(), Qt::LeftButton, Qt::NoModifier, QPoint(50, 50));
  QTest::keyClick(m_player.get(), Qt::Key_Escape);  // not in full screen: nothing
  EXPECT_EQ(requests, std::vector<int>{1});

  m_player->showFullScreen();
  ASSERT_TRUE(WaitUntil([&] { return m_player->isFullScreen(); }));
  m_player->FullScreenChanged();
  EXPECT_TRUE(m_player->IsFullScreen());
  QTest::mouseDClick(m_player.get(), Qt::LeftButton, Qt::NoModifier, QPoint(50, 50));
  QTest::keyClick(m_player.get(), Qt::Key_Escape);
  EXPECT_EQ(requests, (std::vector<int>{1, 0, 0}));

  m_player->showNormal();
  m_player->Resize(320, 180);
  ASSERT_TRUE(WaitUntil([&] { return !m_player->isFullScreen(); }));
  m_player->FullScreenChanged();
  EXPECT_FALSE(m_player->IsFullScreen());
  QTest::mouseDClick(m_player.get(), Qt::LeftButton, Qt::NoModifier, QPoint(50, 50));
  EXPECT_EQ(requests, (std::vector<int>{1, 0, 0, 1}));
}

TEST_F(PlayerControlTest, ShutdownReturnsWhileAStreamIsStillOpening) {
  // A server that accepts and never answers, and an engine that would wait ten minutes for it.
  ASSERT_EQ(m_player->StartEngine(U16(std::string("address_server_ip=&network-timeout=600&key=k&appid=a&cache_path="))), 0);
  ASSERT_TRUE(s_opsim->SetFault("live", "stall"));
  m_player->SetMode(kModeDefault);
  m_player->Open(U16(Live("news")), U16(QStringLiteral("新闻")));
  m_player->Play();
  ASSERT_TRUE(WaitUntil([&] { return s_opsim->Requests("live").size() >= 1; }));
  EXPECT_EQ(m_player->Shutdown(), 0);
  EXPECT_EQ(m_player->IsPlaying(), 0);
  // Everything after the shutdown does nothing and fails softly.
  EXPECT_NE(m_player->StartEngine(U16(std::string("address_server_ip=&key=k&appid=a&cache_path="))), 0);
  m_player->Open(U16(Live("news")), U16(QStringLiteral("新闻")));
  m_player->Play();
  EXPECT_EQ(m_player->IsPlaying(), 0);
  EXPECT_EQ(m_player->SetVolume(50), 0);
  EXPECT_EQ(m_player->Shutdown(), 0);
}

}  // namespace
}  // namespace zelq

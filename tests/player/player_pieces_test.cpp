// The player control's pure pieces: back-off, stall watch, language texts, failure causes, addresses, and
// which OpenGL renderers count as drawn by the CPU.
#include <gtest/gtest.h>

#include <ostream>

#include "zelq/build_config.h"

#include "player/player_texts.h"
#include "player/reconnect_backoff.h"
#include "player/stall_watch.h"
#include "player/stream_failure.h"
#include "player/video_view.h"

namespace zelq {
namespace {

TEST(ReconnectBackoff, DoublesFromOneSecondThenStaysAtTen) {
  ReconnectBackoff backoff;
  std::vector<int> delays;
  for (int i = 0; i < 7; ++i) delays.push_back(backoff.NextDelayMs());
  EXPECT_EQ(delays, (std::vector<int>{1000, 2000, 4000, 8000, 10000, 10000, 10000}));
  EXPECT_EQ(backoff.Attempts(), 7);
  backoff.Reset();
  EXPECT_EQ(backoff.NextDelayMs(), 1000);
  EXPECT_EQ(backoff.Attempts(), 1);
}

TEST(ReconnectBackoff, OtherDelaysDoubleUpToTheirLongest) {
  struct Case {
    ReconnectDelays delays;
    std::vector<int> expected;
  };
  const Case cases[] = {
      {{100, 400}, {100, 200, 400, 400, 400}},
      {{300, 1000}, {300, 600, 1000, 1000, 1000}},
      {{500, 500}, {500, 500, 500, 500, 500}},
      {{2000, 1000}, {1000, 1000, 1000, 1000, 1000}},  // the longest wins
      {{0, 1000}, {0, 0, 0, 0, 0}},
      {{1 << 30, 2000000000}, {1 << 30, 2000000000, 2000000000, 2000000000, 2000000000}},  // no overflow
  };
  for (const Case& c : cases) {
    ReconnectBackoff backoff(c.delays);
    std::vector<int> delays;
    for (int i = 0; i < 5; ++i) delays.push_back(backoff.NextDelayMs());
    EXPECT_EQ(delays, c.expected) << c.delays.first_ms << " up to " << c.delays.longest_ms;
  }
  // Far into a long outage the delay stays at the longest.
  EXPECT_EQ(ReconnectBackoff::DelayForAttemptMs(1000000, {100, 400}), 400);
}

const QByteArray kLanguage = R"(<?xml version="1.0" encoding="UTF-8"?>
<PlayerLanguage lang="zh_CN">
  <Text key="PLAYER_STATUS_PLAYING">正在播放：%1</Text>
  <Text key="PLAYER_STATUS_STOPPED">已停止</Text>
  <Text key="PLAYER_STATUS_BUFFERING">缓冲 %1% (%1)</Text>
</PlayerLanguage>)";

// A stream's life as the watchdog sees it every 250 ms: `feed(t)` is what one look finds.
struct StallCase {
  const char* name;
  int stall_ms;
  // Cache looks (engine transports): end of the cached range, bytes ahead, seconds ahead at t.
  struct Look { double cache_end_s; std::int64_t ahead_bytes; double ahead_s; };
  Look (*look)(std::int64_t t_ms);
  std::int64_t run_ms;
  std::int64_t expect_stall_at_ms;  // first look that finds the stream stalled; -1: never
};
std::ostream& operator<<(std::ostream& out, const StallCase& c) { return out << c.name; }

// 25 fps live video, 100 kB a second, played as it comes: 1 s held ahead.
StallCase::Look SteadyTs(std::int64_t t) { return {t / 1000.0 + 1, 100'000, 1.0}; }
// The feed stops at 10 s; the cache drains for 3 s (the reported fault counted that as life).
StallCase::Look TsStopsAt10s(std::int64_t t) {
  if (t < 10'000) return SteadyTs(t);
  const double left = std::max(0.0, 1.0 - (t - 10'000) / 1000.0);
  return {11.0, static_cast<std::int64_t>(left * 100'000), left};
}
// Live HLS with 6 s segments: a segment lands every 6 s in one look, then drains.
StallCase::Look Hls6s(std::int64_t t) {
  const std::int64_t segment = t / 6000;
  const double ahead = 6.0 - (t % 6000) / 1000.0 + 1.0;
  return {static_cast<double>(segment + 1) * 6 + 1, static_cast<std::int64_t>(ahead * 100'000), ahead};
}
// The same HLS stream whose server froze after the segment of 30 s.
StallCase::Look Hls6sFreezesAt30s(std::int64_t t) {
  if (t < 36'000) return Hls6s(t);
  const double ahead = std::max(0.0, 7.0 - (t - 30'000) / 1000.0);
  return {37.0, static_cast<std::int64_t>(ahead * 100'000), ahead};
}
// A looped feed whose time stamps jump back every 4 s: still new data.
StallCase::Look JumpsBack(std::int64_t t) { return {(t % 4000) / 1000.0 + 1, 100'000 + t % 7, 1.0}; }
// A segment far longer than any real one: the allowance stops at its cap.
StallCase::Look OneHugeSegment(std::int64_t t) {
  if (t < 1000) return {1, 100'000, 1.0};
  return {61, 6'000'000, std::max(0.0, 60.0 - t / 1000.0)};
}

class StallWatchTest : public ::testing::TestWithParam<StallCase> {};

TEST_P(StallWatchTest, NoticesSilenceNotDraining) {
  const StallCase& c = GetParam();
  StallWatch watch(c.stall_ms);
  watch.Restart(0);
  std::int64_t stalled_at = -1;
  for (std::int64_t t = 250; t <= c.run_ms && stalled_at < 0; t += 250) {
    const StallCase::Look look = c.look(t);
    watch.OnCache(t, look.cache_end_s, look.ahead_bytes, look.ahead_s);
    if (watch.Stalled(t)) stalled_at = t;
  }
  EXPECT_EQ(stalled_at, c.expect_stall_at_ms);
}

INSTANTIATE_TEST_SUITE_P(
    Transports, StallWatchTest,
    ::testing::Values(
        StallCase{"SteadyTsPlaysOn", 2500, &SteadyTs, 60'000, -1},
        StallCase{"StoppedTsIsNoticedAtTheStallTimeWhileTheCacheDrains", 2500, &TsStopsAt10s, 60'000, 12'750},
        StallCase{"HlsSixSecondSegmentsPlayOn", 2500, &Hls6s, 120'000, -1},
        StallCase{"FrozenHlsIsNoticedOneSegmentAfterTheStallTime", 2500, &Hls6sFreezesAt30s, 120'000, 38'500},
        StallCase{"TimeStampsJumpingBackAreData", 2500, &JumpsBack, 60'000, -1},
        StallCase{"TheBurstAllowanceHasACap", 2500, &OneHugeSegment, 60'000, 13'750}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(StallWatch, OurReaderCountsBytesAndHasNoBurstAllowance) {
  StallWatch watch(2500);
  watch.Restart(0);
  watch.OnCache(250, 1, 100, 0.5);
  watch.OnCache(500, 30, 5'000'000, 29.5);  // a burst seen before: forgotten by the reader's count
  watch.OnReceived(750, 1000);
  EXPECT_EQ(watch.LimitMs(), 2500);
  watch.OnReceived(1000, 1000);  // nothing new
  EXPECT_FALSE(watch.Stalled(3250));
  EXPECT_TRUE(watch.Stalled(3251));
  watch.Restart(4000);  // a new load starts the clock again
  EXPECT_FALSE(watch.Stalled(6500));
}

TEST(PlayerTexts, ReadsTextsAndFillsInTheValue) {
  PlayerTexts texts;
  ASSERT_TRUE(texts.LoadFromData(kLanguage));
  EXPECT_EQ(texts.Text(kTextPlaying, QStringLiteral("CCTV-1")), QStringLiteral("正在播放：CCTV-1"));
  EXPECT_EQ(texts.Text(kTextStopped), QStringLiteral("已停止"));
  EXPECT_EQ(texts.Text(kTextBuffering, QStringLiteral("40")), QStringLiteral("缓冲 40% (40)"));
  // A value that itself holds "%1" is not expanded again.
  EXPECT_EQ(texts.Text(kTextPlaying, QStringLiteral("%1")), QStringLiteral("正在播放：%1"));
  EXPECT_EQ(texts.Text(kTextNoVideo), QString());
}

TEST(PlayerTexts, BrokenOrForeignFilesGiveEmptyTexts) {
  const QByteArray broken_files[] = {
      "", "<PlayerLanguage><Text key=\"PLAYER_STATUS_STOPPED\">x</Tex></PlayerLanguage>",
      "<language><Text key=\"PLAYER_STATUS_STOPPED\">x</Text></language>", "\xff\xfe\x00garbage"};
  for (const QByteArray& data : broken_files) {
    PlayerTexts texts;
    texts.LoadFromData(kLanguage);
    EXPECT_FALSE(texts.LoadFromData(data)) << data.constData();
    EXPECT_EQ(texts.Text(kTextStopped), QString());
  }
  PlayerTexts texts;
  EXPECT_FALSE(texts.Load(QStringLiteral("/nonexistent/lang_zh_CN.xml")));
}

TEST(PlayerTexts, TheShippedLanguageFileHasEveryText) {
  PlayerTexts texts;
  ASSERT_TRUE(texts.Load(QString::fromLatin1(build::kSourceDir) + QStringLiteral("/languages/lang_zh_CN.xml")));
  for (const char* key : {kTextConnecting, kTextBuffering, kTextPlaying, kTextReconnecting, kTextStopped,
                          kTextUnreachable, kTextHttpStatus, kTextNoVideo, kTextBadAddress}) {
    EXPECT_FALSE(texts.Text(key).isEmpty()) << key;
  }
}

struct LogCase {
  const char* label;
  std::vector<std::pair<const char*, const char*>> lines;
  StreamFailure kind;
  int http_status;
};
std::ostream& operator<<(std::ostream& out, const LogCase& c) { return out << c.label; }

class FailureClassifierTest : public ::testing::TestWithParam<LogCase> {};

TEST_P(FailureClassifierTest, NamesTheCause) {
  FailureClassifier classifier;
  for (const auto& [prefix, text] : GetParam().lines) {
    classifier.OnLogLine(QString::fromLatin1(prefix), QString::fromLatin1(text));
  }
  EXPECT_EQ(classifier.Cause().kind, GetParam().kind);
  EXPECT_EQ(classifier.Cause().http_status, GetParam().http_status);
}

INSTANTIATE_TEST_SUITE_P(
    Logs, FailureClassifierTest,
    ::testing::Values(
        LogCase{"http_404",
                {{"ffmpeg", "http: HTTP error 404 File not found"}, {"stream", "Failed to open http://x/."}},
                StreamFailure::kHttpStatus, 404},
        LogCase{"http_503_after_other_lines",
                {{"ffmpeg", "Opening http://x/"}, {"ffmpeg", "http: HTTP error 503 Service Unavailable"},
                 {"cplayer", "Opening failed or was aborted: http://x/"}},
                StreamFailure::kHttpStatus, 503},
        LogCase{"refused",
                {{"ffmpeg", "tcp: Connection to tcp://127.0.0.1:1 failed: Connection refused"}},
                StreamFailure::kUnreachable, 0},
        LogCase{"not_a_stream", {{"demux", "Failed to recognize file format."}}, StreamFailure::kNoVideo, 0},
        LogCase{"nothing_said", {}, StreamFailure::kUnreachable, 0},
        LogCase{"other_modules_ignored", {{"osd/libass", "HTTP error 404"}}, StreamFailure::kUnreachable, 0}),
    [](const auto& info) { return std::string(info.param.label); });

struct AddressCase {
  const char* address;
  bool supported;
};
std::ostream& operator<<(std::ostream& out, const AddressCase& c) {
  return out << ::testing::PrintToString(std::string(c.address));
}

class StreamAddressTest : public ::testing::TestWithParam<AddressCase> {};

TEST_P(StreamAddressTest, OnlyNetworkStreams) {
  EXPECT_EQ(IsSupportedStreamAddress(QString::fromLatin1(GetParam().address)), GetParam().supported)
      << GetParam().address;
}

INSTANTIATE_TEST_SUITE_P(
    Addresses, StreamAddressTest,
    ::testing::Values(AddressCase{"http://127.0.0.1:8080/live/a.ts", true},
                      AddressCase{"https://tv.example/live/b.m3u8", true}, AddressCase{"HTTP://127.0.0.1/x", true},
                      AddressCase{"udp://239.0.0.1:1234", true}, AddressCase{"rtsp://127.0.0.1/x", true},
                      AddressCase{"file:///etc/passwd", false}, AddressCase{"/etc/passwd", false},
                      AddressCase{"av://lavfi:testsrc", false}, AddressCase{"edl://a;b", false},
                      AddressCase{"memory://abc", false}, AddressCase{"http://", false}, AddressCase{"", false},
                      AddressCase{"ytdl://x", false}));

TEST(VideoPath, CpuRasterizersDoNotCountAsOpenGl) {
  const std::pair<const char*, bool> renderers[] = {
      {"llvmpipe (LLVM 15.0.6, 256 bits)", true},
      {"softpipe", true},
      {"Software Rasterizer", true},
      {"Mesa DRI swrast", true},
      {"Mesa Intel(R) UHD Graphics 620 (KBL GT2)", false},
      {"AMD Radeon RX 6600 (navi23, LLVM 15.0.6, DRM 3.49, 6.1.0-13-amd64)", false},
      {"NVIDIA GeForce GTX 1060 6GB/PCIe/SSE2", false},
      {"SVGA3D; build: RELEASE;  LLVM;", false},  // a virtual machine's host graphics
  };
  for (const auto& [renderer, software] : renderers) EXPECT_EQ(IsSoftwareRenderer(renderer), software) << renderer;
}

}  // namespace
}  // namespace zelq

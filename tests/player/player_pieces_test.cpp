// The player control's pure pieces: back-off, language texts, failure causes, addresses, and
// which OpenGL renderers count as drawn by the CPU.
#include <gtest/gtest.h>

#include "zelq/build_config.h"

#include "player/player_texts.h"
#include "player/reconnect_backoff.h"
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

const QByteArray kLanguage = R"(<?xml version="1.0" encoding="UTF-8"?>
<PlayerLanguage lang="zh_CN">
  <Text key="PLAYER_STATUS_PLAYING">正在播放：%1</Text>
  <Text key="PLAYER_STATUS_STOPPED">已停止</Text>
  <Text key="PLAYER_STATUS_BUFFERING">缓冲 %1% (%1)</Text>
</PlayerLanguage>)";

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

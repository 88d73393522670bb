// Owners of workers that Send to a window are destroyed on the window's thread while the worker
// is blocked in that Send: the destruction must not wait for the window (which is the one
// waiting), so it ends at once and the message is dropped.
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <future>
#include <memory>
#include <thread>

#include "ads/advertising_manager.h"
#include "app/settings_store.h"
#include "common/opsim_process.h"
#include "common/temp_folder.h"
#include "common/udp_peer.h"
#include "toolkit/skinned_window.h"
#include "update/update_checker.h"

namespace zelq::toolkit {
namespace {

using namespace std::chrono_literals;

// Waits, without running the event loop, until a worker is blocked in Send on `target`.
bool WaitForBlockedSend(const WindowMessageTarget& target, std::chrono::seconds limit) {
  const auto give_up = std::chrono::steady_clock::now() + limit;
  while (target.WaitingSends() == 0) {
    if (std::chrono::steady_clock::now() > give_up) return false;
    std::this_thread::sleep_for(1ms);
  }
  return true;
}

// Runs `destroy` on this thread and returns how long it took. A destruction that hangs ends the
// test program with a message instead of holding it until the CTest time-out.
template <typename F>
std::chrono::milliseconds TimeDestruction(F destroy) {
  std::promise<void> done;
  std::thread guard([finished = done.get_future()] {
    if (finished.wait_for(20s) != std::future_status::ready) {
      std::fprintf(stderr, "the owner's destruction hung behind its worker's Send\n");
      std::_Exit(1);
    }
  });
  const auto start = std::chrono::steady_clock::now();
  destroy();
  const auto took = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start);
  done.set_value();
  guard.join();
  return took;
}

class OwnerShutdown : public ::testing::Test {
 protected:
  OwnerShutdown() {
    m_window.SetMessageHandler([this](const WindowMessage& m, std::intptr_t*) {
      m_handled.push_back(m.id);
      return true;
    });
  }

  SkinnedWindow m_window;
  std::shared_ptr<WindowMessageTarget> m_target = m_window.CreateMessageTarget();
  std::vector<unsigned> m_handled;
};

TEST_F(OwnerShutdown, UpdateCheckerSendingANotice) {
  testing::UdpPeer server;
  UpdateCheckOptions options;
  options.server_address = "127.0.0.1";
  options.port = server.Port();
  auto checker = std::make_unique<UpdateChecker>(m_target, options);
  ASSERT_TRUE(server.Receive());
  server.Reply("^1|3.0.7|A newer version|0$");
  ASSERT_TRUE(WaitForBlockedSend(*m_target, 10s));

  // A hang bound: the broken stop waited for ever.
  EXPECT_LT(TimeDestruction([&] { checker.reset(); }), 2s);
  QCoreApplication::processEvents();
  EXPECT_TRUE(m_handled.empty());
}

TEST_F(OwnerShutdown, AdvertisingManagerReloadingThePane) {
  testing::OpsimProcess opsim;
  ASSERT_TRUE(opsim.Started()) << opsim.Error();
  testing::TempFolder folder;
  SettingsStore settings(folder.Path() / "config.ini");
  AdvertisingOptions options;
  options.base_address = opsim.HttpBase();
  options.root = folder.Path();
  auto manager = std::make_unique<AdvertisingManager>(m_target, settings, options);
  // The worker downloads and unpacks the right-hand pane's package, then sends 1425.
  ASSERT_TRUE(WaitForBlockedSend(*m_target, 60s));

  EXPECT_LT(TimeDestruction([&] { manager.reset(); }), 2s);
  QCoreApplication::processEvents();
  EXPECT_TRUE(m_handled.empty());
}

}  // namespace
}  // namespace zelq::toolkit

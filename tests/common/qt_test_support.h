// What widget tests share: one QApplication for the whole test program, and a wait that keeps
// the event loop running.
#pragma once

#include <gtest/gtest.h>

#include <QApplication>
#include <QElapsedTimer>
#include <QTest>
#include <memory>

namespace zelq::testing {

// Register once per test program:
//   const auto* const kQt = ::testing::AddGlobalTestEnvironment(new QtApplicationEnvironment);
class QtApplicationEnvironment : public ::testing::Environment {
 public:
  void SetUp() override {
    static int argc = 1;
    static char name[] = "zelq_tests";
    static char* argv[] = {name, nullptr};
    m_app = std::make_unique<QApplication>(argc, argv);
  }
  void TearDown() override { m_app.reset(); }

 private:
  std::unique_ptr<QApplication> m_app;
};

// Runs the event loop until `done` holds or `limit_ms` passed; the result of `done`.
template <typename Predicate>
bool WaitUntil(Predicate done, int limit_ms = 20000) {
  QElapsedTimer clock;
  clock.start();
  while (!done()) {
    if (clock.elapsed() > limit_ms) return false;
    QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    QTest::qWait(10);
  }
  return true;
}

}  // namespace zelq::testing

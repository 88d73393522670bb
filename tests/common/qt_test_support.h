// What Qt tests share: one QApplication for the whole test program, and a wait that keeps
// the event loop running.
#pragma once

#include <gtest/gtest.h>

#include <QApplication>
#include <QElapsedTimer>
#include <QTest>
#include <cerrno>
#include <functional>
#include <memory>
#include <utility>

namespace zelq::testing {

// The QApplication of a test program: made on the main thread before the first test, destroyed
// after the last. Register it once per test program, in one of its files:
//   const auto* const kQt = ::testing::AddGlobalTestEnvironment(new QtApplicationEnvironment);
// Without QT_QPA_PLATFORM in the environment (a test binary started by hand) the tests draw
// offscreen, as under the test runner. `before_application`, if given, runs first, for what has
// to precede the application (URL schemes, environment variables); an environment registered
// before this one in the same file serves too (its TearDown then runs after the application is
// gone).
class QtApplicationEnvironment : public ::testing::Environment {
 public:
  QtApplicationEnvironment() = default;
  explicit QtApplicationEnvironment(std::function<void()> before_application)
      : m_before_application(std::move(before_application)) {}

  void SetUp() override {
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    if (m_before_application) m_before_application();
    static int argc = 1;
    static char* argv[] = {program_invocation_short_name, nullptr};
    m_app = std::make_unique<QApplication>(argc, argv);
  }
  void TearDown() override { m_app.reset(); }

 private:
  std::function<void()> m_before_application;
  std::unique_ptr<QApplication> m_app;
};

// Runs the GUI thread's event loop until `done` holds (true) or `limit_ms` passed (false). The
// limit only notices a hang (pass a larger one for slow work, such as a web page); it is never a
// speed check. Tests without a QApplication have the same wait in wait_until.h.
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

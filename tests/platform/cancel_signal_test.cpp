/*
 * Checks that a live registration's callback runs once however often the signal is cancelled, that
 * one already destroyed is left alone, and that one made after the cancel runs during its own
 * construction. A registration on a null signal is accepted and stays silent.
 */
#include "platform/cancel_signal.h"

#include <gtest/gtest.h>

#include <atomic>

namespace zelq {
namespace {

TEST(CancelSignal, WakesWhoIsRegisteredOnceAndNobodyAfter) {
  CancelSignal signal;
  int woken = 0;
  int gone = 0;
  {
    const CancelSignal::Registration left(&signal, [&] { ++gone; });
  }
  const CancelSignal::Registration waiting(&signal, [&] { ++woken; });
  EXPECT_FALSE(signal.Cancelled());
  signal.Cancel();
  signal.Cancel();
  EXPECT_TRUE(signal.Cancelled());
  EXPECT_EQ(woken, 1);
  EXPECT_EQ(gone, 0);
}

TEST(CancelSignal, RegistrationAfterTheCancelIsWokenAtOnce) {
  CancelSignal signal;
  signal.Cancel();
  int woken = 0;
  const CancelSignal::Registration late(&signal, [&] { ++woken; });
  EXPECT_EQ(woken, 1);
  const CancelSignal::Registration none(nullptr, [&] { ++woken; });
  EXPECT_EQ(woken, 1);
}

}  // namespace
}  // namespace zelq

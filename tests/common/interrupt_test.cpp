#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <csignal>
#include <thread>

#include "worker/common/interrupt.hpp"

namespace lorvane {
namespace {

int g_woken = 0;
void count_wake(void* counter) { ++*static_cast<int*>(counter); }

TEST(Interrupt, SleepRefusesValuesThatCannotBeSlept) {
  EXPECT_THROW(sleep_interruptible(-1.0), std::invalid_argument);
  EXPECT_THROW(sleep_interruptible(std::nan("")), std::invalid_argument);
  EXPECT_THROW(sleep_interruptible(1e300), std::overflow_error);
  EXPECT_NO_THROW(sleep_interruptible(0.0));
}

TEST(Interrupt, SignalWakesASleepAndTheWaker) {
  install_interrupt_handlers();
  reset_interrupt_for_tests();
  g_woken = 0;
  set_interrupt_waker(count_wake, &g_woken);
  std::thread raiser([] {
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    std::raise(SIGINT);
  });
  bool interrupted = false;
  try {
    sleep_interruptible(60.0);
  } catch (const Interrupted& i) {
    interrupted = i.signal_number == SIGINT;
  }
  raiser.join();
  set_interrupt_waker(nullptr, nullptr);
  reset_interrupt_for_tests();
  EXPECT_TRUE(interrupted);
  EXPECT_EQ(g_woken, 1);
}

}  // namespace
}  // namespace lorvane

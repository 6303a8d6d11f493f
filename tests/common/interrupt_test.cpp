#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <string>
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

// A child process that installs the handlers and then never looks at an
// interrupt (as a step stuck in a loop would), telling the parent through a
// pipe once its first interrupt is recorded. Its standard error is kept.
class StuckChild {
 public:
  explicit StuckChild(std::chrono::seconds grace) {
    int ready[2];
    int err[2];
    if (::pipe(ready) != 0 || ::pipe(err) != 0) {
      throw std::runtime_error("pipe");
    }
    m_pid = ::fork();
    if (m_pid == 0) {
      ::dup2(err[1], STDERR_FILENO);
      install_interrupt_handlers("stuck-child", grace);
      ::close(ready[0]);
      ::close(err[0]);
      (void)!::write(ready[1], "s", 1);  // started
      while (!interrupt_requested()) {
        ::usleep(10000);
      }
      (void)!::write(ready[1], "i", 1);  // interrupt recorded
      for (;;) {
        ::pause();
      }
    }
    ::close(ready[1]);
    ::close(err[1]);
    m_ready = ready[0];
    m_err = err[0];
    wait_for('s');
  }
  ~StuckChild() {
    if (m_pid > 0) {
      ::kill(m_pid, SIGKILL);
      ::waitpid(m_pid, nullptr, 0);
    }
    ::close(m_ready);
    ::close(m_err);
  }
  StuckChild(const StuckChild&) = delete;
  StuckChild& operator=(const StuckChild&) = delete;

  void send(int signal_number) const { ::kill(m_pid, signal_number); }
  void wait_for(char what) const {
    char got = 0;
    while (::read(m_ready, &got, 1) == 1 && got != what) {
    }
  }
  // Exit status (128 + signal when killed) and standard error.
  std::pair<int, std::string> finish() {
    int status = 0;
    ::waitpid(m_pid, &status, 0);
    m_pid = -1;
    std::string err;
    char buffer[256];
    for (ssize_t got; (got = ::read(m_err, buffer, sizeof buffer)) > 0;) {
      err.append(buffer, static_cast<std::size_t>(got));
    }
    return {WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status), err};
  }

 private:
  pid_t m_pid = -1;
  int m_ready = -1;
  int m_err = -1;
};

// An interrupt that nothing acts on still ends the process: a second one at
// once, and the first one when the grace has run out.
TEST(Interrupt, EndsAProcessThatNeverLooks) {
  {
    StuckChild child(std::chrono::seconds{0});
    child.send(SIGINT);
    child.wait_for('i');
    child.send(SIGTERM);
    const auto [status, err] = child.finish();
    EXPECT_EQ(status, 128 + SIGINT);
    EXPECT_EQ(err, "stuck-child: interrupted again: ending now\n");
  }
  {
    StuckChild child(std::chrono::seconds{1});
    child.send(SIGTERM);
    const auto [status, err] = child.finish();
    EXPECT_EQ(status, 128 + SIGTERM);
    EXPECT_EQ(err, "stuck-child: the interrupt was not acted on in time: ending now\n");
  }
}

}  // namespace
}  // namespace lorvane

/*
 * Exercises timers that belong to the thread that set them. set_timer takes a period and an
 * optional procedure. pump_until, pump_messages, get_message and peek_message take timer messages
 * off the calling thread's queue, and dispatch_message runs the procedure. kill_timer and
 * reset_timer stop or restart a timer. The tests cover the order of first firings, periods
 * measured with tick_ms, delivery on the owning thread, one message for many missed periods, a
 * kill between taking and dispatching a message, and procedure-less timers.
 */
#include "platform/timer.h"

#include <gtest/gtest.h>

#include <thread>
#include <vector>

#include "platform/clock.h"
#include "platform/queue.h"

using namespace platform;

TEST(Timer, FirstFiringsComeInOrderOfPeriods) {
  std::vector<int> order;
  std::vector<TimerId> ids;
  for (int period : {300, 100, 200}) {
    ids.push_back(set_timer(period, [&order, period](TimerId id) {
      order.push_back(period);
      // Killing the timer inside its procedure makes each timer fire exactly once, so order ends
      // with three entries.
      kill_timer(id);
    }));
  }
  ASSERT_TRUE(pump_until([&] { return order.size() == 3; }, 100000));
  EXPECT_EQ(order, (std::vector<int>{100, 200, 300}));
  // Every timer was already killed in its procedure, so a second kill reports false.
  for (TimerId id : ids) EXPECT_FALSE(kill_timer(id));
}

// Periods are system milliseconds: a timer never fires before its period has passed on the
// system's clock, and a faster timer fires no more often than its own period allows.
TEST(Timer, PeriodsRunOnTheScaledClock) {
  int fast = 0;
  bool slow_fired = false;
  std::int64_t start = tick_ms();
  std::int64_t slow_at = 0;
  TimerId f = set_timer(10, [&](TimerId) { ++fast; });
  TimerId s = set_timer(400, [&](TimerId id) {
    slow_fired = true;
    slow_at = tick_ms();
    kill_timer(id);
  });
  ASSERT_TRUE(pump_until([&] { return slow_fired; }, 100000));
  kill_timer(f);
  EXPECT_GE(slow_at - start, 399);
  EXPECT_GE(fast, 1);
  // At a 10 ms period over roughly 400 ms, no more than about 40 firings fit, so a higher count
  // would mean the fast timer fired early.
  EXPECT_LE(fast, 40);
  EXPECT_FALSE(kill_timer(s));
}

TEST(Timer, FiresOnTheThreadThatSetItOnly) {
  std::thread::id ran_on;
  std::thread other([&] {
    bool fired = false;
    set_timer(10, [&](TimerId id) {
      ran_on = std::this_thread::get_id();
      fired = true;
      kill_timer(id);
    });
    pump_until([&] { return fired; }, 100000);
  });
  other.join();
  EXPECT_NE(ran_on, std::thread::id());
  EXPECT_NE(ran_on, std::this_thread::get_id());
  ThreadMessage m;
  // The other thread's timer left nothing in this thread's queue.
  EXPECT_FALSE(peek_message(m, true));
}

TEST(Timer, OneMessagePerTimerWhileNobodyPumps) {
  int fired = 0;
  TimerId t = set_timer(5000, [&](TimerId) { ++fired; });
  // Six 5000 ms periods pass, yet pumping runs the procedure once: pending firings of one timer
  // collapse into a single message.
  sleep_ms(30000);  // six periods pass undispatched
  pump_messages();
  EXPECT_EQ(fired, 1);
  kill_timer(t);
}

TEST(Timer, KilledTimerDoesNotRunItsWaitingMessage) {
  int fired = 0;
  TimerId t = set_timer(10, [&](TimerId) { ++fired; });
  sleep_ms(30);
  ThreadMessage m;
  ASSERT_TRUE(peek_message(m, true));
  EXPECT_EQ(m.id, kMessageTimer);
  EXPECT_EQ(m.timer, t);
  // Killed from another thread between taking and dispatching the message.
  std::thread([t] { EXPECT_TRUE(kill_timer(t)); }).join();
  // The message was taken before the kill, but dispatching it still runs nothing.
  dispatch_message(m);
  EXPECT_EQ(fired, 0);
  EXPECT_FALSE(kill_timer(t));
}

TEST(Timer, ResetRestartsWithTheNewPeriod) {
  int fired = 0;
  TimerId t = set_timer(1000000, [&](TimerId) { ++fired; });
  // This short wait ends long before the 1000000 period, so the timer has not fired yet.
  EXPECT_FALSE(pump_until([&] { return fired > 0; }, 50));
  ASSERT_TRUE(reset_timer(t, 10));
  EXPECT_TRUE(pump_until([&] { return fired > 0; }, 100000));
  kill_timer(t);
  EXPECT_FALSE(reset_timer(t, 10));

  // Only the owner restarts its timers.
  TimerId mine = set_timer(1000000, nullptr);
  bool restarted = true;
  // reset_timer from a thread other than the owner returns false and leaves the timer as it is.
  std::thread([&] { restarted = reset_timer(mine, 10); }).join();
  EXPECT_FALSE(restarted);
  kill_timer(mine);
}

TEST(Timer, TimerWithoutProcedureIsDeliveredAsAMessage) {
  TimerId t = set_timer(10, nullptr);
  ThreadMessage m;
  ASSERT_TRUE(get_message(m));
  EXPECT_EQ(m.id, kMessageTimer);
  // Without a procedure, the timer's id arrives in wparam, and dispatching such a message is still
  // allowed.
  EXPECT_EQ(m.wparam, t);
  dispatch_message(m);
  kill_timer(t);
}

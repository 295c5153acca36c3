#include "vkbd/link.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>

#include "host.h"
#include "platform/clock.h"

using namespace vkbd;
using namespace vkbd::test;
using namespace std::chrono_literals;

namespace {

// A clock that moves only when a holder sleeps (to the point it sleeps until, plus the wake-up
// latency given) or when the test lets the sender's own time pass.
struct FakeClock {
  std::atomic<std::int64_t> ns{0};
  std::chrono::nanoseconds latency{0};

  Link::TimePoint at(std::int64_t n) const { return Link::TimePoint(std::chrono::nanoseconds(n)); }
  Link::Clock clock() {
    return Link::Clock{[this] { return at(ns.load()); },
                       [this](Link::TimePoint when) {
                         std::int64_t now = ns.load();
                         if (when.time_since_epoch().count() <= now) return;  // passed already
                         const std::int64_t wake = (when.time_since_epoch() + latency).count();
                         while (wake > now && !ns.compare_exchange_weak(now, wake)) {
                         }
                       }};
  }
  void pass(std::chrono::nanoseconds d) { ns += d.count(); }
  std::chrono::nanoseconds elapsed() const { return std::chrono::nanoseconds(ns.load()); }
};

struct LinkTest : testing::Test {
  void SetUp() override { platform::set_time_scale(1); }
  void TearDown() override { platform::set_time_scale(0); }
};

}  // namespace

TEST_F(LinkTest, EachByteTakesItsTimeOnTheLinksOwnSchedule) {
  struct Case {
    const char* name;
    std::chrono::nanoseconds latency, own;  // the system's wake-up latency, the sender's own time
    std::chrono::nanoseconds expected;      // after ten holds of one byte and one of five
  } cases[] = {
      {"prompt", 0ns, 0ns, 15 * 100us},
      // A late wake-up is made up by the next bytes; only the last one is still to be seen.
      {"late wake-ups", 30us, 0ns, 15 * 100us + 30us},
      // The sender's own time between its bytes adds to the link's.
      {"busy sender", 30us, 5us, 15 * 100us + 10 * 5us + 30us},
      // Wake-ups later than the bytes' own time: no hold is longer than the schedule asks.
      {"very late wake-ups", 250us, 0ns, 15 * 100us + 250us},
  };
  for (const auto& c : cases) {
    FakeClock fake;
    fake.latency = c.latency;
    Link link(100, fake.clock(), 0ns);
    for (int i = 0; i < 10; ++i) {
      link.carry(1);
      fake.pass(c.own);
    }
    link.carry(5);
    EXPECT_EQ(fake.elapsed(), c.expected) << c.name;
    EXPECT_EQ(link.bytes(), 15) << c.name;
  }
}

TEST_F(LinkTest, ScaledWithTheSystemsTimeAndFreeWithoutAByteTime) {
  FakeClock fake;
  platform::set_time_scale(0.5);
  Link scaled(1000, fake.clock(), 0ns);
  scaled.carry(4);
  EXPECT_EQ(fake.elapsed(), 2ms);

  FakeClock none;
  none.latency = 1s;  // any sleep would show
  Link free(0, none.clock());
  free.carry(1000);
  EXPECT_EQ(none.elapsed(), 0ns);
  EXPECT_EQ(free.bytes(), 1000);  // counted all the same
}

// A sender runs ahead by less than the slack, then is held until its bytes are due: one sleep
// for many bytes, and no byte later than its time.
TEST_F(LinkTest, HeldOnlyWhenAheadByTheSlack) {
  FakeClock fake;
  int sleeps = 0;
  Link::Clock counting = fake.clock();
  counting.sleep_until = [&, sleep = counting.sleep_until](Link::TimePoint when) {
    ++sleeps;
    sleep(when);
  };
  Link link(100, counting, 1ms);
  for (int i = 0; i < 25; ++i) link.carry(1);
  EXPECT_EQ(sleeps, 2);
  EXPECT_EQ(fake.elapsed(), 2ms);  // held at the 10th and the 20th byte; 500 us still ahead
  link.carry(5);
  EXPECT_EQ(fake.elapsed(), 3ms);
}

// Every byte that crosses, either way, costs the keyboard's byte time: the host's bytes, the
// replies, the scan codes it types, the bytes it writes on the serial line. What crossed is what
// its transcript shows, notes aside.
TEST_F(LinkTest, KeyboardChargesEveryByteThatCrosses) {
  struct Case {
    const char* name;
    const char* settings;
    Bytes port, line;
  } cases[] = {
      {"write, read and version on the port",
       "",
       [] {
         Bytes b = led_nibbles(packed_frame(0x0F, 0x0004, {0, 0, 0, 0x0C, 5, 6, 7, 8}, 1));
         Bytes r = led_nibbles(read_request(0x0004, 8));
         b.insert(b.end(), r.begin(), r.end());
         b.insert(b.end(), {0xEF, 0x10});
         return b;
       }(),
       {}},
      {"write and read on the line",
       "",
       {},
       [] {
         Bytes b = hex_frame(0x0F, 0x0010, {1, 2});
         Bytes r = read_request(0x0010, 2);
         b.insert(b.end(), r.begin(), r.end());
         b.insert(b.end(), {0xEE, 0xEF, 0x12});
         return b;
       }()},
      {"fallen silent", "[Faults]\nSilentAfter = 2\n", {0xEF, 0x00, 0xF4, 0xF4}, {0xEE}},
      {"send again", "[Faults]\nResendEvery = 2\n", {0xEF, 0x00, 0x00}, {0xEE, 0xEE}},
      {"secure", "[Keyboard]\nSecure = 1\n", {0xEF, 0xEF, 0xEF, 0x00, 0x00, 0x00}, {}},
  };
  for (const auto& c : cases) {
    FakeClock fake;
    Config config = Config::from_text(std::string("[Link]\nByteTimeUs = 700\n") + c.settings);
    Keyboard keyboard(
        config, "", [](std::uint8_t) {}, fake.clock());
    for (std::uint8_t b : c.port) keyboard.host_byte(b);
    keyboard.wait_typed();
    for (std::uint8_t b : c.line) keyboard.line_bytes(b);

    long crossed = 0;
    for (const auto& e : keyboard.transcript()) crossed += e.direction != Direction::kNote;
    EXPECT_GE(crossed, static_cast<long>(c.port.size() + c.line.size())) << c.name;
    EXPECT_EQ(keyboard.link_bytes(), crossed) << c.name;
    // Up to the slack may still be ahead when the exchange ends.
    EXPECT_LE(fake.elapsed(), keyboard.link_bytes() * 700us) << c.name;
    EXPECT_GT(fake.elapsed(), keyboard.link_bytes() * 700us - Link::kSlack) << c.name;
  }
}

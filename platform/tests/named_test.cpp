#include "platform/named.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <thread>
#include <vector>

#include "platform/clock.h"

using namespace platform;

namespace {

// Every test process gets a namespace of its own, so parallel runs never meet.
class Named : public ::testing::Test {
 protected:
  void SetUp() override {
    setenv("ZPX_NAMESPACE", ("test-" + std::to_string(getpid())).c_str(), 1);
  }
  void TearDown() override { unsetenv("ZPX_NAMESPACE"); }

  // Runs body in a child process; returns its exit status (body's result, 99 on a crash).
  template <typename Body>
  static int in_child(Body body, bool wait = true, pid_t* out_pid = nullptr) {
    pid_t pid = fork();
    if (pid == 0) _exit(body());
    if (out_pid) *out_pid = pid;
    if (!wait) return 0;
    return finish(pid);
  }
  static int finish(pid_t pid) {
    int status = 0;
    waitpid(pid, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : 99;
  }
};

}  // namespace

TEST_F(Named, EventSetInOneProcessWakesTheOther) {
  auto ready = Event::create("ready", false, false);
  auto go = Event::create("go", false, false);
  ASSERT_TRUE(ready && go);
  pid_t child;
  in_child(
      [] {
        auto r = Event::open("ready");
        auto g = Event::open("go");
        if (!r || !g) return 1;
        r->set();
        return g->wait(100000) ? 0 : 2;
      },
      false, &child);
  EXPECT_TRUE(ready->wait(100000));
  go->set();
  EXPECT_EQ(finish(child), 0);
}

TEST_F(Named, WaitForSeveralGivesTheLowestSetAndResetsAutoEvents) {
  auto a = Event::create("a", false, false);
  auto b = Event::create("b", false, false);
  auto local = Event::create("", true, false);  // unnamed events mix with named ones
  ASSERT_TRUE(a && b && local);
  Event* set[] = {a.get(), b.get(), local.get()};

  EXPECT_EQ(in_child([] {
              auto other = Event::open("b");
              if (!other) return 1;
              other->set();
              return 0;
            }),
            0);
  EXPECT_EQ(Event::wait_any(set, 3, 100000), 1);
  EXPECT_EQ(Event::wait_any(set, 3, 10), kWaitTimeout);  // auto-reset: taken

  local->set();
  b->set();
  EXPECT_EQ(Event::wait_any(set, 3, 0), 1);
  EXPECT_EQ(Event::wait_any(set, 3, 0), 2);
  EXPECT_EQ(Event::wait_any(set, 3, 0), 2);  // manual-reset: stays set
  local->reset();
  EXPECT_EQ(Event::wait_any(set, 3, 0), kWaitTimeout);
  EXPECT_EQ(Event::wait_any(set, 0, 0), kWaitFailed);
}

TEST_F(Named, PulseReleasesOnlyThoseWaitingAndLeavesTheEventReset) {
  for (bool manual : {true, false}) {
    auto ev = Event::create("", manual, false);
    ev->pulse();  // nobody waits: nothing is kept for a later wait
    EXPECT_FALSE(ev->wait(0)) << manual;
    ev->set();
    ev->pulse();
    EXPECT_FALSE(ev->wait(0)) << manual;

    std::atomic<int> released{0};
    std::thread waiters[2];
    for (auto& w : waiters) w = std::thread([&] { released += ev->wait(1000000) ? 1 : 0; });
    Deadline limit(100000);
    while (released < 2 && !limit.expired()) {
      ev->pulse();
      sleep_ms(1);
    }
    for (auto& w : waiters) w.join();
    EXPECT_EQ(released.load(), 2) << manual;
    EXPECT_FALSE(ev->wait(0)) << manual;
  }
}

TEST_F(Named, OpeningMissingOrAbandonedObjectsFails) {
  NamedError error = NamedError::None;
  EXPECT_FALSE(Event::open("missing", &error));
  EXPECT_EQ(error, NamedError::NotFound);
  EXPECT_FALSE(Event::open("", &error));
  EXPECT_EQ(error, NamedError::InvalidName);

  // A process that ends without closing leaves nothing that counts.
  EXPECT_EQ(in_child([] {
              auto ev = Event::create("abandoned", true, true);
              auto mem = SharedMemory::create("abandoned", 64);
              if (!ev || !mem) return 1;
              static_cast<char*>(mem->data())[0] = 'x';
              _exit(0);  // no destructors
            }),
            0);
  EXPECT_FALSE(Event::open("abandoned", &error));
  EXPECT_EQ(error, NamedError::NotFound);
  bool existed = true;
  auto ev = Event::create("abandoned", false, false, &existed);
  ASSERT_TRUE(ev);
  EXPECT_FALSE(existed);
  EXPECT_FALSE(ev->wait(0));
  auto mem = SharedMemory::create("abandoned", 64, &existed);
  ASSERT_TRUE(mem);
  EXPECT_FALSE(existed);
  EXPECT_EQ(static_cast<char*>(mem->data())[0], 0);
}

TEST_F(Named, CreatingAnExistingEventOpensIt) {
  auto first = Event::create("shared", true, true);
  bool existed = false;
  auto second = Event::create("shared", false, false, &existed);
  ASSERT_TRUE(first && second);
  EXPECT_TRUE(existed);
  EXPECT_TRUE(second->wait(0));  // keeps the first one's state and kind
  EXPECT_TRUE(second->wait(0));
  first.reset();
  second.reset();
  EXPECT_FALSE(Event::open("shared"));  // the last holder closed it
}

TEST_F(Named, SharedMemoryWrittenInOneProcessIsReadInTheOther) {
  auto mem = SharedMemory::create("OposSharedMemory", 1408);
  ASSERT_TRUE(mem);
  EXPECT_EQ(mem->size(), 1408u);
  EXPECT_EQ(in_child([] {
              bool existed = false;
              auto m = SharedMemory::create("OposSharedMemory", 1408, &existed);
              if (!m || !existed || m->size() != 1408) return 1;
              std::memcpy(static_cast<char*>(m->data()) + 1140, "TCO", 4);
              static_cast<unsigned char*>(m->data())[1407] = 0xA5;
              return 0;
            }),
            0);
  EXPECT_STREQ(static_cast<char*>(mem->data()) + 1140, "TCO");
  EXPECT_EQ(static_cast<unsigned char*>(mem->data())[1407], 0xA5);
}

TEST_F(Named, AChildDyingWithTheLockDoesNotBlockTheParent) {
  auto mem = SharedMemory::create("locked", 16);
  ASSERT_TRUE(mem);
  EXPECT_EQ(in_child([] {
              auto m = SharedMemory::open("locked");
              if (!m) return 1;
              m->lock();
              static_cast<char*>(m->data())[0] = 1;
              _exit(0);  // dies holding it
            }),
            0);
  EXPECT_FALSE(mem->lock());  // taken over from the dead holder
  mem->unlock();
  EXPECT_TRUE(mem->lock());
  mem->unlock();
  // Events still work after the child's death.
  auto ev = Event::create("after", false, false);
  ev->set();
  EXPECT_TRUE(ev->wait(0));
}

TEST_F(Named, NamespacesKeepObjectsApart) {
  auto ev = Event::create("apart", true, true);
  ASSERT_TRUE(ev);
  EXPECT_EQ(in_child([] {
              setenv("ZPX_NAMESPACE", ("other-" + std::to_string(getpid())).c_str(), 1);
              return Event::open("apart") ? 1 : 0;
            }),
            0);
  EXPECT_TRUE(Event::open("apart"));
}

// Holder tables count 64 processes. A process the table cannot count is refused: used
// uncounted, the object could be removed under it when the counted ones close it. Children started
// while this process holds the event share its count of the namespace and fill the event's table;
// children started while it holds nothing fill the namespace's table.
TEST_F(Named, AProcessTheHolderTableCannotCountIsRefused) {
  struct Case {
    bool parent_holds;
    int children_counted;
  };
  for (Case c : {Case{true, 63}, Case{false, 64}}) {
    SCOPED_TRACE(c.parent_holds);
    std::unique_ptr<Event> mine;
    if (c.parent_holds) {
      mine = Event::create("crowd", true, false);
      ASSERT_TRUE(mine);
    }
    int hold[2], report[2];  // children hold the event until `hold` closes
    ASSERT_EQ(pipe(hold), 0);
    ASSERT_EQ(pipe(report), 0);
    std::vector<pid_t> children;
    std::vector<NamedError> results;
    for (int i = 0; i <= c.children_counted; ++i) {
      pid_t pid;
      in_child(
          [&] {
            close(hold[1]);
            NamedError e = NamedError::None;
            auto ev = Event::create("crowd", true, false, nullptr, &e);
            const char r = static_cast<char>(e);
            if (write(report[1], &r, 1) != 1) return 1;
            char done;
            return static_cast<int>(read(hold[0], &done, 1));  // 0 once the parent closes
          },
          false, &pid);
      children.push_back(pid);
      pollfd p{report[0], POLLIN, 0};
      char r = -1;
      if (poll(&p, 1, 30000) != 1 || read(report[0], &r, 1) != 1) break;
      results.push_back(static_cast<NamedError>(r));
    }
    close(hold[1]);
    for (pid_t pid : children) EXPECT_EQ(finish(pid), 0);
    for (int fd : {hold[0], report[0], report[1]}) close(fd);
    std::vector<NamedError> expected(c.children_counted, NamedError::None);
    expected.push_back(NamedError::TooManyUsers);
    EXPECT_EQ(results, expected);
  }
  // Once they are gone there is room again.
  EXPECT_TRUE(Event::create("crowd", true, false));
}

// An object of our name that others may read or write (planted before we start, or left by an
// old version) is refused with its name and mode, whichever call meets it, and left where it is.
TEST_F(Named, AnObjectOpenToOthersIsRefusedAndLeftAlone) {
  const std::string space = named_object_namespace();
  struct Case {
    const char* object;  // the planted shared memory object
    std::function<bool(NamedError*)> use;
  };
  const Case cases[] = {
      {"memory.OposSharedMemory",
       [](NamedError* e) { return !!SharedMemory::create("OposSharedMemory", 64, nullptr, e); }},
      {"memory.OposSharedMemory",
       [](NamedError* e) { return !!SharedMemory::open("OposSharedMemory", e); }},
      {"event.KeyDown",
       [](NamedError* e) { return !!Event::create("KeyDown", true, false, nullptr, e); }},
      {"event.KeyDown", [](NamedError* e) { return !!Event::open("KeyDown", e); }},
      {"hub.", [](NamedError* e) { return !!Event::create("any", true, false, nullptr, e); }},
      {"hub.", [](NamedError* e) { return !!SharedMemory::create("any", 64, nullptr, e); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.object);
    const std::string object = "/zpx." + space + "." + c.object;
    const int fd = shm_open(object.c_str(), O_RDWR | O_CREAT | O_EXCL, 0600);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(fchmod(fd, 0666), 0);
    ASSERT_EQ(ftruncate(fd, 4096), 0);
    NamedError error = NamedError::None;
    EXPECT_FALSE(c.use(&error));
    EXPECT_EQ(error, NamedError::NotPrivate);
    EXPECT_EQ(named_object_refusal(),
              "/dev/shm" + object + " is open to other users (mode 0666): not opened");
    struct stat st {};
    EXPECT_EQ(fstat(fd, &st), 0);
    EXPECT_EQ(st.st_nlink, 1u);  // still there
    close(fd);
    shm_unlink(object.c_str());
  }
  NamedError error = NamedError::None;
  auto ok = SharedMemory::create("OposSharedMemory", 64, nullptr, &error);
  EXPECT_TRUE(ok);
  EXPECT_EQ(error, NamedError::None);
  EXPECT_EQ(named_object_refusal(), "");
}

TEST(WaitableTimer, ExpiresAfterItsDueTimeAndStaysExpired) {
  WaitableTimer t;
  EXPECT_FALSE(t.expired());
  std::int64_t start = tick_ms();
  t.set(200);
  while (!t.expired()) sleep_ms(1);
  EXPECT_GE(tick_ms() - start, 199);
  EXPECT_TRUE(t.expired());
  t.cancel();
  EXPECT_FALSE(t.expired());
}

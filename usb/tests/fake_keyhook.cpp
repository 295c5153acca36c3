// A stand-in for the key-hook component: creates the shared memories and events at load as the
// component does, records what the USB library calls and sends, and fails on request. The test
// posts the keyboard's input into the memory itself.
#include <cstdint>
#include <cstring>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "common/usb_layout.h"
#include "platform/named.h"

#define FAKE_EXPORT extern "C" __attribute__((visibility("default")))

namespace {

namespace usb = zpx::usb;

struct Fake {
  Fake() {
    opos = platform::SharedMemory::create(usb::kOposMemoryName, usb::kOposMemorySize);
    priv = platform::SharedMemory::create(usb::kPrivateMemoryName, usb::kPrivateMemorySize);
    for (std::size_t i = 0; i < std::size(usb::kEventNames); ++i)
      events.push_back(platform::Event::create(usb::kEventNames[i], true, false));
  }
  std::unique_ptr<platform::SharedMemory> opos;
  std::unique_ptr<platform::SharedMemory> priv;
  std::vector<std::unique_ptr<platform::Event>> events;

  std::mutex mutex;
  std::vector<std::uint8_t> sent;  // every byte offered, also those refused
  std::string calls;               // entries called, each followed by a blank
  int fail_nth = -1;               // the byte that many bytes from now is refused
  bool fail_init = false;
  std::int32_t release_result = 1;
  void (*on_byte)(std::uint8_t) = nullptr;

  void called(const char* name) {
    std::lock_guard lock(mutex);
    calls += name;
    calls += ' ';
  }
};

Fake fake;

}  // namespace

FAKE_EXPORT std::int32_t InitKeyhook() {
  fake.called("InitKeyhook");
  return fake.fail_init ? 0 : 1;
}

FAKE_EXPORT std::int32_t ReleaseKeyhook() {
  fake.called("ReleaseKeyhook");
  return fake.release_result;
}

FAKE_EXPORT std::uint8_t zpx_command(const std::uint8_t* bytes, std::int32_t count) {
  void (*hook)(std::uint8_t) = nullptr;
  {
    std::lock_guard lock(fake.mutex);
    for (std::int32_t i = 0; i < count; ++i) {
      fake.sent.push_back(bytes[i]);
      if (fake.fail_nth == 0) {
        fake.fail_nth = -1;
        return 1;
      }
      if (fake.fail_nth > 0) --fake.fail_nth;
    }
    hook = fake.on_byte;
  }
  if (hook)
    for (std::int32_t i = 0; i < count; ++i) hook(bytes[i]);
  return 0;
}

#define FAKE_ENTRY(name)            \
  FAKE_EXPORT std::int32_t name() { \
    fake.called(#name);             \
    return 1;                       \
  }
FAKE_ENTRY(InsertKeyboard)
FAKE_ENTRY(DeleteKeyboard)
FAKE_ENTRY(InsertMSR)
FAKE_ENTRY(DeleteMSR)
FAKE_ENTRY(InsertTCO)
FAKE_ENTRY(DeleteTCO)
FAKE_ENTRY(InsertKeylock)
#ifndef FAKE_WITHOUT_DELETE_KEYLOCK
FAKE_ENTRY(DeleteKeylock)
#endif

// ---- Controls for the test ----

FAKE_EXPORT void fake_fail_init(int on) { fake.fail_init = on != 0; }
FAKE_EXPORT void fake_release_result(std::int32_t result) { fake.release_result = result; }

// Refuses the byte n bytes from now (0: the next one); -1 refuses none.
FAKE_EXPORT void fake_fail_nth(int n) {
  std::lock_guard lock(fake.mutex);
  fake.fail_nth = n;
}

// Called with every byte taken, on the sender's thread (the keyboard's answers).
FAKE_EXPORT void fake_on_byte(void (*hook)(std::uint8_t)) {
  std::lock_guard lock(fake.mutex);
  fake.on_byte = hook;
}

// The bytes offered since the last call, and the entries called since the last call.
FAKE_EXPORT int fake_take_sent(std::uint8_t* out, int size) {
  std::lock_guard lock(fake.mutex);
  const int n = static_cast<int>(std::min<std::size_t>(fake.sent.size(), size));
  if (n > 0) std::memcpy(out, fake.sent.data(), n);
  fake.sent.clear();
  return n;
}

FAKE_EXPORT int fake_take_calls(char* out, int size) {
  std::lock_guard lock(fake.mutex);
  const std::size_t n = std::min<std::size_t>(fake.calls.size(), size - 1);
  std::memcpy(out, fake.calls.data(), n);
  out[n] = '\0';
  fake.calls.clear();
  return static_cast<int>(n);
}

// Closes one of the events (its index in the library's order): it is gone unless others hold it.
FAKE_EXPORT void fake_drop_event(int index) { fake.events.at(index).reset(); }

// Makes the input memory anew, smaller than its layout.
FAKE_EXPORT void fake_shrink_memory(int size) {
  fake.opos.reset();
  fake.opos = platform::SharedMemory::create(usb::kOposMemoryName, size);
}

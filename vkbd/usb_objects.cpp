// The key-hook component's shared memories and events, and the table of the processes using it.
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <vector>

#include "common/usb_layout.h"
#include "vkbd/usb_host.h"

namespace vkbd {

namespace {

using zpx::usb::load_word;
using zpx::usb::store_word;

std::unique_ptr<platform::SharedMemory> memory(const char* name, std::size_t size,
                                               std::string* error) {
  auto m = platform::SharedMemory::create(name, size);
  if (m && m->size() >= size) return m;
  const std::string refusal = platform::named_object_refusal();
  if (error)
    *error = refusal.empty() ? std::string("cannot have the shared memory ") + name : refusal;
  return nullptr;
}

bool alive(std::uint32_t pid) { return ::kill(static_cast<pid_t>(pid), 0) == 0 || errno != ESRCH; }

std::size_t slot(std::size_t i) { return usb_table::kSlots + 8 * i; }

// Frees the slots of processes that have ended and recounts the words the readers use.
void recount(void* m) {
  std::uint32_t processes = 0;
  std::uint32_t kinds[4] = {};
  for (std::size_t i = 0; i < usb_table::kSlotCount; ++i) {
    std::uint32_t pid = load_word(m, slot(i));
    if (pid == 0) continue;
    if (!alive(pid)) {
      store_word(m, slot(i), 0);
      store_word(m, slot(i) + 4, 0);
      continue;
    }
    ++processes;
    const std::uint32_t bits = load_word(m, slot(i) + 4);
    for (int k = 0; k < 4; ++k) kinds[k] += (bits >> k) & 1;
  }
  store_word(m, zpx::usb::kReturnCounter, processes);
  for (int k = 0; k < 4; ++k) store_word(m, usb_table::kRegistered + 4 * k, kinds[k]);
}

// The pending counts of each kind and the events that announce them.
struct Pending {
  std::size_t count_at;
  std::size_t event;
};
const std::vector<Pending> kPending[4] = {
    {{zpx::usb::kKeyDownCount, 0}, {zpx::usb::kKeyUpCount, 1}},
    {{zpx::usb::kMsrCount, 2}},
    {{zpx::usb::kTcoCount, 3}},
    {{zpx::usb::kKeylockCount, 4}},
};

// The slot of the process, or kSlotCount.
std::size_t find(void* m, std::uint32_t pid) {
  std::size_t i = 0;
  while (i < usb_table::kSlotCount && load_word(m, slot(i)) != pid) ++i;
  return i;
}

}  // namespace

std::shared_ptr<UsbObjects> UsbObjects::create(std::string* error) {
  std::shared_ptr<UsbObjects> o(new UsbObjects);
  o->opos_ = memory(zpx::usb::kOposMemoryName, zpx::usb::kOposMemorySize, error);
  o->priv_ = memory(zpx::usb::kPrivateMemoryName, zpx::usb::kPrivateMemorySize, error);
  if (!o->opos_ || !o->priv_) return nullptr;
  for (std::size_t i = 0; i < 10; ++i) {
    o->events_[i] = platform::Event::create(zpx::usb::kEventNames[i], true, false);
    if (!o->events_[i]) {
      const std::string refusal = platform::named_object_refusal();
      if (error)
        *error = refusal.empty() ? std::string("cannot have the event ") + zpx::usb::kEventNames[i]
                                 : refusal;
      return nullptr;
    }
  }
  return o;
}

template <class Change>
bool UsbObjects::change_table(Change change) {
  priv_->lock();  // a holder that died leaves the counts half written: they are recounted
  void* m = priv_->data();
  recount(m);
  const bool done = change(m, static_cast<std::uint32_t>(::getpid()));
  recount(m);
  drop_unread(m);
  priv_->unlock();
  return done;
}

// A notification nobody is registered for any more is never taken: it is dropped, so that it
// neither holds up the next one nor reaches a process that registers later.
void UsbObjects::drop_unread(void* m) {
  for (int k = 0; k < 4; ++k) {
    if (load_word(m, usb_table::kRegistered + 4 * k) != 0) continue;
    for (const Pending& p : kPending[k]) {
      if (load_word(opos(), p.count_at) == 0) continue;
      store_word(opos(), p.count_at, 0);
      events_[p.event]->reset();
    }
  }
}

bool UsbObjects::attach() {
  return change_table([](void* m, std::uint32_t pid) {
    if (find(m, pid) < usb_table::kSlotCount) return true;
    const std::size_t free = find(m, 0);
    if (free == usb_table::kSlotCount) return false;
    store_word(m, slot(free) + 4, 0);
    store_word(m, slot(free), pid);
    return true;
  });
}

void UsbObjects::detach() {
  change_table([](void* m, std::uint32_t pid) {
    const std::size_t i = find(m, pid);
    if (i == usb_table::kSlotCount) return false;
    store_word(m, slot(i), 0);
    store_word(m, slot(i) + 4, 0);
    return true;
  });
}

void UsbObjects::set_registered(UsbKind kind, bool on) {
  change_table([&](void* m, std::uint32_t pid) {
    const std::size_t i = find(m, pid);
    if (i == usb_table::kSlotCount) return false;
    const std::uint32_t bit = 1u << static_cast<int>(kind);
    const std::uint32_t bits = load_word(m, slot(i) + 4);
    store_word(m, slot(i) + 4, on ? bits | bit : bits & ~bit);
    return true;
  });
}

std::uint32_t UsbObjects::registered(UsbKind kind) {
  std::uint32_t n = 0;
  change_table([&](void* m, std::uint32_t) {
    n = load_word(m, usb_table::kRegistered + 4 * static_cast<int>(kind));
    return true;
  });
  return n;
}

}  // namespace vkbd

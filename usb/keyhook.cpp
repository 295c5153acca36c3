/*
 * Binds the key-hook component for the device object. Its path is read from a registry value, the
 * library is loaded and its eleven entries bound, then the shared memory and the named events the
 * component created are opened. LoadKeyhook does this binding only while no library is loaded;
 * every successful call also empties the five queues. A failing step records a reason for the
 * technician through set_start_failure and ends the chain. CloseKeyhook lets go of the library,
 * the memory and the events, logging each one it held.
 */
#include "usb/keyhook.h"

#include <cstring>

#include "common/usb_layout.h"
#include "platform/registry.h"

namespace zpxusb {

namespace usb = zpx::usb;

// Both events are unnamed. The stop event is auto-reset, so one set wakes one wait. The end event
// is manual-reset, so it stays set for any later waiter.
CZelkHid::CZelkHid()
    : evStopThread(platform::Event::create("", false, false)),
      evThreadEnded(platform::Event::create("", true, false)) {}

CZelkHid::~CZelkHid() = default;

// Each queue wipes its entries before dropping them.
void CZelkHid::clear_queues() {
  myList.clear();
  myMSRList.clear();
  myTCOList.clear();
  myKLList.clear();
  myKeyList.clear();
}

namespace {

// Where the component is configured, for the reasons below.
std::string configured_where(const platform::Registry& registry) {
  return std::string("the registry value \"") + usb::kKeyhookPathValue +
         "\" under HKEY_LOCAL_MACHINE\\" + usb::kKeyhookRegistryKey + " in " + registry.source();
}

// The registry value names the component; a value that fills its 256 characters without a
// terminator is no path.
bool GetKeyhookPath(CZelkHid& dev) {
  // Cleared first, so a failed read leaves no earlier path behind.
  dev.szKeyhookPath.clear();
  platform::RegValue value;
  const auto registry = platform::Registry::open_default();
  const std::string key = std::string(usb::kKeyhookRegistryKey);
  if (registry.read(key, usb::kKeyhookPathValue, value) != platform::RegResult::Ok) {
    // A value written but not read (a comment after it) is named, not called missing.
    const std::string why = registry.unreadable(key, usb::kKeyhookPathValue);
    // The reason says where to set the value. When the registry explains why the value was
    // unreadable, it gives that explanation after the place instead.
    set_start_failure("the key-hook component is not configured: " +
                      (why.empty() ? "set " + configured_where(registry) + " to its full path"
                                   : configured_where(registry) + " " + why));
    return false;
  }
  std::string path;
  // A binary value is taken byte for byte. A text value is taken as it stands.
  if (value.type == platform::RegType::Binary) {
    path.assign(value.data.begin(), value.data.end());
  } else {
    path = value.text;
  }
  // The path ends at its first NUL, so zero padding after the text is dropped.
  const std::size_t end = path.find('\0');
  if (end != std::string::npos) path.resize(end);
  // The path must fit the component's 256-character field with its terminator, and must not be
  // empty.
  if (path.empty() || path.size() >= usb::kKeyhookPathLimit) {
    set_start_failure("the key-hook component is not configured: " + configured_where(registry) +
                      " is empty or longer than 255 characters; set it to the component's full " +
                      "path");
    return false;
  }
  dev.szKeyhookPath = path;
  log("GetKeyhookPath() TRUE ");
  return true;
}

template <typename Fn>
bool bind_entry(CZelkHid& dev, Fn& entry, const char* name) {
  // bind gives null when the library lacks the name, and the reason then names that entry.
  entry = dev.hDll.bind<Fn>(name);
  if (!entry)
    set_start_failure("the key-hook component " + dev.szKeyhookPath + " lacks the entry " + name);
  return entry != nullptr;
}

bool GetFunctionEntries(CZelkHid& dev) {
  log("GetFunctionEntries ");
  // && stops at the first missing entry. Only that one is reported, and the entries after it are
  // not bound.
  const bool all =
      bind_entry(dev, dev.InitKeyhook, "InitKeyhook") &&
      bind_entry(dev, dev.ReleaseKeyhook, "ReleaseKeyhook") &&
      bind_entry(dev, dev.zpx_command, "zpx_command") &&
      bind_entry(dev, dev.InsertKeyboard, "InsertKeyboard") &&
      bind_entry(dev, dev.DeleteKeyboard, "DeleteKeyboard") &&
      bind_entry(dev, dev.InsertMSR, "InsertMSR") && bind_entry(dev, dev.DeleteMSR, "DeleteMSR") &&
      bind_entry(dev, dev.InsertTCO, "InsertTCO") && bind_entry(dev, dev.DeleteTCO, "DeleteTCO") &&
      bind_entry(dev, dev.InsertKeylock, "InsertKeylock") &&
      bind_entry(dev, dev.DeleteKeylock, "DeleteKeylock");
  if (all) log("GetFunctionEntries TRUE ");
  return all;
}

// The memory is the component's: one smaller than its layout is refused, so that no word or
// text of the layout lies outside it.
bool map_memory(CZelkHid& dev) {
  // A mapping from an earlier call is kept.
  if (dev.hOposMapFile) return true;
  auto memory = platform::SharedMemory::create(usb::kOposMemoryName, usb::kOposMemorySize);
  if (!memory || !memory->data() || memory->size() < usb::kOposMemorySize) {
    // A refusal text from the platform, when there is one, replaces the generic reason.
    const std::string refusal = platform::named_object_refusal();
    set_start_failure(refusal.empty() ? std::string("the key-hook component's shared memory ") +
                                            usb::kOposMemoryName + " is not available"
                                      : refusal);
    return false;
  }
  // The raw pointer is taken before the owner moves. Moving the unique_ptr leaves the memory where
  // it is, so the pointer stays valid while hOposMapFile holds it.
  dev.lpvOposSharedData = memory->data();
  dev.hOposMapFile = std::move(memory);
  return true;
}

bool open_events(CZelkHid& dev) {
  for (std::size_t i = 0; i < kEventCount; ++i) {
    // Events opened on an earlier pass are kept. After a failure, the ones already opened stay
    // open, and a later call opens only the rest.
    if (dev.events[i]) continue;
    dev.events[i] = platform::Event::open(usb::kEventNames[i]);
    if (!dev.events[i]) {
      const std::string refusal = platform::named_object_refusal();
      set_start_failure(refusal.empty() ? std::string("the key-hook component's event ") +
                                              usb::kEventNames[i] + " does not exist"
                                        : refusal);
      return false;
    }
  }
  return true;
}

}  // namespace

bool LoadKeyhook(CZelkHid& dev) {
  log("LoadKeyhook ");
  // The whole binding runs only while no library is loaded.
  if (!dev.hDll) {
    if (!GetKeyhookPath(dev)) return false;
    dev.hDll = platform::Library::load(dev.szKeyhookPath);
    if (!dev.hDll) {
      // The loader's own error text ends the reason.
      set_start_failure("the key-hook component " + dev.szKeyhookPath +
                        " cannot be loaded: " + dev.hDll.error());
      return false;
    }
    if (!GetFunctionEntries(dev) || !map_memory(dev) || !open_events(dev)) return false;
  }
  // The queues are emptied on every successful call, so an open never sees input taken before it.
  dev.clear_queues();
  log("LoadKeyhook TRUE ");
  return true;
}

void CloseKeyhook(CZelkHid& dev) {
  static const char* const kCloseTexts[kEventCount] = {"CloseHandle(hKeyboardEventDown) ",
                                                       "CloseHandle(hKeyboardEventUp) ",
                                                       "CloseHandle(hMSREvent) ",
                                                       "CloseHandle(hTCODataEvent) ",
                                                       "CloseHandle(hKeylockEvent) ",
                                                       "CloseHandle(hScannerEvent) ",
                                                       "CloseHandle(hKLDataProcessedEvent) ",
                                                       "CloseHandle(hRestartKeyhookEvent) ",
                                                       "CloseHandle(hTCODataProcessedEvent) ",
                                                       "CloseHandle(hDeviceChange) "};
  log("CloseKeyhook ");
  if (dev.hDll) {
    dev.hDll.release();
    log("AfxFreeLibrary(hDll) ");
  }
  if (dev.lpvOposSharedData) {
    // Only the view pointer is dropped here. The mapping goes with hOposMapFile in the next step.
    dev.lpvOposSharedData = nullptr;
    log("UnmapViewOfFile(lpvOposSharedData) ");
  }
  if (dev.hOposMapFile) {
    dev.hOposMapFile.reset();
    log("CloseHandle(hOposMapFile) ");
  }
  // kCloseTexts follows the EventIndex order, so each text names its event. Only events that were
  // open are reset and logged.
  for (std::size_t i = 0; i < kEventCount; ++i) {
    if (!dev.events[i]) continue;
    dev.events[i].reset();
    log("%s", kCloseTexts[i]);
  }
  log("CloseKeyhook TRUE ");
}

}  // namespace zpxusb

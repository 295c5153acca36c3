// What the USB device library and the key-hook component share: the names of the shared memories
// and events the component creates, the layout of the memory that carries the keyboard's input,
// the process counter, and where the registry names the component.
//
// For each kind of input (key down, key up, card, keylock, TCO text) the component writes the
// data, raises the kind's count and sets its event; every process registered for the kind takes
// the data and lowers the count, so a count of 0 means the kind is free for the next notification.
#pragma once

#include <atomic>
#include <bit>
#include <cstddef>
#include <cstdint>

namespace zpx::usb {

// Registry key (under HKEY_LOCAL_MACHINE) and value that name the key-hook component.
inline constexpr const char* kKeyhookRegistryKey = "SOFTWARE\\ZELK\\Keyboard\\usb";
inline constexpr const char* kKeyhookPathValue = "KeyhookPath";
inline constexpr std::size_t kKeyhookPathLimit = 256;

// The memory that carries the keyboard's input: 32-bit little-endian words and texts.
inline constexpr const char* kOposMemoryName = "OposSharedMemory";
inline constexpr std::size_t kOposMemorySize = 1408;

inline constexpr std::size_t kKeylockCount = 56;  // pending keylock notifications
inline constexpr std::size_t kKeylock = 68;       // keylock position
inline constexpr std::size_t kMsrCount = 72;      // pending card notifications
inline constexpr std::size_t kTrack1 = 76;        // zero-terminated track texts
inline constexpr std::size_t kTrack2 = 332;
inline constexpr std::size_t kTrack3 = 588;
inline constexpr std::size_t kTrackSize = 256;
inline constexpr std::size_t kKeyUpCount = 844;
inline constexpr std::size_t kKeyUp = 848;  // low byte the code, bit 24 an extended key
inline constexpr std::size_t kKeyUpTaken = 852;
inline constexpr std::size_t kKeyDownCount = 856;
inline constexpr std::size_t kKeyDown = 860;
inline constexpr std::size_t kKeyDownTaken = 864;
inline constexpr std::size_t kTcoCount = 1132;
inline constexpr std::size_t kTcoData = 1140;  // zero-terminated; first byte A0h: channel message
inline constexpr std::size_t kTcoDataSize = kOposMemorySize - kTcoData;

inline constexpr std::uint32_t kKeyExtendedBit = 1u << 24;
// In the library's key queue: a released key.
inline constexpr std::uint32_t kKeyReleaseBit = 1u << 20;
inline constexpr std::uint8_t kChannelMessage = 0xA0;

// Key codes that cannot travel as themselves: the byte 00h is reported as FCh, 80h as FDh.
inline constexpr std::uint8_t kKeyCodeFor00 = 0xFC;
inline constexpr std::uint8_t kKeyCodeFor80 = 0xFD;

// The memory that counts the processes using the component.
inline constexpr const char* kPrivateMemoryName = "PrivateSharedMemory";
inline constexpr std::size_t kPrivateMemorySize = 1680;
inline constexpr std::size_t kReturnCounter = 324;

// The ten named events, in the order the USB library keeps them.
inline constexpr const char* kEventKeyDown = "KeyboardHookEventDown";
inline constexpr const char* kEventKeyUp = "KeyboardHookEventUp";
inline constexpr const char* kEventMsr = "MSRHookEvent";
inline constexpr const char* kEventTco = "TCOHookEvent";
inline constexpr const char* kEventKeylock = "KeylockHookEvent";
inline constexpr const char* kEventScanner = "ScannerHookEvent";
inline constexpr const char* kEventKeylockProcessed = "KLDataProcessedEvent";
inline constexpr const char* kEventRestart = "RestartKeyhookEvent";
inline constexpr const char* kEventTcoProcessed = "TCODataProcessedEvent";
inline constexpr const char* kEventDeviceChange = "DeviceChangeEvent";
inline constexpr const char* kEventNames[] = {kEventKeyDown,
                                              kEventKeyUp,
                                              kEventMsr,
                                              kEventTco,
                                              kEventKeylock,
                                              kEventScanner,
                                              kEventKeylockProcessed,
                                              kEventRestart,
                                              kEventTcoProcessed,
                                              kEventDeviceChange};

// Word access into a shared memory. Every word sits at a multiple of 4 in a page-aligned mapping,
// so it is read and written whole; the counts are the hand-shake between processes and are changed
// atomically.
static_assert(std::endian::native == std::endian::little, "the layout is little-endian");
inline std::atomic_ref<std::uint32_t> word(void* memory, std::size_t offset) {
  return std::atomic_ref<std::uint32_t>(
      *reinterpret_cast<std::uint32_t*>(static_cast<std::uint8_t*>(memory) + offset));
}
inline std::uint32_t load_word(void* memory, std::size_t offset) {
  return word(memory, offset).load();
}
inline void store_word(void* memory, std::size_t offset, std::uint32_t value) {
  word(memory, offset).store(value);
}

}  // namespace zpx::usb

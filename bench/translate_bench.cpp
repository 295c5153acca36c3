// Scancode translation per keystroke: the work the keyboard hook does for every keystroke of a
// data block. Reports the time per keystroke byte and the allocations per keystroke (none).
#include <benchmark/benchmark.h>

#include <atomic>
#include <cstdint>
#include <cstdlib>
#include <new>
#include <string>
#include <vector>

#include "platform/input.h"
#include "service/capture.h"
#include "service/translate.h"

namespace {

std::atomic<long> g_allocations{0};

// Keystrokes as the keyboard types a block: presses and releases, Shift around capitals, a dead
// key, an Alt+keypad character, cursor keys with their E0h prefix and a function key.
std::string block_keystrokes() {
  const std::uint8_t keys[] = {
      0x27, 0xA7, 0x05, 0x85, 0x02, 0x82, 0x02, 0x82, 0x02, 0x82, 0x0A, 0x8A,  // ;4111 9
      0x2A, 0x1E, 0x9E, 0x30, 0xB0, 0xAA, 0x12, 0x92, 0x13, 0x93,              // AB e r
      0x0D, 0x8D, 0x12, 0x92, 0x39, 0xB9, 0x3A, 0xBA, 0x1F, 0x9F, 0x3A, 0xBA,  // dead key, caps
      0x38, 0x4D, 0xCD, 0x4C, 0xCC, 0xB8,                                      // Alt 65
      0xE0, 0x48, 0xE0, 0xC8, 0xE0, 0x4B, 0xE0, 0xCB, 0x3B, 0xBB,              // cursor, F1
      0x0D, 0x8D, 0x1C, 0x9C, 0x35, 0xB5, 0x56, 0xD6, 0x0B, 0x8B, 0x0C, 0x8C,  // = Enter - < 0
  };
  return std::string(reinterpret_cast<const char*>(keys), sizeof keys);
}

void BM_TranslateKeystroke(benchmark::State& state) {
  const int language = static_cast<int>(state.range(0));
  const std::string keys = block_keystrokes();
  service::KeyState key_state;
  const long allocations_before = g_allocations.load();
  for (auto _ : state) {
    for (char b : keys) {
      std::uint8_t c =
          service::deliver_keystroke(key_state, static_cast<std::uint8_t>(b), language);
      benchmark::DoNotOptimize(c);
    }
  }
  const long allocations = g_allocations.load() - allocations_before;
  const auto keystrokes = static_cast<std::int64_t>(state.iterations() * keys.size());
  state.SetItemsProcessed(keystrokes);
  state.counters["ns_per_keystroke"] = benchmark::Counter(
      static_cast<double>(keystrokes), benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
  state.counters["allocs_per_keystroke"] =
      static_cast<double>(allocations) / static_cast<double>(keystrokes);
}
BENCHMARK(BM_TranslateKeystroke)->DenseRange(0, 7)->ArgName("language");

// The whole hook path of a keystroke inside a barcode block: the hook procedure with its marker,
// modifier and block checks, the translation and the store into the block's buffer.
void BM_HookKeystroke(benchmark::State& state) {
  service::set_language(static_cast<int>(state.range(0)));
  const std::string keys = block_keystrokes();
  std::vector<std::intptr_t> params;
  for (char k : keys) {
    const auto b = static_cast<std::uint8_t>(k);
    if (b == 0xE0) continue;  // the extended flag stands for the prefix
    const std::uint32_t flags = b & 0x80 ? platform::kKeyRelease | platform::kKeyWasDown : 0;
    params.push_back(platform::keystroke_lparam(
        platform::make_keystroke_param(static_cast<std::uint8_t>(b & 0x7F), flags)));
  }
  const std::intptr_t marker = platform::keystroke_lparam(platform::make_keystroke_param(0x65, 0));
  const long allocations_before = g_allocations.load();
  std::int64_t keystrokes = 0;
  for (auto _ : state) {
    service::keyboard_hook(0, 0, marker);  // a fresh block, so that the buffer never fills
    for (std::intptr_t p : params) benchmark::DoNotOptimize(service::keyboard_hook(0, 0, p));
    service::keyboard_hook(0, 0, marker);
    keystrokes += static_cast<std::int64_t>(params.size()) + 2;
  }
  const long allocations = g_allocations.load() - allocations_before;
  state.SetItemsProcessed(keystrokes);
  state.counters["ns_per_keystroke"] = benchmark::Counter(
      static_cast<double>(keystrokes), benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
  state.counters["allocs_per_keystroke"] =
      static_cast<double>(allocations) / static_cast<double>(keystrokes);
}
BENCHMARK(BM_HookKeystroke)->Arg(0)->Arg(1)->ArgName("language");

}  // namespace

// Counts every allocation of the process, so that the benchmark shows none per keystroke. The
// replacement delete frees what the replacement new took from malloc; GCC cannot see the pairing.
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
void* operator new(std::size_t size) {
  g_allocations.fetch_add(1, std::memory_order_relaxed);
  if (void* p = std::malloc(size ? size : 1)) return p;
  throw std::bad_alloc();
}
void operator delete(void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }

BENCHMARK_MAIN();

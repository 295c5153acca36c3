// What waiting for a silent keyboard costs: the interface library waits for typed answers on
// the thread's message queue and the clock, so the processor share of a wait stays near zero.
// Reported as the counter cpu_percent (processor time / elapsed time x 100).
#include <benchmark/benchmark.h>
#include <stdlib.h>
#include <sys/resource.h>

#include <chrono>

#include "interface/capture.h"
#include "interface/nt4.h"
#include "platform/clock.h"
#include "platform/keyboard_link.h"
#include "vkbd/keyboard.h"

namespace {

double cpu_seconds() {
  rusage u{};
  getrusage(RUSAGE_SELF, &u);
  return static_cast<double>(u.ru_utime.tv_sec + u.ru_stime.tv_sec) +
         static_cast<double>(u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
}

void silent_keyboard() {
  vkbd::Config config = vkbd::Config::from_text("[Faults]\nSilentAfter = 1\n");
  platform::set_keyboard_link(std::make_shared<vkbd::Keyboard>(config, ""));
}

template <typename Wait>
void measure(benchmark::State& state, Wait wait) {
  double cpu = 0, wall = 0;
  for (auto _ : state) {
    const double c0 = cpu_seconds();
    const auto t0 = std::chrono::steady_clock::now();
    wait();
    wall += std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    cpu += cpu_seconds() - c0;
  }
  state.counters["cpu_percent"] = wall > 0 ? 100.0 * cpu / wall : 0;
}

// Receive_char armed for one character, 500 ms, nothing typed.
void BM_ReceiveCharSilent(benchmark::State& state) {
  ::setenv("ZPX_LIBRARY_PATH", ZPX_FUNC_DOUBLE_DIR, 1);
  silent_keyboard();
  if (zpxi::OpenKeyboard() != 0) {
    state.SkipWithError("service library not loaded");
    return;
  }
  measure(state, [] {
    zpxi::arm(1, 50);
    benchmark::DoNotOptimize(zpxi::Receive_char());
  });
  zpxi::CloseKeyboard();
}
BENCHMARK(BM_ReceiveCharSilent)->Iterations(4)->UseRealTime()->Unit(benchmark::kMillisecond);

// The NT 4.0 sender's three attempts of 1500 ms against a keyboard that stays silent.
void BM_Nt4SenderSilent(benchmark::State& state) {
  silent_keyboard();
  zpxi::nt4_send(0xF4);  // the one byte the keyboard still answers
  measure(state, [] { benchmark::DoNotOptimize(zpxi::nt4_send(0xF4)); });
}
BENCHMARK(BM_Nt4SenderSilent)->Iterations(2)->UseRealTime()->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();

// A full 8 KB keytable written into the in-process virtual keyboard and read back out of it,
// through libzpxi32.so loaded by name as an application loads it, on each keyboard-port
// interface (1: Windows 95/98/ME controller, 2: NT 4.0 device, 3: 2000/XP driver), with no link
// time and with the time per byte of a real keyboard port ([Link] ByteTimeUs = 1000).
//
// The keyboard answers without a delay of its own (AnswerDelayMs = 0; its default of 20 ms per
// answer would add 20 s to each transfer): what remains beyond the fixed waits is the link and
// the host.
//
// Each iteration runs in a process of its own, as r4t does: the library keeps state from one
// operation to the next (the keyboard check, the read mode an upload or header read leaves), so
// a second download in the same process is not the download a technician starts.
//
// Time scale: the waits the transfers must make (fixed waits below) are long, an upload's alone
// 512 s at real time, so the bench runs at ZPX_TIME_SCALE = 0.1 unless ZPX_TIME_SCALE is set.
// The scale applies to the fixed waits and to the link's time alike; the figures say which:
//
//   waits_s          the fixed waits, scaled: what the transfer must wait whatever the host does
//   link_s           the link's time for the bytes that crossed (counted by the keyboard), scaled
//   beyond_waits_s   real time beyond the fixed waits (the target: under 0.3 s without link time)
//   host_s           real time beyond the fixed waits and the link time: the host's own work and
//                    the latency of its waits; it does not shrink with the scale
//   budget_ratio     time / (1.02 x (link_s + waits_s)), at the run's scale (target: at most 1)
//   budget_ratio_1   the same projected to real time: (host_s + unscaled link and waits) /
//                    (1.02 x unscaled link and waits)
//   cpu_wait_pct     processor time while nothing crossed the link (sampled every 2 ms) per
//                    wall time of those samples, in % of one core (target: under 1); with link
//                    time this includes the holds of the link's schedule (vkbd/link.h)
//   cpu_pct          processor time of the whole transfer per its wall time, in % of one core
//   idle_s           wall time of the samples in which nothing crossed the link
//   link_bytes       bytes that crossed the link, both ways
//
// Fixed waits, in system time, against a new keyboard (identity '1': packed frames, block
// read-back below 170h):
//   download: 2 s and 5 s before the checksum update, 10 s + 2 s before the header check, the
//             second the header read waits after it, and the 500 ms flush of every block read
//             (the read-back of the 46 blocks below 170h, the header read):
//             20 s + 47 x 0.5 s = 43.5 s
//   upload:   the 500 ms flush of every block read: 1024 x 0.5 s = 512 s
// plus, in the keyboard check of the NT 4.0 device and of the 2000/XP driver, 100 ms: the NT 4.0
// check discards what is pending for that long, the driver's check captures two characters of
// an identity answer that has one, and the capture ends 100 ms after it.
#include <benchmark/benchmark.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "common/tests/keytable_image.h"
#include "platform/library.h"
#include "vkbd/keyboard.h"
#include "zpxi32.h"

namespace {

namespace fs = std::filesystem;

constexpr double kDefaultScale = 0.1;
constexpr int kKeyboardPortUs = 1000;
constexpr std::size_t kImageSize = 8192;
constexpr double kFlushS = 0.5;
constexpr int kReadBackBlocks = 46;  // blocks at 4, 12, ... below 170h
constexpr double kDownloadWaitsS = 2 + 5 + 10 + 2 + 1 + (kReadBackBlocks + 1) * kFlushS;
constexpr double kUploadWaitsS = kImageSize / 8 * kFlushS;
constexpr double kCheckWaitS = 0.1;  // ids 2 and 3
constexpr auto kSample = std::chrono::milliseconds(2);

enum class Op { kDownload, kUpload };

double scale() {
  const char* s = std::getenv("ZPX_TIME_SCALE");
  return s && *s ? std::atof(s) : kDefaultScale;
}

double cpu_now() {
  timespec t{};
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
  return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) / 1e9;
}

double wall_now() {
  return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

// A keytable of 8192 bytes, whole and consistent, its definition bytes varied.
std::vector<std::uint8_t> keytable() {
  return zpx_test::keytable_image(
      kImageSize, [](std::size_t i) { return static_cast<std::uint8_t>((i * 2654435761u) >> 13); });
}

// The keyboard's memory holding the keytable: firmware id 0130h and the keytable's checksum.
std::vector<std::uint8_t> memory_with(const std::vector<std::uint8_t>& image) {
  std::vector<std::uint8_t> m = image;
  unsigned sum = 0;
  for (std::size_t i = 4; i < m.size(); ++i) sum = (sum + m[i]) & 0xFFFF;
  m[0] = 0x01;
  m[1] = 0x30;
  m[2] = static_cast<std::uint8_t>(sum >> 8);
  m[3] = static_cast<std::uint8_t>(sum);
  return m;
}

void write_bytes(const fs::path& path, const std::vector<std::uint8_t>& bytes) {
  std::ofstream(path, std::ios::binary)
      .write(reinterpret_cast<const char*>(bytes.data()),
             static_cast<std::streamsize>(bytes.size()));
}

std::vector<std::uint8_t> read_bytes(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::vector<std::uint8_t>((std::istreambuf_iterator<char>(in)), {});
}

// What a transfer process reports back.
struct Figures {
  int result = 0;
  bool same = false;  // the keyboard (download) or the file (upload) holds the keytable
  double wall_s = 0, cpu_s = 0, idle_s = 0, idle_cpu_s = 0;
  long link_bytes = 0;
  char text[200] = {};  // the library's result text, or why the process could not measure
};

// Samples processor time and link traffic; a sample in which no byte crossed counts as waiting.
// The sampler's own processor time is left out of the process's.
class Sampler {
 public:
  explicit Sampler(const vkbd::Keyboard& kbd) : kbd_(kbd), thread_([this] { run(); }) {}
  ~Sampler() { stop(); }
  void stop() {
    stop_ = true;
    if (thread_.joinable()) thread_.join();
  }
  double idle_s() const { return idle_s_; }
  double idle_cpu_s() const { return idle_cpu_s_; }
  double own_cpu_s() const { return own_cpu_s_; }

 private:
  static double own_cpu() {
    timespec t{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) / 1e9;
  }
  void run() {
    long bytes = kbd_.link_bytes();
    double wall = wall_now(), cpu = cpu_now() - own_cpu();
    while (!stop_) {
      std::this_thread::sleep_for(kSample);
      const long b = kbd_.link_bytes();
      const double w = wall_now(), c = cpu_now() - own_cpu();
      if (b == bytes) {
        idle_s_ += w - wall;
        idle_cpu_s_ += c - cpu;
      }
      bytes = b;
      wall = w;
      cpu = c;
    }
    own_cpu_s_ = own_cpu();
  }
  const vkbd::Keyboard& kbd_;
  std::atomic<bool> stop_{false};
  std::atomic<double> idle_s_{0}, idle_cpu_s_{0}, own_cpu_s_{0};
  std::thread thread_;
};

using Download = int32_t (*)(const char*, char*, zpxi_progress);
using SetInterface = int32_t (*)(int32_t);

void set_up_environment(const fs::path& dir, int id, int byte_us) {
  static const char* const kSystems[] = {"", "98", "NT4", "XP"};
  ::setenv("ZPX_SYSTEM_VERSION", kSystems[id], 1);
  ::setenv("ZPX_REGISTRY", (dir / "registry.reg").c_str(), 1);  // no settings: the defaults
  ::setenv("ZPX_LIBRARY_PATH", ZPX_OUT_DIR, 1);
  ::setenv("ZPX_VKBD_STATE", (dir / "vkbd.bin").c_str(), 1);
  ::setenv("ZPX_VKBD", (dir / "vkbd.ini").c_str(), 1);
  ::setenv("TMP", dir.c_str(), 1);
  std::ofstream(dir / "vkbd.ini") << "[Keyboard]\nAnswerDelayMs = 0\n[Link]\nByteTimeUs = "
                                  << byte_us << "\n";
}

// In the transfer's process: loads the library, runs the transfer, measures it.
Figures transfer(Op op, const fs::path& dir, int id, int byte_us) {
  Figures f;
  auto fail = [&](const std::string& why) {
    std::snprintf(f.text, sizeof f.text, "%s", why.c_str());
    return f;
  };
  set_up_environment(dir, id, byte_us);
  const auto image = keytable();
  const fs::path file = dir / "keytable.zpx";
  if (op == Op::kDownload) {
    write_bytes(file, image);
    fs::remove(dir / "vkbd.bin");
  } else {
    write_bytes(dir / "vkbd.bin", memory_with(image));
    fs::remove(file);
  }
  platform::Library lib = platform::Library::load("zpxi32.dll");
  auto set_interface = lib.bind<SetInterface>("zpx_set_interface");
  auto run = lib.bind<Download>(op == Op::kDownload ? "zpx_download" : "zpx_upload");
  if (!set_interface || !run) return fail("libzpxi32.so not loaded: " + lib.error());
  const auto kbd = vkbd::default_keyboard();
  if (!kbd || kbd->link_bytes() != 0) return fail("no fresh virtual keyboard");
  set_interface(id);

  char iface[256] = "AT";
  const double w0 = wall_now(), c0 = cpu_now();
  Sampler sampler(*kbd);
  f.result = run(file.c_str(), iface, nullptr);
  f.wall_s = wall_now() - w0;
  f.cpu_s = cpu_now() - c0;
  sampler.stop();
  f.cpu_s -= sampler.own_cpu_s();
  f.idle_s = sampler.idle_s();
  f.idle_cpu_s = sampler.idle_cpu_s();
  f.link_bytes = kbd->link_bytes();
  if (op == Op::kDownload) {
    const auto m = kbd->memory();
    f.same = std::equal(image.begin() + 4, image.end(), m.bytes().begin() + 4);
  } else {
    f.same = read_bytes(file) == image;
  }
  std::snprintf(f.text, sizeof f.text, "%s", iface);
  return f;
}

// Runs the transfer in a child process and takes its figures through a pipe.
bool in_child(Op op, int id, int byte_us, Figures& out) {
  static int serial = 0;
  const fs::path dir =
      fs::temp_directory_path() /
      ("zpx-transfer-bench-" + std::to_string(::getpid()) + "-" + std::to_string(++serial));
  fs::create_directories(dir);
  int pipe_fd[2];
  if (::pipe(pipe_fd) != 0) return false;
  const pid_t pid = ::fork();
  if (pid == 0) {
    ::close(pipe_fd[0]);
    const Figures f = transfer(op, dir, id, byte_us);
    const bool sent = ::write(pipe_fd[1], &f, sizeof f) == static_cast<ssize_t>(sizeof f);
    ::_exit(sent ? 0 : 1);
  }
  ::close(pipe_fd[1]);
  const bool got = pid > 0 && ::read(pipe_fd[0], &out, sizeof out) == sizeof out;
  ::close(pipe_fd[0]);
  if (pid > 0) ::waitpid(pid, nullptr, 0);
  std::error_code ec;
  fs::remove_all(dir, ec);
  return got;
}

void BM_Transfer(benchmark::State& state, Op op) {
  const int id = static_cast<int>(state.range(0));
  const int byte_us = static_cast<int>(state.range(1));
  const double s = scale();
  double waits = op == Op::kDownload ? kDownloadWaitsS : kUploadWaitsS;
  if (op == Op::kDownload && id != 1) waits += kCheckWaitS;
  Figures sum;
  int runs = 0;
  for (auto _ : state) {
    Figures f;
    if (!in_child(op, id, byte_us, f)) {
      state.SkipWithError("the transfer's process gave no figures");
      return;
    }
    if (!f.same || f.result < static_cast<int>(kImageSize)) {
      state.SkipWithError((std::to_string(f.result) + ": " + f.text).c_str());
      return;
    }
    state.SetIterationTime(f.wall_s);
    sum.wall_s += f.wall_s;
    sum.cpu_s += f.cpu_s;
    sum.idle_s += f.idle_s;
    sum.idle_cpu_s += f.idle_cpu_s;
    sum.link_bytes += f.link_bytes;
    ++runs;
  }
  if (runs == 0) return;
  const double wall = sum.wall_s / runs;
  const double link_1 = static_cast<double>(sum.link_bytes) / runs * byte_us / 1e6;
  const double host = wall - s * (waits + link_1);
  state.counters["waits_s"] = s * waits;
  state.counters["link_s"] = s * link_1;
  state.counters["beyond_waits_s"] = wall - s * waits;
  state.counters["host_s"] = host;
  state.counters["budget_ratio"] = wall / (1.02 * s * (link_1 + waits));
  state.counters["budget_ratio_1"] = (host + link_1 + waits) / (1.02 * (link_1 + waits));
  state.counters["cpu_wait_pct"] = sum.idle_s > 0 ? 100 * sum.idle_cpu_s / sum.idle_s : 0;
  state.counters["cpu_pct"] = 100 * sum.cpu_s / sum.wall_s;
  state.counters["idle_s"] = sum.idle_s / runs;
  state.counters["link_bytes"] = static_cast<double>(sum.link_bytes) / runs;
}

void arguments(benchmark::internal::Benchmark* b) {
  b->ArgNames({"id", "byte_us"});
  for (int id : {1, 2, 3})
    for (int byte_us : {0, kKeyboardPortUs}) b->Args({id, byte_us});
  b->Iterations(1)->UseManualTime()->Unit(benchmark::kSecond);
}

BENCHMARK_CAPTURE(BM_Transfer, download, Op::kDownload)->Apply(arguments);
BENCHMARK_CAPTURE(BM_Transfer, upload, Op::kUpload)->Apply(arguments);

}  // namespace

int main(int argc, char** argv) {
  // Before any library reads it: the children inherit it.
  if (!std::getenv("ZPX_TIME_SCALE"))
    ::setenv("ZPX_TIME_SCALE", std::to_string(kDefaultScale).c_str(), 1);
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}

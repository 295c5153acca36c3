// zpx-kbdsim: the virtual keyboard as a serial keyboard on a pseudo-terminal. It prints the
// terminal's device path, which the host maps as a COM port, and serves until SIGINT or
// SIGTERM; the keyboard's memory is kept in its state file. With --usb it serves the keyboard on
// USB to the key-hook components of the namespace instead (vkbd/usb_server.h), prints the
// socket's path and takes a user's actions from its standard input.
#include <signal.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <iostream>
#include <memory>
#include <string>

#include "tools/tool_usage.h"
#include "vkbd/config.h"
#include "vkbd/keyboard.h"
#include "vkbd/serial.h"
#include "vkbd/transcript.h"
#include "vkbd/usb_server.h"

namespace {

// Point the signal handler at the running line or server; each is set just before its serve loop
// and cleared right after it.
vkbd::PtyLine* g_line = nullptr;
vkbd::UsbServer* g_server = nullptr;

// Only asks the loop to stop; the memory is saved after serve returns, never inside the handler.
void on_signal(int) {
  if (g_line) g_line->stop();
  if (g_server) g_server->stop();
}

void usage(std::ostream& out) {
  out << "Usage: zpx-kbdsim [--usb] [--config FILE] [--state FILE] [--transcript FILE]\n"
         "                  [--verbose]\n"
         "Runs the virtual POS keyboard as a serial keyboard on a pseudo-terminal and prints the\n"
         "terminal's device path (map it as a COM port). Stops on SIGINT or SIGTERM.\n"
         "  --usb              serve the keyboard on USB to the key-hook components of this\n"
         "                     namespace instead; prints the socket's path, then takes one\n"
         "                     action a line from standard input:\n"
         "                       key [e0] XX, release [e0] XX, tap [e0] XX  (XX hexadecimal)\n"
         "                       card T1|T2|T3, keylock N, scan, replug, quit\n"
         "  --config FILE      keyboard settings (default: the file named by ZPX_VKBD)\n"
         "  --state FILE       keyboard memory (default: ZPX_VKBD_STATE, the settings' StateFile,\n"
         "                     or $XDG_STATE_HOME/zelk/vkbd.bin)\n"
         "  --transcript FILE  write every byte in and out, with its meaning, to FILE (in\n"
         "                     place of the settings' Transcript, which appends to its file)\n"
         "  --verbose          the same on standard error\n"
         "  -h, --help         this text\n"
         "  --version          the version of zpx-kbdsim\n"
         "\n"
         "Exit codes: 0 served until stopped, the memory kept; 1 the terminal or the\n"
         "socket cannot be opened, a transcript cannot be written, the line failed or the\n"
         "memory was not kept; 2 usage.\n";
}

// Where the transcript goes besides the settings' file.
struct Output {
  // Empty: the option wrote no transcript file of its own.
  std::string transcript_path;
  bool verbose;
  // Created by attach_transcript; it must outlive the keyboard's use of the sink, which writes
  // through a reference to this Output.
  std::unique_ptr<vkbd::TranscriptFile> transcript;
};

// Sends the keyboard's transcript where the options say; false when a file cannot be written.
bool attach_transcript(vkbd::Keyboard& keyboard, Output& out) {
  // A Transcript file named in the settings that could not be opened ends the run before anything
  // is served.
  if (std::string error = keyboard.transcript_file_error(); !error.empty()) {
    std::cerr << "zpx-kbdsim: cannot write " << error << "\n";
    return false;
  }
  if (!out.transcript_path.empty()) {
    // Started anew, for the running user alone: it keeps the card tracks typed.
    out.transcript = std::make_unique<vkbd::TranscriptFile>(out.transcript_path, true);
    if (!out.transcript->is_open()) {
      std::cerr << "zpx-kbdsim: cannot write " << out.transcript->error() << "\n";
      return false;
    }
  }
  if (out.verbose || out.transcript) {
    // The sink captures out by reference; both serve functions keep their Output alive until they
    // return. The same false second argument is passed in both branches.
    keyboard.set_transcript_sink(
        [&out](const vkbd::Entry& e) {
          if (out.transcript) out.transcript->write(e);
          if (out.verbose) std::cerr << vkbd::Transcript::line(e) << "\n";
        },
        false);
  } else {
    // With neither destination an empty sink is set; the keyboard still writes to the settings'
    // Transcript file when it has one.
    keyboard.set_transcript_sink({}, false);
  }
  return true;
}

void catch_signals() {
  struct sigaction sa {};
  sa.sa_handler = on_signal;
  sigemptyset(&sa.sa_mask);
  sigaction(SIGINT, &sa, nullptr);
  sigaction(SIGTERM, &sa, nullptr);
  // Ignoring SIGPIPE turns a peer that closes the terminal or socket into a write error instead of
  // ending the process before the memory is saved.
  signal(SIGPIPE, SIG_IGN);
}

// The save runs in every case, so the memory is kept even after a failed line. The exit code is 1
// when either the save or the serving failed.
int keep_memory(const vkbd::Keyboard& keyboard, bool served) {
  std::string error;
  if (!keyboard.save(&error)) {
    std::cerr << "zpx-kbdsim: memory not kept: " << error << "\n";
    return 1;
  }
  return served ? 0 : 1;
}

int serve_line(const vkbd::Config& config, const std::string& state, Output& out) {
  // The typist discards every code: on the pseudo-terminal, replies and answers travel over the
  // line instead.
  vkbd::Keyboard keyboard(config, state, [](std::uint8_t) {});
  if (!attach_transcript(keyboard, out)) return 1;
  std::string error;
  auto line = vkbd::PtyLine::open(&error);
  if (!line) {
    std::cerr << "zpx-kbdsim: " << error << "\n";
    return 1;
  }
  // Set before the handlers are installed, so a signal arriving during serve can always reach the
  // line.
  g_line = line.get();
  catch_signals();
  // std::endl flushes, so a harness reading standard output gets the device path before serving
  // starts.
  std::cout << line->device() << std::endl;
  bool served = line->serve(keyboard, &error);
  g_line = nullptr;
  if (!served) std::cerr << "zpx-kbdsim: " << error << "\n";
  return keep_memory(keyboard, served);
}

int serve_usb(const vkbd::Config& config, const std::string& state, Output& out) {
  std::string error;
  auto server = vkbd::UsbServer::open(config, state, &error);
  if (!server) {
    std::cerr << "zpx-kbdsim: " << error << "\n";
    return 1;
  }
  if (!attach_transcript(server->keyboard(), out)) return 1;
  g_server = server.get();
  catch_signals();
  std::cout << server->path() << std::endl;
  server->serve(STDIN_FILENO, std::cerr);
  g_server = nullptr;
  // USB serving always counts as served; only the save decides the exit code. The server is reset
  // only after its keyboard has been saved.
  const int result = keep_memory(server->keyboard(), true);
  server.reset();
  return result;
}

}  // namespace

int main(int argc, char** argv) {
  std::string config_path, state, transcript_path;
  bool have_config = false, have_state = false, verbose = false, usb = false;
  for (int i = 1; i < argc; ++i) {
    std::string a = argv[i];
    // Takes the next argument as the value, or exits with 2 when the option is the last one, for
    // example a trailing --state.
    auto value = [&](std::string& into, bool* given) {
      if (i + 1 >= argc) {
        std::cerr << "zpx-kbdsim: " << a << " needs a value\n";
        std::exit(2);
      }
      into = argv[++i];
      if (given) *given = true;
    };
    if (tool_usage::is_help(a)) {
      usage(std::cout);
      return 0;
    } else if (tool_usage::is_version(a)) {
      return tool_usage::print_version("zpx-kbdsim");
    } else if (a == "--config") {
      value(config_path, &have_config);
    } else if (a == "--state") {
      value(state, &have_state);
    } else if (a == "--transcript") {
      value(transcript_path, nullptr);
    } else if (a == "--verbose") {
      verbose = true;
    } else if (a == "--usb") {
      usb = true;
    } else if (a.size() > 1 && a[0] == '-') {
      return tool_usage::unknown_option("zpx-kbdsim", a);
    } else {
      std::cerr << "zpx-kbdsim: unknown argument " << a << "\n" << tool_usage::hint("zpx-kbdsim");
      return tool_usage::kUsageExit;
    }
  }

  // --config replaces ZPX_VKBD entirely.
  vkbd::Config config =
      have_config ? vkbd::Config::load(config_path) : vkbd::Config::from_environment();
  // An explicit --state, even an empty one, overrides state_path; an empty path means the memory
  // is never saved.
  if (!have_state) state = vkbd::state_path(config);
  // --transcript writes a file of its own in place of the settings' Transcript.
  if (!transcript_path.empty()) config.transcript.clear();
  Output output{transcript_path, verbose, {}};
  return usb ? serve_usb(config, state, output) : serve_line(config, state, output);
}

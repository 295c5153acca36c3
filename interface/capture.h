// The keyboard's typed answers, received through the service library's raw capture: the
// service library ("ZPXFUNC.DLL") is loaded and its 49 functions bound by OpenKeyboard and
// released by CloseKeyboard; a capture is armed for a number of characters and a wait, and
// Receive_char waits for it on the calling thread's message queue.
#pragma once

#include <cstdint>
#include <functional>

namespace zpxi {

// 0 ready; 16 library not loaded; 1 binding failed; 2 hook not installed.
int OpenKeyboard();
void CloseKeyboard();
bool keyboard_open();

// Arms the raw capture for count characters with a wait of units x 10 ms: 0 armed, 1 not.
int arm(int count, int units);
// Arms the raw capture as it is (count, mode 0 single answer or 1 block data, units of 10 ms)
// without touching the wait of Receive_char: 0 armed, 1 not.
int capture_data(int count, int mode, int units);
bool data_received();
void clear_data_received();
// The first captured character, or 0 when nothing was captured in time.
int Receive_char();
// Waits, pumping the thread's messages, until the capture reported or the timer fired; for the
// block read of an upload, whose capture is armed separately (mode 1).
bool wait_for_capture(int wait_ms);
// The captured characters (the service library's buffer) and the count DataCapture reported.
const std::uint8_t* captured_text();
int captured_count();
// Removes the capture callback.
void remove_capture_callback();

// Runs the thread's messages until done() holds or timeout_ms of system time have passed; true
// when done() held. Blocks on the queue and the clock; with poll_ms given, done() is also
// looked at every poll_ms (for state no message announces).
bool wait_for(const std::function<bool()>& done, std::int64_t timeout_ms,
              std::int64_t poll_ms = -1);

// The capture callback handed to the service library and the timer procedure of the waits.
void DataCapture(std::int32_t value);
void upload_timer_fired();

// Tests: the names bound in the order the binding takes them.
extern const char* const kServiceNames[49];

}  // namespace zpxi

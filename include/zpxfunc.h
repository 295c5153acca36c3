/* The service function library libzpxfunc.so: peripheral data that the keyboard types (magnetic
 * stripe tracks, barcode, keylock, function card) received through a keyboard hook, and device
 * commands to the keyboard (peripheral modes, sounder, LEDs, barcode settings, customer display).
 *
 * Load it by name ("ZPXFUNC.DLL" or "libzpxfunc.so") and bind the functions by name, or link it.
 * Unless stated otherwise a function returns one byte: 0 success, nonzero failure. Texts are
 * zero-terminated Windows-1252 strings. All functions, callbacks and timers run on the thread
 * that receives the keyboard input; the library keeps one state per process. */
#ifndef ZPXFUNC_H
#define ZPXFUNC_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* A callback: receives the count of a block or capture, a keystroke (scan code in the low byte,
 * keystroke flags in the next, sign-extended), or 1 when the display shows what was written. */
typedef void (*zpx_callback)(int32_t value);

/* ---- Hook ---- */
/* Installs the keyboard hook (a second call keeps the one hook): 0 installed, 1 refused. */
uint8_t zpx_open(void);
/* Removes the hook, ends a raw capture and forgets its callback: 0 removed, 1 none installed. */
uint8_t zpx_close(void);

/* ---- Interface library ---- */
/* Loads the interface library libzpxi32.so: 0 loaded, 99 not loadable, 1-12 the number of the
 * first missing entry point. */
uint8_t load_zpxi32(void);
/* Releases it: 0 released or nothing loaded, -1 the release failed. */
int32_t unload_zpxi32(void);
/* Selects the transport by name ("AUTO", "USB", "2000", "NT", "W95", "W98", "ME", compared with
 * the beginning of the text, case-sensitively): the interface library's result, 1 for another
 * name. The library exports it as zpx_set_interface, the name the interface library gives its
 * selection by identifier (zpxi32.h); C code calls it zpxfunc_set_interface, so that both
 * headers can be included together. */
uint8_t zpxfunc_set_interface(const char* name) __asm__("zpx_set_interface");

/* ---- Language of the translation: 0 US, 1 GR (the start), 2 FR, 3 UK, 4 SG, 5 SF, 6 IT, 7 SP ----
 */
uint8_t zpx_set_language(int32_t language); /* 1 outside 0-7 */
uint8_t zpx_get_language(void);

/* ---- Received data: the last block of each type (up to 512 characters and a zero byte) ---- */
const char* zpx_msr_get_track1(void);
const char* zpx_msr_get_track2(void);
const char* zpx_msr_get_track3(void);
const char* zpx_get_barcode(void);
const char* zpx_get_keylock(void);
const char* zpx_get_functioncard(void);
/* The character at a position 0-512 of a buffer; 0 for any other position. */
uint8_t zpx_get_char_track1(int32_t position);
uint8_t zpx_get_char_track2(int32_t position);
uint8_t zpx_get_char_track3(int32_t position);
uint8_t zpx_get_char_barcode(int32_t position);
uint8_t zpx_get_char_keylock(int32_t position);
uint8_t zpx_get_char_functioncard(int32_t position);

/* ---- Callbacks (NULL removes one): 1 when the hook is not open (nothing is registered) ---- */
uint8_t zpx_msr_callback_track1(zpx_callback callback);
uint8_t zpx_msr_callback_track2(zpx_callback callback);
uint8_t zpx_msr_callback_track3(zpx_callback callback);
uint8_t zpx_callback_barcode(zpx_callback callback);
uint8_t zpx_callback_keylock(zpx_callback callback);
uint8_t zpx_callback_functioncard(zpx_callback callback);
/* Every keystroke goes to this callback and no block is recognised while it is registered. */
uint8_t zpx_callback_keyhook(zpx_callback callback);
uint8_t zpx_callback_data_capture(zpx_callback callback);
uint8_t zpx_callback_displaycomplete(zpx_callback callback);

/* ---- Raw capture of scan codes ---- */
/* Captures `length` (1-512) key presses; `mode` is not used; `timeout` in units of 10 ms (at
 * least 1) ends the capture with the callback value 0. 0 armed, 1 not armed. */
uint8_t zpx_capture_data(int32_t length, int32_t mode, int32_t timeout);
/* 1 when no capture runs, 0 while one runs. */
uint8_t zpx_captured(void);
/* The scan codes of the last capture. */
const char* zpx_get_data_capture(void);

/* ---- Peripheral commands: 0 acknowledged, 1 (or the send code) not ---- */
uint8_t zpx_msr_autoinput_on(void);
uint8_t zpx_msr_autoinput_off(void);
uint8_t zpx_msr_read_data(void);
uint8_t zpx_msr_delete_data(void);
uint8_t zpx_msr_cancel_read(void);
uint8_t zpx_msr_set_tracks(int32_t tracks); /* 0-7 */
uint8_t zpx_msr_set_leds(int32_t leds);     /* 0, 1 or 2 */
uint8_t zpx_fc_autoinput_on(void);
uint8_t zpx_fc_autoinput_off(void);
uint8_t zpx_fc_read_data(void);
uint8_t zpx_kl_autoinput_on(void);
uint8_t zpx_kl_autoinput_off(void);
uint8_t zpx_kl_read_data(void);
uint8_t zpx_bar_autoinput_on(void);
uint8_t zpx_bar_autoinput_off(void);
uint8_t zpx_bar_read_data(void);
uint8_t zpx_barcode_config(const char* text);
uint8_t zpx_barcode_data(const char* text);
uint8_t zpx_kvk_mode1(void);
uint8_t zpx_kvk_mode2(void);
uint8_t zpx_kvk_read_data(void);
uint8_t zpx_beep(void);
uint8_t zpx_fat_finger_on(void);
uint8_t zpx_fat_finger_off(void);

/* ---- Customer display ---- */
/* Clears the display and starts sending what zpx_display writes. */
uint8_t zpx_display_open(void);
/* Row 1 to the number of rows: writes the text from column `value` (counted from 1). Any other
 * row: the text is a command word (CLEAR, LINECLEAR, SETCOLUM, SETROW, CURSORCOLUM, CURSORROW,
 * BLOCKSIZE, BLOCKDELAY, KEYDELAY, REFRESH, OEMON, GERMAN, CURSORON, BLINKON, DISPLAYOFF, ...)
 * and `value` its number. */
uint8_t zpx_display(const char* text, uint8_t row, int32_t value);
/* zpx_display with the text last. */
uint8_t zpx_vba_display(uint8_t row, int32_t value, const char* text);
/* Writes the text at the display's cursor at once. */
uint8_t zpx_display_data(const char* text);
uint8_t zpx_display_close(void);

/* ---- Raw sending ---- */
/* One byte, acknowledged by the keyboard: 0 acknowledged, 1 not. */
uint8_t sendbyte(int32_t byte);
/* One byte through the interface library: its send result, 0 acknowledged. */
int32_t zpx_snd_data(int32_t byte);
/* The text's bytes with sendbyte: 1 sent, 0 given up (a byte refused 100 times). */
uint8_t zpx_sendstring(const char* text);

/* ---- Hook and timer procedures, handed to the system; not for applications to call ---- */
intptr_t KeybrdHook(int32_t code, uintptr_t virtual_key, intptr_t param);
void TimerProc(void* window, uint32_t message, uintptr_t timer, uint32_t time);
void KeyTimerProc(void* window, uint32_t message, uintptr_t timer, uint32_t time);
void RefreshTimerProc(void* window, uint32_t message, uintptr_t timer, uint32_t time);
void CaptureTimerProc(void* window, uint32_t message, uintptr_t timer, uint32_t time);

#ifdef __cplusplus
}
#endif

#endif

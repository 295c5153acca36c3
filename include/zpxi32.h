/* The keyboard interface library libzpxi32.so: download, refresh and upload of keytables, the
 * keyboard's memory header, command bytes, the interface selection and the keyboard-port device
 * controls. Texts are zero-terminated Windows-1252 strings. An interface string is a writable
 * buffer of at least 256 bytes the caller owns: it names the interface on entry ("AT / PS2",
 * "USB", "COM1" .. "COM4", optionally with " check" or " nocheck") and receives the result text
 * on exit. One call at a time, from a thread with a message queue. */
#ifndef ZPXI32_H
#define ZPXI32_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* Beside the codes below, every operation that reaches the keyboard (download, refresh,
 * upload, get_zpx_header, zpx_snd_cmd) may return:
 * ZPXI_STOPPED: a stop was requested (the program's signal handler or window asked for it
 * through the platform layer); the frame in flight was finished and nothing sent after it. A
 * download or refresh stopped this way leaves the keyboard's keytable incomplete: write it again.
 * ZPXI_KEYBOARD_IN_USE: another process held the keyboard (each keyboard is held by one
 * operation at a time, across processes) for the whole wait of a few seconds; the interface
 * string names the process: "the keyboard on AT is in use by process 123 (zpxkbd download)". */
#define ZPXI_STOPPED (-60)
#define ZPXI_KEYBOARD_IN_USE (-61)

/* Receives the progress of the running call in percent (0-100). */
typedef void (*zpxi_progress)(int32_t percent);

/* Writes a ZPX keytable (or a ZPS serial-number file, extension ".zps") into the keyboard.
 * Returns the end address (> 0) or -1 no file, -5 transfer failed, -6 not a ZPX file, -7 file
 * not found, -10 unknown interface, -47 USB not opened, -31 .. -23 serial port codes 1 .. 9. */
int32_t zpx_download(const char* path, char* interface_string, zpxi_progress progress);
/* As zpx_download; keyboard addresses below refresh_end are first filled with fill. */
int32_t zpx_refresh(const char* path, char* interface_string, int32_t refresh_end, int32_t fill,
                    zpxi_progress progress);
/* Reads the keytable out of the keyboard into a ZPX file: end address, 0 or a negative code. */
int32_t zpx_upload(const char* path, char* interface_string, zpxi_progress progress);
/* Reads the keyboard's 8-byte memory header: 0 read, 1 not read, 2 interface not opened. */
int32_t get_zpx_header(uint8_t* header, char* interface_string);
/* Sends *count bytes (0-257) of buffer (at least 257 bytes); "AT0" sends them unencoded. On the
 * serial port the reply is read back into buffer and *count. 0 or the first send code; -1 for
 * a missing count or buffer or a count outside 0-257. */
int32_t zpx_snd_cmd(int32_t* count, uint8_t* buffer, char* interface_string);
/* One protocol byte / one plain byte: 0 acknowledged, else the transport's code. */
int32_t zpx_snd_interface(int32_t byte);
int32_t zpx_snd_direct(int32_t byte);
/* 0 automatic, 1 Windows 95/98/ME port, 2 NT 4.0 device, 3 2000/XP driver, 4 USB.
 * Returns 0 set, 1 unknown identifier (then nothing is selected). */
int32_t zpx_set_interface(int32_t id);
int32_t zpx_get_interface(void);
/* 0 the keyboard answers, 1 not. */
int32_t zpx_chk_interface(void);
int32_t zpx_echo_check(void);

/* The NT 4.0 keyboard device's controls. */
int32_t vdd_translate_on(void);
int32_t vdd_translate_off(void);
int32_t vdd_kbd_capture(void);
int32_t vdd_kbd_release(void);
int32_t vdd_kbd_clr(void);
int32_t vdd_EF_available(void);
int32_t vdd_EF_get(void);
int32_t vdd_sendbyte(int32_t byte);

/* USB. */
int32_t zpx_close_USB(void);
int32_t zpx_clear_USB(void);
int32_t zpx_read_USB(int32_t wait_ms);
int32_t zpx_get_block_USB(uint8_t* buffer, int32_t count, int32_t wait_ms);

/* Timer procedures of the library's waits. */
void UploadTimerProc(void* window, uint32_t message, uintptr_t timer, uint32_t time);
void TimeoutTimerProc(void* window, uint32_t message, uintptr_t timer, uint32_t time);

#ifdef __cplusplus
}
#endif

#endif

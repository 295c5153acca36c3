/* The USB device library libzpxusb.so: a USB point-of-sale keyboard's keys, card reader,
 * keylock, TCO data channel, sounder and LEDs, reached through the key-hook component whose path
 * the registry names (HKEY_LOCAL_MACHINE\SOFTWARE\ZELK\Keyboard\usb, value "KeyhookPath").
 *
 * Load it by name ("ZPXUSB.DLL" or "libzpxusb.so") and bind the functions by name, or link it.
 * Loading fails when the component, one of its entries, its shared memory or one of its events is
 * missing. Open_USB opens the connection and starts the thread that takes the keyboard's input
 * into queues; the reads take from those queues; Close_USB ends the connection.
 *
 * Result codes, the same in every function: 0 success; 1 no device object or the connection
 * operation failed; 2 a required buffer is null; 5 the timeout is 0; 6 the connection is not open;
 * 7/8 the wait's timer could not be created/set; 9 the text is longer than the caller's limit;
 * 15 the timeout expired; 16 the input thread is being stopped; 20-28 the command byte at that
 * position (20 the first) was not sent, after which the keyboard enable byte F4h is sent.
 * Settings and the log file are read from zpxusb.ini in the folder of the program. */
#ifndef ZPXUSB_H
#define ZPXUSB_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* ---- Connection ---- */
/* Opens the connection: 0 open (also when it already was), 1 failed. */
uint8_t Open_USB(void);
/* Ends the connection and stops the input thread: 0 released, 1 nothing was open or the release
 * failed. Must not be called from the callback. */
uint8_t Close_USB(void);
/* Initialises the component again, keeping registrations and the input thread: 0 ready, 1 not. */
uint8_t Check_USB(void);
/* Empties the five input queues: 0, or 1 without device object. */
uint8_t Clear_USB(void);
/* The number of processes using the component (low byte); 0 when it cannot be read. */
uint8_t Get_Counter_USB(void);

/* Event codes passed to the callback, on the input thread, after the input was queued. */
enum {
  ZPXUSB_KEY_DOWN = 1,
  ZPXUSB_KEY_UP = 2,
  ZPXUSB_CARD = 3,
  ZPXUSB_KEYLOCK = 4,
  ZPXUSB_TCO_DATA = 5,
  ZPXUSB_SCANNER = 8
};
typedef void (*zpxusb_callback)(int32_t event);
/* Sets the function told about input; null switches notification off. */
void Set_Callback(zpxusb_callback callback);

/* ---- Raw byte channel ---- */
/* Sends the low byte of b (initialising the component when the connection is closed): 0 sent. */
uint8_t snddata_USB(int32_t b);
/* Reads up to len bytes the keyboard sent, waiting at most time x 100 microseconds: 0 when at
 * least one byte was read (the count is not reported), 1 otherwise (then the first bytes of the
 * buffer, at most len and at most 4, are zero). */
uint8_t readdata_USB(uint8_t* data, uint32_t len, uint32_t time);

/* ---- Reads ---- */
/* The next key: key[0] its point-of-sale key number, key[1] 1 released / 0 pressed; timeout in
 * milliseconds. 0, 1, 2, 5, 6, 7, 8, 15. */
uint8_t read_POS_key_USB(int32_t* key, int32_t timeout_ms);
/* The three tracks of the next card, each with its track digit first ("1...", "2...", "3...");
 * each buffer holds its limit plus the terminating zero. 0-16: 2/3/4 track 1/2/3 buffer null,
 * 9/11/13 track 1/2/3 longer than its limit, 10/12/14 track 1/2/3 has the wrong digit. */
uint8_t read_MSR_data_USB(char* track1, int32_t limit1, char* track2, int32_t limit2, char* track3,
                          int32_t limit3, int32_t timeout_ms);
/* Asks the keyboard for a version item (0 the firmware version, else the item byte; 9Bh the
 * serial number) and waits 5 seconds for the text. 0, 1, 2, 6-9, 15, 20-23. */
uint8_t read_Version_USB(char* buffer, int32_t limit, int32_t selector);
/* The next TCO data text, nothing sent; timeout in milliseconds. 0, 1, 2, 5-9, 15, 16. */
uint8_t read_TCO_data_USB(char* buffer, int32_t limit, int32_t timeout_ms);
/* Asks the keyboard for the keylock position: 0-10, or -1 (no answer within 5 seconds, closed,
 * not sent, or a position outside 0-10). */
int32_t read_Keylock(void);

/* ---- Commands ---- */
/* Sounder parameters: three frequencies (Hz, not 0: 40-42) and three volumes. 0, 1, 6, 20-28. */
uint8_t Init_Sound_USB(int32_t freq1, int32_t freq2, int32_t freq3, int32_t vol1, int32_t vol2,
                       int32_t vol3);
/* Plays a tone. 0, 1, 6, 20-23. */
uint8_t Sound_USB(int32_t number);
/* Accept LED: 0 off, 1 green, 2 red; above 2: 30. 0, 1, 6, 20-23, 30. */
uint8_t Accept_LED(int32_t type);
/* FN layer: 1 set, 0 clear; above 1: 11. 0, 1, 6, 11, 20-22. */
uint8_t Set_FN_Layer(int32_t value);
/* Asks the keyboard to start encrypting. 0, 1, 6, 20-23. */
uint8_t Start_Keyboard_Encryption(void);
/* Opens the connection and sends card data to the serial port of the settings instead of the
 * card queue: 0 on, 1 Open_USB failed, 2 the port does not open, 3-5 the port's settings were
 * not applied. */
uint8_t Install_COM(void);

/* ---- Ours ---- */
/* Which keys the encrypted channel runs on, as zpxusb.ini chooses them: 0 the channel is off,
 * 1 the published keys (the encryption protects nothing: set KeyFile in zpxusb.ini), 2 a key
 * file of the deployment. */
enum { ZPXUSB_CHANNEL_OFF = 0, ZPXUSB_PUBLISHED_KEYS = 1, ZPXUSB_OWN_KEYS = 2 };
int32_t zpx_usb_channel_keys(void);

/* ---- Loader ---- */
/* 1 when the library started (component bound), 0 when its start-up failed. */
int32_t zpx_library_started(void);
/* Why the start-up failed (the key-hook component not configured, not loadable, incomplete), in
 * words for the technician: copied into text and terminated within size. Returns the length of
 * the whole reason; 0 when the start-up did not fail. */
int32_t zpx_library_start_failure(char* text, int32_t size);

#ifdef __cplusplus
}
#endif

#endif /* ZPXUSB_H */

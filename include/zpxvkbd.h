/* The virtual keyboard libzpxvkbd.so, as a C program uses it to try the service library without
 * a keyboard: the process's in-process keyboard (the one the platform's keyboard devices reach)
 * types peripheral data as a real one does, framed by the marker keys. */
#ifndef ZPXVKBD_H
#define ZPXVKBD_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* Block kinds, the block types of the service library. */
enum {
  VKBD_MSR_TRACK1 = 1,
  VKBD_MSR_TRACK2 = 2,
  VKBD_MSR_TRACK3 = 3,
  VKBD_BARCODE = 4,
  VKBD_KEYLOCK = 5,
  VKBD_FUNCTION_CARD = 6
};

/* Types text (code page 850) as a block of the kind, on the layout of the keyboard's language.
 * Returns 0 when typed, -1 for an unknown kind, a null text or no keyboard. */
int32_t vkbd_type_block(int32_t kind, const char* text);

/* Sets the layout peripheral data is typed on: 0 US, 1 GR, 2 FR, 3 UK, 4 SG, 5 SF, 6 IT, 7 SP.
 * Returns 0, or -1 for a language outside 0-7. */
int32_t vkbd_set_language(int32_t language);

/* The process's in-process USB keyboard (the one the key-hook component uses when no
 * zpx-kbdsim --usb serves a keyboard): a key pressed (up 0) or released (up 1), extended for
 * the keys behind E0h; a card swiped (a null track is empty); the keylock turned; a scanner
 * notification; the keyboard unplugged and plugged in again. The reports reach the USB library
 * in order, each after the one before it was taken; vkbd_usb_flush waits until they have.
 * Each returns 0, or -1 without that keyboard (or a key code outside 00h-FFh). */
int32_t vkbd_usb_key(int32_t code, int32_t extended, int32_t up);
int32_t vkbd_usb_card(const char* track1, const char* track2, const char* track3);
int32_t vkbd_usb_keylock(int32_t position);
int32_t vkbd_usb_scan(void);
int32_t vkbd_usb_replug(void);
int32_t vkbd_usb_flush(void);

#ifdef __cplusplus
}
#endif

#endif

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

#ifdef __cplusplus
}
#endif

#endif

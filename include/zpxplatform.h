/* The platform layer libzpxplatform.so, as a C application uses it beside the service library
 * libzpxfunc.so: the keyboard hook, the timers and the callbacks of the service library run on
 * the thread that called zpx_open, while that thread dispatches its message queue. */
#ifndef ZPXPLATFORM_H
#define ZPXPLATFORM_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* A descriptor that is readable while the calling thread's message queue holds work, for an
 * event loop (poll, select, a toolkit's socket notifier); -1 when the thread has no queue. Owned
 * by the platform: do not close it. */
int32_t zpx_platform_queue_fd(void);

/* Waits up to timeout_ms (system milliseconds, scaled by ZPX_TIME_SCALE; negative: no limit) for
 * work in the calling thread's queue, then dispatches every message waiting: keystrokes run the
 * keyboard hook chain, timers their procedures. Returns the number of messages dispatched (0 when
 * the time passed without work), -1 when the thread cannot have a queue. */
int32_t zpx_platform_pump(int32_t timeout_ms);

#ifdef __cplusplus
}
#endif

#endif

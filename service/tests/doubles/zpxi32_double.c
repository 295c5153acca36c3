/* A stand-in for the interface library libzpxi32.so: the entry points the service library binds,
 * each writing a token into a log; the bytes sent and the keyboard's answers are scripted by the
 * test through the double_* functions. Built once with every entry point and once without
 * zpx_chk_interface. */
#include <stdint.h>
#include <stdio.h>
#include <string.h>

static char g_log[65536];
static int g_sends;        /* zpx_snd_interface calls since the reset */
static int g_fail_at = -1; /* the call that is answered with g_fail_code */
static int32_t g_fail_code = 1;
static int g_answer = 0xFA; /* the keyboard's answer to vdd_sendbyte, -1 none */
static int g_pending = -1;  /* the answer waiting in the device */
static int32_t g_set_result = 0;
static void (*g_during_send)(void); /* runs inside every zpx_snd_interface, as a message would */

static void note(const char* token) {
  size_t used = strlen(g_log);
  if (used + strlen(token) + 2 >= sizeof g_log) return;
  if (used) strcat(g_log, " ");
  strcat(g_log, token);
}

static void note_byte(const char* name, int32_t value) {
  char token[32];
  snprintf(token, sizeof token, "%s:%02X", name, (unsigned)value & 0xFFu);
  note(token);
}

void double_reset(void) {
  g_log[0] = 0;
  g_sends = 0;
  g_fail_at = -1;
  g_fail_code = 1;
  g_answer = 0xFA;
  g_pending = -1;
  g_set_result = 0;
  g_during_send = 0;
}
const char* double_log(void) { return g_log; }
void double_fail(int call, int32_t code) {
  g_fail_at = call;
  g_fail_code = code;
}
void double_answer(int answer) { g_answer = answer; }
void double_set_result(int32_t result) { g_set_result = result; }
void double_during_send(void (*fn)(void)) { g_during_send = fn; }

int32_t zpx_snd_interface(int32_t byte) {
  note_byte("snd", byte);
  if (g_during_send) g_during_send();
  return g_sends++ == g_fail_at ? g_fail_code : 0;
}
int32_t zpx_set_interface(int32_t id) {
  note_byte("set", id);
  return id >= 0 && id <= 4 ? g_set_result : 1;
}
int32_t vdd_sendbyte(int32_t byte) {
  note_byte("raw", byte);
  g_pending = g_answer;
  return 1;
}
int32_t vdd_kbd_capture(void) {
  note("capture");
  return 1;
}
int32_t vdd_kbd_release(void) {
  note("release");
  return 1;
}
int32_t vdd_kbd_clr(void) {
  note("clr");
  g_pending = -1;
  return 1;
}
int32_t vdd_EF_available(void) { return g_pending >= 0 ? 1 : 0; }
uint8_t vdd_EF_get(void) {
  int b = g_pending;
  g_pending = -1;
  return (uint8_t)(b < 0 ? 0xFF : b);
}
int32_t zpx_download(const char* file, char* interface, void* progress) {
  (void)file, (void)interface, (void)progress;
  return -1;
}
int32_t zpx_upload(const char* file, char* interface, void* progress) {
  (void)file, (void)interface, (void)progress;
  return -1;
}
int32_t zpx_get_interface(void) { return 0; }
#ifndef DOUBLE_WITHOUT_CHK_INTERFACE
int32_t zpx_chk_interface(void) { return 0; }
#endif
int32_t get_zpx_header(uint8_t* header, char* interface) {
  (void)header, (void)interface;
  return 1;
}

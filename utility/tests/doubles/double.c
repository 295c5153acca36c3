/* A stand-in for the interface and compiler libraries. The test sets the result and the text
 * through environment variables: DOUBLE_RESULT (interface entry points),
 * DOUBLE_ZPXC_RESULT (the compiler), DOUBLE_TEXT; for the keyboard information
 * DOUBLE_HEADER (16 hex digits) and DOUBLE_HEADER_RESULT (get_zpx_header), DOUBLE_SND_RESULT,
 * DOUBLE_SND_COUNT and DOUBLE_SND_REPLY (zpx_snd_cmd: result, returned count, bytes returned in
 * the command buffer). The call is recorded in the file named by DOUBLE_LOG (one line: entry
 * point and arguments). DOUBLE_OMIT_SND_CMD leaves zpx_snd_cmd out. */
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#define EXPORT __attribute__((visibility("default")))

typedef void (*progress_fn)(int32_t);

static int32_t result_of(const char* var) {
  const char* r = getenv(var);
  return r ? (int32_t)strtol(r, NULL, 0) : 0;
}

static void record(const char* line) {
  const char* log = getenv("DOUBLE_LOG");
  if (!log) return;
  FILE* f = fopen(log, "a");
  if (!f) return;
  fprintf(f, "%s %s\n", DOUBLE_NAME, line);
  fclose(f);
}

static void take_text(char* iface);

static int32_t answer(const char* entry, const char* file, char* iface, int32_t a, int32_t b,
                      progress_fn progress) {
  char line[700];
  snprintf(line, sizeof line, "%s file=%s iface=%s a=%d b=%d", entry, file ? file : "(null)",
           iface ? iface : "(null)", a, b);
  record(line);
  if (progress) {
    progress(50);
    progress(100);
  }
  take_text(iface);
  return result_of("DOUBLE_RESULT");
}

EXPORT int32_t zpx_download(const char* file, char* iface, progress_fn progress) {
  return answer("zpx_download", file, iface, 0, 0, progress);
}

EXPORT int32_t zpx_refresh(const char* file, char* iface, int32_t end, int32_t value,
                           progress_fn progress) {
  return answer("zpx_refresh", file, iface, end, value, progress);
}

EXPORT int32_t zpx_upload(const char* file, char* iface, progress_fn progress) {
  return answer("zpx_upload", file, iface, 0, 0, progress);
}

EXPORT int32_t zpxc(const char* source, const char* target, const char* listing,
                    progress_fn progress) {
  char line[700];
  snprintf(line, sizeof line, "zpxc source=%s target=%s listing=%s", source ? source : "(null)",
           target ? target : "(null)", listing ? listing : "(null)");
  record(line);
  if (progress) progress(5);
  return result_of("DOUBLE_ZPXC_RESULT");
}

static void take_text(char* iface) {
  const char* text = getenv("DOUBLE_TEXT");
  if (iface && text) {
    strncpy(iface, text, 259);
    iface[259] = '\0';
  }
}

EXPORT int32_t get_zpx_header(uint8_t* header, char* iface) {
  char line[400];
  snprintf(line, sizeof line, "get_zpx_header iface=%s", iface ? iface : "(null)");
  record(line);
  const char* hex = getenv("DOUBLE_HEADER");
  for (int i = 0; i < 8; ++i) {
    unsigned b = 0;
    if (hex && strlen(hex) >= 16) sscanf(hex + 2 * i, "%2x", &b);
    header[i] = (uint8_t)b;
  }
  return result_of("DOUBLE_HEADER_RESULT");
}

#ifndef DOUBLE_OMIT_SND_CMD
EXPORT int32_t zpx_snd_cmd(int32_t* count, uint8_t* buffer, char* iface) {
  char line[400];
  int n = snprintf(line, sizeof line, "zpx_snd_cmd iface=%s bytes=", iface ? iface : "(null)");
  for (int32_t i = 0; i < *count && n < (int)sizeof line - 4; ++i)
    n += snprintf(line + n, sizeof line - n, "%s%02X", i ? " " : "", buffer[i]);
  record(line);
  take_text(iface);
  const char* reply = getenv("DOUBLE_SND_REPLY");
  if (reply) {
    strncpy((char*)buffer, reply, 256);
    buffer[256] = 0;
  }
  *count = result_of("DOUBLE_SND_COUNT");
  return result_of("DOUBLE_SND_RESULT");
}
#endif

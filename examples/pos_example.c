/* A point-of-sale program in C that receives the keyboard's peripheral data through the service
 * library libzpxfunc.so: it loads the library by name, opens the keyboard hook, registers a
 * callback for each kind of block and prints each block as it arrives, read with the block's
 * getter. The hook and the callbacks run on this thread while it dispatches its message queue
 * (libzpxplatform.so).
 *
 *   zpxpos-example [--lang N] [--seconds S] [KIND:TEXT]...
 *
 * Without a keyboard attached, KIND:TEXT items (msr1, msr2, msr3, barcode, keylock, card) are
 * typed by the in-process virtual keyboard (libzpxvkbd.so) after the hook is open, on the layout
 * of language N (0 US ... 7 SP, the default 1 GR as the service library's). The program then
 * ends when every item has arrived; without items it listens for S seconds (default 10).
 *
 * Exit codes: 0 done, 1 usage, 2 a library or one of its functions is missing, 3 the hook could
 * not be opened, 4 not every typed item arrived in time. */
#define _POSIX_C_SOURCE 200809L
#include <dlfcn.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

/* The service library's functions as this program uses them. Callbacks receive the number of
 * characters of the block. */
typedef void (*block_callback)(int32_t count);
typedef uint8_t (*no_argument_fn)(void);
typedef uint8_t (*language_fn)(int32_t language);
typedef uint8_t (*register_fn)(block_callback callback);
typedef char* (*getter_fn)(void);
typedef int32_t (*pump_fn)(int32_t timeout_ms);
typedef int32_t (*type_block_fn)(int32_t kind, const char* text);
typedef int32_t (*set_language_fn)(int32_t language);

enum { KINDS = 6, MAX_ITEMS = 32 };

struct kind {
  const char* name; /* as printed and as given in items */
  const char* reg;  /* the callback registration */
  const char* get;  /* the buffer getter */
  getter_fn getter;
};

static struct kind kinds[KINDS] = {
    {"msr1", "zpx_msr_callback_track1", "zpx_msr_get_track1", NULL},
    {"msr2", "zpx_msr_callback_track2", "zpx_msr_get_track2", NULL},
    {"msr3", "zpx_msr_callback_track3", "zpx_msr_get_track3", NULL},
    {"barcode", "zpx_callback_barcode", "zpx_get_barcode", NULL},
    {"keylock", "zpx_callback_keylock", "zpx_get_keylock", NULL},
    {"card", "zpx_callback_functioncard", "zpx_get_functioncard", NULL},
};

static int arrived;

static void print_block(int k, int32_t count) {
  printf("%s \"%s\" (%d)\n", kinds[k].name, kinds[k].getter(), (int)count);
  fflush(stdout);
  ++arrived;
}

static void on_track1(int32_t n) { print_block(0, n); }
static void on_track2(int32_t n) { print_block(1, n); }
static void on_track3(int32_t n) { print_block(2, n); }
static void on_barcode(int32_t n) { print_block(3, n); }
static void on_keylock(int32_t n) { print_block(4, n); }
static void on_card(int32_t n) { print_block(5, n); }

static const block_callback callbacks[KINDS] = {on_track1,  on_track2,  on_track3,
                                                on_barcode, on_keylock, on_card};

static void* bind_name(void* library, const char* name) {
  void* f = dlsym(library, name);
  if (!f) fprintf(stderr, "zpxpos-example: %s is missing\n", name);
  return f;
}

/* The major version of the libraries: an installed runtime holds them only under their versioned
 * names (libzpxfunc.so.3); the plain name is the development link. */
#define LIBRARY_MAJOR "3"

/* One file name: beside the program first, then the system's library folders. */
static void* load_file(const char* name, char** error) {
  char path[4096];
  ssize_t n = readlink("/proc/self/exe", path, sizeof path - 1);
  if (n > 0) {
    path[n] = 0;
    char* slash = strrchr(path, '/');
    if (slash && (size_t)(slash - path) + 1 + strlen(name) < sizeof path) {
      strcpy(slash + 1, name);
      void* beside = dlopen(path, RTLD_NOW);
      if (beside) return beside;
    }
  }
  void* library = dlopen(name, RTLD_NOW);
  if (!library) *error = dlerror();
  return library;
}

/* A library by its versioned name, else by its plain name. */
static void* load(const char* name) {
  char versioned[256];
  char* error = NULL;
  snprintf(versioned, sizeof versioned, "%s.%s", name, LIBRARY_MAJOR);
  void* library = load_file(versioned, &error);
  if (!library) library = load_file(name, &error);
  if (!library) fprintf(stderr, "zpxpos-example: %s\n", error ? error : name);
  return library;
}

static int kind_of(const char* item, const char** text) {
  const char* colon = strchr(item, ':');
  if (!colon) return -1;
  for (int k = 0; k < KINDS; ++k) {
    if (strlen(kinds[k].name) == (size_t)(colon - item) &&
        strncmp(item, kinds[k].name, (size_t)(colon - item)) == 0) {
      *text = colon + 1;
      return k;
    }
  }
  return -1;
}

static int usage(void) {
  fprintf(stderr,
          "usage: zpxpos-example [--lang N] [--seconds S] [KIND:TEXT]...\n"
          "KIND: msr1 msr2 msr3 barcode keylock card\n");
  return 1;
}

/* Has the in-process virtual keyboard type the items. */
static int type_items(int language, int count, char** items) {
  void* vkbd = load("libzpxvkbd.so");
  if (!vkbd) return 2;
  set_language_fn set_language = (set_language_fn)bind_name(vkbd, "vkbd_set_language");
  type_block_fn type_block = (type_block_fn)bind_name(vkbd, "vkbd_type_block");
  if (!set_language || !type_block) return 2;
  set_language(language);
  for (int i = 0; i < count; ++i) {
    const char* text = NULL;
    int k = kind_of(items[i], &text);
    type_block(k + 1, text);
  }
  return 0; /* the keyboard stays loaded: the platform keeps using it */
}

int main(int argc, char** argv) {
  int language = 1, seconds = 10, count = 0;
  char* items[MAX_ITEMS];
  for (int i = 1; i < argc; ++i) {
    const char* text = NULL;
    if (strcmp(argv[i], "--help") == 0) {
      usage();
      return 0;
    } else if (strcmp(argv[i], "--lang") == 0 && i + 1 < argc) {
      language = atoi(argv[++i]);
    } else if (strcmp(argv[i], "--seconds") == 0 && i + 1 < argc) {
      seconds = atoi(argv[++i]);
    } else if (kind_of(argv[i], &text) >= 0 && count < MAX_ITEMS) {
      items[count++] = argv[i];
    } else {
      return usage();
    }
  }
  if (language < 0 || language > 7 || seconds < 0) return usage();

  void* func = load("libzpxfunc.so");
  void* platform = func ? load("libzpxplatform.so") : NULL;
  if (!platform) return 2;
  no_argument_fn open_hook = (no_argument_fn)bind_name(func, "zpx_open");
  no_argument_fn close_hook = (no_argument_fn)bind_name(func, "zpx_close");
  language_fn set_language = (language_fn)bind_name(func, "zpx_set_language");
  pump_fn pump = (pump_fn)bind_name(platform, "zpx_platform_pump");
  register_fn registers[KINDS];
  int bound = open_hook && close_hook && set_language && pump;
  for (int k = 0; k < KINDS; ++k) {
    registers[k] = (register_fn)bind_name(func, kinds[k].reg);
    kinds[k].getter = (getter_fn)bind_name(func, kinds[k].get);
    bound = bound && registers[k] && kinds[k].getter;
  }
  if (!bound) return 2;

  set_language(language);
  if (open_hook() != 0) {
    fprintf(stderr, "zpxpos-example: the keyboard hook could not be opened\n");
    return 3;
  }
  /* Callbacks are registered after zpx_open: before it the library refuses them. */
  for (int k = 0; k < KINDS; ++k) registers[k](callbacks[k]);

  int result = count ? type_items(language, count, items) : 0;
  for (int waited = 0; result == 0 && waited < seconds * 10; ++waited) {
    if (count && arrived >= count) break;
    pump(100);
  }
  if (result == 0 && count && arrived < count) result = 4;
  close_hook();
  dlclose(func);
  return result;
}

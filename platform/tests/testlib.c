/* A library for the loader tests: one exported function. */
__attribute__((visibility("default"))) int zpx_test_answer(void) { return 42; }

#ifdef TESTLIB_STARTED
/* Its start-up report, for the loader. */
__attribute__((visibility("default"))) int zpx_library_started(void) { return TESTLIB_STARTED; }
/* Why it failed: copied and terminated within size; the length of the whole reason. */
__attribute__((visibility("default"))) int zpx_library_start_failure(char* text, int size) {
  static const char reason[] = "the test component is not configured";
  int n = 0;
  if (text && size > 0) {
    for (; n < size - 1 && reason[n]; ++n) text[n] = reason[n];
    text[n] = 0;
  }
  return (int)(sizeof reason - 1);
}
#endif

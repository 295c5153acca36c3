/* A library for the loader tests: one exported function. */
__attribute__((visibility("default"))) int zpx_test_answer(void) { return 42; }

#ifdef TESTLIB_STARTED
/* Its start-up report, for the loader. */
__attribute__((visibility("default"))) int zpx_library_started(void) { return TESTLIB_STARTED; }
#endif

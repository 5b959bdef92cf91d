/* Linked into every program of a PELMORA_SANITIZE build, so the tests and
 * the programs they start run with the same settings whatever the
 * environment: leak checking off (its tracer cannot follow the programs the
 * tests run under a pseudo-terminal or a tracer), and the first error ends
 * the run. ASAN_OPTIONS and UBSAN_OPTIONS still override these. */
const char* __asan_default_options(void);
const char* __ubsan_default_options(void);

const char* __asan_default_options(void) { return "detect_leaks=0:abort_on_error=1"; }
const char* __ubsan_default_options(void) { return "print_stacktrace=1:halt_on_error=1"; }

// cbt_report: the two-line failure report on standard output, and the
// system's reason on standard error when a system call failed.
#include <cstdio>
#include <cstring>

#include "btree_state.h"

void cbt_report() {
  const char *context = cbt_context_text(cbt_context);
  const char *function = cbt_function_text(cbt_function);
  const char *error = cbt_error_text(cbt_error);
  std::printf("context: %s, function: %s\n%s\n",
              context ? context : "Unknown cbt context number",
              function ? function : "Unknown cbt function number",
              error ? error : "Unknown cbt error number");
  if (cbt_os_error != 0) {
    std::fflush(stdout);  // the two lines stand before the reason on a console
    std::fprintf(stderr, "%s\n", std::strerror(cbt_os_error));
    std::fflush(stderr);
  }
}

/* A point-of-sale program that ends while the library still has work open: the hook installed,
 * a raw capture running and the customer display open with text not yet sent. It returns from
 * main without closing anything, as programs do; the process must end cleanly (exit status 0),
 * with the library shutting its hook and timers down on the way out. */
#include <stdio.h>

#include "zpxfunc.h"

int main(void) {
  if (zpx_open() != 0) {
    fprintf(stderr, "zpx_open failed\n");
    return 2;
  }
  if (zpx_capture_data(3, 0, 50) != 0) {
    fprintf(stderr, "zpx_capture_data failed\n");
    return 2;
  }
  if (zpx_display_open() != 0) {
    fprintf(stderr, "zpx_display_open failed\n");
    return 2;
  }
  if (zpx_display("TOTAL 12.50", 1, 1) != 0) {
    fprintf(stderr, "zpx_display failed\n");
    return 2;
  }
  return 0;
}

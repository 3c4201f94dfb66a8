/*
 * Keeps the status in a file-private int; the last write wins.
 */
#include "lib/utils/exit_code.h"

namespace zv {

namespace {
// Stays zero, meaning success, unless something sets it.
int g_exit_code = 0;
}

int get_exit_code() { return g_exit_code; }
void set_exit_code(int code) { g_exit_code = code; }

}  // namespace zv

// The shell's line splitter: quotes, escapes, ";" and comments in any text.
#include "fuzz/fuzz_support.h"
#include "lib/utils/errors.h"
#include "zvsh/shell_line.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    try {
        zv::clean_line(zv::fuzz::text_of(data, size));
    } catch (const zv::ShellException&) {
    }
    return 0;
}

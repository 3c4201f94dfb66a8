#include "zvsh/startup.h"

#include <cstdio>

#include "zvsh_version.h"

namespace zv {

int run_zvsh(int, char**) {
    std::printf("Zorvan Administration Shell\nVersion %s\n", ZVSH_VERSION_TEXT);
    return 0;
}

}  // namespace zv

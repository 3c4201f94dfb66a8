// Program entry: hands the process arguments to the start-up road.
#include "zvsh/startup.h"

int main(int argc, char** argv) { return zv::run_zvsh(argc, argv); }

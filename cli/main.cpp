// vornbd-cli: scripted exports, inspection and edits of VornBD files (see cli/cli.h).
#include "cli/cli.h"

int main(int argc, char** argv) {
    return vorn::cli::main(argc, argv);
}

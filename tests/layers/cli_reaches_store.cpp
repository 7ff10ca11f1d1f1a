// Compiled as the command-line tool and the window are: must not compile, since they may not
// reach the secure store.
#include "store/codec.h"

int main() {
    return 0;
}

// Compiled as the command-line tool and the window are: must not compile, since they may not
// reach the XML layer.
#include "xml/reader.h"

int main() {
    return 0;
}

// Compiled as the command-line tool and the window are: the layers they may use.
#include "app/record_text.h"
#include "base/result.h"
#include "schema/schema.h"

int main() {
    return vorn::storedKindOf("<a/>") == StoredFileKind::Plain ? 0 : 1;
}

#include "cli/registry.h"

namespace vorn::cli {

const std::vector<CommandSpec>& commandTable() {
    static const std::vector<CommandSpec> table = {
        {"show", "print the XML text a file holds, byte for byte", declareShow},
        {"check", "check that files read as configurations (--strict: the form's rules too)",
         declareCheck},
        {"print", "print a file's configuration as it is written", declarePrint},
        {"encrypt", "plain XML to a password-protected document", declareEncrypt},
        {"decrypt", "a password-protected document to plain XML", declareDecrypt},
        {"passwd", "change a document's password", declarePasswd},
        {"export-default", "write WLANDefault.xml", declareExportDefault},
        {"bulk", "write one WLAN<MAC>.xml per CSV row", declareBulk},
    };
    return table;
}

} // namespace vorn::cli

/*
 * Lists every vornbd-cli subcommand once, with its name, its one-line help summary and the
 * function that declares its options and returns its runner. The table is built on the first call
 * and lives for the rest of the program, and its order is the order the help shows. The three
 * entries marked true (check, diff and verify) answer a question, so their exit status follows the
 * 0/1/2 rule of the question field.
 */
#include "cli/registry.h"

namespace vorn::cli {

const std::vector<CommandEntry>& commandTable() {
    static const std::vector<CommandEntry> table = {
        {"show", "print the XML text a file holds, byte for byte", declareShow},
        {"check", "check that files read as configurations (--strict: the form's rules too)",
         declareCheck, true},
        {"print", "print a file's configuration as it is written", declarePrint},
        {"get", "print values by setting path, e.g. TraceSettings/RemotePort", declareGet},
        {"set", "change values with the form's rules", declareSet},
        {"fields", "list the setting paths with their types and ranges", declareFields},
        {"diff", "list the settings that differ between two files", declareDiff, true},
        {"encrypt", "plain XML to a password-protected document", declareEncrypt},
        {"decrypt", "a password-protected document to plain XML", declareDecrypt},
        {"passwd", "change a document's password", declarePasswd},
        {"export-default", "write WLANDefault.xml", declareExportDefault},
        {"bulk", "write one WLAN<MAC>.xml per CSV row", declareBulk},
        {"verify", "check a served folder against what bulk would write now", declareVerify, true},
    };
    return table;
}

} // namespace vorn::cli

// The one table of vornbd-cli's commands. Each command lives in its own unit under commands/
// and declares its arguments and options on the subcommand it is given; what it returns runs
// it once the command line has been parsed.
#pragma once

#include "cli/io.h"

#include <CLI/CLI.hpp>

#include <functional>
#include <string>
#include <vector>

namespace vorn::cli {

using CommandRun = std::function<int(Context&)>;

struct CommandEntry {
    const char* name;
    const char* summary;
    CommandRun (*declare)(CLI::App& command);
    // Answers a question as diff(1) does (0 yes, 1 no, 2 trouble): a failure of its own, such
    // as standard output that cannot be written, is 2, never an answer.
    bool question = false;
};

// Every command, in the order the help lists them.
const std::vector<CommandEntry>& commandTable();

// The declarations, one per unit in commands/.
CommandRun declareShow(CLI::App& command);
CommandRun declareCheck(CLI::App& command);
CommandRun declarePrint(CLI::App& command);
CommandRun declareGet(CLI::App& command);
CommandRun declareSet(CLI::App& command);
CommandRun declareFields(CLI::App& command);
CommandRun declareDiff(CLI::App& command);
CommandRun declareEncrypt(CLI::App& command);
CommandRun declareDecrypt(CLI::App& command);
CommandRun declarePasswd(CLI::App& command);
CommandRun declareExportDefault(CLI::App& command);
CommandRun declareBulk(CLI::App& command);
CommandRun declareVerify(CLI::App& command);

} // namespace vorn::cli

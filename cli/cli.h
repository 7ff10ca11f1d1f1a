// vornbd-cli as a library: one command line run on the streams of a context, so tests can run
// commands in the same process as well as through the program.
#pragma once

#include "cli/io.h"

#include <string>
#include <vector>

namespace vorn::cli {

// Runs one command line (the arguments after the program's name); the exit status.
int run(Context& ctx, const std::vector<std::string>& args);

// The program: process set-up, then run() on the standard streams.
int main(int argc, char** argv);

} // namespace vorn::cli

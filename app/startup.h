// Start-up shared by the window and the tests: the start directory is captured before any
// dialog can change it, then the command line runs: no argument is New, a file argument is
// Open (falling back to New when the file does not open). Only a failed New ends start-up.
#pragma once

#include "app/document.h"

#include <filesystem>

std::filesystem::path captureStartDirectory();

// 0 when a document is open, 1 when start-up must end.
int runStartupCommandLine(CMyVornBDDoc& doc, int argc, const char* const* argv);

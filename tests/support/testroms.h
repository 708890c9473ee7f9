// Finding the shared test ROMs: $HEXCART_TESTROMS, else ../shared/testroms beside the repository.
#pragma once

#include <string>

// The folder of the test ROMs, or "" when it is absent.
std::string testroms_dir();
// Full path of a file under the test-ROM folder, or "" when the folder or the file is absent.
std::string testrom_path(const std::string& relative);
// Reads a whole file; false when it cannot be read.
bool read_whole_file(const std::string& path, std::string* bytes);

// Skips the current test, naming what was looked for, when a test ROM is missing.
#define REQUIRE_TESTROM(var, relative)                                                            \
    std::string var = testrom_path(relative);                                                      \
    if (var.empty()) GTEST_SKIP() << "test ROM not found: " << (testroms_dir().empty()            \
                                          ? std::string("../shared/testroms")                     \
                                          : testroms_dir()) << "/" << (relative)

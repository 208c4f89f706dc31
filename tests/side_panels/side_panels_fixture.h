// Helpers of the side panel tests: the log file the information panel reads, written by
// the tests.
#pragma once

#include <string>

#include "tests/support/widget_support.h"

namespace side_panels_tests {

// Replaces the program's log file (under the test's temporary home) with the text.
void write_log(const std::string& text);

// A log of `count` records shaped like the program's, numbered from 1 ("... (record
// 17/100)"), each ended by a line feed.
std::string log_lines(int count);

}  // namespace side_panels_tests

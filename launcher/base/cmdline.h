// Windows command-line quoting and splitting, by the rules CommandLineToArgvW and the C runtime
// use.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace qm {

/// `arg` quoted by the rules that CommandLineToArgvW and the C runtime use to split a Windows
/// command line: left as it is when it is non-empty and holds no space, tab or double quote;
/// otherwise enclosed in double quotes, with backslashes doubled before a quote.
std::string quoteWindowsArgument(std::string_view arg);

/// `args` quoted one by one and joined with single spaces.
std::string buildWindowsCommandLine(const std::vector<std::string>& args);

/// Splits a Windows command line into arguments by the C runtime's rules: the inverse of
/// `buildWindowsCommandLine`.
std::vector<std::string> splitWindowsCommandLine(std::string_view commandLine);

}  // namespace qm

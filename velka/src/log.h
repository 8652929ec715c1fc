// The library's debug log: with SetDebugMode on, every call and every failure
// goes to a file in the temp folder; with ShowDebugConsole on, to standard
// error as well. Stores may log their own failures through Log().
#pragma once

#include <string>

namespace velka {

// True when anything would be written (saves formatting work otherwise).
bool LogEnabled();
void Log(const char *fmt, ...) __attribute__((format(printf, 1, 2)));
// The file the log goes to: <temp>/velka-debug-<uid>.log.
std::string LogFilePath();

}  // namespace velka

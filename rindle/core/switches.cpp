/*
 * Reads the arguments in one pass into StartOptions. Switches only set flags, and only the first
 * unmarked argument becomes the address.
 */
#include "switches.h"

namespace rindle {
namespace {

std::string Upper(std::string s) {
  for (char &c : s)
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  return s;
}

}  // namespace

StartOptions ParseCommandLine(const std::vector<std::string> &args) {
  StartOptions o;
  for (const std::string &arg : args) {
    const bool marked = arg.size() >= 2 && (arg[0] == '/' || arg[0] == '-');
    const std::string name = marked ? Upper(arg.substr(1)) : std::string();
    // An argument of one character has an empty name, so "/" alone can become the address, while
    // "-" alone is skipped.
    if (name == "REGSERVER" || name == "UNREGSERVER") o.exitAtOnce = true;
    else if (name == "AUTOMATION" || name == "EMBEDDING") o.automation = true;
    else if (!arg.empty() && arg[0] != '-' && o.address.empty()) o.address = arg;
  }
  return o;
}

}  // namespace rindle

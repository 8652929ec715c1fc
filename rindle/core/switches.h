// rindle's command line: the switches of an automation server. Nothing here
// is registered with the system, so registering and unregistering end at once.
#pragma once

#include <string>
#include <vector>

namespace rindle {

struct StartOptions {
  bool exitAtOnce = false;  // "REGSERVER" or "UNREGSERVER": end with exit code 0
  bool automation = false;  // "AUTOMATION" or "EMBEDDING": a start by an object broker
  std::string address;      // the first argument that is no switch: the page to open
};

// Reads the arguments after the program name. A switch starts with "-", or
// with "/" followed by one of the four names; its name is compared without
// regard to letter case. The first other argument is the address to open
// (a local path such as "/tmp/page.html" is an address, not a switch).
StartOptions ParseCommandLine(const std::vector<std::string> &args);

}  // namespace rindle

// rindle's command line: the switches of an automation server. Nothing here
// is registered with the system, so registering and unregistering end at once.
#pragma once

#include <string>
#include <vector>

namespace rindle {

struct StartOptions {
  bool exitAtOnce = false;  // "REGSERVER" or "UNREGSERVER": end with exit code 0
  bool automation = false;  // "AUTOMATION" or "EMBEDDING": a start by an object broker
};

// Reads the arguments after the program name. A switch starts with "/" or
// "-"; its name is compared without regard to letter case. Other arguments
// are ignored.
StartOptions ParseCommandLine(const std::vector<std::string> &args);

}  // namespace rindle

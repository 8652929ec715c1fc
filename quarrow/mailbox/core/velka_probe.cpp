// The confirmation open of the disk search through libvelka.
#include "discovery.h"
#include "velka.h"

namespace quarrow {

namespace {
class VelkaProbe : public MailboxProbe {
 public:
  uint32_t Open(const std::string &path) override { return ::OpenMailbox(path.c_str()); }
  void Close(uint32_t handle) override { (void)::CloseMailbox(handle); }  // result dropped
};
}  // namespace

MailboxProbe &VelkaMailboxProbe() {
  static VelkaProbe probe;
  return probe;
}

}  // namespace quarrow

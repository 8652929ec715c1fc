// An RFC 822 store over messages held in memory (tests and fuzz targets).
#pragma once

#include <string>
#include <vector>

#include "rfc822_store.h"

namespace fixtures {

// Serves a fixed list of message texts as the one folder 0, named "mem", a message's number being
// its index in the list. The quoted flag is reported for every message alike, and FallbackDate
// always gives kFallbackDate, so tests can tell when no usable Date field was read.
class MemoryStore : public velka::Rfc822Store {
 public:
  static constexpr int64_t kFallbackDate = 777;

  explicit MemoryStore(std::vector<std::string> messages, bool quoted = false)
      : messages_(std::move(messages)), quoted_(quoted) {}
  int32_t FolderCount() override { return 1; }
  int32_t Folder(int32_t index, velka::FolderRec &out) override {
    if (index != 0) return OMS_FOLDERNOTFOUND;
    out.name = "mem";
    out.messageCount = static_cast<int32_t>(messages_.size());
    return OMS_OK;
  }

 protected:
  int32_t RawMessage(int32_t folder, int32_t message, Raw &out) override {
    if (folder != 0) return OMS_FOLDERNOTFOUND;
    // Numbers outside the list give OMS_BADMESSAGE; any folder but 0 gives OMS_FOLDERNOTFOUND
    // first.
    if (message < 0 || message >= static_cast<int32_t>(messages_.size())) return OMS_BADMESSAGE;
    out.bytes = messages_[static_cast<size_t>(message)];
    out.fromQuoted = quoted_;
    return OMS_OK;
  }
  int64_t FallbackDate(int32_t, int32_t) override { return kFallbackDate; }

 private:
  std::vector<std::string> messages_;
  bool quoted_;
};

}  // namespace fixtures

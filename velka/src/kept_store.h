// CloseMailbox keeps the store of a one-file mailbox for a short while, for an
// OpenMailbox of the same, unchanged file (see api.cpp).
#pragma once

#include <chrono>

namespace velka {

// How long a closed store is kept (10 seconds; tests shorten it). Applies to
// stores closed from now on.
void SetClosedStoreKeep(std::chrono::milliseconds keep);

}  // namespace velka

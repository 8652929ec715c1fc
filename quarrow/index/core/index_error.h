// What can keep the index from being read or written, and what to do then.
#pragma once

#include <stdexcept>
#include <string>

namespace quarrow::index {

class IndexError : public std::runtime_error {
 public:
  enum class Kind {
    Missing,      // no index there yet: index first
    Locked,       // another program is writing it: wait until it has finished
    Damaged,      // unreadable: rebuild it
    NewerFormat,  // written by a newer Xapian: rebuild it (or use that version)
    Unreachable,  // a remote index did not answer
    Failed,       // anything else (a full disk, no permission)
  };
  IndexError(Kind kind, const std::string &what) : std::runtime_error(what), kind_(kind) {}
  Kind kind() const { return kind_; }
  // A rebuild is what mends it.
  bool NeedsRebuild() const { return kind_ == Kind::Damaged || kind_ == Kind::NewerFormat; }

 private:
  Kind kind_;
};

// A query the parser cannot read; what() is the parser's reason.
class QueryError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

}  // namespace quarrow::index

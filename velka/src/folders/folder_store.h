// Stores of mail kept in plain files: mbox files (Unix mboxo/mboxrd,
// Thunderbird, Eudora .mbx) with Thunderbird ".sbd" sub-folders, Maildir and
// Maildir++ folders, directories of .eml files, and directory trees mixing
// these. One FolderTreeStore serves them all: each folder has a source of
// messages (a mapped mbox file, or a list of message files).
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "rfc822_store.h"

namespace velka {

// The messages of one folder.
class MessageSource {
 public:
  virtual ~MessageSource() = default;
  virtual int32_t Count() const = 0;
  // The view stays valid until the next Get on this source.
  virtual int32_t Get(int32_t index, Rfc822Store::Raw &out) = 0;
  virtual int64_t FallbackDate(int32_t index) = 0;
  // Bytes of index memory (for the benchmark).
  virtual size_t IndexBytes() const = 0;
};

// An mbox file, memory-mapped, indexed by its separator lines only.
std::unique_ptr<MessageSource> OpenMboxSource(const std::string &path, int32_t &code);

class FolderTreeStore : public Rfc822Store {
 public:
  struct Node {
    std::string name;
    std::unique_ptr<MessageSource> source;  // may be null: no messages
    std::vector<Node> children;
  };
  // Flattens the tree: the root is folder 0, parents before children.
  explicit FolderTreeStore(Node root);

  int32_t FolderCount() override;
  int32_t Folder(int32_t index, FolderRec &out) override;
  size_t IndexBytes() const;
  bool SingleFile() const override { return singleFile_; }
  void SetSingleFile(bool on) { singleFile_ = on; }

 protected:
  int32_t RawMessage(int32_t folder, int32_t message, Raw &out) override;
  int64_t FallbackDate(int32_t folder, int32_t message) override;

 private:
  struct Entry {
    FolderRec rec;
    std::unique_ptr<MessageSource> source;
  };
  void Add(Node &node, int32_t parent);
  std::vector<Entry> folders_;
  bool singleFile_ = false;
};

// Maildir++ folder names are IMAP modified UTF-7 ("Entw&APw-rfe").
std::string DecodeImapUtf7(std::string_view name);

// Where the default store is looked for.
struct MailHome {
  std::string home;        // the user's home folder
  std::string mail;        // $MAIL: the spool file
  std::string dataHome;    // $XDG_DATA_HOME; home/.local/share when empty
  std::string configHome;  // $XDG_CONFIG_HOME; home/.config when empty
};
// The default store's location: the local folders of the default Thunderbird
// profile (of the distribution's Thunderbird, its snap or its flatpak: the
// one used last), else Evolution's local folders, else KMail's, else
// home/Maildir, else the spool file; empty when there is none.
std::string DefaultMailStorePath(const MailHome &where);

}  // namespace velka

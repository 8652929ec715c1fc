// The viewer's folder tree, built in one pass over the folders in index order.
//
// Folder 0 is the root, captioned with its name alone. Every further folder
// becomes the last child of the first node placed so far, in display order
// (top to bottom, each node before its children), whose FolderId equals its
// ParentId, captioned "Name (count)" when it holds messages. A folder whose
// parent has not been placed before it is left out of the tree, yet its
// messages count in the total. The root is captioned and counted the same way
// (a one-folder mailbox holds its messages there; PST and DBX roots hold none
// and show their name alone).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "velka.h"

namespace quarrow {

struct FolderNode {
  int folder = 0;                 // index into the folder records
  int parent = -1;                // node index of the parent; -1 for the root
  std::string caption;
  bool bold = false;              // the caption matches "*(*)"
  std::vector<int> children;      // node indexes, in order
};

struct FolderTree {
  std::vector<FolderNode> nodes;  // nodes[0] is the root (when any folder was read)
  int64_t totalMessages = 0;      // every folder read, shown or not
  int foldersRead = 0;
  // Node indexes top to bottom, each node before its children.
  std::vector<int> DisplayOrder() const;
};

// Folder records read one by one until the first failure.
FolderTree BuildFolderTree(const std::vector<FolderInfo> &folders);

// "<total> emails in mailbox in <folders> folder(s)"; empty when no folder was read.
std::string FolderTreeStatusText(const FolderTree &tree);

// The caption of a folder: "Name (count)" or "Name".
std::string FolderCaption(const FolderInfo &folder);

}  // namespace quarrow

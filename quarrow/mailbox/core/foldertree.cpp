#include "foldertree.h"

#include <unordered_map>

#include "maskmatch.h"

namespace quarrow {

namespace {

// Position of each node among its parent's children (children are only ever
// appended, so it never changes once placed).
struct Placement {
  std::vector<int> childPos;

  std::vector<int> PathOf(const std::vector<FolderNode> &nodes, int n) const {
    std::vector<int> path;
    for (; n >= 0; n = nodes[n].parent) path.push_back(n);
    return {path.rbegin(), path.rend()};
  }
  // Whether node a comes before node b top to bottom.
  bool Before(const std::vector<FolderNode> &nodes, int a, int b) const {
    const std::vector<int> pa = PathOf(nodes, a), pb = PathOf(nodes, b);
    size_t i = 0;
    while (i < pa.size() && i < pb.size() && pa[i] == pb[i]) ++i;
    if (i == pa.size()) return true;   // a is an ancestor of b (or b itself)
    if (i == pb.size()) return false;  // b is an ancestor of a
    return childPos[pa[i]] < childPos[pb[i]];
  }
};

}  // namespace

std::string FolderCaption(const FolderInfo &folder) {
  std::string caption = FieldText(folder.FolderName);
  if (folder.MessageCount != 0) caption += " (" + std::to_string(folder.MessageCount) + ")";
  return caption;
}

FolderTree BuildFolderTree(const std::vector<FolderInfo> &folders) {
  FolderTree tree;
  tree.foldersRead = static_cast<int>(folders.size());
  if (folders.empty()) return tree;

  Placement placement;
  // The first node in display order holding each FolderId.
  std::unordered_map<int32_t, int> firstById;
  auto place = [&](int node) {
    const int32_t id = folders[tree.nodes[node].folder].FolderId;
    auto [it, added] = firstById.try_emplace(id, node);
    if (!added && placement.Before(tree.nodes, node, it->second)) it->second = node;
  };

  FolderNode root;
  root.folder = 0;
  root.caption = FolderCaption(folders[0]);
  tree.totalMessages = folders[0].MessageCount;
  root.bold = MaskMatch(root.caption, "*(*)");
  tree.nodes.push_back(std::move(root));
  placement.childPos.push_back(0);
  place(0);

  for (size_t i = 1; i < folders.size(); ++i) {
    const FolderInfo &f = folders[i];
    tree.totalMessages += f.MessageCount;
    auto parent = firstById.find(f.ParentId);
    if (parent == firstById.end()) continue;  // parent not placed (yet): not shown
    FolderNode node;
    node.folder = static_cast<int>(i);
    node.parent = parent->second;
    node.caption = FolderCaption(f);
    node.bold = MaskMatch(node.caption, "*(*)");
    const int index = static_cast<int>(tree.nodes.size());
    std::vector<int> &siblings = tree.nodes[node.parent].children;
    placement.childPos.push_back(static_cast<int>(siblings.size()));
    siblings.push_back(index);
    tree.nodes.push_back(std::move(node));
    place(index);
  }
  return tree;
}

std::vector<int> FolderTree::DisplayOrder() const {
  std::vector<int> order;
  if (nodes.empty()) return order;
  std::vector<int> stack{0};
  while (!stack.empty()) {
    const int n = stack.back();
    stack.pop_back();
    order.push_back(n);
    const auto &c = nodes[n].children;
    for (auto it = c.rbegin(); it != c.rend(); ++it) stack.push_back(*it);
  }
  return order;
}

std::string FolderTreeStatusText(const FolderTree &tree) {
  if (tree.foldersRead == 0) return {};
  return std::to_string(tree.totalMessages) + " emails in mailbox in " + std::to_string(tree.foldersRead) +
         " folder(s)";
}

}  // namespace quarrow

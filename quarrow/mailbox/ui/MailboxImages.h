// The pictures of the manager and the viewer, drawn once in code.
#pragma once

#include <QIcon>

namespace quarrow::ui {

// The manager's row images: 0 personal folders file, 1 Outlook Express
// store, 2 any other mailbox (MailboxImageIndex).
QIcon MailboxImage(int index);

// The large pictures of the manager's tool bar.
enum class ToolImage { Search, Properties, View, Backup, Extract, Delete };
QIcon ManagerToolImage(ToolImage image);

// The viewer's images: 0 a message, 1 a paper clip (state image of a row
// whose message has attachments); MessageRowImage joins them for a row.
QIcon ViewerImage(int index);
QIcon MessageRowImage(bool hasAttachments);
// Folder nodes of the viewer's tree.
QIcon FolderImage(bool root);

}  // namespace quarrow::ui

// What the manager and the viewer share: their pictures (drawn once in
// code) and the colours of their lists.
#pragma once

#include <QColor>
#include <QIcon>
#include <QObject>
#include <functional>

#include "WindowQueue.h"

namespace quarrow::ui {

// List colours: rows with an odd index, the sorted column, size texts, grey texts.
inline const QColor kOddRow{0xFB, 0xFD, 0xFF};
inline const QColor kSortedColumn{0xF5, 0xF5, 0xF5};
inline const QColor kSizeText{0x0B, 0x33, 0x7D};
inline const QColor kGrey{0x80, 0x80, 0x80};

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

// Modal showing the way the suite's windows expect it: the windows that are
// visible when a dialog opens take no input until it closes, while windows
// opened during its showing (viewers, the backup progress window, the
// extraction window) stay usable. (Qt's own modality would also block every
// later window that shares the main window as its parent.)
#pragma once

class QDialog;

namespace quarrow::ui {

// Runs the dialog's modal loop and returns its result.
int ExecModal(QDialog *dialog);

}  // namespace quarrow::ui

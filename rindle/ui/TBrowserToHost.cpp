/*
 * Passes HTML sent by page script to the main window, and drops it once that window is gone.
 */
#include "TBrowserToHost.h"

#include "TRindleMain.h"

TBrowserToHost::TBrowserToHost(TRindleMain *main, QObject *parent) : QObject(parent), main_(main) {}

void TBrowserToHost::CurrentHTML(const QString &str) {
  if (main_) main_->ShowPickedHTML(str);
}

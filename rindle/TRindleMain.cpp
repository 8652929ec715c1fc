/*
 * Sets up the bare browser window with a fixed title and starting size.
 */
#include "TRindleMain.h"

TRindleMain::TRindleMain(QWidget *parent) : QMainWindow(parent) {
  setWindowTitle(QStringLiteral("Rindle"));
  resize(900, 700);
}

/*
 * Sets the launcher window's title and a starting size of 640 by 480.
 */
#include "MainForm.h"

MainForm::MainForm(QWidget *parent) : QMainWindow(parent) {
  setWindowTitle(QStringLiteral("Quarrow 2.7 [based on Tessary]"));
  resize(640, 480);
}

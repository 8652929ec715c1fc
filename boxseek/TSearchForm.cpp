#include "TSearchForm.h"

TSearchForm::TSearchForm(QWidget *parent) : QDialog(parent) {
  setWindowTitle(QStringLiteral("Mailbox search"));
  resize(600, 440);
}

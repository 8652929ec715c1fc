#include <QApplication>

#include "TSearchForm.h"

int main(int argc, char **argv) {
  QApplication app(argc, argv);
  TSearchForm form;
  form.show();
  return app.exec();
}

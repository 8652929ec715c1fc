#include <QApplication>

#include "TRindleMain.h"

int main(int argc, char **argv) {
  QApplication app(argc, argv);
  TRindleMain form;
  form.show();
  return app.exec();
}

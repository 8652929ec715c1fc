#pragma once

#include <QObject>
#include <QPointer>
#include <QString>

class TRindleMain;

// window.external of the pages rindle shows. Page script reaches it through
// the page's web channel; CurrentHTML is all it offers.
//
// The identifiers below name the same object in the type library "Rovuda" of
// the Windows build, where pages reach it as an automation object. There is no
// such registry here, so they are kept only as names.
class TBrowserToHost : public QObject {
  Q_OBJECT
 public:
  static constexpr char kLibraryName[] = "Rovuda";
  static constexpr char kLibraryHelp[] = "Rovuda Library";
  static constexpr char kLibraryId[] = "{D48A8020-0DB5-46C5-90E6-D1F21E744877}";
  static constexpr char kInterfaceName[] = "IBrowserToHost";
  static constexpr char kInterfaceId[] = "{D48A8021-0DB5-46C5-90E6-D1F21E744877}";
  static constexpr char kClassName[] = "BrowserToHost";
  static constexpr char kClassId[] = "{D48A8022-0DB5-46C5-90E6-D1F21E744877}";
  static constexpr int kCurrentHTMLDispId = 12;
  // The name the page's channel knows this object by.
  static constexpr char kChannelName[] = "TBrowserToHost";

  TBrowserToHost(TRindleMain *main, QObject *parent);

  // Shows str in the text box of the main window.
  Q_INVOKABLE void CurrentHTML(const QString &str);

 private:
  QPointer<TRindleMain> main_;
};

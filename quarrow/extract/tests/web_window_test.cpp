// Web extraction in the extraction window and the search engines dialog,
// offscreen, with a scripted browser: the statistics panel through a page,
// start/stop/start, a mailbox run beside it, the browser that cannot be
// made, bad base addresses, the dialog's commands and its OK and Cancel, and
// the shell's hooks ("/WebExtract", the Web link, start-up's load of the
// lists) without the browser engine ever being loaded.
#include <QAction>
#include <QLabel>
#include <QListWidget>
#include <QProgressBar>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTimer>
#include <QtTest>
#include <unistd.h>
#include <filesystem>
#include <fstream>

#include "AddressListModel.h"
#include "Forms.h"
#include "LinkLabel.h"
#include "Startup.h"
#include "TExtractAddressesForm.h"
#include "TMainForm.h"
#include "TSearchEnginesForm.h"
#include "catalog.h"
#include "keyvalue.h"
#include "mbox_fixture.h"
#include "settings.h"
#include "startup.h"
#include "text.h"
#include "web_fixture.h"
#include "webextract.h"

namespace fs = std::filesystem;
using namespace quarrow;
using quarrow::testing::FakeBrowser;

namespace {

void WriteBytes(const std::string &path, const std::string &bytes) {
  std::ofstream f(path, std::ios::binary | std::ios::trunc);
  f << bytes;
}

std::string Bytes(const std::string &path) { return FileExists(path) ? ReadFileBytes(path) : std::string("<none>"); }

QStringList Rows(const QListWidget *list) {
  QStringList out;
  for (int i = 0; i < list->count(); ++i)
    out << (list->item(i)->checkState() == Qt::Checked ? "+" : "-") + list->item(i)->text();
  return out;
}

// Whether a library of this name is mapped into the process.
bool Mapped(const char *name) { return ReadFileBytes("/proc/self/maps").find(name) != std::string::npos; }

struct NoFailureBox : quarrow::ui::StartupUi {
  void ShowFailure(const QString &text, const QString &) override { qWarning("start-up failed: %s", qPrintable(text)); }
  void ShowWarning(const QString &text) override { qWarning("start-up warning: %s", qPrintable(text)); }
};

}  // namespace

class WebWindowTest : public QObject {
  Q_OBJECT
  QTemporaryDir tmp_;
  std::string dir_;
  TExtractAddressesForm *form_ = nullptr;
  TSearchEnginesForm *dialog_ = nullptr;
  FakeBrowser *browser_ = nullptr;  // owned by the window
  WebBrowserEvents *events_ = nullptr;
  QStringList messages_;

  std::string Settings(const char *name) const { return dir_ + "/Settings/" + name; }

  // The window's browser factory: a scripted browser, or none (error).
  void UseFakeBrowser(TExtractAddressesForm *form, bool fail = false) {
    form->CreateWebBrowser = [this, fail](WebBrowserEvents &events, QString &error) {
      std::unique_ptr<WebBrowserHost> host;
      if (fail) {
        error = QStringLiteral("no engine here");
        return host;
      }
      auto fake = std::make_unique<FakeBrowser>();
      browser_ = fake.get();
      events_ = &events;
      host = std::move(fake);
      return host;
    };
    form->ShowMessage = [this](QWidget *, const QString &text) { messages_ << text; };
  }

  void Make() {
    form_ = new TExtractAddressesForm;
    dialog_ = new TSearchEnginesForm;
    form_->SetSearchEnginesForm(dialog_);
    UseFakeBrowser(form_);
    form_->LoadSearchConfig();
  }

  // Completes the browser's page with this text as the body's text.
  void CompletePage(const std::string &text, const std::string &html = {}) {
    events_->LoadStarted();
    events_->UrlChanged();
    events_->LoadFinished(true);
    events_->BodyRead(browser_->reads.back(), PageBody{html, text});
  }
  void FireOpenTimer() {
    QVERIFY(browser_->openTimer.has_value());
    browser_->now += *browser_->openTimer;
    browser_->openTimer.reset();
    events_->OpenTimerFired();
  }
  QStringList Navigated() const {
    QStringList urls;
    for (const auto &n : browser_->navigated) urls << QString::fromStdString(n.second);
    return urls;
  }

 private slots:
  void initTestCase() { QVERIFY(tmp_.isValid()); }

  void init() {
    static int n = 0;
    dir_ = tmp_.path().toStdString() + "/p" + std::to_string(++n);
    for (const char *lang : {"English", "Russian"}) {
      fs::create_directories(dir_ + "/Settings/" + lang);
      fs::copy_file(std::string(QUARROW_SOURCE_DIR "/quarrow/shell/shipped/Settings/") + lang + "/language.ini",
                    dir_ + "/Settings/" + lang + "/language.ini");
    }
    fs::copy_file(QUARROW_SOURCE_DIR "/quarrow/shell/shipped/Settings/main.ini", Settings("main.ini"));
    WriteBytes(Settings("SerachEngines.txt"), "+Google\r\n-Yandex\r\n+Yahoo\r\n");
    WriteBytes(Settings("SerachHosts.txt"), "+one.test\r\n-off.test\r\n+two.test\r\n");
    SetProgramFolder(dir_);
    // The engines' base addresses point at a port where nothing listens (the
    // scripted browser never goes there anyway).
    WriteSetting("SearchEngine1BaseAddress", "http://127.0.0.1:1/g");
    WriteSetting("SearchEngine3BaseAddress", "http://127.0.0.1:1/yh");
    WriteSetting("CheckForUpdate", "False");
    ChooseLanguage();
    ResetMailboxCatalog();
    quarrow::Settings s;
    s.ExtractFolder = dir_ + "/out/";
    SetCurrentSettings(s);
    messages_.clear();
  }

  void cleanup() {
    delete dialog_;
    delete form_;
    dialog_ = nullptr;
    form_ = nullptr;
    browser_ = nullptr;
    events_ = nullptr;
  }

  // One page from the request to the next request, as the panel shows it;
  // the base addresses come from main.ini.
  void statisticsPanelThroughAPage() {
    Make();
    form_->Lists().AddAddrToList("old@mail.test");
    form_->show();
    QVERIFY(!form_->WebPanel->isVisible());
    form_->WebAction->trigger();
    QVERIFY(form_->WebRunning());
    QVERIFY(form_->WebPanel->isVisible());
    QVERIFY(form_->WebAction->isChecked());
    QCOMPARE(form_->WebAction->text(), QStringLiteral("Web Extract"));
    QCOMPARE(form_->Label8->text(), QStringLiteral("Web email addresses extraction statistic"));
    QCOMPARE(form_->Label10->text(), QStringLiteral("Page opened:"));
    QCOMPARE(form_->Label12->text(), QStringLiteral("Emails found: "));
    QCOMPARE(form_->Label11->text(), QStringLiteral("0"));
    QCOMPARE(form_->Label13->text(), QStringLiteral("0"));
    QCOMPARE(form_->ProgressBar1->orientation(), Qt::Vertical);
    QVERIFY(browser_->watchdog);
    QCOMPARE(form_->WebRun()->Timing().spacingMs, 3000u);  // the program's spacing, always
    QCOMPARE(Navigated(), QStringList{"http://127.0.0.1:1/g/search?q=%40one.test&start=0"});

    events_->LoadStarted();
    QCOMPARE(form_->Label9->text(), QStringLiteral("prepare to open Web page"));
    events_->UrlChanged();
    QCOMPARE(form_->Label9->text(), QStringLiteral("page found, ready to open"));
    events_->LoadProgress(40);
    QCOMPARE(form_->ProgressBar1->maximum(), 100);
    QCOMPARE(form_->ProgressBar1->value(), 40);
    events_->LoadFinished(true);
    QCOMPARE(form_->Label9->text(), QStringLiteral("page complete, find email addresses"));
    QCOMPARE(form_->Label11->text(), QStringLiteral("1"));
    events_->BodyRead(browser_->reads.back(),
                      PageBody{"<a href=\"mailto:html@one.test\">x</a>", "text@one.test old@mail.test"});
    QCOMPARE(form_->Label9->text(), QStringLiteral("find email addresses complete, open next page"));
    QCOMPARE(form_->Label13->text(), QStringLiteral("2"));
    form_->SyncViews();
    QCOMPARE(form_->Lists().SourceRows(),
             (std::vector<std::string>{"old@mail.test", "html@one.test", "text@one.test"}));
    QCOMPARE(form_->SourceModel->rowCount(), 3);

    FireOpenTimer();
    QCOMPARE(Navigated().last(),
             QStringLiteral("http://127.0.0.1:1/yh/search?p=%22%40one.test%22&ei=UTF-8&fr=yfp-t-367&xargs=0&pstart=1&b=0"));
    QCOMPARE(browser_->navigated[1].first - browser_->navigated[0].first, 3001u);
  }

  // Start, stop, start: the panel follows; the third press starts from page
  // 0 with the counters from 0. A mailbox run beside it feeds the same lists.
  void startStopStartWithAMailboxRunBeside() {
    const std::string box = dir_ + "/box";
    quarrow::testing::WriteMbox(box, {{"mbox@from.test", "", "", "body"}});
    QVERIFY(AddMailbox(box));
    Make();
    form_->show();
    form_->WebAction->trigger();
    CompletePage("first@one.test");
    form_->ExtractAction->trigger();
    QVERIFY(QTest::qWaitFor([&] { return !form_->Running(); }, 30000));
    QVERIFY(form_->WebRunning());
    QCOMPARE(form_->Label11->text(), QStringLiteral("1"));
    form_->SyncViews();
    QCOMPARE(form_->Lists().SourceRows(), (std::vector<std::string>{"first@one.test", "mbox@from.test"}));

    form_->WebAction->trigger();  // stop
    QVERIFY(!form_->WebRunning());
    QVERIFY(!form_->WebPanel->isVisible());
    QVERIFY(!form_->WebAction->isChecked());
    QVERIFY(!browser_->watchdog);
    QVERIFY(!browser_->openTimer.has_value());
    QCOMPARE(browser_->abandoned, 2);  // the page read, then the stop

    FakeBrowser *const first = browser_;
    form_->WebAction->trigger();  // start again: the same browser, page 0, counters from 0
    QCOMPARE(browser_, first);
    QVERIFY(form_->WebPanel->isVisible());
    QCOMPARE(form_->Label11->text(), QStringLiteral("0"));
    QCOMPARE(form_->Label13->text(), QStringLiteral("0"));
    QCOMPARE(Navigated().size(), 1);  // the first request of a run is spaced from the last one too
    FireOpenTimer();
    QCOMPARE(Navigated(), QStringList(2, "http://127.0.0.1:1/g/search?q=%40one.test&start=0"));
  }

  // A browser that cannot be made, and base addresses that are not web
  // addresses: the user is told; the engines that are fine still run.
  void failuresAreToldAndNothingIsLost() {
    form_ = new TExtractAddressesForm;
    UseFakeBrowser(form_, true);
    form_->LoadSearchConfig();
    form_->WebAction->trigger();
    QVERIFY(!form_->WebRunning());
    QVERIFY(!form_->WebAction->isChecked());
    QVERIFY(!form_->WebPanel->isVisibleTo(form_));
    QCOMPARE(messages_, QStringList{"The web browser engine cannot be started: no engine here"});

    messages_.clear();
    WriteBytes(Settings("main.ini"), "SelectedLanguage\t0\r\nLanguage\tEnglish\r\n"
                                     "SearchEngine1BaseAddress\tfile:///etc\r\n"
                                     "SearchEngine3BaseAddress\thttp://127.0.0.1:1/yh\r\n");
    UseFakeBrowser(form_);
    form_->WebAction->trigger();
    QVERIFY(form_->WebRunning());
    QCOMPARE(messages_.size(), 1);
    QVERIFY2(messages_[0].contains("SearchEngine1BaseAddress") && messages_[0].contains("file:///etc"),
             qPrintable(messages_[0]));
    QVERIFY(Navigated().first().startsWith("http://127.0.0.1:1/yh/search?p=%22%40one.test%22"));
  }

  // As root with the engine's sandbox on, the engine would end the whole
  // program: the window refuses to start it and says why.
  void rootWithTheSandboxOnIsRefused() {
    if (::geteuid() != 0) QSKIP("not root");
    const QByteArray keep = qgetenv("QTWEBENGINE_DISABLE_SANDBOX"), flags = qgetenv("QTWEBENGINE_CHROMIUM_FLAGS");
    qunsetenv("QTWEBENGINE_DISABLE_SANDBOX");
    qunsetenv("QTWEBENGINE_CHROMIUM_FLAGS");
    form_ = new TExtractAddressesForm;
    form_->ShowMessage = [this](QWidget *, const QString &text) { messages_ << text; };
    form_->LoadSearchConfig();
    form_->WebAction->trigger();
    if (!keep.isNull()) qputenv("QTWEBENGINE_DISABLE_SANDBOX", keep);
    if (!flags.isNull()) qputenv("QTWEBENGINE_CHROMIUM_FLAGS", flags);
    QVERIFY(!form_->WebRunning());
    QVERIFY(!form_->WebAction->isChecked());
    QCOMPARE(messages_.size(), 1);
    QVERIFY(messages_[0].contains("does not run as root with its sandbox"));
    QVERIFY(!WebModuleLoaded());
  }

  // The dialog: both lists from the files, check all / uncheck all, Add and
  // Delete, Cancel (Esc, the button, the close button) dropping the changes,
  // OK (Enter) putting them in effect and writing both files, and a file that
  // cannot be written.
  void searchEnginesDialog() {
    Make();
    QStringList answers;
    dialog_->InputQuery = [&](QWidget *, const QString &title, const QString &prompt, QString &text) {
      if (title != "New host to search" || prompt != "Host name:" || answers.isEmpty()) return false;  // the shipped English
      text = answers.takeFirst();
      return text != "<cancel>";
    };
    dialog_->show();
    QCOMPARE(dialog_->windowTitle(), QStringLiteral("Search Engines"));
    QCOMPARE(Rows(dialog_->CheckListBox1), (QStringList{"+Google", "-Yandex", "+Yahoo"}));
    QCOMPARE(Rows(dialog_->CheckListBox2), (QStringList{"+one.test", "-off.test", "+two.test"}));

    answers = {"  New.Host.TEST ", "NEW.host.test", "ONE.TEST", "   ", "<cancel>"};
    for (int i = 0; i < 5; ++i) dialog_->AddAction->trigger();
    QCOMPARE(Rows(dialog_->CheckListBox2), (QStringList{"+one.test", "-off.test", "+two.test", "-new.host.test"}));
    QCOMPARE(dialog_->CheckListBox2->currentRow(), 3);

    dialog_->CheckListBox2->clearSelection();
    dialog_->DeleteAction->trigger();  // nothing selected: nothing deleted
    QCOMPARE(dialog_->CheckListBox2->count(), 4);
    dialog_->CheckListBox2->setCurrentRow(0);
    dialog_->DeleteAction->trigger();
    QCOMPARE(Rows(dialog_->CheckListBox2), (QStringList{"-off.test", "+two.test", "-new.host.test"}));
    QCOMPARE(dialog_->CheckListBox2->currentItem()->text(), QStringLiteral("off.test"));

    dialog_->CheckAllAction->trigger();
    QCOMPARE(Rows(dialog_->CheckListBox2), (QStringList{"+off.test", "+two.test", "+new.host.test"}));
    dialog_->UnchekAllAction->trigger();
    QCOMPARE(Rows(dialog_->CheckListBox2), (QStringList{"-off.test", "-two.test", "-new.host.test"}));
    QCOMPARE(Rows(dialog_->CheckListBox1), (QStringList{"+Google", "-Yandex", "+Yahoo"}));  // engines untouched
    dialog_->CheckListBox2->item(2)->setCheckState(Qt::Checked);
    dialog_->CheckListBox1->item(0)->setCheckState(Qt::Unchecked);

    // Esc: the changes are dropped; neither the files nor the lists in
    // effect change, and the dialog shows them as they were.
    const std::string hostsBefore = Bytes(Settings("SerachHosts.txt"));
    const std::string enginesBefore = Bytes(Settings("SerachEngines.txt"));
    const SearchConfig before = form_->SearchConfig();
    QTest::keyClick(dialog_, Qt::Key_Escape);
    QVERIFY(!dialog_->isVisible());
    QCOMPARE(dialog_->result(), int(QDialog::Rejected));
    QCOMPARE(Bytes(Settings("SerachHosts.txt")), hostsBefore);
    QCOMPARE(Bytes(Settings("SerachEngines.txt")), enginesBefore);
    QVERIFY(form_->SearchConfig() == before);
    form_->WebAction->trigger();
    QCOMPARE(Navigated(), QStringList{"http://127.0.0.1:1/g/search?q=%40one.test&start=0"});
    form_->WebAction->trigger();
    dialog_->show();
    QCOMPARE(Rows(dialog_->CheckListBox1), (QStringList{"+Google", "-Yandex", "+Yahoo"}));
    QCOMPARE(Rows(dialog_->CheckListBox2), (QStringList{"+one.test", "-off.test", "+two.test"}));
    // The same for the Cancel button and the window's close button.
    dialog_->CheckListBox2->item(0)->setCheckState(Qt::Unchecked);
    QTest::mouseClick(dialog_->CancelButton, Qt::LeftButton);
    QVERIFY(!dialog_->isVisible());
    QVERIFY(form_->SearchConfig() == before);
    dialog_->show();
    dialog_->CheckListBox1->item(1)->setCheckState(Qt::Checked);
    dialog_->close();
    QVERIFY(form_->SearchConfig() == before);

    // Enter: OK writes both files.
    dialog_->show();
    dialog_->CheckListBox2->item(1)->setCheckState(Qt::Checked);
    QTest::keyClick(dialog_->CheckListBox2, Qt::Key_Return);
    QVERIFY(!dialog_->isVisible());
    QCOMPARE(dialog_->result(), int(QDialog::Accepted));
    QCOMPARE(Bytes(Settings("SerachHosts.txt")), std::string("+one.test\r\n+off.test\r\n+two.test\r\n"));
    QCOMPARE(Bytes(Settings("SerachEngines.txt")), std::string("+Google\r\n-Yandex\r\n+Yahoo\r\n"));

    // A file that cannot be written: the user is told, the lists stay in effect.
    fs::remove(Settings("SerachHosts.txt"));
    fs::create_directory(Settings("SerachHosts.txt"));
    dialog_->show();
    dialog_->CheckListBox2->item(0)->setCheckState(Qt::Unchecked);
    dialog_->OKAction->trigger();
    QVERIFY(!dialog_->isVisible());
    QCOMPARE(messages_.size(), 1);
    QVERIFY2(messages_[0].startsWith("Cannot create file \"" + QString::fromStdString(Settings("SerachHosts.txt")) + "\". "),
             qPrintable(messages_[0]));
    QVERIFY(!form_->SearchConfig().Hosts[0].Checked);
  }

  // The shell: start-up loads the lists; "/WebExtract" starts a web
  // extraction at the main window's first activation, once; the Web link
  // shows the window and starts one unless one runs; the engine itself was
  // never loaded; both language files hold the dialog's keys.
  void shellHooksWithoutTheEngine() {
    const std::string englishFile = Settings("English/language.ini");
    const std::string russianFile = Settings("Russian/language.ini");
    const size_t englishSize = Bytes(englishFile).size(), russianSize = Bytes(russianFile).size();
    // A catalog that is not empty: no prompt at start-up.
    const std::string box = dir_ + "/box";
    quarrow::testing::WriteMbox(box, {});
    QVERIFY(AddMailbox(box));
    SaveMailboxCatalog();
    NoFailureBox ui;
    QVERIFY(quarrow::ui::Startup(QString::fromStdString(dir_), {QStringLiteral("/WebExtract")}, ui));
    auto &forms = quarrow::ui::AppForms();
    auto *window = static_cast<TExtractAddressesForm *>(forms.ExtractAddressesForm);
    auto *dialog = static_cast<TSearchEnginesForm *>(forms.SearchEnginesForm);
    QVERIFY(window && dialog);
    QCOMPARE(window->SearchConfig().Hosts.size(), 3u);
    QVERIFY(!window->isVisible());
    UseFakeBrowser(window);

    auto *link = forms.MainForm->findChild<quarrow::ui::LinkLabel *>(QStringLiteral("Label7"));
    QVERIFY(link && link->isEnabled());
    QVERIFY(window->WebAction->isEnabled() && window->WebExtractSettingAction->isEnabled());
    forms.MainForm->show();
    QEvent activate(QEvent::WindowActivate);
    QApplication::sendEvent(forms.MainForm, &activate);
    QVERIFY(window->isVisible());
    QVERIFY(window->WebRunning());
    QCOMPARE(Navigated().size(), 1);
    QApplication::sendEvent(forms.MainForm, &activate);  // later activations start nothing
    window->hide();
    QTest::mouseClick(link, Qt::LeftButton);  // running: shows the window, does not stop
    QVERIFY(window->isVisible());
    QVERIFY(window->WebRunning());
    window->WebAction->trigger();
    QVERIFY(!window->WebRunning());
    QTest::mouseClick(link, Qt::LeftButton);
    QVERIFY(window->WebRunning());
    window->WebAction->trigger();

    // WebExtractSettingAction shows the dialog modally.
    bool shown = false;
    QTimer::singleShot(0, [&] {
      shown = dialog->isVisible();
      dialog->reject();
    });
    window->WebExtractSettingAction->trigger();
    QVERIFY(shown);

    QVERIFY(!WebModuleLoaded());
    QVERIFY(!Mapped("libQt6WebEngineCore"));

    // Both language files hold every key of the new texts.
    QCOMPARE(Bytes(englishFile).size(), englishSize);
    SelectedLanguage() = 1;
    quarrow::ui::AdjustCaptions();
    QCOMPARE(Bytes(russianFile).size(), russianSize);
    QCOMPARE(dialog->OKAction->text(), QStringLiteral("ОК"));
    QCOMPARE(dialog->OKButton->text(), QStringLiteral("ОК"));
    QCOMPARE(dialog->Label1->text(), QStringLiteral("Отметьте поисковые системы, которые нужно использовать:"));
    QCOMPARE(window->Label8->text(), QStringLiteral("Статистика извлечения адресов из Интернета"));
    window->WebAction->trigger();
    events_->LoadStarted();
    QCOMPARE(window->Label9->text(), QStringLiteral("подготовка к открытию веб-страницы"));
    window->WebAction->trigger();
    if (const char *shot = std::getenv("WEB_SCREENSHOT")) {
      dialog->show();
      QTest::qWait(50);
      dialog->grab().save(QString::fromLocal8Bit(shot).chopped(4) + "-russian.png");
      dialog->hide();
    }
    SelectedLanguage() = 0;
    window->hide();
    quarrow::ui::DestroyForms();
  }
};

QTEST_MAIN(WebWindowTest)
#include "web_window_test.moc"

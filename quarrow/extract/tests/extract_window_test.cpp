// The extraction window and the filter editor, offscreen: re-filtering, marks,
// sorting, copy/delete/clear, the run from the window, the list files, the
// drop file, exports and their failures, batches from a worker, and the shell's
// hooks end to end.
#include <QAction>
#include <QCheckBox>
#include <QHeaderView>
#include <QListWidget>
#include <QPushButton>
#include <QSignalSpy>
#include <QStatusBar>
#include <QTableView>
#include <QTemporaryDir>
#include <QTimer>
#include <QToolBar>
#include <QToolButton>
#include <QScopeGuard>
#include <QtTest>
#include <atomic>
#include <filesystem>
#include <fstream>
#include <thread>

#include "AddressListModel.h"
#include "ExtractImages.h"
#include "Forms.h"
#include "Startup.h"
#include "TAddrFilterEditForm.h"
#include "TExtractAddressesForm.h"
#include "TMailboxManagerForm.h"
#include "TMailboxPropForm.h"
#include "TMainForm.h"
#include "addressfiles.h"
#include "catalog.h"
#include "extractrun.h"
#include "keyvalue.h"
#include "mbox_fixture.h"
#include "settings.h"
#include "startup.h"
#include "text.h"

namespace fs = std::filesystem;
using namespace quarrow;

namespace {

// Collects each row's caption in model order, so a comparison checks both which rows are shown and
// their order.
QStringList Captions(const AddressListModel *m) {
  QStringList out;
  for (int i = 0; i < m->rowCount(); ++i) out << m->Caption(i);
  return out;
}

// "caption:mark" per row, the mark read from the row's colour.
QStringList MarkedRows(const AddressListModel *m) {
  QStringList out;
  for (int i = 0; i < m->rowCount(); ++i) {
    const QColor c = m->data(m->index(i, 0), Qt::ForegroundRole).value<QColor>();
    // Black reads as 0, navy (0,0,128) as 1 and green (0,128,0) as 2; any other colour gives "?",
    // which shows up in the failure output as a row that matches no expected mark.
    const char *mark = c == QColor(0, 0, 0) ? "0" : c == QColor(0, 0, 128) ? "1" : c == QColor(0, 128, 0) ? "2" : "?";
    out << m->Caption(i) + ":" + mark;
  }
  return out;
}

// Binary mode keeps "\r\n" and lone "\r" or "\n" exactly as given, and truncation replaces any
// older content, so each test controls the file byte for byte.
void WriteBytes(const std::string &path, const std::string &bytes) {
  std::ofstream f(path, std::ios::binary | std::ios::trunc);
  f << bytes;
}

std::string Bytes(const std::string &path) { return FileExists(path) ? ReadFileBytes(path) : std::string("<none>"); }

// Clears first so that only the listed rows end up selected; the Rows flag selects each whole row,
// as a click in the view would.
void SelectRows(QTableView *view, std::initializer_list<int> rows) {
  view->clearSelection();
  for (int r : rows)
    view->selectionModel()->select(view->model()->index(r, 0), QItemSelectionModel::Select | QItemSelectionModel::Rows);
}

// Clicks the middle of section 0 in the header's viewport, so the view's own header-click handling
// runs as it would for a user.
void ClickHeader(QTableView *view) {
  QHeaderView *h = view->horizontalHeader();
  QTest::mouseClick(h->viewport(), Qt::LeftButton, {}, QPoint(h->sectionSize(0) / 2, h->height() / 2));
}

std::vector<quarrow::testing::MboxMessage> Messages(int count, const std::string &tag) {
  std::vector<quarrow::testing::MboxMessage> out;
  for (int i = 0; i < count; ++i)
    out.push_back({tag + std::to_string(i) + "@from.test", "", "", "see b" + std::to_string(i) + "@body.test"});
  return out;
}

// Sends start-up failures and warnings to the test log as qWarning lines instead of showing them
// to a user.
struct NoFailureBox : quarrow::ui::StartupUi {
  void ShowFailure(const QString &text, const QString &) override { qWarning("start-up failed: %s", qPrintable(text)); }
  void ShowWarning(const QString &text) override { qWarning("start-up warning: %s", qPrintable(text)); }
};

}  // namespace

// init gives every test function, and every data row, a new program folder. Make builds a new
// window and editor pair, and cleanup tears it down.
class ExtractWindowTest : public QObject {
  Q_OBJECT
  QTemporaryDir tmp_;
  // The program folder of the current test, tmp_/pN, which is new for each test.
  std::string dir_;
  // The test owns this pointer and deletes it in cleanup; it is null between tests.
  TExtractAddressesForm *form_ = nullptr;
  // Deleted in cleanup before form_, which it was wired to.
  TAddrFilterEditForm *editor_ = nullptr;
  // messages_ records each text passed to the window's ShowMessage hook; presets_ and filters_
  // record the arguments of each save-dialog request, one entry per request.
  QStringList messages_, presets_, filters_;
  // What the save-dialog hook returns; an empty value acts as the user cancelling.
  QString saveAnswer_;

  // Builds a path under the current program folder's Settings directory.
  std::string Settings(const char *name) const { return dir_ + "/Settings/" + name; }

  // Must be called after the test writes its settings files, because creating the window loads
  // AddList.txt and Filters.txt. The editor gets the window's own lists and its UseFilters action,
  // so both windows share one filter switch, and the dialogs are replaced by recorders.
  TExtractAddressesForm *Make() {
    form_ = new TExtractAddressesForm;
    editor_ = new TAddrFilterEditForm;
    form_->SetFilterEditForm(editor_);
    editor_->SetLists(&form_->Lists(), form_->UseFiltersAction);
    form_->ShowMessage = [this](QWidget *, const QString &text) { messages_ << text; };
    form_->ChooseSaveFile = [this](QWidget *, const QString &preset, const QString &filter) {
      presets_ << preset;
      filters_ << filter;
      return saveAnswer_;
    };
    return form_;
  }

  // Adds each path to the mailbox catalog; a failure names the path that was refused.
  void AddMailboxes(const std::vector<std::string> &paths) {
    for (const std::string &p : paths) QVERIFY2(AddMailbox(p), p.c_str());
  }

  // Polls Running() until it turns false or ms runs out, and returns false on timeout. It then
  // delivers the reports the run queued and syncs the views, so the models show every row before
  // the test checks them.
  bool WaitForRunEnd(int ms = 30000) {
    if (!QTest::qWaitFor([this] { return !form_->Running(); }, ms)) return false;
    QCoreApplication::processEvents();  // the run's last reports
    form_->SyncViews();
    return true;
  }

 private slots:
  void initTestCase() { QVERIFY(tmp_.isValid()); }

  // The static counter gives folders p1, p2, and so on, so no test sees files left by an earlier
  // one. The shipped language files for both languages and main.ini are copied before
  // SetProgramFolder and ChooseLanguage.
  void init() {
    static int n = 0;
    dir_ = tmp_.path().toStdString() + "/p" + std::to_string(++n);
    for (const char *lang : {"English", "Russian"}) {
      fs::create_directories(dir_ + "/Settings/" + lang);
      fs::copy_file(std::string(QUARROW_SOURCE_DIR "/quarrow/shell/shipped/Settings/") + lang + "/language.ini",
                    dir_ + "/Settings/" + lang + "/language.ini");
    }
    fs::copy_file(QUARROW_SOURCE_DIR "/quarrow/shell/shipped/Settings/main.ini", Settings("main.ini"));
    WriteValue(Settings("main.ini"), "CheckForUpdate", "False");  // start-up stays off the network
    SetProgramFolder(dir_);
    ChooseLanguage();
    // Clears mailboxes that a previous test added to the catalog.
    ResetMailboxCatalog();
    quarrow::Settings s;
    // The trailing slash matters: the export tests expect presets of the form dir_/out/ followed
    // by the file name.
    s.ExtractFolder = dir_ + "/out/";
    fs::create_directories(s.ExtractFolder);
    SetCurrentSettings(s);
  }

  // Also clears the recorders and the save answer, so each test starts with no recorded messages
  // or dialog requests.
  void cleanup() {
    delete editor_;
    delete form_;
    editor_ = nullptr;
    form_ = nullptr;
    messages_.clear();
    presets_.clear();
    filters_.clear();
    saveAnswer_.clear();
  }

  // Checks the start state: ascending sort (1), filters and host sort on, empty-list panels shown,
  // zero counts and a 10000 ms Timer1 running.
  void createdEmptyWithPanels() {
    Make();
    QCOMPARE(form_->windowTitle(), QStringLiteral("Extract E-mail addresses from Mailbox files"));
    QCOMPARE(form_->SortDirection(), 1);
    QVERIFY(form_->UseFiltersAction->isChecked() && form_->SortByAction->isChecked());
    QVERIFY(form_->WebAction->isEnabled() && form_->WebExtractSettingAction->isEnabled());
    QVERIFY(!form_->WebPanel->isVisibleTo(form_));
    QVERIFY(form_->SourceEmptyPanel->isVisibleTo(form_) && !form_->SourcePanel->isVisibleTo(form_));
    QVERIFY(form_->ResultEmptyPanel->isVisibleTo(form_) && !form_->SourceToolBar->isVisibleTo(form_));
    QCOMPARE(form_->StatusPanel0->text(), QStringLiteral("0 items to 0 items"));
    QCOMPARE(form_->Label1->text(), QStringLiteral("source list: 0 items"));
    QCOMPARE(form_->Label2->text(), QStringLiteral("result list: 0 items"));
    QCOMPARE(form_->ExtractButton->text(), QStringLiteral("Extract"));
    QCOMPARE(form_->Timer1->interval(), 10000);
    QVERIFY(form_->Timer1->isActive());
  }

  // Turning the filters off and on rebuilds the result list from the source
  // list: hand-copied rows go (unless admitted), deleted rows come back.
  void refilterRebuildsTheResultList() {
    WriteBytes(Settings("Filters.txt"), "+-*@spam.test\r\n");
    WriteBytes(Settings("AddList.txt"), "a@x.test\r\nb@spam.test\r\nc@y.test\r\n");
    Make();
    // Source rows are sorted by host in ascending order: spam.test, then x.test, then y.test.
    QCOMPARE(Captions(form_->SourceModel), QStringList({"b@spam.test", "a@x.test", "c@y.test"}));
    QCOMPARE(MarkedRows(form_->ResultModel), QStringList({"a@x.test:0", "c@y.test:0"}));
    QCOMPARE(form_->StatusPanel0->text(), QStringLiteral("3 items to 2 items"));

    SelectRows(form_->ListView1, {0, 1});
    form_->MoveSelectedActionAction->trigger();
    QCOMPARE(MarkedRows(form_->ResultModel), QStringList({"a@x.test:0", "c@y.test:0", "b@spam.test:2"}));
    SelectRows(form_->ListView2, {0});
    form_->DeleteResultAction->trigger();
    QCOMPARE(Captions(form_->ResultModel), QStringList({"c@y.test", "b@spam.test"}));
    QCOMPARE(form_->Label2->text(), QStringLiteral("result list: 2 items"));

    form_->UseFiltersAction->trigger();  // off: the deny filter only marks
    QVERIFY(!form_->Lists().UseFilters());
    QCOMPARE(form_->UseFiltersAction->text(), QStringLiteral("No filters"));
    QCOMPARE(MarkedRows(form_->ResultModel), QStringList({"b@spam.test:0", "a@x.test:0", "c@y.test:0"}));

    form_->UseFiltersAction->trigger();  // on again
    QCOMPARE(form_->UseFiltersAction->text(), QStringLiteral("Use filters"));
    QCOMPARE(MarkedRows(form_->ResultModel), QStringList({"a@x.test:0", "c@y.test:0"}));
    QVERIFY(messages_.isEmpty());
  }

  // Each expected row reads "caption:mark", as MarkedRows gives it, in host order: good, spam, x.
  void marksWithTheSwitch_data() {
    QTest::addColumn<bool>("useFilters");
    QTest::addColumn<QStringList>("rows");
    // Filters: allow *@good.test, deny *@spam.test, a disabled deny *@x.test.
    QTest::newRow("on") << true << QStringList({"a@good.test:1", "c@x.test:0"});
    QTest::newRow("off") << false << QStringList({"a@good.test:1", "b@spam.test:0", "c@x.test:0"});
  }
  // The filter's allow mark stays with the switch off; only the deny stops removing rows.
  void marksWithTheSwitch() {
    QFETCH(bool, useFilters);
    QFETCH(QStringList, rows);
    WriteBytes(Settings("Filters.txt"), "++*@good.test\r\n+-*@spam.test\r\n--*@x.test\r\n");
    WriteBytes(Settings("AddList.txt"), "c@x.test\r\nb@spam.test\r\na@good.test\r\n");
    Make();
    if (!useFilters) form_->UseFiltersAction->trigger();
    QCOMPARE(MarkedRows(form_->ResultModel), rows);
    // Odd rows (the second, fourth, ...) on the light colour.
    const QModelIndex second = form_->ResultModel->index(1, 0), first = form_->ResultModel->index(0, 0);
    QCOMPARE(form_->ResultModel->data(second, Qt::BackgroundRole).value<QColor>(), QColor(251, 253, 255));
    QVERIFY(!form_->ResultModel->data(first, Qt::BackgroundRole).isValid());
  }

  // First sort (at creation) ascending; each header click flips; toggling the
  // key flips too. By host, a@z.test comes after b@a.test ascending.
  void sortDirectionsAndHostOrder() {
    WriteBytes(Settings("AddList.txt"), "a@z.test\r\nb@a.test\r\n");
    Make();
    const QString byHost = QStringLiteral("Addresses (sorted by host name)");
    QCOMPARE(form_->SortDirection(), 1);
    QCOMPARE(Captions(form_->SourceModel), QStringList({"b@a.test", "a@z.test"}));
    QCOMPARE(form_->SourceModel->headerData(0, Qt::Horizontal, Qt::DisplayRole).toString(), byHost);

    // One header click flips the direction to -2 and sorts both the source and the result lists.
    ClickHeader(form_->ListView1);
    QCOMPARE(form_->SortDirection(), -2);
    QCOMPARE(Captions(form_->SourceModel), QStringList({"a@z.test", "b@a.test"}));
    QCOMPARE(Captions(form_->ResultModel), QStringList({"a@z.test", "b@a.test"}));
    // A click on the other list's header flips the shared direction back to 1.
    ClickHeader(form_->ListView2);
    QCOMPARE(form_->SortDirection(), 1);
    QCOMPARE(Captions(form_->ResultModel), QStringList({"b@a.test", "a@z.test"}));

    form_->SortByAction->trigger();  // by name, and the direction flips
    QVERIFY(!form_->SortByAction->isChecked());
    QCOMPARE(form_->SortDirection(), -2);
    QCOMPARE(Captions(form_->SourceModel), QStringList({"b@a.test", "a@z.test"}));
    QCOMPARE(form_->ResultModel->headerData(0, Qt::Horizontal, Qt::DisplayRole).toString(),
             QStringLiteral("Addresses (sorted by name)"));
    ClickHeader(form_->ListView1);
    QCOMPARE(Captions(form_->SourceModel), QStringList({"a@z.test", "b@a.test"}));
  }

  // The run from the window: caption and progress follow it; a deleted source
  // row does not come back from the same mailbox until the list is cleared.
  void runAndDeletedSourceRows() {
    const std::string box = dir_ + "/box";
    // 1500 messages give 3000 source rows, one sender and one body address each.
    auto messages = Messages(1500, "u");
    quarrow::testing::WriteMbox(box, messages);
    AddMailboxes({box});
    Make();
    QStringList captions, progress;
    // Records each new caption of the Extract action as it changes, skipping repeats, to prove
    // that the caption goes to "Stop Extract" and back only once.
    connect(form_->ExtractAction, &QAction::changed, [&] {
      if (captions.isEmpty() || captions.last() != form_->ExtractAction->text()) captions << form_->ExtractAction->text();
    });
    // The caption changes as soon as the trigger returns, before any row arrives.
    form_->ExtractAction->trigger();
    QCOMPARE(form_->ExtractAction->text(), QStringLiteral("Stop Extract"));
    QVERIFY(WaitForRunEnd());
    QCOMPARE(captions, QStringList({"Stop Extract", "Extract"}));
    // The progress text is blank once the run has ended.
    QCOMPARE(form_->StatusPanel1->text(), QString());
    QCOMPARE(form_->SourceModel->rowCount(), 3000);
    // Rows keep the order the run found them in, not host order: the first message's sender, then
    // the address from its body.
    QCOMPARE(form_->SourceModel->Caption(0), QStringLiteral("u0@from.test"));
    QCOMPARE(form_->SourceModel->Caption(1), QStringLiteral("b0@body.test"));

    SelectRows(form_->ListView1, {0});
    form_->DeleteSelctedSourceAction->trigger();
    QCOMPARE(form_->SourceModel->rowCount(), 2999);
    QCOMPARE(form_->ResultModel->rowCount(), 3000);  // deleting source rows leaves the result list
    // A second run over the same mailbox does not restore the row that was deleted from the source
    // list.
    form_->ExtractAction->trigger();
    QVERIFY(WaitForRunEnd());
    QCOMPARE(form_->SourceModel->rowCount(), 2999);
    QVERIFY(!Captions(form_->SourceModel).contains("u0@from.test"));

    // The drop file is written just before the clear, to show that clearing the source list also
    // deletes it.
    WriteBytes(dir_ + "/Tarnby.txt", "drop@x.test\r\n");
    form_->ClearSourceAction->trigger();
    QVERIFY(!FileExists(dir_ + "/Tarnby.txt"));
    QCOMPARE(form_->SourceModel->rowCount(), 0);
    QVERIFY(form_->SourceEmptyPanel->isVisibleTo(form_));
    QCOMPARE(form_->ResultModel->rowCount(), 3000);  // the result list is kept
    // After the clear the same mailbox again gives all 3000 rows.
    form_->ExtractAction->trigger();
    QVERIFY(WaitForRunEnd());
    QCOMPARE(form_->SourceModel->rowCount(), 3000);
    QCOMPARE(form_->SourceModel->Caption(0), QStringLiteral("u0@from.test"));
  }

  // Closing during a run stops it; AddList.txt then holds the rows shown.
  void closeStopsTheRunAndSavesTheList() {
    const std::string box = dir_ + "/big";
    // 20000 messages (40000 addresses) keep the run going long enough for the close to come during
    // it.
    quarrow::testing::WriteMbox(box, Messages(20000, "c"));
    AddMailboxes({box});
    WriteBytes(Settings("AddList.txt"), "kept@x.test\r\ngone@x.test\r\n");
    Make();
    form_->show();
    SelectRows(form_->ListView1, {1});  // gone@x.test (same host: the order stays)
    form_->DeleteSelctedSourceAction->trigger();
    form_->ExtractAction->trigger();
    QVERIFY(form_->Running());
    // Closing hides the window right away; the stopped run leaves fewer than 20000 rows, well
    // short of the full 40000.
    form_->CloseAction->trigger();
    QVERIFY(!form_->isVisible());
    QVERIFY(WaitForRunEnd());
    QVERIFY2(form_->SourceModel->rowCount() < 20000, qPrintable(QString::number(form_->SourceModel->rowCount())));
    const std::string saved = Bytes(Settings("AddList.txt"));
    // The saved file starts with the row kept from the loaded list and lacks the one deleted
    // before the run.
    QVERIFY(saved.rfind("kept@x.test\r\n", 0) == 0);
    QVERIFY(saved.find("gone@x.test") == std::string::npos);
  }

  // Filters.txt: "+"/"-" columns, an empty line, any other character, masks cut
  // to 80 characters (whole UTF-8 characters); written back in the same form.
  void filtersFileLineForms() {
    // 100 bytes of 'm' are cut to 80. 90 two-byte characters (180 bytes) are cut to 80 characters,
    // 160 bytes, so the cut never splits a character.
    const std::string longMask(100, 'm');
    std::string wide;
    for (int i = 0; i < 90; ++i) wide += "\xC3\xA9";  // é
    // The lines: enabled allow, disabled allow, enabled deny, an empty line, a line whose first
    // two characters are neither '+' nor '-', and the two long masks.
    WriteBytes(Settings("Filters.txt"), "++*@a.test\r\n-+*@b.test\r\n+-*@c.test\r\n\r\nxy*@d.test\r\n++" + longMask +
                                            "\r\n+-" + wide + "\r\n");
    Make();
    // "+" in a column gives true and any other character gives false; an empty line gives an
    // off/off row with an empty mask.
    const std::vector<AddrFilter> expected = {{true, true, "*@a.test"},
                                              {false, true, "*@b.test"},
                                              {true, false, "*@c.test"},
                                              {false, false, ""},
                                              {false, false, "*@d.test"},
                                              {true, true, longMask.substr(0, 80)},
                                              {true, false, wide.substr(0, 160)}};
    QVERIFY(form_->Lists().Filters() == expected);
    QVERIFY(form_->SaveFilters());
    // Written back, every row gets its two columns, so the empty line becomes "--" and "xy" also
    // becomes "--".
    QCOMPARE(Bytes(Settings("Filters.txt")), "++*@a.test\r\n-+*@b.test\r\n+-*@c.test\r\n--\r\n--*@d.test\r\n++" +
                                                 longMask.substr(0, 80) + "\r\n+-" + wide.substr(0, 160) + "\r\n");
  }

  // An invalid mask stops nobody from loading: every address reaches the
  // source list and the user is told once.
  void invalidMaskWhileLoading() {
    // "[a" opens a bracket that is never closed, which makes the mask invalid.
    WriteBytes(Settings("Filters.txt"), "++[a\r\n");
    WriteBytes(Settings("AddList.txt"), "a@x.test\r\nb@y.test\r\n");
    Make();
    // QTRY_COMPARE allows the message to arrive through the event loop after creation, and checks
    // that it comes only once.
    QTRY_COMPARE(messages_.size(), 1);
    QVERIFY2(messages_[0].contains("is an invalid mask"), qPrintable(messages_[0]));
    QCOMPARE(form_->SourceModel->rowCount(), 2);
  }

  // The editor: rows, images and colours, Allow/Not allow, Add new, Edit,
  // Delete (selection to the row that took the place), Cancel and OK.
  void filterEditorCommands() {
    WriteBytes(Settings("Filters.txt"), "++*@a.test\r\n--*@b.test\r\n");
    WriteBytes(Settings("AddList.txt"), "x@b.test\r\n");
    Make();
    QStringList asked;
    // The answers are used in order: the first Add gets "*@new.test", the second an empty text,
    // and Edit gets "*@edit.test".
    QStringList answers = {"*@new.test", "", "*@edit.test"};
    editor_->InputQuery = [&](QWidget *, const QString &title, const QString &prompt, QString &text) {
      // Records the title, the prompt and the text the dialog opens with; Edit opens with the
      // current row's text, which is empty here.
      asked << title + "|" + prompt + "|" + text;
      text = answers.takeFirst();
      return true;
    };
    QListWidget *list = editor_->ListView1;
    editor_->show();
    QCOMPARE(editor_->windowTitle(), QStringLiteral("Addresses Filters edit dialog"));
    QCOMPARE(list->count(), 2);
    QCOMPARE(list->currentRow(), 0);
    // The check box shows the first column of Filters.txt: "++" is checked and "--" is not.
    QCOMPARE(list->item(0)->checkState(), Qt::Checked);
    QCOMPARE(list->item(1)->checkState(), Qt::Unchecked);
    QCOMPARE(list->item(0)->foreground().color(), TAddrFilterEditForm::AllowColor());
    QCOMPARE(list->item(1)->foreground().color(), TAddrFilterEditForm::DenyColor());
    QCOMPARE(list->item(1)->background().color(), TAddrFilterEditForm::OddRowColor());
    // The button's picture is that of the kind of row a press makes.
    const auto picture = [](const QIcon &icon) { return icon.pixmap(16, 16).toImage(); };
    const QImage allowPicture = picture(quarrow::ui::FilterRowImage(1)), denyPicture = picture(quarrow::ui::FilterRowImage(0));
    QVERIFY(allowPicture != denyPicture);
    // On an allow row the action offers "Not allow" and shows the deny picture, the kind of row a
    // press would make.
    QCOMPARE(editor_->AllowAction->text(), QStringLiteral("Not allow"));
    QCOMPARE(picture(editor_->AllowAction->icon()), denyPicture);
    list->setCurrentRow(1);
    QCOMPARE(editor_->AllowAction->text(), QStringLiteral("Allow"));
    QCOMPARE(picture(editor_->AllowAction->icon()), allowPicture);
    // One trigger turns the current row into an allow row, and the action's text and picture
    // switch to the deny ones.
    editor_->AllowAction->trigger();  // row 1 becomes an allow row
    QVERIFY(TAddrFilterEditForm::IsAllowRow(list->item(1)));
    QCOMPARE(list->item(1)->foreground().color(), TAddrFilterEditForm::AllowColor());
    QCOMPARE(editor_->AllowAction->text(), QStringLiteral("Not allow"));
    QCOMPARE(picture(editor_->AllowAction->icon()), denyPicture);

    // Each new row is appended, made current, and starts as a checked allow row.
    editor_->AddNewAction->trigger();
    editor_->AddNewAction->trigger();  // empty text is accepted
    QCOMPARE(list->count(), 4);
    QCOMPARE(list->currentRow(), 3);
    QVERIFY(TAddrFilterEditForm::IsAllowRow(list->item(3)) && list->item(3)->checkState() == Qt::Checked);
    // Edit acts on the current row, the empty one just added at index 3.
    editor_->EditFilterAction->trigger();
    QCOMPARE(asked, QStringList({"Add a filter|Filter text:|", "Add a filter|Filter text:|",
                                 "Edit the filter|Filter text:|"}));
    QCOMPARE(list->item(3)->text(), QStringLiteral("*@edit.test"));

    // The rows are a, b, new, edit. Deleting row 1 leaves row 1 current, which now holds
    // *@new.test.
    list->setCurrentRow(1);
    editor_->DeleteAction->trigger();
    QCOMPARE(list->currentRow(), 1);
    QCOMPARE(list->currentItem()->text(), QStringLiteral("*@new.test"));
    // The rows are a, new, edit. Deleting the last row moves the current row to the new last one,
    // index 1.
    list->setCurrentRow(2);
    editor_->DeleteAction->trigger();  // the last row: the new last row is selected
    QCOMPARE(list->currentRow(), 1);

    // Escape cancels, so the lists still hold the filters loaded at creation.
    const std::vector<AddrFilter> before = form_->Lists().Filters();
    QTest::keyClick(editor_, Qt::Key_Escape);  // Cancel
    QVERIFY(!editor_->isVisible());
    QVERIFY(form_->Lists().Filters() == before);
    editor_->show();  // rebuilt from the unchanged list
    QCOMPARE(list->count(), 2);
    list->setCurrentRow(1);
    editor_->AllowAction->trigger();
    // The 90-character text is cut to 80 when OK takes the rows into the lists.
    list->item(1)->setCheckState(Qt::Checked);
    list->item(1)->setText(QString(90, QLatin1Char('z')));
    QTest::keyClick(list, Qt::Key_Return);  // Enter is OK
    QVERIFY(!editor_->isVisible());
    // Row 1 (*@b.test, a disabled deny row) was toggled to allow and checked, then its text was
    // replaced.
    const std::vector<AddrFilter> after = {{true, true, "*@a.test"}, {true, true, std::string(80, 'z')}};
    QVERIFY(form_->Lists().Filters() == after);
  }

  // The check box is the window's UseFilters action: a click re-filters at once.
  void editorCheckBoxIsTheAction() {
    WriteBytes(Settings("Filters.txt"), "+-*@b.test\r\n");
    WriteBytes(Settings("AddList.txt"), "x@b.test\r\ny@c.test\r\n");
    Make();
    editor_->show();
    QVERIFY(editor_->CheckBox1->isChecked());
    QCOMPARE(editor_->CheckBox1->text(), QStringLiteral("Use filters"));
    QCOMPARE(Captions(form_->ResultModel), QStringList({"y@c.test"}));
    QTest::mouseClick(editor_->CheckBox1, Qt::LeftButton);
    QVERIFY(!form_->UseFiltersAction->isChecked());
    QVERIFY(!editor_->CheckBox1->isChecked());
    QCOMPARE(editor_->CheckBox1->text(), QStringLiteral("No filters"));
    QCOMPARE(Captions(form_->ResultModel), QStringList({"x@b.test", "y@c.test"}));
    form_->UseFiltersAction->trigger();
    QVERIFY(editor_->CheckBox1->isChecked());
  }

  // Edit filters: OK saves Filters.txt and re-filters; Cancel changes nothing.
  void editFiltersActionSavesAndRefilters() {
    // No Filters.txt at the start, so nothing is saved unless OK is pressed.
    WriteBytes(Settings("AddList.txt"), "x@b.test\r\ny@c.test\r\n");
    Make();
    editor_->InputQuery = [](QWidget *, const QString &, const QString &, QString &text) {
      text = "*@b.test";
      return true;
    };
    // The later checks show that the Edit filters trigger returns only after the editor has
    // closed, so the queued lambda runs inside that trigger, while the editor is open, and closes
    // the editor itself.
    QTimer::singleShot(0, [this] {
      editor_->AddNewAction->trigger();
      // New rows start as allow rows, so one toggle makes a deny row.
      editor_->AllowAction->trigger();  // deny
      editor_->Button2Click();
    });
    form_->EditFiltersAction->trigger();
    // Cancel wrote no file and left both result rows in place.
    QVERIFY(!FileExists(Settings("Filters.txt")));
    QCOMPARE(form_->ResultModel->rowCount(), 2);
    QTimer::singleShot(0, [this] {
      editor_->AddNewAction->trigger();
      editor_->AllowAction->trigger();
      editor_->Button1Click();
    });
    form_->EditFiltersAction->trigger();
    // OK saved the enabled deny row as "+-" and re-filtered the result list at once.
    QCOMPARE(Bytes(Settings("Filters.txt")), std::string("+-*@b.test\r\n"));
    QCOMPARE(Captions(form_->ResultModel), QStringList({"y@c.test"}));
  }

  // The text export writes one address per "\r\n" line, CSV adds a ";" after each address, and an
  // empty result list gives an empty file of either kind.
  void exports_data() {
    QTest::addColumn<bool>("csv");
    QTest::addColumn<bool>("empty");
    QTest::addColumn<QString>("preset");
    QTest::addColumn<QByteArray>("bytes");
    QTest::newRow("text") << false << false << "address.txt" << QByteArray("a@b.test\r\nc@d.test\r\n");
    QTest::newRow("csv") << true << false << "address.csv" << QByteArray("a@b.test;\r\nc@d.test;\r\n");
    QTest::newRow("empty text") << false << true << "address.txt" << QByteArray();
    QTest::newRow("empty csv") << true << true << "address.csv" << QByteArray();
  }
  void exports() {
    QFETCH(bool, csv);
    QFETCH(bool, empty);
    QFETCH(QString, preset);
    QFETCH(QByteArray, bytes);
    WriteBytes(Settings("AddList.txt"), "c@d.test\r\na@b.test\r\n");
    Make();
    if (empty) form_->ClearResultListAction->trigger();
    QAction *action = csv ? form_->ImportToCSVAction : form_->ImportToTextAction;
    const std::string target = dir_ + "/out/chosen";
    saveAnswer_.clear();  // Cancel writes nothing
    action->trigger();
    QVERIFY(!FileExists(target));
    WriteBytes(target, "older and longer content\r\n");  // replaced without a question
    saveAnswer_ = QString::fromStdString(target);
    action->trigger();
    // Both requests, the cancelled one and the answered one, offer the extract folder joined to
    // the export's default name.
    QCOMPARE(presets_, QStringList({QString::fromStdString(dir_ + "/out/") + preset,
                                    QString::fromStdString(dir_ + "/out/") + preset}));
    QCOMPARE(QByteArray::fromStdString(Bytes(target)), bytes);
    QVERIFY(messages_.isEmpty());
    // The export's own type is offered first, the other one and all files after it.
    QVERIFY(filters_[0].startsWith(csv ? QStringLiteral("CSV files (*.csv)") : QStringLiteral("Text files (*.txt)")));
    QVERIFY(filters_[0].contains(csv ? QStringLiteral("(*.txt)") : QStringLiteral("(*.csv)")));
    QVERIFY(filters_[0].endsWith(QStringLiteral("(*)")));
    // The status line says how many addresses went where.
    QCOMPARE(form_->StatusPanel1->text(), QStringLiteral("%1 addresses written to \"%2\"")
                                               .arg(bytes.count('\n'))
                                               .arg(QString::fromStdString(target)));
  }

  // A configured folder that is not there: the dialog starts at home.
  void exportStartsAtHomeWithoutTheFolder() {
    // The guard restores HOME when the test ends, even after a failed check.
    const QByteArray oldHome = qgetenv("HOME");
    const auto restore = qScopeGuard([&] { qputenv("HOME", oldHome); });
    fs::create_directories(dir_ + "/home");
    qputenv("HOME", QByteArray::fromStdString(dir_ + "/home"));
    quarrow::Settings s = CurrentSettings();
    // This folder is never created, so the dialog's preset falls back to HOME joined to the
    // default name.
    s.ExtractFolder = dir_ + "/gone/";
    SetCurrentSettings(s);
    Make();
    form_->ImportToCSVAction->trigger();
    QCOMPARE(presets_, QStringList{QString::fromStdString(dir_ + "/home/address.csv")});
  }

  // Files that cannot be written: the message names the path and the reason,
  // and nothing in the lists changes. (Tests run as root: a directory stands
  // where the file should be.)
  void unwritableFiles() {
    WriteBytes(Settings("AddList.txt"), "a@b.test\r\n");
    Make();
    const std::string target = dir_ + "/out/taken";
    fs::create_directories(target);
    saveAnswer_ = QString::fromStdString(target);
    form_->ImportToTextAction->trigger();
    // The message carries the path and the system's reason text, and the directory is left as it
    // was.
    QCOMPARE(messages_, QStringList({QStringLiteral("Cannot create file \"%1\". Is a directory")
                                         .arg(QString::fromStdString(target))}));
    QVERIFY(fs::is_directory(target));
    QCOMPARE(Captions(form_->ResultModel), QStringList({"a@b.test"}));

    messages_.clear();
    // AddList.txt becomes a directory, so the save on close fails; the source list still shows its
    // row.
    fs::remove(Settings("AddList.txt"));
    fs::create_directories(Settings("AddList.txt"));
    form_->show();
    form_->close();
    QCOMPARE(messages_, QStringList({QStringLiteral("Cannot create file \"%1\". Is a directory")
                                         .arg(QString::fromStdString(Settings("AddList.txt")))}));
    QCOMPARE(Captions(form_->SourceModel), QStringList({"a@b.test"}));

    messages_.clear();
    // With Filters.txt a directory, OK cannot save; only the start of the message, with the path,
    // is compared, since the reason text may vary.
    fs::create_directories(Settings("Filters.txt"));
    editor_->InputQuery = [](QWidget *, const QString &, const QString &, QString &text) {
      text = "*@b.test";
      return true;
    };
    QTimer::singleShot(0, [this] {
      editor_->AddNewAction->trigger();
      editor_->AllowAction->trigger();
      editor_->Button1Click();
    });
    form_->EditFiltersAction->trigger();
    QCOMPARE(messages_.size(), 1);
    QVERIFY(messages_[0].startsWith(QStringLiteral("Cannot create file \"%1\". ")
                                        .arg(QString::fromStdString(Settings("Filters.txt")))));
    QCOMPARE(Captions(form_->ResultModel), QStringList({"a@b.test"}));
  }

  // The drop file: one address per whole line (two on a line add nothing),
  // read by the timer and on activation, never changed by reading.
  void dropFile() {
    Make();
    const std::string tarnby = dir_ + "/Tarnby.txt";
    // The first line holds two addresses and adds nothing; the repeated line adds its address
    // once.
    const std::string text = "one@x.test two@x.test\r\nok@drop.test\r\nok@drop.test\r\n";
    WriteBytes(tarnby, text);
    // Calls the timer's slot directly instead of waiting the 10-second interval.
    form_->Timer1Timer();
    QCOMPARE(Captions(form_->SourceModel), QStringList({"ok@drop.test"}));
    QCOMPARE(Bytes(tarnby), text);
    WriteBytes(tarnby, text + "late@drop.test\r\n");
    QEvent activate(QEvent::WindowActivate);
    QApplication::sendEvent(form_, &activate);
    QCOMPARE(Captions(form_->SourceModel), QStringList({"ok@drop.test", "late@drop.test"}));
  }

  // AddList.txt: loaded at creation, saved on close with the rows shown, in order.
  void addListRoundTrip() {
    // The lines end in "\n", "\r\n" and a bare "\r"; "bad line" is not an address and is dropped,
    // and the rest are sorted by host.
    WriteBytes(Settings("AddList.txt"), "b@y.test\nbad line\r\na@x.test\r");
    Make();
    QCOMPARE(Captions(form_->SourceModel), QStringList({"a@x.test", "b@y.test"}));
    // The added row goes to the end, although its host would sort first, and the save keeps that
    // order.
    form_->Lists().AddAddrToList("c@a.test");
    form_->CloseAction->trigger();
    QCOMPARE(Bytes(Settings("AddList.txt")), std::string("a@x.test\r\nb@y.test\r\nc@a.test\r\n"));
    QVERIFY(messages_.isEmpty());
  }

  void escapeCloses() {
    Make();
    form_->show();
    form_->activateWindow();
    // The key press must reach an active window, so the test waits for activation first.
    QVERIFY(QTest::qWaitForWindowActive(form_));
    form_->ListView1->setFocus();
    QTest::keyClick(form_->ListView1, Qt::Key_Escape);
    QVERIFY(!form_->isVisible());
    QVERIFY(FileExists(Settings("AddList.txt")));
  }

  // What a worker adds reaches the views in batches, appended in order.
  void workerAdditionsArriveInBatches() {
    Make();
    const int total = 30000;
    int inserts = 0, resets = 0, expectedFirst = 0;
    bool contiguous = true;
    // Each insert notification must start right where the previous one ended, which proves the
    // rows are appended in order with no gaps.
    connect(form_->SourceModel, &QAbstractItemModel::rowsInserted, [&](const QModelIndex &, int first, int last) {
      ++inserts;
      contiguous = contiguous && first == expectedFirst;
      expectedFirst = last + 1;
    });
    connect(form_->SourceModel, &QAbstractItemModel::modelReset, [&] { ++resets; });
    std::atomic<bool> done{false};
    std::thread worker([&] {
      for (int i = 0; i < total; ++i) {
        form_->Lists().AddAddrToList("w" + std::to_string(i) + "@batch.test");
        // A pause every 1000 adds spreads the additions over several turns of the event loop, so
        // more than one batch can arrive.
        if (i % 1000 == 0) std::this_thread::sleep_for(std::chrono::milliseconds(5));
      }
      done = true;
    });
    // Waits up to 20 s for the worker to finish and for every row to reach the model.
    QTRY_VERIFY_WITH_TIMEOUT(done.load() && form_->SourceModel->rowCount() == total, 20000);
    worker.join();
    QVERIFY(contiguous);
    QCOMPARE(resets, 0);
    // At least one and fewer than 300 insert notifications means the rows came in batches and not
    // one by one; no reset took place.
    QVERIFY2(inserts >= 1 && inserts < total / 100, qPrintable(QString::number(inserts)));
    const std::vector<std::string> rows = form_->Lists().SourceRows();
    // Spot-checks the first, second, a middle and the last row against the lists' own rows.
    for (int i : {0, 1, 4999, total - 1}) QCOMPARE(form_->SourceModel->Caption(i).toStdString(), rows[i]);
    QCOMPARE(form_->StatusPanel0->text(), QStringLiteral("%1 items to %1 items").arg(total));
  }

  // The shell end to end: "/AddrExtract" runs at the main window's first
  // activation; the main window's Extract link and the manager's Extract
  // show the window; the window's button shows the manager; the shipped
  // language files hold every key of these windows.
  void shellHooksEndToEnd() {
    const std::string box = dir_ + "/box";
    // 50 messages give the 100 rows expected after the run.
    quarrow::testing::WriteMbox(box, Messages(50, "s"));
    AddMailboxes({box});
    SaveMailboxCatalog();
    const std::string englishFile = dir_ + "/Settings/English/language.ini";
    const std::string russianFile = dir_ + "/Settings/Russian/language.ini";
    // The file sizes before start-up mark where any keys appended later would begin.
    const size_t englishSize = Bytes(englishFile).size(), russianSize = Bytes(russianFile).size();
    // Lookups of keys a file lacks append them: none of this area's may be missing.
    auto appendedOwnKeys = [](const std::string &file, size_t before) {
      const std::string tail = Bytes(file).substr(before);
      return tail.find("ExtractAddressesForm.") != std::string::npos ||
             tail.find("AddrFilterEditForm.") != std::string::npos ||
             tail.find("SearchEnginesForm.") != std::string::npos;
    };
    NoFailureBox ui;
    // Start-up with "/AddrExtract" creates the shell's forms, but the extraction window stays
    // hidden until the main window is first activated.
    QVERIFY(quarrow::ui::Startup(QString::fromStdString(dir_), {QStringLiteral("/AddrExtract")}, ui));
    auto &forms = quarrow::ui::AppForms();
    // The forms registry holds base pointers; the casts give access to these windows' own members.
    auto *window = static_cast<TExtractAddressesForm *>(forms.ExtractAddressesForm);
    auto *manager = static_cast<TMailboxManagerForm *>(forms.MailboxManagerForm);
    QVERIFY(window && forms.AddrFilterEditForm);
    QVERIFY(!appendedOwnKeys(englishFile, englishSize));
    QCOMPARE(window->Label3->text(), QStringLiteral("The source list is empty"));
    QVERIFY(!window->isVisible());

    forms.MainForm->show();
    QEvent activate(QEvent::WindowActivate);
    // The first activation shows the window and starts a run over the catalog's mailbox.
    QApplication::sendEvent(forms.MainForm, &activate);
    QVERIFY(window->isVisible());
    QVERIFY(QTest::qWaitFor([&] { return !window->Running(); }, 30000));
    // QTRY_COMPARE allows for the last batch reaching the model after Running() turns false.
    QTRY_COMPARE(window->SourceModel->rowCount(), 100);

    window->hide();
    QVERIFY(quarrow::ui::Hooks().ShowExtractAddresses);
    quarrow::ui::Hooks().ShowExtractAddresses();  // the main window's Extract link
    QVERIFY(window->isVisible());
    window->hide();
    QVERIFY(manager->ExtractAction->isEnabled());
    manager->ExtractAction->trigger();
    QVERIFY(window->isVisible());

    QVERIFY(window->MailboxManagerButton->isEnabled());
    bool managerShown = false;
    // The click returns only once the manager closes, so the queued lambda runs while it is open,
    // records that it is shown, and rejects it to let the click return.
    QTimer::singleShot(0, [&] {
      managerShown = manager->isVisible();
      manager->reject();
    });
    window->MailboxManagerButton->click();
    QVERIFY(managerShown);

    // Russian: every key is in the shipped file too.
    SelectedLanguage() = 1;
    quarrow::ui::AdjustCaptions();
    QVERIFY(!appendedOwnKeys(russianFile, russianSize));
    QCOMPARE(window->ExtractAction->text(), QStringLiteral("Извлечь"));
    QCOMPARE(window->Label3->text(), QStringLiteral("Список исходных адресов пуст"));
    if (const char *shot = std::getenv("EXTRACT_SCREENSHOT")) {
      QTest::qWait(50);  // the new captions' layout
      // The file name has its last four characters (".png") cut and a suffix added.
      window->grab().save(QString::fromLocal8Bit(shot).chopped(4) + "-russian.png");
    }
    // Toggling twice checks the translated "No filters" caption and leaves the switch as it was.
    window->UseFiltersAction->trigger();
    QCOMPARE(window->UseFiltersAction->text(), QStringLiteral("Без фильтров"));
    window->UseFiltersAction->trigger();
    // Restores the first language and destroys the shell's forms, so later tests start without
    // them.
    SelectedLanguage() = 0;
    window->hide();
    quarrow::ui::DestroyForms();
  }

  // A real mailbox through the window: the rows are those of the same run
  // made directly, in the same order. EXTRACT_SCREENSHOT=file.png keeps a picture.
  void realMailbox() {
    // The test data folder is optional; without it the test is skipped.
    const fs::path root(QUARROW_TESTDATA);
    if (!fs::exists(root)) QSKIP("no test data");
    const std::vector<std::string> paths = {(root / "dbx-outlookexpress" / "Folders.dbx").string(),
                                            (root / "mimekit" / "content-length.mbox.txt").string()};
    AddMailboxes(paths);
    // An enabled allow for netscape.com, an enabled deny for *.atm.com and a disabled allow for
    // *.org.
    WriteBytes(Settings("Filters.txt"), "++*@netscape.com\r\n+-*.atm.com\r\n-+*.org\r\n");
    Make();
    form_->show();
    QVERIFY(QTest::qWaitForWindowExposed(form_));
    const char *shot = std::getenv("EXTRACT_SCREENSHOT");
    const QString shotBase = shot ? QString::fromLocal8Bit(shot).chopped(4) : QString();
    if (shot) form_->grab().save(shotBase + "-empty.png");
    form_->ExtractAction->trigger();
    QVERIFY(WaitForRunEnd());

    // Repeats the extraction outside the window, on fresh lists with the same filters and default
    // settings switches, so the window's rows can be compared with it in count and in order.
    quarrow::AddressLists direct;
    direct.SetFilters(form_->Lists().Filters());
    // Discards progress reports, which this comparison does not need.
    struct Quiet : quarrow::ExtractReporter {
      void Progress(const std::string &) override {}
    } quiet;
    quarrow::ExtractRun run(direct, quarrow::SettingsSwitches(), quiet);
    run.Run(paths);
    // More than 20 rows ensures the comparison covers a real amount of data.
    QVERIFY(direct.SourceRowCount() > 20);
    QCOMPARE(form_->SourceModel->rowCount(), static_cast<int>(direct.SourceRowCount()));
    QVERIFY(Captions(form_->SourceModel) == [&] {
      QStringList l;
      for (const std::string &s : direct.SourceRows()) l << QString::fromStdString(s);
      return l;
    }());
    QCOMPARE(form_->ResultModel->rowCount(), static_cast<int>(direct.ResultRowCount()));
    if (shot) {
      SelectRows(form_->ListView1, {5, 6});  // denied rows, copied by hand
      form_->MoveSelectedActionAction->trigger();
      SelectRows(form_->ListView2, {2, 3});
      form_->grab().save(QString::fromLocal8Bit(shot));
      editor_->show();
      QVERIFY(QTest::qWaitForWindowExposed(editor_));
      editor_->grab().save(shotBase + "-filters.png");
    }
  }
};

QTEST_MAIN(ExtractWindowTest)
#include "extract_window_test.moc"

// The shipped language files against the program: every key the windows and
// the code look up is in both files (a pass over copies of them appends
// nothing and shows no missing marker), the two files hold the same keys, and
// the Russian file is a translation, not a copy. The help has a page for
// every window in both languages.
#include <QAbstractButton>
#include <QAction>
#include <QApplication>
#include <QComboBox>
#include <QDir>
#include <QDirIterator>
#include <QHeaderView>
#include <QLabel>
#include <QMenu>
#include <QRegularExpression>
#include <QTabWidget>
#include <QTemporaryDir>
#include <QtTest>
#include <map>
#include <set>

#include "Forms.h"
#include "Help.h"
#include "LinkLabel.h"
#include "Localization.h"
#include "Startup.h"
#include "TAboutForm.h"
#include "TSettingsForm.h"
#include "catalog.h"
#include "keyvalue.h"
#include "paths.h"
#include "text.h"

using namespace quarrow;
using namespace quarrow::ui;

namespace {

const char *const kLanguages[] = {"English", "Russian"};

std::string ShippedSettings() { return QUARROW_SOURCE_DIR "/quarrow/shell/shipped/Settings/"; }

// key -> value, in the file's order of first appearance; duplicates reported.
struct LanguageFile {
  std::vector<std::pair<std::string, std::string>> entries;
  std::map<std::string, std::string> byKey;
  std::vector<std::string> duplicates;
};

LanguageFile Load(const std::string &path) {
  LanguageFile f;
  for (const std::string &line : ReadLinesFile(path)) {
    const size_t sep = line.find_first_of(" \t=");
    if (line.empty() || sep == 0 || sep == std::string::npos) continue;
    std::string key = line.substr(0, sep);
    std::string upper = key;
    for (char &c : upper) c = AsciiUpper(c);
    std::string value = NormalizeValue(std::string_view(line).substr(sep));
    if (f.byKey.count(upper)) f.duplicates.push_back(key);
    f.byKey[upper] = value;
    f.entries.emplace_back(std::move(key), std::move(value));
  }
  return f;
}

std::string Upper(std::string s) {
  for (char &c : s) c = AsciiUpper(c);
  return s;
}

bool HasLetters(const QString &text) {
  for (QChar c : text)
    if (c.isLetter()) return true;
  return false;
}

// Values that are names and read the same in every language.
const std::set<std::string> kNames = {};

// Start-up without the empty-catalog prompt (it would wait for an answer).
struct QuietUi : StartupUi {
  QString failure;
  QString warning;
  void ShowFailure(const QString &text, const QString &) override { failure = text; }
  void ShowWarning(const QString &text) override { warning = text; }
  void FormsCreated() override {
    Hooks().ShowEmptyCatalogPrompt = [] { return 0; };
  }
};

// Every visible text of a window and its children, by a path of object names.
void CollectTexts(QObject *o, const QString &path, std::map<QString, QString> &out) {
  const QString here = path + QLatin1Char('/') + o->objectName();
  if (auto *w = qobject_cast<QWidget *>(o); w && w->isWindow()) out[here + ":title"] = w->windowTitle();
  if (auto *l = qobject_cast<QLabel *>(o)) out[here + ":text"] = l->text();
  if (auto *b = qobject_cast<QAbstractButton *>(o)) out[here + ":text"] = b->text();
  if (auto *a = qobject_cast<QAction *>(o); a && !a->isSeparator()) out[here + ":text"] = a->text();
  if (auto *m = qobject_cast<QMenu *>(o)) out[here + ":title"] = m->title();
  if (auto *t = qobject_cast<QTabWidget *>(o))
    for (int i = 0; i < t->count(); ++i) out[here + ":tab" + QString::number(i)] = t->tabText(i);
  if (auto *h = qobject_cast<QHeaderView *>(o); h && h->model())
    for (int i = 0; i < h->count(); ++i)
      out[here + ":column" + QString::number(i)] = h->model()->headerData(i, h->orientation()).toString();
  if (auto *c = qobject_cast<QComboBox *>(o))
    for (int i = 0; i < c->count(); ++i) out[here + ":item" + QString::number(i)] = c->itemText(i);
  int unnamed = 0;
  for (QObject *child : o->children())
    CollectTexts(child, child->objectName().isEmpty() ? here + "#" + QString::number(unnamed++) : here, out);
}

}  // namespace

class LanguageFilesTest : public QObject {
  Q_OBJECT
  QTemporaryDir tmp_;

  std::string Dir() const { return S(tmp_.path()); }
  std::string Copy(const char *language) const { return Dir() + "/Settings/" + language + "/language.ini"; }

 private slots:
  void init() {
    for (const char *language : kLanguages) {
      ForceDirectories(Dir() + "/Settings/" + language);
      WriteFileAtomic(Copy(language), ReadFileBytes(ShippedSettings() + language + "/language.ini"));
    }
    // No update check: nothing here talks to an outside address.
    std::string mainIni = ReadFileBytes(ShippedSettings() + "main.ini");
    const size_t update = mainIni.find("CheckForUpdate\tTrue");
    QVERIFY(update != std::string::npos);
    mainIni.replace(update, 19, "CheckForUpdate\tFalse");
    WriteFileAtomic(Dir() + "/Settings/main.ini", mainIni);
    SetExternalOpener([](const QUrl &) {});
  }
  void cleanup() {
    DestroyForms();
    ResetMailboxCatalog();
    LanguageTable().fill("");
    SelectedLanguage() = 0;
  }

  // The files themselves: the same keys, each once, in both; no text that
  // reads as missing; an empty text only for a hint that both leave empty;
  // Russian texts differ from the English ones unless they are names.
  void filesHoldTheSameKeysAndRussianIsATranslation() {
    const LanguageFile english = Load(ShippedSettings() + "English/language.ini");
    const LanguageFile russian = Load(ShippedSettings() + "Russian/language.ini");
    QVERIFY2(english.duplicates.empty(), english.duplicates.empty() ? "" : english.duplicates.front().c_str());
    QVERIFY2(russian.duplicates.empty(), russian.duplicates.empty() ? "" : russian.duplicates.front().c_str());
    for (const auto &[one, other, name] : {std::tuple{&english, &russian, "Russian"}, {&russian, &english, "English"}})
      for (const auto &[key, value] : one->entries)
        QVERIFY2(other->byKey.count(Upper(key)), qPrintable(QString("%1 lacks %2").arg(name, Q(key))));
    for (const auto &[key, en] : english.entries) {
      const std::string &ru = russian.byKey.at(Upper(key));
      const bool hint = key.size() > 5 && key.compare(key.size() - 5, 5, ".Hint") == 0;
      // A text may start with a place holder ("%1 bytes"), never be the marker.
      QVERIFY2(en.rfind("%" + key, 0) != 0 && ru.rfind("%" + key, 0) != 0, key.c_str());
      QVERIFY2(!en.empty() || hint, key.c_str());
      QVERIFY2(en.empty() == ru.empty(), key.c_str());
      if (!en.empty() && en == ru)
        QVERIFY2(!HasLetters(Q(en)) || kNames.count(key), qPrintable(QString("untranslated %1: %2").arg(Q(key), Q(ru))));
    }
  }

  // Keys written into the code as text, in a lookup, in a constant that a
  // lookup is given or in a table of keys ("k...Keys[] = {...}"), in quarrow,
  // boxseek and rindle (whose windows read the same files): each is in both
  // files. Keys the code composes are listed here.
  void keysNamedInTheCodeAreInBothFiles() {
    const QString call =
        QStringLiteral(R"re((?:ReadLangText|ReadLangTextDef|LangText|LangTextDef|LangTextOr|MessageText|\bT|\bText)\(\s*)re");
    const QRegularExpression literal(call + QStringLiteral(R"re("([A-Za-z][A-Za-z0-9.]*[A-Za-z0-9])"\s*[,)])re"));
    const QRegularExpression named(call + QStringLiteral(R"re((k\w+)\s*[,)])re"));
    const QRegularExpression constant(QStringLiteral(R"re(\b(k\w+)\s*=\s*"([A-Za-z][A-Za-z0-9.]*)")re"));
    const QRegularExpression table(QStringLiteral(R"re(\bk\w*Keys\[\]\s*=\s*\{([^}]*)\})re"));
    const QRegularExpression quoted(QStringLiteral(R"re("([A-Za-z][A-Za-z0-9.]*[A-Za-z0-9])")re"));
    std::set<std::string> keys;
    std::set<QString> names;
    std::map<QString, std::string> constants;
    QStringList files;
    for (const char *dir : {"/quarrow", "/boxseek", "/rindle"})
      for (QDirIterator it(QStringLiteral(QUARROW_SOURCE_DIR) + QLatin1String(dir), {"*.cpp", "*.h"}, QDir::Files,
                           QDirIterator::Subdirectories);
           it.hasNext();)
        files << it.next();
    for (const QString &file : files) {
      if (file.contains(QLatin1String("/tests/"))) continue;
      const QString text = Q(ReadFileBytes(S(file)));
      for (auto m = literal.globalMatch(text); m.hasNext();) keys.insert(S(m.next().captured(1)));
      for (auto m = named.globalMatch(text); m.hasNext();) names.insert(m.next().captured(1));
      for (auto m = constant.globalMatch(text); m.hasNext();) {
        const auto c = m.next();
        constants[c.captured(1)] = S(c.captured(2));
      }
      for (auto m = table.globalMatch(text); m.hasNext();) {
        const QString entries = m.next().captured(1);
        for (auto q = quoted.globalMatch(entries); q.hasNext();) keys.insert(S(q.next().captured(1)));
      }
    }
    const auto numbered = [&](const std::string &stem, int count, const std::string &ending = "") {
      for (int i = 0; i < count; ++i) keys.insert(stem + std::to_string(i) + ending);
    };
    numbered("RindleMain.TabControl1.Tab", 4);
    numbered("RindleMain.ReadyState", 5);
    numbered("RindleMain.SaveFilter", 3);
    numbered("SearchForm.ResultList.Columns", 4, ".Caption");
    for (const char *label : {"Label1", "Label2", "Label3", "Label4", "Label10", "Label12"})
      keys.insert(std::string("SearchForm.") + label + ".Caption");
    for (const QString &name : names)
      if (constants.count(name)) keys.insert(constants[name]);
    // The scan sees the code.
    for (const char *key : {"DefaultBackupType", "RedyToUpdate", "ExtractAddressesForm.ExtractAction.StopExtract",
                            "MailboxManagerForm.MailboxFilter", "ShowMailboxForm.OpenMailProblem",
                            "BackupProgressForm.Row.Fail", "ExtractAddressesForm.WebStatus.PageFound",
                            "SearchForm.SearchFinished", "RindleMain.Picked"})
      QVERIFY2(keys.count(key), key);
    QVERIFY(!keys.count("MailboxSortOrder"));
    for (const char *language : kLanguages) {
      const LanguageFile f = Load(ShippedSettings() + language + "/language.ini");
      for (const std::string &key : keys)
        QVERIFY2(f.byKey.count(Upper(key)), qPrintable(QString("%1 lacks %2").arg(language, Q(key))));
    }
  }

  // The whole program in each language: start-up and a translation pass over
  // every window append no key to the files and leave no missing marker on
  // the screen.
  void aPassInEachLanguageFindsEveryKey() {
    QuietUi ui;
    QVERIFY(Startup(tmp_.path(), {}, ui));
    QCOMPARE(ui.failure, QString());
    QCOMPARE(ui.warning, QString());
    for (int language = 0; language < 2; ++language) {
      SelectedLanguage() = language;
      AdjustCaptions();
      AppForms().SettingsForm->LoadSettings();
      std::map<QString, QString> texts;
      for (QWidget *w : QApplication::topLevelWidgets()) CollectTexts(w, QString(), texts);
      QVERIFY(texts.size() > 200);  // every window, not a few
      for (const auto &[where, text] : texts)
        QVERIFY2(!text.startsWith(QLatin1Char('%')), qPrintable(where + " shows " + text));
      for (const char *lang : kLanguages)
        QVERIFY2(ReadFileBytes(Copy(lang)) == ReadFileBytes(ShippedSettings() + lang + "/language.ini"),
                 qPrintable(QString("%1 gained keys: %2")
                                .arg(lang, Q(ReadFileBytes(Copy(lang)).substr(
                                               ReadFileBytes(ShippedSettings() + lang + "/language.ini").size())))));
    }
  }

  // In Russian no window shows an English text, names aside: the product
  // with its version, and English in the list of languages.
  void russianWindowsShowNoEnglishText() {
    QuietUi ui;
    QVERIFY(Startup(tmp_.path(), {}, ui));
    SelectedLanguage() = 1;
    AdjustCaptions();
    AppForms().SettingsForm->LoadSettings();
    std::map<QString, QString> texts;
    for (QWidget *w : QApplication::topLevelWidgets()) CollectTexts(w, QString(), texts);
    const QRegularExpression cyrillic(QStringLiteral("[\\x{0400}-\\x{04FF}]"));
    const QRegularExpression latin(QStringLiteral("[A-Za-z]"));
    int russian = 0;
    for (const auto &[where, text] : texts) {
      if (text.contains(cyrillic)) ++russian;
      if (text.contains(cyrillic) || !text.contains(latin)) continue;
      if (text.startsWith(QLatin1String("Quarrow ")) || where.contains(QLatin1String("LanguageComboBox"))) continue;
      QFAIL(qPrintable(where + " stays English: " + text));
    }
    QVERIFY(russian > 200);
    // Back in English, the texts that have no key of the original set are English again.
    SelectedLanguage() = 0;
    AdjustCaptions();
    QCOMPARE(AppForms().MailboxPropForm->windowTitle(), QStringLiteral("Mailbox"));
    QCOMPARE(static_cast<QWidget *>(AppForms().AboutForm)->findChild<QLabel *>(QStringLiteral("Label5"))->text(),
             QStringLiteral("Write to support"));
  }

  // Each window has a help page in each language.
  void everyWindowHasAHelpPageInEachLanguage() {
    QuietUi ui;
    QVERIFY(Startup(tmp_.path(), {}, ui));
    QStringList windows;
    for (QWidget *w : QApplication::topLevelWidgets())
      if (w->objectName().endsWith(QLatin1String("Form"))) windows << w->objectName();
    QVERIFY(windows.size() >= 10);
    QSet<QString> pages;
    for (const QString &w : windows) pages << HelpPageName(w);
    pages << QStringLiteral("boxseek");
    for (const char *language : kLanguages)
      for (const QString &page : pages) {
        const QString path = QStringLiteral(QUARROW_SOURCE_DIR "/quarrow/shell/shipped/help/%1/%2.html").arg(language, page);
        QVERIFY2(QFileInfo::exists(path), qPrintable(path));
      }
    for (const char *language : kLanguages)
      QVERIFY(QFileInfo::exists(QStringLiteral(QUARROW_SOURCE_DIR "/rindle/shipped/help/%1/rindle.html").arg(language)));
    // Every page takes its look from the one stylesheet shipped beside the language folders.
    QVERIFY(QFileInfo::exists(QStringLiteral(QUARROW_SOURCE_DIR "/quarrow/shell/shipped/help/help.css")));
    for (const char *root : {"/quarrow/shell/shipped/help", "/rindle/shipped/help"})
      for (QDirIterator it(QStringLiteral(QUARROW_SOURCE_DIR) + QLatin1String(root), {"*.html"}, QDir::Files,
                           QDirIterator::Subdirectories);
           it.hasNext();) {
        const QString page = it.next();
        QVERIFY2(Q(ReadFileBytes(S(page))).contains(QLatin1String("<link rel=\"stylesheet\" href=\"../help.css\">")),
                 qPrintable(page));
      }
  }
};

QTEST_MAIN(LanguageFilesTest)
#include "language_files_test.moc"

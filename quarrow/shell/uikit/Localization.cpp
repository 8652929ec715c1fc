/*
 * Bridges the language file and Qt widgets. Keys are built from a prefix, the element's objectName
 * and an ending, lookups are converted between UTF-8 and QString, and the results go into
 * captions, tool tips, tab texts and shortcuts. A built-in text is stored once in a dynamic
 * property, so later passes translate from it rather than from the previous language.
 * ApplyQtTranslations replaces the single Qt catalogue it installed each time it runs.
 */
#include "Localization.h"

#include <QAbstractButton>
#include <QAction>
#include <QCoreApplication>
#include <QKeySequence>
#include <QLibraryInfo>
#include <QTranslator>
#include <QLabel>
#include <QRegularExpression>
#include <QTabWidget>

#include "keyvalue.h"

namespace quarrow::ui {

namespace {
// The ending carries its own dot: for prefix "MainForm.", element "Backup" and ".Caption" the key
// is "MainForm.Backup.Caption", while "ShortCut" gives "MainForm.BackupShortCut".
std::string Key(std::string_view prefix, const QObject *element, std::string_view ending) {
  return std::string(prefix) + S(element->objectName()) + std::string(ending);
}

// Only labels and abstract buttons have a caption here; any other widget gives an empty text,
// which TranslateText treats as nothing to translate.
QString CaptionOf(const QWidget *w) {
  if (auto *label = qobject_cast<const QLabel *>(w)) return label->text();
  if (auto *button = qobject_cast<const QAbstractButton *>(w)) return button->text();
  return {};
}

void SetCaption(QWidget *w, const QString &text) {
  if (auto *label = qobject_cast<QLabel *>(w)) label->setText(text);
  else if (auto *button = qobject_cast<QAbstractButton *>(w)) button->setText(text);
}

// A shortcut text such as "Ctrl+S" or "F5"; anything else gives none.
QKeySequence ShortcutFromText(const QString &text) {
  // Missing markers start with "%" and are refused before parsing.
  if (text.isEmpty() || text.startsWith(QLatin1Char('%'))) return {};
  QKeySequence seq = QKeySequence::fromString(text, QKeySequence::PortableText);
  if (seq.isEmpty()) return {};
  // A key Qt cannot read makes the whole text give no shortcut, so TranslateAction clears the
  // action's shortcut rather than binding a partial one.
  for (int i = 0; i < seq.count(); ++i)
    if (seq[i].key() == Qt::Key_unknown) return {};
  return seq;
}
}  // namespace

// Passing the size explicitly is needed because a string_view need not end in a null character.
QString Q(std::string_view utf8) { return QString::fromUtf8(utf8.data(), static_cast<qsizetype>(utf8.size())); }
std::string S(const QString &text) { return text.toUtf8().toStdString(); }

QString LangText(std::string_view key) { return Q(ReadLangText(key)); }
QString LangTextDef(std::string_view key, const QString &def) { return Q(ReadLangTextDef(key, S(def))); }
QString LangTextOr(std::string_view key, const QString &def) {
  // Only the marker of this key is missing: a text may start with "%1".
  const std::string v = ReadLangTextDef(key, S(def));
  return v == MissingMarker(key) ? def : Q(v);
}

void ApplyQtTranslations() {
  // The translator installed by an earlier call is kept so this call can remove and delete it
  // before choosing another.
  static QTranslator *installed = nullptr;
  // Without an application object there is nowhere to install a translator, so the call does
  // nothing.
  if (!QCoreApplication::instance()) return;
  QString code;
  try {
    const std::string v = ReadLangText("LanguageCode");
    // A missing key or a failed read leaves code empty, which fails the pattern below; the old
    // translator has still been removed by then, so Qt's texts return to English.
    if (!IsMissing(v)) code = Q(v).trimmed();
  } catch (const std::exception &) {
  }
  if (installed) {
    QCoreApplication::removeTranslator(installed);
    delete installed;
    installed = nullptr;
  }
  // Only a plain code names a catalogue file.
  static const QRegularExpression plain(QStringLiteral("^[A-Za-z]{2,3}(_[A-Za-z]{2})?$"));
  // "ru" or "pt_BR" passes; "ru-RU", or text with a path separator, does not.
  if (!plain.match(code).hasMatch()) return;
  auto *t = new QTranslator;
  // A catalogue Qt does not ship fails to load; the translator is then deleted and none stays
  // installed.
  if (t->load(QStringLiteral("qtbase_") + code, QLibraryInfo::path(QLibraryInfo::TranslationsPath))) {
    QCoreApplication::installTranslator(t);
    installed = t;
  } else {
    delete t;
  }
}

void ApplyHint(QObject *element, const QString &hint) {
  element->setProperty("Hint", hint);
  // A missing hint is still stored in the property, but it clears the tool tip instead of showing
  // the marker.
  QString tip = hint.startsWith(QLatin1Char('%')) ? QString() : hint;
  if (auto *w = qobject_cast<QWidget *>(element)) w->setToolTip(tip);
  else if (auto *a = qobject_cast<QAction *>(element)) a->setToolTip(tip);
}

void TranslateCaption(std::string_view prefix, QWidget *element, bool withHint) {
  SetCaption(element, LangTextDef(Key(prefix, element, ".Caption"), CaptionOf(element)));
  if (withHint) ApplyHint(element, LangText(Key(prefix, element, ".Hint")));
}

void TranslateAction(std::string_view prefix, QAction *action, ActionCaption caption) {
  std::string key = Key(prefix, action, ".caption");
  action->setText(caption == ActionCaption::WithDefault ? LangTextDef(key, action->text()) : LangText(key));
  ApplyHint(action, LangText(Key(prefix, action, ".Hint")));
  action->setShortcut(ShortcutFromText(Q(ReadSetting(Key(prefix, action, "ShortCut")))));
}

QString BuiltInText(QObject *element, const QString &current) {
  // The first call records current and returns it; every later call returns that first text and
  // ignores current, so a second pass starts from the built-in caption, not the previous
  // translation.
  const QVariant kept = element->property("BuiltInText");
  if (kept.isValid()) return kept.toString();
  element->setProperty("BuiltInText", current);
  return current;
}

void TranslateTitle(QWidget *window, std::string_view prefix) {
  window->setWindowTitle(LangTextOr(std::string(prefix) + "Caption", BuiltInText(window, window->windowTitle())));
}

void TranslateAllTexts(QWidget *window, std::string_view prefix) {
  for (QWidget *w : window->findChildren<QWidget *>()) {
    // Unnamed widgets have no usable key and FixedText widgets keep their content, so both are
    // skipped.
    if (w->objectName().isEmpty() || w->property("FixedText").toBool()) continue;
    if (auto *tabs = qobject_cast<QTabWidget *>(w)) {
      for (int i = 0; i < tabs->count(); ++i) {
        QWidget *page = tabs->widget(i);
        // The built-in tab text is stored on the page widget, one per tab; for a tab widget named
        // "Pages", index 2 looks up "<prefix>Pages.Tab2".
        const QString builtIn = BuiltInText(page, tabs->tabText(i));
        tabs->setTabText(i, LangTextOr(Key(prefix, tabs, ".Tab" + std::to_string(i)), builtIn));
      }
    } else if (qobject_cast<QLabel *>(w) || qobject_cast<QAbstractButton *>(w)) {
      TranslateText(w, prefix);
    }
  }
}

void TranslateText(QWidget *element, std::string_view prefix) {
  const QString builtIn = BuiltInText(element, CaptionOf(element));
  // An element with an empty built-in caption is left untouched instead of receiving a marker.
  if (!builtIn.isEmpty()) SetCaption(element, LangTextOr(Key(prefix, element, ".Caption"), builtIn));
}

QString MessageText(std::string_view key, const QString &builtIn) {
  try {
    // LangTextOr can throw when the language file cannot be read or created; a message must still
    // appear, so the built-in text is returned instead.
    return LangTextOr(key, builtIn);
  } catch (const std::exception &) {
    return builtIn;
  }
}

void TranslateTab(QTabWidget *tabs, int index, std::string_view key) {
  // Unlike TranslateAllTexts, the default is the current tab text, not a stored built-in one.
  tabs->setTabText(index, LangTextDef(key, tabs->tabText(index)));
}

}  // namespace quarrow::ui

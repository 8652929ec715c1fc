// Window texts from the selected language file.
//
// Keys are "<prefix><element name>.<property>", the element name being the
// widget's or action's objectName(). Every result is applied as it is, also
// the missing marker ("%" + key), so a translator sees which key a text lacks.
// Hints are kept in the element's "Hint" property and shown as its tool tip
// only when they are not missing.
//
// A window takes part in the translation pass (AdjustCaptions, Forms.h) by
// registering one function per step, in which it calls the helpers below for
// its elements in creation order, e.g.
//
//   RegisterTranslation(TranslationStep::ExtractAddressesActions, [this] {
//     for (QAction *a : actions_) TranslateAction("ExtractAddressesForm.", a, ActionCaption::WithDefault);
//   });
//
// Lookups raise quarrow::FileError when the language file cannot be read or
// created; the pass lets that end it (start-up swallows it).
#pragma once

#include <QString>
#include <string_view>

class QAction;
class QObject;
class QWidget;
class QTabWidget;

namespace quarrow::ui {

QString Q(std::string_view utf8);
std::string S(const QString &text);

// ReadLangText / ReadLangTextDef as QStrings.
QString LangText(std::string_view key);
QString LangTextDef(std::string_view key, const QString &def);
// As LangTextDef, but a key the language file lacks gives def itself (for
// texts that must work at once: file dialog filters, questions, messages).
QString LangTextOr(std::string_view key, const QString &def);

// Qt's own texts (standard buttons, file dialogs) in the selected language:
// the language file's "LanguageCode" (such as "ru") picks Qt's translation
// catalogue; none, or one Qt does not ship, leaves them in English.
void ApplyQtTranslations();

// The caption of a label, check box, radio or push button: "<prefix><name>.Caption"
// with the current text as default; then, when withHint, "<prefix><name>.Hint".
void TranslateCaption(std::string_view prefix, QWidget *element, bool withHint = true);

enum class ActionCaption { NoDefault, WithDefault };
// An action: "<prefix><name>.caption" (with or without the current caption as
// default), "<prefix><name>.Hint", then the shortcut from main.ini under
// "<prefix><name>ShortCut".
void TranslateAction(std::string_view prefix, QAction *action, ActionCaption caption);

// A tab page's caption under a fixed key, with its current text as default.
void TranslateTab(QTabWidget *tabs, int index, std::string_view key);

// Applies a hint (see above).
void ApplyHint(QObject *element, const QString &hint);

// The texts the windows are built with beyond the ones above (window titles,
// the dialogs' buttons, menus, column captions, run-time messages) have keys
// of their own in the same files, read the same way, with the built-in text
// as the default. An element keeps its built-in text (property "BuiltInText")
// so that every pass starts from it, whichever language the one before used.
QString BuiltInText(QObject *element, const QString &current);
// A window's title: "<prefix>Caption".
void TranslateTitle(QWidget *window, std::string_view prefix);
// Every named label, check box, radio and push button inside a window and
// each page of its tab widgets ("<prefix><tabs name>.Tab<index>"), elements
// marked with the property "FixedText" left out (names, numbers).
void TranslateAllTexts(QWidget *window, std::string_view prefix);
// One label or button of those: "<prefix><name>.Caption".
void TranslateText(QWidget *element, std::string_view prefix);
// A message or status text under a key, "%1", "%2"... filled in after lookup.
// A failed lookup gives the built-in text.
QString MessageText(std::string_view key, const QString &builtIn);

}  // namespace quarrow::ui

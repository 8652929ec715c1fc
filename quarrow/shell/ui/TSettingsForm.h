// The settings dialog: tabs "General", "Backup" and "Extract". OK (and Enter)
// saves and closes with result 1; Cancel (and Esc) closes with result 2 and
// saves nothing. The controls are filled once, at start-up (LoadSettings): after
// Cancel they keep what the user changed, and the next OK saves that.
#pragma once

#include <QDialog>
#include <array>
#include <functional>

class QAction;
class QCheckBox;
class QComboBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QTabWidget;

class TSettingsForm : public QDialog {
  Q_OBJECT
 public:
  explicit TSettingsForm(QWidget *parent = nullptr);

  // Fills the settings record from main.ini, then the dialog's controls. A
  // failing window-text lookup ends it with its exception; the record is
  // complete by then.
  void LoadSettings();
  // Takes the controls into the record and writes main.ini; when the language
  // changed, translates every window again. False (after telling the user) when
  // main.ini cannot be written; a failing translation raises.
  bool SaveSettings();
  // Enables "Update now" when the update check exists (Forms.h hooks).
  void UpdateActions();
  // The translation pass of this window.
  void Translate();

  // The folder browser; tests replace it. Returns the chosen folder or "".
  using FolderPicker = std::function<QString(QWidget *parent, const QString &title, const QString &start)>;
  void SetFolderPicker(FolderPicker picker) { folderPicker_ = std::move(picker); }

  QAction *UpdateNowAction = nullptr;
  QAction *BrowseBackupFolderAction = nullptr;
  QAction *BrowseExtractAction = nullptr;

  void reject() override;  // Esc and Cancel: result 2

 private:
  void BrowseFolder(QLineEdit *edit);
  void Button1Click();

  QTabWidget *PageControl1 = nullptr;
  std::array<QLabel *, 11> Label{};
  std::array<QCheckBox *, 10> CheckBox{};
  QComboBox *LanguageComboBox = nullptr;
  QComboBox *BackupTypeComboBox = nullptr;
  QComboBox *ExtractFormatComboBox = nullptr;
  QLineEdit *BackupFolderEdit = nullptr;
  QLineEdit *ExtractFolderEdit = nullptr;
  FolderPicker folderPicker_;
};

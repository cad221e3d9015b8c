// Three small forms around the log files: the root folder dialog "Select
// Folder", the time-column dialog "Log Files: Time Format" and the frameless
// stay-on-top logging indicator. Main thread only.
#pragma once

#include <QDialog>
#include <QSize>
#include <QWidget>
#include <functional>
#include <string>

class QLabel;
class QLineEdit;
class QRadioButton;

namespace zrv {

class TFormFolderSelection : public QDialog {
 public:
  explicit TFormFolderSelection(QWidget* parent = nullptr);
  // The edit's text with a trailing '/' added when missing.
  std::string Folder() const;
  void SetFolder(const std::string& folder);
  // Takes a picked directory (as "Browse ..." does after the directory
  // chooser): created with its parents when missing and accepted when
  // writable; otherwise beeps and keeps the old folder. False when refused.
  bool AcceptBrowsed(const std::string& picked);
  QLineEdit* Edit() const { return FolderName; }

 private:
  QLineEdit* FolderName = nullptr;
  std::string FFolder;
};

class TFormLogTimeFormat : public QDialog {
 public:
  static constexpr const char* kDefaultFormat = "YYMMDD HHNNSS,ZZZ";
  explicit TFormLogTimeFormat(QWidget* parent = nullptr);
  std::string GetTimeFormat() const;
  void SetTimeFormat(const std::string& text);
  // On checks the button (its partner goes off); off only unchecks it, so
  // neither button may be checked afterwards.
  bool GetTimeSourceQMJ() const;
  void SetTimeSourceQMJ(bool on);
  bool GetTimeZoneUTC() const;
  void SetTimeZoneUTC(bool on);
  QRadioButton* PCTimeButton() const { return RbPCTime; }
  QRadioButton* LocalButton() const { return RbZoneLocal; }

 private:
  QLineEdit* FormatInput = nullptr;
  QRadioButton* RbZoneLocal = nullptr;
  QRadioButton* RbZoneUTC = nullptr;
  QRadioButton* RbPCTime = nullptr;
  QRadioButton* RbQMJTime = nullptr;
};

// The lime "Logging" / "Debug Logging" window.
class TSplashForm : public QWidget {
 public:
  explicit TSplashForm(QWidget* parent = nullptr);
  // Non-empty: shows the text, fitted; empty: hides the window.
  void SetText(const std::string& text);
  std::string Text() const;
  // The size of the window with the widest of its texts ("Logging",
  // "Logging waits", "Debug Logging"): what it may cover while hidden or
  // showing a shorter text.
  QSize WidestSize() const { return FWidest; }

 private:
  QLabel* Label1 = nullptr;
  QSize FWidest;
};

}  // namespace zrv

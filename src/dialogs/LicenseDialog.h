// The licence viewer "Third Party Licenses": one radio button per outside
// library the program links; the text area shows the licence text of the
// selected one, as its Debian package installed it.
#pragma once

#include <QDialog>
#include <string>

class QButtonGroup;
class QPlainTextEdit;
class QPushButton;

namespace zrv {

class TFormLicense : public QDialog {
 public:
  // docRoot: where the packages' licence texts lie (tests pass a folder).
  explicit TFormLicense(QWidget* parent = nullptr, std::string docRoot = "/usr/share/doc");

  // Item -1 selects none (the text area empties).
  void SelectItem(int item);
  int ItemCount() const;
  QButtonGroup* RadioGroup() const { return FGroup; }
  QPlainTextEdit* TextArea() const { return FText; }
  QPushButton* CloseButton() const { return FClose; }

 private:
  void ShowSelected();

  std::string FDocRoot;
  QButtonGroup* FGroup;
  QPlainTextEdit* FText;
  QPushButton* FClose;
};

}  // namespace zrv

// The About box "Info": the program's identity, the versions of the closed
// device library and the LabJack library, and the outside libraries the
// program links, with "Show license" opening the licence viewer. The vendor
// libraries are asked when the box is first shown, each once per run (a line
// is filled only while it is empty).
#pragma once

#include <QDialog>
#include <functional>
#include <string>

class QLabel;
class QPushButton;

namespace zrv {

class TFormLicense;

struct TAboutIdentity {
  std::string ProductName;
  std::string Version;
  std::string DllInfo;  // "Version " + the source API's library version
  std::string Copyright;
  std::string Comments;
  std::string WebAddress;
  std::string EMailAddress;
};

class TAboutBox : public QDialog {
 public:
  explicit TAboutBox(QWidget* parent = nullptr, TFormLicense* license = nullptr);

  // The viewer "Show license" opens (made at start after this box).
  void SetLicenseForm(TFormLicense* license);
  // The start routine's lines.
  void SetIdentity(const TAboutIdentity& identity);
  void SetProgramIcon(const QPixmap& icon);
  // Fills the empty version lines (also run when the box is shown).
  void FillLibraryVersions();
  // Where the version lines come from; the real libraries by default.
  std::function<std::string()> YDWVersion;
  std::function<std::string()> LabJackVersion;
  // Called by "Show license" with the viewer; shows it modally by default.
  std::function<void(TFormLicense&)> ShowLicense;

  QLabel* ProductName() const { return FProductName; }
  QLabel* YDWVersionLabel() const { return FYDWVersion; }
  QLabel* LabJackVersionLabel() const { return FLabJackVersion; }
  QLabel* DllInfo() const { return FDllInfo; }
  QPushButton* ShowLicenseButton() const { return FShowLicense; }
  QPushButton* OkButton() const { return FOk; }

 protected:
  void showEvent(QShowEvent* event) override;

 private:
  TFormLicense* FLicense;
  QLabel* FProgramIcon;
  QLabel* FProductName;
  QLabel* FVersion;
  QLabel* FDllInfo;
  QLabel* FCopyright;
  QLabel* FComments;
  QLabel* FWeb;
  QLabel* FEMail;
  QLabel* FYDWVersion;
  QLabel* FLabJackVersion;
  QPushButton* FShowLicense;
  QPushButton* FOk;
};

}  // namespace zrv

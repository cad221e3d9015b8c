/*
 * Shows the program's identity, library versions and third-party list in a small dialog. The
 * constructor lays out the labels, and SetIdentity and SetProgramIcon fill in what the caller
 * knows. The version lines stay empty until showEvent runs FillLibraryVersions, so building the
 * box does not call the vendor libraries. The version sources and the licence action are
 * replaceable function members, set to defaults in the constructor.
 */
#include "dialogs/about.h"

#include <QFrame>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

#include "dialogs/DialogCommon.h"
#include "dialogs/LibraryVersions.h"
#include "dialogs/LicenseDialog.h"
#include "foundation/ZRV_DebugConf.h"

namespace zrv {

// The license pointer may be null and is not owned by the box, so a viewer passed in has to stay
// alive while the box can use it.
TAboutBox::TAboutBox(QWidget* parent, TFormLicense* license) : QDialog(parent), FLicense(license) {
  YDWVersion = YDWVersionText;
  LabJackVersion = LabJackVersionText;
  ShowLicense = [](TFormLicense& viewer) { viewer.exec(); };
  setWindowTitle("Info");
  setWindowFlag(Qt::WindowStaysOnTopHint);
  auto* layout = new QVBoxLayout(this);

  auto* maker = new QGroupBox("Tavro Instruments GmbH", this);
  auto* grid = new QGridLayout(maker);
  FProgramIcon = new QLabel(maker);
  FProductName = new QLabel("Name des Produkts", maker);
  FVersion = new QLabel(maker);
  FDllInfo = new QLabel(maker);
  FCopyright = new QLabel(maker);
  FComments = new QLabel(maker);
  FComments->setWordWrap(true);
  FWeb = new QLabel(maker);
  FEMail = new QLabel(maker);
  FYDWVersion = new QLabel(maker);
  int row = 0;
  // The icon spans rows 0 and 1, beside product name and version. In this layout row++ stands at
  // the last widget of a line, so widgets sharing a line use the same row.
  grid->addWidget(FProgramIcon, row, 0, 2, 1);
  grid->addWidget(FProductName, row++, 1, 1, 2);
  grid->addWidget(FVersion, row++, 1, 1, 2);
  grid->addWidget(new QLabel("includes", maker), row, 0);
  grid->addWidget(new QLabel("Tavro library", maker), row, 1);
  grid->addWidget(FDllInfo, row++, 2);
  grid->addWidget(FCopyright, row++, 0, 1, 3);
  grid->addWidget(FComments, row++, 0, 1, 3);
  auto* line = new QFrame(maker);
  line->setFrameShape(QFrame::HLine);
  grid->addWidget(line, row++, 0, 1, 3);
  grid->addWidget(FWeb, row++, 0, 1, 3);
  grid->addWidget(FEMail, row++, 0, 1, 3);
  grid->addWidget(new QLabel("Libraries", maker), row, 0);
  grid->addWidget(new QLabel("Tavro YDW devices", maker), row, 1);
  grid->addWidget(FYDWVersion, row++, 2);
  layout->addWidget(maker);

  auto* third = new QGroupBox("Third Party", this);
  auto* thirdGrid = new QGridLayout(third);
  row = 0;
  FLabJackVersion = new QLabel(third);
  thirdGrid->addWidget(new QLabel("LabJack T4 devices", third), row, 0);
  thirdGrid->addWidget(FLabJackVersion, row++, 1);
  // Each library takes one row, so the licence button below moves down with the length of the
  // list.
  for (const TThirdPartyLibrary& library : ThirdPartyLibraries()) {
    thirdGrid->addWidget(new QLabel(ToQ(library.Caption), third), row++, 0, 1, 2);
  }
  FShowLicense = new QPushButton("Show license", third);
  thirdGrid->addWidget(FShowLicense, row++, 0);
  layout->addWidget(third);

  auto* bottom = new QHBoxLayout;
  bottom->addStretch();
  FOk = new QPushButton("OK", this);
  FOk->setDefault(true);
  bottom->addWidget(FOk);
  layout->addLayout(bottom);
  FOk->setFocus();
  connect(FOk, &QPushButton::clicked, this, &QDialog::accept);
  // A viewer made here has the box as its parent, so Qt deletes it with the box. It stays in
  // FLicense and later clicks use it again.
  connect(FShowLicense, &QPushButton::clicked, this, [this] {
    // Without a viewer given, the box keeps one of its own.
    if (FLicense == nullptr) FLicense = new TFormLicense(this);
    // Calling an empty std::function would throw, so a cleared ShowLicense makes the click do
    // nothing more.
    if (ShowLicense) ShowLicense(*FLicense);
  });
}

// Null is allowed: the next click on the licence button then makes a viewer.
void TAboutBox::SetLicenseForm(TFormLicense* license) {
  FLicense = license;
}

void TAboutBox::SetIdentity(const TAboutIdentity& identity) {
  FProductName->setText(ToQ(identity.ProductName));
  FVersion->setText(ToQ(identity.Version));
  FDllInfo->setText(ToQ(identity.DllInfo));
  FCopyright->setText(ToQ(identity.Copyright));
  FComments->setText(ToQ(identity.Comments));
  FWeb->setText(ToQ(identity.WebAddress));
  FEMail->setText(ToQ(identity.EMailAddress));
}

void TAboutBox::SetProgramIcon(const QPixmap& icon) {
  FProgramIcon->setPixmap(icon);
}

// A line with text is not asked for again, while an empty answer is asked for at the next show. An
// exception is logged and ends the pass, and the lines still empty get their next try when the box
// is shown again. An unset function leaves its line empty.
void TAboutBox::FillLibraryVersions() {
  try {
    if (FYDWVersion->text().isEmpty() && YDWVersion) FYDWVersion->setText(ToQ(YDWVersion()));
    if (FLabJackVersion->text().isEmpty() && LabJackVersion) FLabJackVersion->setText(ToQ(LabJackVersion()));
  } catch (const std::exception& e) {
    DebugException("TAboutBox.FormShow", e);
  }
}

void TAboutBox::showEvent(QShowEvent* event) {
  QDialog::showEvent(event);
  FillLibraryVersions();
}

}  // namespace zrv

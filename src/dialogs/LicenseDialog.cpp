/*
 * Shows the licence text of one library chosen by radio button. The constructor builds one button
 * per entry of ThirdPartyLibraries and uses the entry's index as the button's id. Both a click and
 * SelectItem end in ShowSelected, which reads the checked id back from the group and loads the
 * file anew each time.
 */
#include "dialogs/LicenseDialog.h"

#include <QButtonGroup>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QVBoxLayout>

#include "dialogs/DialogCommon.h"
#include "dialogs/LibraryVersions.h"

namespace zrv {

TFormLicense::TFormLicense(QWidget* parent, std::string docRoot)
    : QDialog(parent), FDocRoot(std::move(docRoot)) {
  setWindowTitle("Third Party Licenses");
  setWindowFlag(Qt::WindowStaysOnTopHint);
  auto* layout = new QVBoxLayout(this);
  auto* box = new QGroupBox("Third Party", this);
  auto* grid = new QGridLayout(box);
  FGroup = new QButtonGroup(this);
  const auto& libraries = ThirdPartyLibraries();
  // Two columns, filled top to bottom first.
  const int rows = static_cast<int>((libraries.size() + 1) / 2);
  for (int i = 0; i < static_cast<int>(libraries.size()); ++i) {
    auto* radio = new QRadioButton(ToQ(libraries[static_cast<std::size_t>(i)].Caption), box);
    FGroup->addButton(radio, i);
    grid->addWidget(radio, i % rows, i / rows);
  }
  layout->addWidget(box);
  FText = new QPlainTextEdit(this);
  FText->setReadOnly(true);
  FText->setLineWrapMode(QPlainTextEdit::NoWrap);
  FText->setPlainText("Please select Third Party");
  layout->addWidget(FText, 1);
  auto* bottom = new QHBoxLayout;
  bottom->addStretch();
  FClose = new QPushButton("Close", this);
  FClose->setDefault(true);
  bottom->addWidget(FClose);
  layout->addLayout(bottom);
  connect(FClose, &QPushButton::clicked, this, &QDialog::accept);
  // idClicked comes from clicks only, not from setChecked, which is why SelectItem calls
  // ShowSelected itself.
  connect(FGroup, &QButtonGroup::idClicked, this, [this](int) { ShowSelected(); });
  resize(640, 520);
}

int TFormLicense::ItemCount() const {
  return static_cast<int>(ThirdPartyLibraries().size());
}

void TFormLicense::SelectItem(int item) {
  if (item < 0 || item >= ItemCount()) {
    // An exclusive group does not let its checked button be unchecked, so exclusivity is lifted
    // while all are cleared.
    FGroup->setExclusive(false);
    for (QAbstractButton* button : FGroup->buttons()) button->setChecked(false);
    FGroup->setExclusive(true);
  } else {
    FGroup->button(item)->setChecked(true);
  }
  ShowSelected();
}

void TFormLicense::ShowSelected() {
  // checkedId is -1 when no button is checked, and the text area is then emptied.
  const int item = FGroup->checkedId();
  if (item < 0 || item >= ItemCount()) {
    FText->clear();
    return;
  }
  FText->setPlainText(ToQ(LicenseText(ThirdPartyLibraries()[static_cast<std::size_t>(item)], FDocRoot)));
}

}  // namespace zrv

/*
 * Lets the user pick one address from a set of radio buttons rebuilt by each SetIPs call. A click
 * on a button enables Ok, and GetSelectedIP reads the address back from the text of the checked
 * button.
 */
#include "dialogs/SelectIPFromHost.h"

#include <QButtonGroup>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QRadioButton>
#include <QVBoxLayout>

#include "dialogs/DialogCommon.h"

namespace zrv {

TFormSelectIPFromHost::TFormSelectIPFromHost(QWidget* parent) : QDialog(parent) {
  setWindowTitle("Select IP");
  auto* layout = new QVBoxLayout(this);
  FLabel = new QLabel(this);
  layout->addWidget(FLabel);
  FGroup = new QGroupBox("IPs", this);
  FGroupLayout = new QVBoxLayout(FGroup);
  layout->addWidget(FGroup);
  FButtons = new QButtonGroup(this);
  auto* buttons = new QHBoxLayout;
  AddOkCancel(buttons, this, FOk, FCancel);
  layout->addLayout(buttons);
  connect(FOk, &QPushButton::clicked, this, &QDialog::accept);
  connect(FCancel, &QPushButton::clicked, this, &QDialog::reject);
  connect(FButtons, &QButtonGroup::idClicked, this, [this](int) { FOk->setEnabled(true); });
}

void TFormSelectIPFromHost::SetHost(const std::string& host) {
  FLabel->setText(ToQ(host + " is not a unique host name. Please select IP address."));
}

void TFormSelectIPFromHost::SetIPs(const std::vector<std::string>& ips) {
  // buttons() returns a list of its own, so removing and deleting buttons inside the loop does not
  // disturb it.
  for (QAbstractButton* button : FButtons->buttons()) {
    FButtons->removeButton(button);
    delete button;
  }
  int id = 0;
  for (const std::string& ip : ips) {
    auto* button = new QRadioButton(ToQ(ip), FGroup);
    FGroupLayout->addWidget(button);
    // Ids count from 0 in list order, which makes them the index SelectIP expects.
    FButtons->addButton(button, id++);
  }
  FOk->setEnabled(false);
}

std::string TFormSelectIPFromHost::GetSelectedIP() const {
  const QAbstractButton* checked = FButtons->checkedButton();
  return checked != nullptr ? FromQ(checked->text()) : std::string();
}

void TFormSelectIPFromHost::SelectIP(int index) {
  // Uses click() because idClicked, which enables Ok, is not emitted by a mere setChecked. An
  // index without a button does nothing.
  if (QAbstractButton* button = FButtons->button(index)) button->click();
}

}  // namespace zrv

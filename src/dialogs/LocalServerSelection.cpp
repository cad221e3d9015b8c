/*
 * Asks whether a local TCP server should run and on which port. The caller sets the start values
 * with SetParams, runs Execute and, if it returns true, reads the choice with GetRunServer and
 * GetPort. The widgets themselves hold the state, so the values stay in place between showings
 * until SetParams is called again, even after a cancel.
 */
#include "dialogs/LocalServerSelection.h"

#include <QCheckBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>

#include "dialogs/DialogCommon.h"
#include "dialogs/OpenStrings.h"
#include "transport_net/LocalAddress.h"

namespace zrv {

TFormLocalServerSelection::TFormLocalServerSelection(QWidget* parent) : QDialog(parent) {
  setWindowTitle("Local Server Settings");
  auto* layout = new QVBoxLayout(this);
  FColorPanel = new QWidget(this);
  FColorPanel->setFixedHeight(8);
  FColorPanel->setAutoFillBackground(true);
  layout->addWidget(FColorPanel);
  FRun = new QCheckBox("Run Local TCP-Server on", this);
  layout->addWidget(FRun);
  auto* ipRow = new QHBoxLayout;
  ipRow->addWidget(new QLabel("IP:", this));
  FLocalIP = new QLabel(this);
  ipRow->addWidget(FLocalIP, 1);
  layout->addLayout(ipRow);
  auto* portRow = new QHBoxLayout;
  portRow->addWidget(new QLabel("use Port:", this));
  FPort = new QLineEdit("auto", this);
  FPort->setToolTip("System selects next free port number if auto or 0");
  portRow->addWidget(FPort, 1);
  layout->addLayout(portRow);
  auto* buttons = new QHBoxLayout;
  FOk = new QPushButton("Ok", this);
  FCancel = new QPushButton("Cancel", this);
  buttons->addStretch();
  buttons->addWidget(FOk);
  buttons->addWidget(FCancel);
  layout->addLayout(buttons);
  connect(FOk, &QPushButton::clicked, this, &QDialog::accept);
  connect(FCancel, &QPushButton::clicked, this, &QDialog::reject);

  std::string hostName;
  std::string ip;
  std::string errorText;
  // Looked up once, at construction; when the lookup fails, the label shows the error text in
  // place of the address.
  FLocalIP->setText(ToQ(GetLocalIP(hostName, ip, errorText) ? ip : errorText));
}

void TFormLocalServerSelection::SetParams(bool run, uint16_t port) {
  FRun->setChecked(run);
  // The port passes through the field as text: LocalServerPortText writes it here and
  // LocalServerPort turns it back in GetPort.
  FPort->setText(ToQ(LocalServerPortText(port)));
}

bool TFormLocalServerSelection::Execute() {
  // Blocks until the dialog closes; Cancel, Escape and closing the window all count as rejected.
  return exec() != QDialog::Rejected;
}

bool TFormLocalServerSelection::GetRunServer() const {
  return FRun->isChecked();
}

uint16_t TFormLocalServerSelection::GetPort() const {
  return LocalServerPort(FromQ(FPort->text()));
}

}  // namespace zrv

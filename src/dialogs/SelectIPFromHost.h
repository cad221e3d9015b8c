// The address selection dialog: which of several IPv4 addresses of a host
// name to use. Only the connection dialog's address check shows it; "Ok"
// stays disabled until an address is picked.
#pragma once

#include <QDialog>
#include <string>
#include <vector>

class QButtonGroup;
class QGroupBox;
class QLabel;
class QPushButton;
class QVBoxLayout;

namespace zrv {

class TFormSelectIPFromHost : public QDialog {
 public:
  explicit TFormSelectIPFromHost(QWidget* parent = nullptr);

  void SetHost(const std::string& host);
  // The addresses to choose from, in order; "Ok" disabled again.
  void SetIPs(const std::vector<std::string>& ips);
  // The picked address, empty when none is.
  std::string GetSelectedIP() const;
  // Picks entry index as a click would (tests and keyboard-free use).
  void SelectIP(int index);

  QLabel* HostLabel() const { return FLabel; }
  QPushButton* OkButton() const { return FOk; }
  QPushButton* CancelButton() const { return FCancel; }

 private:
  QLabel* FLabel;
  QGroupBox* FGroup;
  QVBoxLayout* FGroupLayout;
  QButtonGroup* FButtons;
  QPushButton* FOk;
  QPushButton* FCancel;
};

}  // namespace zrv

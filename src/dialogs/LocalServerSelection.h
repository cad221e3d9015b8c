// The local server dialog: switches one source's local TCP data server on or
// off and picks its port ("auto" or 0: the system picks a free one). The
// main window fills it from the session (SetParams), shows it (Execute) and
// hands GetRunServer and GetPort to the session.
#pragma once

#include <QDialog>
#include <cstdint>
#include <string>

class QCheckBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QWidget;

namespace zrv {

class TFormLocalServerSelection : public QDialog {
 public:
  explicit TFormLocalServerSelection(QWidget* parent = nullptr);

  void SetParams(bool run, uint16_t port);
  // Shows the dialog modally; true unless it was cancelled.
  bool Execute();
  bool GetRunServer() const;
  // 0 for "auto", a text that is no integer and a value outside 0..65535.
  uint16_t GetPort() const;

  QWidget* ColorPanel() const { return FColorPanel; }
  QCheckBox* RunBox() const { return FRun; }
  QLineEdit* PortInput() const { return FPort; }
  QLabel* LocalIPLabel() const { return FLocalIP; }

 private:
  QWidget* FColorPanel;
  QCheckBox* FRun;
  QLabel* FLocalIP;
  QLineEdit* FPort;
  QPushButton* FOk;
  QPushButton* FCancel;
};

}  // namespace zrv

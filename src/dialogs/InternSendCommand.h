// The hex command dialog: sends a command typed as hexadecimal text to one
// counter source ("Test-Kommando: " + the text). The main window fills the
// source list (FillComboSource) before each showing. Main thread only.
#pragma once

#include <QDialog>
#include <memory>
#include <string>
#include <vector>

class QComboBox;
class QLineEdit;
class QPushButton;

namespace zrv {

class TSessionItem;

// Whether a key may reach the hex input: editing keys and hex digits.
bool HexCommandKeyAllowed(int key);

class TFormIntern : public QDialog {
 public:
  explicit TFormIntern(QWidget* parent = nullptr);

  void FillComboSource(const std::vector<std::shared_ptr<TSessionItem>>& sessions);
  void ComboSourceChange();
  void BtnSendClick();

  std::shared_ptr<TSessionItem> SelectedSession() const { return FSelectedSession.lock(); }
  QComboBox* ComboSource() const { return FComboSource; }
  QLineEdit* CmdInput() const { return FCmdInput; }
  QPushButton* BtnSend() const { return FBtnSend; }

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  std::vector<std::weak_ptr<TSessionItem>> FItems;
  std::weak_ptr<TSessionItem> FSelectedSession;
  QComboBox* FComboSource;
  QLineEdit* FCmdInput;
  QPushButton* FBtnSend;
};

}  // namespace zrv

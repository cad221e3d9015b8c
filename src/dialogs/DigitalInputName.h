// The digital-input name dialog: the names of the 32 signals of each of the
// 4 digital-input (LRT) cards of a counter session, one card at a time in
// four grids of eight bits. "Ok" writes all names into the session and
// saves them; "Cancel" leaves the session as it was.
#pragma once

#include <QDialog>
#include <array>
#include <cstdint>
#include <string>

class QButtonGroup;
class QGroupBox;
class QPushButton;
class QTableWidget;
class QWidget;

namespace zrv {

class TTavroSessionItem;

class TFormDigitalInputName : public QDialog {
 public:
  static constexpr int32_t kCards = 4;
  static constexpr int32_t kSignals = 32;
  static constexpr int kRowHeight = 24;

  explicit TFormDigitalInputName(QWidget* parent = nullptr);

  // The session lives at least until the dialog is closed.
  void InitSession(TTavroSessionItem& session);
  // Card 1..4, as a click into the radio group.
  void SelectBoard(int32_t card);
  void OkClick();

  int32_t CurrentCard() const { return FCurrentCard; }
  // Signal 1..32 of the shown card, as the grids hold it.
  std::string GridName(int32_t signal) const;
  void SetGridName(int32_t signal, const std::string& name);
  QTableWidget* Grid(int32_t k) const { return FGrids[static_cast<std::size_t>(k)]; }
  QButtonGroup* SelectLRT() const { return FSelect; }
  QGroupBox* LRTBox() const { return FLRTBox; }
  QPushButton* OkButton() const { return FOk; }
  QPushButton* CancelButton() const { return FCancel; }
  QWidget* ColorPanel() const { return FColorPanel; }

 private:
  void ShowCardNames();
  void StoreGridNames();

  TTavroSessionItem* FSession = nullptr;
  std::array<std::array<std::string, kSignals>, kCards> FSignalNames;
  int32_t FCurrentCard = 1;
  QWidget* FColorPanel;
  QButtonGroup* FSelect;
  QGroupBox* FLRTBox;
  std::array<QTableWidget*, 4> FGrids{};
  QPushButton* FOk;
  QPushButton* FCancel;
};

}  // namespace zrv

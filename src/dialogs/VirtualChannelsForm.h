// The virtual channels dialog: up to 24 virtual channels of one source, each
// a linear combination of the source's real channels with an id, a name, a
// colour and one factor per real channel. Three families: the counter's own
// channels ("Virtual QMJ Channels"), its VKP channels ("Virtual VKP
// Channels") and the channels of a source that is no counter, a YDW device
// ("Virtual YDW Channels"). Nothing reaches the session before "Ok" or
// "Delete All"; faults show in a red label with the focus on the input, and
// a factor that does not convert is refused there too.
#pragma once

#include <QDialog>
#include <array>
#include <cstdint>
#include <string>

#include "data/Tavro_ChannelData.h"
#include "dialogs/DialogInput.h"

class QLabel;
class QLineEdit;
class QPushButton;
class QTableWidget;
class QWidget;

namespace zrv {

class TColorBox;
class TTavro_SessionItem;
class TTavroSessionItem;

class TFormVirtualChannels : public QDialog {
 public:
  enum TDefColumn : int { dcCh = 0, dcId = 1, dcName = 2, dcFactors = 3 };

  explicit TFormVirtualChannels(QWidget* parent = nullptr);

  // The session lives at least until the dialog is closed.
  void InitSession(TTavro_SessionItem& session, bool isVKP);
  // After "Ok": the definitions differ from those the session had.
  bool Changed() const { return FChanged; }

  // The buttons' work (also what their clicks run).
  void AddClick(bool byUser = true);
  void DeleteClick();
  bool ApplyClick();
  // True when the definitions were accepted and handed to the session.
  bool OkClick();
  void DeleteAllClick();
  void SelectDefinition(int32_t index);
  void ColorBoxSelectCell(int32_t col, int32_t row);

  int32_t DefCount() const { return FDefCount; }
  int32_t CurrentDef() const { return FCurrentDef; }
  int32_t RealCount() const { return FRealCount; }
  TColor ChosenColor() const { return FVColor; }
  QLineEdit* DescriptionInput() const { return FDescriptionInput; }
  QTableWidget* DefGrid() const { return FDefGrid; }
  QLineEdit* IdInput() const { return FIdInput; }
  QLineEdit* NameInput() const { return FNameInput; }
  QTableWidget* FactorGrid() const { return FFactorGrid; }
  QLabel* LabelError() const { return FLabelError; }
  QLabel* VNumberLabel() const { return FVNumber; }
  QWidget* VColorPanel() const { return FVColorPanel; }
  TColorBox* ColorBox() const { return FColorBox; }
  QPushButton* AddButton() const { return FAdd; }
  QPushButton* DeleteButton() const { return FDelete; }
  QPushButton* ApplyButton() const { return FApply; }
  QPushButton* DeleteAllButton() const { return FDeleteAll; }
  QPushButton* OkButton() const { return FOk; }
  QPushButton* CancelButton() const { return FCancel; }

 private:
  enum class TFamily { QMJ, VKP, YDW };

  bool CheckDefinitions();
  void SetDefinitionRow(int32_t index);
  void ShowError(const TDefinitionFault& fault, int32_t factorColumn = 0);
  void UpdateDeleteButton();
  void StoreIntoSession();
  std::string CellText(int row, int column) const;

  TTavro_SessionItem* FSession = nullptr;
  TTavroSessionItem* FCounterSession = nullptr;
  TFamily FFamily = TFamily::QMJ;
  TTavro_ChannelData FChannels;
  std::array<TFactors, kFactorChannels> FFactors{};  // [v - 1] = virtual channel v
  TFactors FEditFactors{};
  int32_t FRealCount = 0;
  int32_t FDefCount = 0;
  int32_t FCurrentDef = 0;
  std::string FZeroFactorsText;
  bool FAllDeleted = false;
  bool FChanged = false;
  TColor FVColor = 0;

  QLineEdit* FDescriptionInput;
  QTableWidget* FDefGrid;
  QPushButton* FAdd;
  QPushButton* FDelete;
  QLabel* FVNumber;
  QLineEdit* FIdInput;
  QLineEdit* FNameInput;
  TColorBox* FColorBox;
  QWidget* FVColorPanel;
  QTableWidget* FFactorGrid;
  QPushButton* FApply;
  QLabel* FLabelError;
  QPushButton* FDeleteAll;
  QPushButton* FOk;
  QPushButton* FCancel;
};

}  // namespace zrv

// The graphic view selection dialog: one source or two on a left and a right
// axis, per axis the family part (QMJ or VKP, real or virtual channels, or a
// YDW device) and the channels, one graphic mode for the counter axes (8..10
// for an Allan plot of kind mode - 8), the window title and the plot width
// multiple of 256. All rules live in TGraphicViewModel (ViewSelection.h);
// this form mirrors the model after each change and hands the operator's
// clicks to it. One instance, reused; its choices carry over. Main thread
// only.
#pragma once

#include <QDialog>
#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "dialogs/ViewSelection.h"

class QCheckBox;
class QComboBox;
class QGroupBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QRadioButton;
class QWidget;

namespace zrv {

class TSessionItem;
class TTavro_Channels;

class TFormGraphicViewSelection : public QDialog {
 public:
  explicit TFormGraphicViewSelection(QWidget* parent = nullptr);

  // ---- The caller's interface ----
  void SetNewWindow(bool isNew);
  void FillComboSource(const std::vector<std::shared_ptr<TSessionItem>>& sessions);
  void SetChannelData(int32_t side, int32_t mode, const TTavro_ChannelData& table);
  void SetAllanMode(int32_t mode);
  void SetSessions(const std::shared_ptr<TSessionItem>& first, const std::shared_ptr<TSessionItem>& second);
  // The channel table of the side's visible selector (Count = its channels)
  // and the side's mode.
  void GetChannelData(int32_t side, TTavro_ChannelData& table, int32_t& mode) const;
  std::shared_ptr<TSessionItem> GetSourceLeft() const;
  std::shared_ptr<TSessionItem> GetSourceRight() const;
  int32_t GetAllanMode() const { return FModel.GetAllanMode(); }
  bool IsVirtual() const { return FModel.IsVirtual(); }
  std::string GetWindowTitle() const;
  void SetChildCaption(const std::string& caption);
  void SetAdjust256(bool visible, bool checked);
  bool Adjust256() const;

  // ---- The operator's clicks (tests call them) ----
  void ComboSourceChange(int32_t side, int32_t index);
  void ClickSourceButton(TGraphicViewModel::TSourceButton button);
  void ClickMode(int32_t mode);
  void ClickStandardDouble(bool isDouble);
  void SelectAll(int32_t side, bool all);
  void SetDefaultTitle(bool on);

  const TGraphicViewModel& Model() const { return FModel; }
  QPushButton* OkButton() const { return FOk; }
  QRadioButton* ModeButton(int32_t mode) const { return FModeButtons[static_cast<std::size_t>(mode)]; }
  QRadioButton* SourceButton(int32_t b) const { return FSourceButtons[static_cast<std::size_t>(b)]; }
  QRadioButton* DoubleButton() const { return FDouble; }
  QCheckBox* Adjust256Box() const { return FAdjust256; }
  QComboBox* ComboSource(int32_t side) const { return side == 2 ? FComboRight : FComboLeft; }
  TTavro_Channels* Channels(int32_t side, bool vkp) const;
  QLineEdit* WindowTitleInput() const { return FTitle; }

 private:
  // Mirrors the model into the controls.
  void Sync();
  void Guarded(const char* what, const std::function<void()>& work);

  TGraphicViewModel FModel;
  bool FSyncing = false;
  QLabel* FChildCaption;
  QRadioButton* FStandard;
  QRadioButton* FDouble;
  QGroupBox* FSourceBox;
  QComboBox* FComboLeft;
  QComboBox* FComboRight;
  QWidget* FColorLeft;
  QWidget* FColorRight;
  QWidget* FSourcePanel;
  std::array<QRadioButton*, TGraphicViewModel::sbCount> FSourceButtons{};
  QGroupBox* FChannelsBox;
  std::array<TTavro_Channels*, 4> FSelectors{};  // left, right, left VKP, right VKP
  std::array<QPushButton*, 4> FSelectButtons{};  // left All, left None, right All, right None
  QGroupBox* FVKPBox;
  QGroupBox* FQMJBox;
  std::array<QRadioButton*, TGraphicViewModel::kModes> FModeButtons{};
  QGroupBox* FTitleBox;
  QCheckBox* FDefaultTitle;
  QLineEdit* FTitle;
  QWidget* FButtonPanel;
  QCheckBox* FAdjust256;
  QPushButton* FOk;
  QPushButton* FCancel;
};

}  // namespace zrv

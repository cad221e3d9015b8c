// The text view selection dialog: the source of a value-grid window and the
// kind of table (a counter's QMJ part with standard, virtual, raw or Allan
// values, its VKP part with standard or virtual values, a YDW device's
// standard, virtual or Allan values, or a sensor's values), the columns of
// that kind (TTextColumnEnabled: 6 values, 19 taus or 4 VKP columns; one
// column for raw data and sensors), the channels, the Allan kind of an Allan
// table and the window title. One instance, reused; the choices of kind carry
// over between uses. Main thread only.
#pragma once

#include <QDialog>
#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "dialogs/ViewSelection.h"

class QButtonGroup;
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

using TTextColumnEnabled = std::vector<bool>;

class TFormTextViewSelection : public QDialog {
 public:
  // Column boxes: 1..6 QMJ, 7..10 VKP, 11..29 taus.
  static constexpr int32_t kColumnBoxes = 29;

  explicit TFormTextViewSelection(QWidget* parent = nullptr);

  // ---- The caller's interface ----
  void SetProfiMode(bool on);
  void FillComboSource(const std::vector<std::shared_ptr<TSessionItem>>& sessions);
  virtual void SetNewWindow(bool isNew);
  virtual void InitSession(std::shared_ptr<TSessionItem> session);
  void SetChannelData(const TTavro_ChannelData& table);
  void SetMaxChannels(int32_t count);
  virtual void SetColumns(const TTextColumnEnabled& columns);
  virtual TTextColumnEnabled GetColumns() const;
  void SetAllanMode(int32_t mode);
  int32_t GetAllanMode() const;
  void SetWindowTitle(const std::string& title);
  std::string GetWindowTitle() const;
  void SetChildCaption(const std::string& caption);
  // The chosen source while it lives; the dialog never keeps one alive.
  std::shared_ptr<TSessionItem> Session() const { return FSession.lock(); }

  bool IsQMJStandard() const;
  bool IsQMJVirtual() const;
  bool IsQMJRaw() const;
  bool IsQMJAllan() const;
  bool IsQMJAllanVirtual() const;
  bool IsVKPStandard() const;
  bool IsVKPVirtual() const;
  bool IsYDWStandard() const;
  bool IsYDWVirtual() const;
  bool IsYDWAllan() const;
  bool IsYDWAllanVirtual() const;
  bool IsSensorSource() const;
  TTextKind Kind() const;

  void SelectQMJStandard();
  void SelectQMJVirtual();
  void SelectQMJRaw();
  void SelectQMJAllan();
  void SelectQMJAllanVirtual();
  void SelectVKPStandard();
  void SelectVKPVirtual();
  void SelectYDWStandard();
  void SelectYDWVirtual();
  void SelectYDWAllan();
  void SelectYDWAllanVirtual();
  void HideQMJTypes();

  // ---- The operator's clicks ----
  void ComboSourceChange(int32_t index);
  void ClickRadio(QRadioButton* button);
  void ClickColumn(int32_t box, bool checked);
  void ColumnsAllNone(bool all);
  void ChannelsAllNone(bool all);
  void SetDefaultTitle(bool on);

  // ---- Controls, for the caller and tests ----
  QRadioButton* rbSourceQMJ = nullptr;
  QRadioButton* rbSourceVKP = nullptr;
  QRadioButton* rbYDWstandard = nullptr;
  QRadioButton* rbYDWvirtual = nullptr;
  QRadioButton* rbYDWAllan = nullptr;
  QRadioButton* rbYDWAllanVirtual = nullptr;
  QRadioButton* rbQMJstandard = nullptr;
  QRadioButton* rbQMJvirtual = nullptr;
  QRadioButton* rbQMJRaw = nullptr;
  QRadioButton* rbADEV = nullptr;
  QRadioButton* rbADEVVirtual = nullptr;
  QRadioButton* rbVKPstandard = nullptr;
  QRadioButton* rbVKPvirtual = nullptr;
  QGroupBox* gbSource = nullptr;
  QWidget* SourcePanel = nullptr;
  QGroupBox* gbYDWType = nullptr;
  QGroupBox* gbQMJType = nullptr;
  QGroupBox* gbVKPType = nullptr;
  QGroupBox* gbColumnsQMJ = nullptr;
  QGroupBox* gbColumnsVKP = nullptr;
  QGroupBox* gbColumnsADEV = nullptr;
  QGroupBox* gbChannel = nullptr;
  QCheckBox* Box(int32_t i) const { return FColumnBoxes[static_cast<std::size_t>(i - 1)]; }
  TTavro_Channels* tavroChannels = nullptr;
  TTavro_Channels* vkpChannels = nullptr;
  QPushButton* OkButton() const { return FOk; }
  QComboBox* ComboSource() const { return FCombo; }
  QLabel* ColumnsLabel() const { return FLabel1; }
  int32_t EnabledCount() const { return FEnabledCount; }
  bool ColumnChosen() const { return FColumnChosen; }

 private:
  void QMJ_VKP_Click(QRadioButton* sender);
  void QMJTypeClick(QRadioButton* sender);
  void VKPTypeClick(QRadioButton* sender);
  void YDWTypeClick(QRadioButton* sender);
  // The counter part's channels: the real ones (with the store's count) or
  // the virtual ones.
  void LoadTavroChannels(bool virtualChannels);
  // The value columns under the counter's name; the first one only for
  // standard values the device gives.
  void ShowValueColumns(const char* counter, bool standard);
  // The Allan columns instead of the value columns.
  void ShowTauColumns();
  void LoadChannelControl(const TTavro_ChannelData& table, TTavro_Channels* selector);
  void SetSelectorCount(TTavro_Channels* selector, int32_t count);
  void Check(QRadioButton* button, bool runHandler);
  void OkRule();
  void AdjustLayout();
  bool AnyChecked(int32_t from, int32_t to, bool needVisible) const;
  bool Visible(QWidget* w) const;
  void Guarded(const char* what, const std::function<void()>& work);
  bool HasSession() const { return !FSession.expired(); }
  bool IsCounter() const { return FKind == 0 && HasSession(); }
  bool IsYDW() const { return FKind == 4 && HasSession(); }

  bool FNewWindow = true;
  bool FUpdating = false;
  TTavro_ChannelData FChannelData;
  int32_t FEnabledCount = 0;
  std::weak_ptr<TSessionItem> FSession;
  TViewSourceInfo FInfo;
  int32_t FKind = 255;
  bool FColumnChosen = false;
  std::vector<std::weak_ptr<TSessionItem>> FSessions;
  std::array<QCheckBox*, kColumnBoxes> FColumnBoxes{};
  QWidget* FColorPanel = nullptr;
  QLabel* FChildCaption = nullptr;
  QComboBox* FCombo = nullptr;
  QLabel* FLabel1 = nullptr;
  QButtonGroup* FADEVMode = nullptr;
  QPushButton* FColAll = nullptr;
  QPushButton* FColNone = nullptr;
  QPushButton* FAll = nullptr;
  QPushButton* FNone = nullptr;
  QCheckBox* FDefaultTitle = nullptr;
  QLineEdit* FTitle = nullptr;
  QPushButton* FOk = nullptr;
  QPushButton* FCancel = nullptr;
};

}  // namespace zrv

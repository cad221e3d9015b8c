// The log definition dialog "Define Log Configuration": which sources go into
// one log file of the multi-sampler, per source its log types, channels and
// (for counters) digital-input cards, and the file's folder, name, size limit,
// date position, header, start and time synchronisation. One panel per added
// source part; every panel is built by one class from the kind table below.
//
// The dialog knows its sources only as TLogSource records (filled by the
// caller from the session list), so it needs nothing of a live session and
// the tests can drive it with plain records. Main thread only.
#pragma once

#include <QDialog>
#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "logging/App_LogDefinition.h"

class QButtonGroup;
class QCheckBox;
class QComboBox;
class QGroupBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QRadioButton;
class QScrollArea;
class QVBoxLayout;
class QWidget;

namespace zrv {

// ---- Qt-free rules, tested by tables ----

// Size list index 0..5 -> limit in bytes (0 = unlimited .. 2 GiB); 0 outside.
int64_t LogFileSizeFromIndex(int32_t index);
// Exactly the five limits map back to their entry; anything else to 0.
int32_t LogFileSizeIndex(int64_t bytes);
// NameTypes_NameSources_(slot+1).txt, or "" while either part is empty.
std::string LogAutoFileName(const std::string& nameTypes, const std::string& nameSources,
                            int32_t definitionIndex);
// Prefix of a panel component's name: 7 characters for the virtual parts,
// 6 for the counter and YDW parts, else 2 (sensor: letter + "_").
std::string LogComponentPrefix(const std::string& name);

// What the dialog needs of one session.
struct TLogSource {
  std::string Letter;        // "A".."Z"
  std::string FriendlyName;  // may be empty
  int32_t SessionType = 0;   // 0 counter, 1 and 2 sensor, 3 raw QMJ data, 4 YDW device
  int32_t SessionIndex = 0;
  // A copy session of the same number carries the counter's VKP part; a
  // VKP-only counter carries it itself.
  bool HasCopy = false;
  bool HasQMJ = true;
  bool HasVKP = false;
  bool VKPOnly = false;
  int32_t VirtualChannelCount = 0;
  int32_t VKPVirtualChannelCount = 0;
  std::string VirtualDescription;
  std::string VKPVirtualDescription;
  bool HasPhaseResidual = true;
  bool HasFrequency = true;
  bool HasPhaseDifference = true;
  bool IsRawMode = false;
  int32_t ChannelCount = 0;  // QMJ / data store channels; 0 = no limit
  int32_t VKPChannelCount = 0;
  int32_t LRTCardCount = 0;
  uint32_t SerialNumber = 0;
};

// Panel kinds: 0 counter QMJ, 1 sensor, 2 counter VKP, 3 counter virtual,
// 4 counter VKP virtual, 5 YDW device, 6 YDW virtual.
constexpr int kLogPanelKinds = 7;
struct TLogTypeEntry {
  int32_t LogType;
  const char* Caption;
  const char* NamePart;
};
// The type boxes of a panel kind, in box order ("Raw Data 1ms" only when
// profi); empty outside 0..6.
std::vector<TLogTypeEntry> LogTypesOfKind(int32_t kind, bool profi);
// The kind's name part after the letter ("QMJ_", "" for sensors).
std::string LogKindPrefixPart(int32_t kind);
bool IsLogTypeAvailable(const TLogSource& source, int32_t logType);

class TSessionItem;
// What the dialog needs of a live session (its copy is looked up in the copy
// list by number).
TLogSource LogSourceFromSession(TSessionItem& session);
// One record per session of the session list, empty slots skipped.
std::vector<TLogSource> LogSourcesOfSessionList();

class TFormLogFileDefinition : public QDialog {
 public:
  struct TPanel;
  static constexpr int kFixedHeight = 168 + 80 + 37;
  static constexpr int kDesignWidth = 548;
  static constexpr int kDesignHeight = 570;

  explicit TFormLogFileDefinition(QWidget* parent = nullptr);
  ~TFormLogFileDefinition() override;

  void ClearDefinition();
  // Removes every panel and lists the sources.
  void FillComboSource(const std::vector<TLogSource>& sources);
  // Loads a stored definition; nothing when index is the loaded one.
  void SetLogDefinition(int32_t index, const TLogDefinition* definition);
  // Null when there is no panel.
  std::unique_ptr<TLogDefinition> GetLogDefinition();
  bool GetAddHeader() const;
  bool GetEnabled() const;
  void SetProfiMode(bool on) { ProfiMode = on; }

  int32_t DefinitionIndex = 0;
  std::string LogPath;  // with trailing '/'
  bool Modified = false;

  // ---- What the controls do, public for tests ----
  void SelectSource(int32_t position);
  // The four source-kind boxes: 0 QMJ, 1 QMJ virtual, 2 VKP, 3 VKP virtual.
  QCheckBox* SourceBox(int32_t n) const;
  void SourceBoxClick();
  bool AddEnabled() const;
  bool RemoveEnabled() const;
  bool OkEnabled() const;
  void AddClick();
  void RemoveClick();
  // True when the dialog would close with OK.
  bool OkClick();
  int32_t PanelCount() const { return static_cast<int32_t>(Panels.size()); }
  std::string PanelName(int32_t index) const;
  std::string PanelCaption(int32_t index) const;
  // The panel's type box of that log type; null when it has none.
  QCheckBox* TypeBox(int32_t panel, int32_t logType) const;
  void SetTypeChecked(int32_t panel, int32_t logType, bool checked);
  bool ChannelEnabled(int32_t panel, int32_t channel) const;
  // Channels above the source's limit refuse to be enabled.
  void SetChannelEnabled(int32_t panel, int32_t channel, bool enabled);
  QCheckBox* CardBox(int32_t panel, int32_t card) const;
  void SelectAll(int32_t panel, bool all);
  std::unique_ptr<TSimpleLogDefinition> GetSimpleDefinition(int32_t panel) const;
  void SetFileSizeIndex(int32_t index);
  int32_t FileSizeIndex() const;
  void SetPrependDate(bool value);
  bool GetPrependDate() const;
  QCheckBox* AddHeaderBox() const { return cbAddHeader; }
  QCheckBox* EnabledBox() const { return cbEnabled; }
  QCheckBox* SyncTimeBox() const { return cbSyncTime; }
  bool WarningShown() const;
  std::string LogFileName() const { return FLogFileName; }
  std::string NameSources() const { return FNameSources; }
  std::string NameTypes() const { return FNameTypes; }
  bool TypesLost() const { return FTypesLost; }

 private:
  const TLogSource* SourceAt(int32_t position) const;
  void ComboSourceChange();
  void BuildLogPanel(int32_t kind, const std::string& prefix, int32_t position);
  void RemovePanel(int32_t index);
  void FitToPanels();
  bool SourceHasPanels() const;
  void UpdateNameTypes(const TPanel& panel);
  void UpdateFileName();
  void UpdateOkButton();
  void UpdateDifferentDevices();
  void ApplySimpleDefinition(int32_t panel, const TSimpleLogDefinition& simple);
  int32_t PanelIndexOf(const TPanel* panel) const;

  std::vector<TLogSource> FSources;
  std::vector<std::unique_ptr<TPanel>> Panels;
  int32_t LoadedIndex = -1;
  const TLogDefinition* EditedDefinition = nullptr;
  int64_t FirstSerial = -1;
  bool DifferentDevices = false;
  bool FTypesLost = false;
  bool ProfiMode = false;
  bool FPreselected = false;
  bool FLoading = false;
  std::string FNameSources;
  std::string FNameTypes;
  std::string FLogFileName;
  std::string FShownFileName;

  QLineEdit* editFileName = nullptr;
  QPushButton* btnBrowse = nullptr;
  QCheckBox* cbFileNameAuto = nullptr;
  std::array<QRadioButton*, 2> rgFileDate{};
  std::array<QRadioButton*, 6> rgFileSize{};
  QCheckBox* cbAddHeader = nullptr;
  QCheckBox* cbEnabled = nullptr;
  QCheckBox* cbSyncTime = nullptr;
  QComboBox* comboSource = nullptr;
  QPushButton* btnAdd = nullptr;
  QPushButton* btnRemove = nullptr;
  std::array<QCheckBox*, 4> SourceBoxes{};
  QScrollArea* panelScroll = nullptr;
  QWidget* panelHost = nullptr;
  QVBoxLayout* panelLayout = nullptr;
  QLabel* labelWarning = nullptr;
  QPushButton* btnOk = nullptr;
};

}  // namespace zrv

// The "Debug Files" dialog: the debug root folder, the application's own
// debug file mode and, per session, one group with its debug file, stream
// file and test-data choices. A file mode is 0 off, 1 delete error-free
// files, 2 keep all files. The groups are built from TDebugSource records
// (LoadSources reads them from the session list). Main thread only.
#pragma once

#include <QDialog>
#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

class QCheckBox;
class QGroupBox;
class QLineEdit;
class QRadioButton;
class QScrollArea;
class QVBoxLayout;
class QWidget;

namespace zrv {

class TSessionItem;

struct TDebugSource {
  int32_t Index = 0;
  std::string Letter;
  std::string FriendlyName;
  int32_t SessionType = 0;  // 0 counter: also stream and test-data parts
  uint32_t Color = 0;       // 0x00BBGGRR
  int32_t DebugMode = 1;
  bool HexReports = true;
  bool LowLevel = true;
  int32_t StreamMode = 1;
  bool TestDataBinary = false;
  bool TestDataReports = false;
};
TDebugSource DebugSourceFromSession(TSessionItem& session);
std::vector<TDebugSource> DebugSourcesOfSessionList();

class TFormDebugSelection : public QDialog {
 public:
  explicit TFormDebugSelection(QWidget* parent = nullptr);
  ~TFormDebugSelection() override;

  // Root folder and app mode from the settings.
  void LoadSettings();
  // Writes the root folder and the app mode into the settings ("Ok").
  void SaveSettings();
  void BuildSourceGroups(const std::vector<TDebugSource>& sources);

  std::string RootFolder() const { return FRootFolder; }
  void SetRootFolder(const std::string& folder);
  // As "Browse" after the directory chooser: created when missing, accepted
  // when writable, else a beep and the old folder stays. False when refused.
  bool AcceptBrowsed(const std::string& picked);
  int32_t GetAppMode() const;
  void SetAppMode(int32_t mode);

  // By session index; 0 / false without a group.
  int32_t GetSourceDebugMode(int32_t index) const;
  int32_t GetSourceStreamMode(int32_t index) const;
  bool GetSourceHexReports(int32_t index) const;
  bool GetSourceLowLevel(int32_t index) const;
  bool GetSourceTestDataBinary(int32_t index) const;
  bool GetSourceTestDataReports(int32_t index) const;
  // The group of a session (its name L + "_SourceGroup"); null without one.
  QGroupBox* SourceGroup(int32_t index) const;
  int32_t GroupCount() const { return static_cast<int32_t>(FSourceGroups.size()); }

 private:
  struct TGroup;
  const TGroup* FindGroup(int32_t index) const;
  void FitHeight();

  QLineEdit* EditRootFolder = nullptr;
  std::array<QRadioButton*, 3> RbApp{};
  QScrollArea* groupScroll = nullptr;
  QWidget* groupHost = nullptr;
  QVBoxLayout* groupLayout = nullptr;
  std::string FRootFolder;
  std::vector<std::unique_ptr<TGroup>> FSourceGroups;
};

}  // namespace zrv

// Two small channel and source choosers of the view windows.
// - TFormPersistSelection ("Channel Selection"): three pages of a graphic
//   window's channels: drawn, drawn with persistence, persistence cleared
//   now. Closing is refused (beep) while no channel is on on the first page.
//   ExecPersistSelection is the plain entry point the graphic window calls.
// - TFormLRTViewSelection ("New Digital Inputs Window"): the counter source
//   of a new digital-input window; only counters with digital-input cards.
// Main thread only.
#pragma once

#include <QDialog>
#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "data/Tavro_ChannelData.h"

class QComboBox;
class QLabel;
class QPushButton;
class QTabWidget;
class QWidget;

namespace zrv {

class TSessionItem;
class TTavro_Channels;

class TFormPersistSelection : public QDialog {
 public:
  explicit TFormPersistSelection(QWidget* parent = nullptr);

  void SetCompactLayout(bool compact);
  void SetMaxChannels(int32_t count);
  void SetChannelData(const TTavro_ChannelData& table);
  void AdjustHeight();
  void SetColor(TColor color);
  void SetChildCaption(const std::string& caption);
  // Page 0 channels, 1 persist, 2 clear.
  void SetActivePage(int32_t page);
  // "All" (true) or "None" on the active page.
  void SelectClick(bool all);
  // The close box's question: false (with a beep) while no channel is on.
  bool FormCloseQuery();

  bool Compact() const { return FCompact; }
  int32_t EnabledCount() const { return FEnabledCount; }
  TTavro_Channels* ChannelOnOff() const { return FSel[0]; }
  TTavro_Channels* PersistOnOff() const { return FSel[1]; }
  TTavro_Channels* ClearPersist() const { return FSel[2]; }
  QPushButton* OkButton() const { return FOk; }
  QTabWidget* PageControl() const { return FPages; }
  std::function<void()> Beep;

 protected:
  void closeEvent(QCloseEvent* event) override;
  void reject() override;

 private:
  void EnableChannel(bool enabled);

  bool FUpdating = false;
  int32_t FEnabledCount = 0;
  bool FCompact = false;
  int32_t FPageHeight = 0;
  QWidget* FColorPanel;
  QLabel* FCaption;
  QTabWidget* FPages;
  std::array<TTavro_Channels*, 3> FSel{};
  QWidget* FBottom;
  QPushButton* FAll;
  QPushButton* FNone;
  QPushButton* FOk;
};

// What the graphic window hands the persistence dialog and what it gets back.
struct TPersistSelectionRequest {
  bool Compact = false;  // the left axis shows VKP differences
  int32_t MaxChannels = 24;
  TTavro_ChannelData ChannelData;  // the left selector's table
  TColor Color = kClBtnFace;
  std::string Caption;  // the window's caption
};
struct TPersistSelectionResult {
  // Index channel - 1.
  std::array<bool, TTavro_ChannelData::kChannels> Enabled{};
  std::array<bool, TTavro_ChannelData::kChannels> Persist{};
  std::array<bool, TTavro_ChannelData::kChannels> ClearPersist{};
};
// Runs the dialog modally (one instance, created on first use under the
// active window); true after OK with the result filled.
bool ExecPersistSelection(const TPersistSelectionRequest& request, TPersistSelectionResult& result);
// The instance ExecPersistSelection uses (tests drive it).
TFormPersistSelection& PersistSelectionForm();
// Reads the result from a prepared dialog.
TPersistSelectionResult ReadPersistSelection(const TFormPersistSelection& form, int32_t channels);
void ReleasePersistSelectionForm();

class TFormLRTViewSelection : public QDialog {
 public:
  explicit TFormLRTViewSelection(QWidget* parent = nullptr);
  void FillComboSource(const std::vector<std::shared_ptr<TSessionItem>>& sessions);
  void ComboSourceChange();
  // The chosen source while it lives; the dialog never keeps one alive.
  std::shared_ptr<TSessionItem> Session() const { return FSession.lock(); }
  QComboBox* ComboSource() const { return FCombo; }
  QPushButton* OkButton() const { return FOk; }

 private:
  std::weak_ptr<TSessionItem> FSession;
  std::vector<std::weak_ptr<TSessionItem>> FSessions;
  QWidget* FColorPanel;
  QComboBox* FCombo;
  QPushButton* FOk;
  QPushButton* FCancel;
};

}  // namespace zrv

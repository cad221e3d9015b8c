// The digital-input window (view kind 9): the digital-input cards of one
// counter source, up to 8, one TLRTPanel each, stacked in rows or side by
// side in columns, with bit 0 first or last. Every input latches its changes
// until the operator acknowledges them (a click on the lamp, or Clear
// Changes for all cards); a click on a steady input switches it inactive, on
// an inactive one active again. The window keeps its own copy of each card's
// record (inactive mask and names), saves the masks with the view and pushes
// them into the source's records whenever the source is told about again.
//
// Keys after the view prefix, besides the base's: "Horizontal", "Bit0"
// ("Left" or "Right"), "LRT" + i + "_Inactive" (i = 1..8). An orientation or
// bit-order change is written at once under the prefix of the last read or
// save (never while the settings are read). Main thread only.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <string>

#include "sessions/ZRV_LRTData.h"
#include "views/ChildWin.h"

class QGroupBox;
class QLabel;
class QPushButton;
class QRadioButton;

namespace zrv {

class TLRTPanel;

class TLRTChild : public TMDIChild {
 public:
  static constexpr int32_t kCards = 8;
  static constexpr int32_t kClientWidth = 583;
  static constexpr int32_t kClientHeight = 378;
  static constexpr int32_t kMinWidth = 430;
  static constexpr int32_t kMinHeight = 124;
  static constexpr int32_t kColorPanelHeight = 8;
  static constexpr int32_t kBottomPanelHeight = 44;
  static constexpr int32_t kCardPanelHeight = 37;

  TLRTChild(int32_t index, std::shared_ptr<TSessionItem> session, TChildEvent onChildEvent);
  ~TLRTChild() override;

  // ---- Overrides ----
  void FormCreate() override;
  void FormResize() override;
  void LRTCount() override;
  void ReadSettings(std::shared_ptr<TAppSettings> settings, const std::string& prefix) override;
  void SaveSettings(std::shared_ptr<TAppSettings> settings, const std::string& prefix) override;
  void UpdateDisplay() override;
  void UpdateSession(int32_t base) override;

  // ---- Own operations and handlers ----
  bool Horizontal() const { return FHorizontal; }
  void SetHorizontal(bool horizontal);
  void LayoutPanels();
  // Bit 0 at the left or top (left) or at the right or bottom.
  void Bit0Click(bool left);
  void BtnChangeOrientationClick();
  void BtnClearAllClick();
  void SelectSignalsClick();

  // ---- Readers ----
  int32_t CardCount() const { return FCardCount; }
  bool ShowAllSignals() const { return FShowAllSignals; }
  // Card i = 1..8; null outside.
  TLRTPanel* Panel(int32_t i) const;
  const TLRTData& LRTData(int32_t i) const { return FLRTData[static_cast<std::size_t>(Clamp(i) - 1)]; }
  QWidget* ColorPanel() const { return FColorPanel; }
  QWidget* GetBottomPanel() const { return BottomPanel; }
  QPushButton* BtnShowAll() const { return FBtnShowAll; }
  QPushButton* BtnClearAll() const { return FBtnClearAll; }
  QPushButton* BtnChangeOrientation() const { return FBtnChangeOrientation; }
  QRadioButton* RbLeft() const { return FRbLeft; }
  QRadioButton* RbRight() const { return FRbRight; }
  int32_t PanelAreaWidth() const { return FPanelAreaWidth; }
  int32_t PanelAreaHeight() const { return FPanelAreaHeight; }

 protected:
  void paintEvent(QPaintEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;

 private:
  static int32_t Clamp(int32_t i) { return i < 1 ? 1 : (i > kCards ? kCards : i); }
  void BuildBottomPanel();
  void PlaceBottomPanel();
  void MeasurePanelArea();
  // Writes one key at once under the view's prefix; not while reading.
  template <class F>
  void WriteAtOnce(F write);
  void DebugError(const std::string& text) const;

  std::array<TLRTPanel*, kCards> FPanels{};
  std::array<TLRTData, kCards> FLRTData{};
  int32_t FCardCount = 0;
  bool FShowAllSignals = false;
  bool FHorizontal = true;
  int32_t FPanelAreaWidth = 0;
  int32_t FPanelAreaHeight = 0;
  bool FLayoutLock = false;
  bool FLayingOut = false;
  bool FLayoutAgain = false;
  bool FReadingOwn = false;

  QWidget* FColorPanel = nullptr;
  QGroupBox* FGbBit0 = nullptr;
  QRadioButton* FRbLeft = nullptr;
  QRadioButton* FRbRight = nullptr;
  QPushButton* FBtnClearAll = nullptr;
  QPushButton* FBtnShowAll = nullptr;
  QPushButton* FBtnChangeOrientation = nullptr;
};

}  // namespace zrv

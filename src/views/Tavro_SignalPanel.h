// The Qt-free part of the signal lamps: one lamp (TSignalShape) that shows a
// current and a remembered value at once, the row or column of up to 32
// lamps of a 32-bit input word (TSignalPanel) that latches every change of
// an input until it is acknowledged, and the arithmetic of the digital-input
// card panel (bit-number strip, lamps, byte-value strip; TLRTPanelLayout).
//
// The lamps are records, not controls: the card panel (Tavro_Signals.h) is
// one painted widget that draws them from here and passes clicks in.
// Geometry is in pixels of the lamp panel (lamps, separators) or of the card
// panel (strips). Main thread only.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "data/Tavro_ChannelData.h"

namespace zrv {

enum class TShapeType : uint8_t { stRectangle, stSquare, stRoundRect, stRoundSquare, stEllipse, stCircle };

// Two-letter states show a latched change: the current value first, then the
// acknowledged reference.
enum TSignalState : uint8_t { ssInactive, ssHigh, ssLow, ssHighHigh, ssHighLow, ssLowLow, ssLowHigh };

inline constexpr TColor kSignalHighColor = 0x0080FF;        // orange
inline constexpr TColor kSignalLowColor = 0xA09E5F;         // cadet blue
inline constexpr TColor kSignalInactiveColor = 0x80000000;  // the system's scroll-bar colour
inline constexpr TColor kLRTLabelPanelColor = 0x00FFFF;     // yellow

struct TSignalRect {
  int32_t Left = 0, Top = 0, Width = 0, Height = 0;
  int32_t Right() const { return Left + Width; }
  int32_t Bottom() const { return Top + Height; }
  bool Contains(int32_t x, int32_t y) const { return x >= Left && x < Right() && y >= Top && y < Bottom(); }
  bool operator==(const TSignalRect&) const = default;
};

// Colours of a state: the front part shows the current value, the back part
// the reference.
struct TSignalLook {
  TColor Front;
  TColor Back;
  bool BackVisible;
  bool operator==(const TSignalLook&) const = default;
};
TSignalLook SignalLook(TSignalState state);

// State of input n (1..32) from the panel's words.
TSignalState ComputeLampState(uint32_t inactiveMask, uint32_t value, uint32_t changed, uint32_t reference,
                              int32_t n);

// "0x1F=31": a byte in two upper-case hexadecimal digits and in decimal.
std::string ByteLabelText(uint8_t byte);
// The bit number of lamp n (n - 1) right-aligned in two places.
std::string BitNumberText(int32_t n);

class TSignalShape {
 public:
  static constexpr int32_t kMinSize = 11;
  static constexpr int32_t kMaxSize = 50;

  int32_t SignalSize() const { return FSignalSize; }
  // Limited to 11..50; the inset is a fifth of the size, rounded.
  void SetSignalSize(int32_t size);
  int32_t Inset() const { return FInset; }
  TShapeType ShapeType() const { return FShapeType; }
  void SetShapeType(TShapeType type) { FShapeType = type; }
  TSignalState SignalState() const { return FSignalState; }
  void SetSignalState(TSignalState state) { FSignalState = state; }
  TSignalLook Look() const { return SignalLook(FSignalState); }

  // The lamp's own square; position set by the panel's layout.
  TSignalRect Bounds() const { return {FLeft, FTop, FSignalSize, FSignalSize}; }
  void SetPosition(int32_t left, int32_t top) {
    FLeft = left;
    FTop = top;
  }
  // Both parts are (size - inset) square: the back one at the lamp's
  // corner, the front one inset from it.
  TSignalRect BackRect() const { return {FLeft, FTop, FSignalSize - FInset, FSignalSize - FInset}; }
  TSignalRect FrontRect() const {
    return {FLeft + FInset, FTop + FInset, FSignalSize - FInset, FSignalSize - FInset};
  }

  bool Visible = true;
  int32_t Tag = 0;
  std::string Hint;

 private:
  int32_t FSignalSize = kMinSize;
  int32_t FInset = 2;
  TShapeType FShapeType = TShapeType::stRoundSquare;
  TSignalState FSignalState = ssInactive;
  int32_t FLeft = 0;
  int32_t FTop = 0;
};

class TSignalPanel {
 public:
  static constexpr int32_t kMaxLamps = 32;
  static constexpr int32_t kSeparatorSpace = 4;  // 3 pixels and a gap
  static constexpr int32_t kDefaultLength = 430;

  TSignalPanel();

  int32_t Count() const { return static_cast<int32_t>(FLamps.size()); }
  // 1..32; anything else changes nothing. New lamps start inactive.
  void SetCount(int32_t count);
  bool Horizontal() const { return FHorizontal; }
  // A change swaps the panel's width and height; lays out either way.
  void SetHorizontal(bool horizontal);
  bool LowBitFirst() const { return FLowBitFirst; }
  void SetLowBitFirst(bool lowBitFirst);
  TShapeType ShapeType() const { return FShapeType; }
  void SetShapeType(TShapeType type);

  void SetValue(uint32_t value);
  void SetInactiveMask(uint32_t mask);
  void SetShowAll(bool showAll);
  // Accepts every latched change.
  void AcknowledgeAll();
  // A click on lamp n: acknowledges its change, or switches a steady input
  // inactive and an inactive one active.
  void LampClick(int32_t n);

  // Null outside 1..Count.
  TSignalShape* GetLamp(int32_t n);
  const TSignalShape* GetLamp(int32_t n) const;
  void SetLampHint(int32_t n, const std::string& text);
  // The visible lamp at a point of the panel; 0 for none.
  int32_t LampAt(int32_t x, int32_t y) const;

  uint32_t Value() const { return FValue; }
  uint32_t Reference() const { return FReference; }
  uint32_t Changed() const { return FChanged; }
  bool HasValue() const { return FHasValue; }
  uint32_t InactiveMask() const { return FInactiveMask; }
  bool MaskSet() const { return FMaskSet; }
  bool ShowAll() const { return FShowAll; }
  int32_t Thickness() const { return FThickness; }
  int32_t Gap() const { return FGap; }
  // Lamps taking part in the layout: all, or the active ones; at least 1.
  int32_t VisibleLampCount() const;
  // Separator k (1..3) lies between bits 8k and 8k + 1.
  const std::array<TSignalRect, 3>& Separators() const { return FSeparators; }

  // The panel's place in its owner; a new size lays out again.
  TSignalRect Bounds() const { return FBounds; }
  void SetBounds(const TSignalRect& bounds);
  // Lays out again (nothing while a layout runs).
  void PanelResize();

  // The layout changed the panel's thickness or its set of inactive inputs.
  std::function<void()> OnResizeNeeded;
  // The inactive mask changed (its owner keeps it in the card's data).
  std::function<void(uint32_t mask)> OnInactiveMaskChanged;
  // Something to be drawn changed.
  std::function<void()> Repaint;

 private:
  void Layout();
  void RefreshStates();
  void DoRepaint() const {
    if (Repaint) Repaint();
  }

  bool FResizeNeeded = false;
  std::vector<TSignalShape> FLamps;
  std::array<TSignalRect, 3> FSeparators{};
  uint32_t FValue = 0;
  uint32_t FReference = 0;
  uint32_t FChanged = 0;
  bool FHasValue = false;
  uint32_t FInactiveMask = 0xFFFFFFFF;
  bool FMaskSet = false;
  bool FShowAll = true;
  int32_t FThickness = 13;
  bool FLayoutLock = false;
  int32_t FGap = 1;
  bool FHorizontal = true;
  bool FLowBitFirst = true;
  TShapeType FShapeType = TShapeType::stRoundSquare;
  TSignalRect FBounds{0, 0, kDefaultLength, 13};
};

// Where the parts of a card panel lie. A row: the bit-number strip (20
// high) on top, the lamps below, the yellow byte-value strip (20 high, only
// with bit 0 last) at the bottom. A column: the lamps at the left, the strip
// of bit numbers and names (widest name + 20) beside them, the byte-value
// strip (64 wide, only with bit 0 last) at the right.
struct TLRTPanelLayout {
  static constexpr int32_t kStrip = 20;
  static constexpr int32_t kLabelPanelWidth = 64;
  static constexpr int32_t kByteLabelSpacing = 80;

  TSignalRect PaintBox;
  TSignalRect SignalPanel;
  TSignalRect LabelPanel;
  bool LabelPanelVisible = false;
  std::array<TSignalRect, 4> ByteLabels{};  // origins (width, height 0) inside the label panel
  // The panel's height (row) or width (column) that fits its parts.
  int32_t Thickness = 0;
};
// width, height: the card panel's; lampThickness: the lamp panel's;
// separators: the lamp panel's, for the byte labels.
TLRTPanelLayout LayoutLRTPanel(bool horizontal, bool lowBitFirst, int32_t width, int32_t height,
                               int32_t lampThickness, int32_t maxLabelWidth,
                               const std::array<TSignalRect, 3>& separators);

}  // namespace zrv

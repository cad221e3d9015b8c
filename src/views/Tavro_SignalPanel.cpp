/*
 * Keeps the states and positions of a strip of lamps, each showing one bit of an input word.
 * FReference holds the acknowledged levels and FChanged latches the bits that have left them;
 * together with FValue and FInactiveMask they determine a lamp's state through ComputeLampState.
 * New words, mask changes and clicks update these masks and then the lamps, while Layout places
 * lamps and separators and tells the owner through OnResizeNeeded when the panel's size needs
 * attention. LayoutLRTPanel is separate arithmetic that arranges the panel, its paint box and the
 * byte labels from the separators' positions.
 */
#include "views/Tavro_SignalPanel.h"

#include <fmt/format.h>

#include <algorithm>
#include <utility>

#include "views/QtGuard.h"

namespace zrv {

namespace {

// Lamp numbers start at 1, so Bit(1) is 1 and Bit(9) is 0x100. n must be 1 .. 32, as other shifts
// are undefined.
constexpr uint32_t Bit(int32_t n) {
  return uint32_t{1} << (n - 1);
}

}  // namespace

// The first colour follows the present level and the second the reference level; the flag is set
// for changed and for inactive inputs.
TSignalLook SignalLook(TSignalState state) {
  constexpr TColor H = kSignalHighColor;
  constexpr TColor L = kSignalLowColor;
  constexpr TColor I = kSignalInactiveColor;
  switch (state) {
    case ssHigh:
      return {H, H, false};
    case ssLow:
      return {L, L, false};
    case ssHighHigh:
      return {H, H, true};
    case ssHighLow:
      return {H, L, true};
    case ssLowLow:
      return {L, L, true};
    case ssLowHigh:
      return {L, H, true};
    case ssInactive:
    default:
      return {I, I, true};
  }
}

// In the changed states the first word is the present level, the second the reference: n = 3 with
// value 4, changed 4 and reference 0 gives ssHighLow. ssHighHigh and ssLowLow mean that the input
// left its reference level and came back. An inactive bit wins over all of this.
TSignalState ComputeLampState(uint32_t inactiveMask, uint32_t value, uint32_t changed, uint32_t reference,
                              int32_t n) {
  if (n < 1 || n > TSignalPanel::kMaxLamps) return ssInactive;
  const uint32_t b = Bit(n);
  if ((inactiveMask & b) != 0) return ssInactive;
  const bool high = (value & b) != 0;
  if ((changed & b) == 0) return high ? ssHigh : ssLow;
  const bool refHigh = (reference & b) != 0;
  if (high) return refHigh ? ssHighHigh : ssHighLow;
  return refHigh ? ssLowHigh : ssLowLow;
}

std::string ByteLabelText(uint8_t byte) {
  return fmt::format("0x{:02X}={}", byte, byte);
}

std::string BitNumberText(int32_t n) {
  // Shows the bit number counted from 0 and padded to two places: lamp 1 reads " 0", lamp 11 reads
  // "10".
  return fmt::format("{:2d}", n - 1);
}

// ---- TSignalShape ----

void TSignalShape::SetSignalSize(int32_t size) {
  if (size == FSignalSize) return;
  FSignalSize = std::clamp(size, kMinSize, kMaxSize);
  FInset = (2 * FSignalSize + 5) / 10;  // a fifth, rounded
}

// ---- TSignalPanel ----

TSignalPanel::TSignalPanel() {
  SetCount(kMaxLamps);
}

void TSignalPanel::SetCount(int32_t count) {
  if (count < 1 || count > kMaxLamps || count == Count()) return;
  FResizeNeeded = true;
  // Replaces all lamps, so hints and states are lost and pointers from GetLamp become invalid.
  FLamps.assign(static_cast<std::size_t>(count), TSignalShape{});
  for (int32_t n = 1; n <= count; ++n) {
    TSignalShape& lamp = FLamps[static_cast<std::size_t>(n - 1)];
    lamp.Tag = n;
    lamp.SetShapeType(FShapeType);
  }
  SetHorizontal(FHorizontal);
}

void TSignalPanel::SetHorizontal(bool horizontal) {
  if (FLayoutLock) return;
  if (horizontal != FHorizontal) {
    FHorizontal = horizontal;
    // Swapping the sides keeps the strip's length along its new direction: 300 x 20 becomes 20 x
    // 300.
    std::swap(FBounds.Width, FBounds.Height);
  }
  Layout();
}

void TSignalPanel::SetLowBitFirst(bool lowBitFirst) {
  if (lowBitFirst == FLowBitFirst) return;
  FLowBitFirst = lowBitFirst;
  Layout();
}

void TSignalPanel::SetShapeType(TShapeType type) {
  for (TSignalShape& lamp : FLamps) lamp.SetShapeType(type);
  FShapeType = type;
  DoRepaint();
}

void TSignalPanel::SetBounds(const TSignalRect& bounds) {
  const bool resized = bounds.Width != FBounds.Width || bounds.Height != FBounds.Height;
  FBounds = bounds;
  // A mere move needs no new layout, since lamp positions are relative to the panel.
  if (resized) PanelResize();
}

void TSignalPanel::PanelResize() {
  Layout();
}

int32_t TSignalPanel::VisibleLampCount() const {
  int32_t n = Count();
  if (!FShowAll) {
    for (int32_t bit = 1; bit <= Count(); ++bit) {
      if ((FInactiveMask & Bit(bit)) != 0) --n;
    }
  }
  // At least 1, because Layout divides by this count even when all lamps are hidden.
  return std::max(n, 1);
}

void TSignalPanel::Layout() {
  if (FLayoutLock) return;
  {
    // Held for this block only. If it lasted until OnResizeNeeded, a SetBounds call from the owner
    // would return from Layout with nothing placed.
    TFlagGuard lock(FLayoutLock);
    const int32_t n = VisibleLampCount();
    const int32_t length = FHorizontal ? FBounds.Width : FBounds.Height;
    int32_t step = (length - 3 * kSeparatorSpace) / n;
    if (!FLamps.empty()) {
      // The first lamp serves as the gauge: SetSignalSize clamps the size, and the step is worked
      // out again from what was accepted. The strip may therefore end before or beyond the given
      // length.
      FLamps.front().SetSignalSize(step - 2 * FGap);
      step = FLamps.front().SignalSize() + 2 * FGap;
      FThickness = FLamps.front().SignalSize();
    } else {
      FThickness = TSignalShape::kMinSize;
    }
    FThickness += 2 * FGap;
    const int32_t size = step - 2 * FGap;

    int32_t x = 1;
    int32_t y = 1;
    const auto advance = [&](int32_t by) { (FHorizontal ? x : y) += by; };
    // Runs over kMaxLamps rather than Count(), so that the separators get positions even where
    // there are no lamps.
    for (int32_t i = 0; i < kMaxLamps; ++i) {
      const int32_t bit = FLowBitFirst ? i + 1 : kMaxLamps - i;
      if (bit <= Count()) {
        TSignalShape& lamp = FLamps[static_cast<std::size_t>(bit - 1)];
        if (FShowAll || (FInactiveMask & Bit(bit)) == 0) {
          lamp.Visible = true;
          lamp.SetSignalSize(size);
          lamp.SetPosition(x, y);
          advance(step);
        } else {
          // No advance here: the following lamps close up over a hidden one.
          lamp.Visible = false;
        }
      }
      // Separator k lies between bits 8k and 8k + 1, whichever way the bits run.
      int32_t k = 0;
      // With the low bit first, separator 1 follows bit 8; the other way round it follows bit 9,
      // as 9 / 8 = 1. The last bit of the strip gets none.
      if (FLowBitFirst && bit % 8 == 0 && bit < kMaxLamps) k = bit / 8;
      if (!FLowBitFirst && bit % 8 == 1 && bit > 1) k = bit / 8;
      if (k > 0) {
        FSeparators[static_cast<std::size_t>(k - 1)] =
            FHorizontal ? TSignalRect{x, y, 3, size} : TSignalRect{x, y, size, 3};
        advance(kSeparatorSpace);
      }
    }
    int32_t& thickness = FHorizontal ? FBounds.Height : FBounds.Width;
    if (FThickness != thickness) {
      // The thickness goes straight into FBounds, as SetBounds would lead back to Layout. The flag
      // is cleared before OnResizeNeeded runs, so a nested layout calls it again only for a new
      // reason.
      FResizeNeeded = true;
      thickness = FThickness;
    }
  }
  // The owner may resize the panel in answer: that lays out once more.
  if (std::exchange(FResizeNeeded, false) && OnResizeNeeded) OnResizeNeeded();
  DoRepaint();
}

void TSignalPanel::SetValue(uint32_t value) {
  FValue = value;
  // The first word becomes the reference, so no lamp starts out as changed.
  if (!FHasValue) {
    FReference = value;
    FChanged = 0;
  }
  FHasValue = true;
  for (int32_t n = 1; n <= Count(); ++n) {
    const uint32_t b = Bit(n);
    TSignalState state = ssInactive;
    if ((FInactiveMask & b) == 0) {
      // Bits are only added here, never removed, so a short pulse stays visible until it is
      // acknowledged: with reference 0, the words 1 and 0 lead to ssHighLow and then ssLowLow.
      // Inactive inputs latch nothing.
      if ((FValue & b) != (FReference & b)) FChanged |= b;
      state = ComputeLampState(FInactiveMask, FValue, FChanged, FReference, n);
    }
    FLamps[static_cast<std::size_t>(n - 1)].SetSignalState(state);
  }
  DoRepaint();
}

void TSignalPanel::SetInactiveMask(uint32_t mask) {
  FResizeNeeded = mask != FInactiveMask;
  // Kept apart because SetShowAll below may run Layout, which clears FResizeNeeded.
  const bool differs = FResizeNeeded;
  FInactiveMask = mask;
  if (!FMaskSet) {
    // The first mask set switches to hiding inactive lamps. FInactiveMask must already hold the
    // new mask, as this call may lay out with it.
    SetShowAll(false);
    FMaskSet = true;
  }
  // A mask from outside must not leave an active input grey or an inactive
  // one coloured until the input word changes.
  if (differs) {
    for (int32_t n = 1; n <= Count(); ++n)
      FLamps[static_cast<std::size_t>(n - 1)].SetSignalState(
          ComputeLampState(FInactiveMask, FValue, FChanged, FReference, n));
  }
  Layout();
  // Called for an unchanged mask too, after states and layout are up to date.
  if (OnInactiveMaskChanged) OnInactiveMaskChanged(mask);
}

void TSignalPanel::SetShowAll(bool showAll) {
  if (showAll == FShowAll) return;
  FShowAll = showAll;
  RefreshStates();
  Layout();
}

void TSignalPanel::RefreshStates() {
  if (!FHasValue) {
    // Every active input shows high until the first word arrives.
    FValue = 0xFFFFFFFF;
    // FHasValue stays false, so the first real word still replaces this stand-by reference in
    // SetValue.
    FReference = 0xFFFFFFFF;
  }
  for (int32_t n = 1; n <= Count(); ++n)
    FLamps[static_cast<std::size_t>(n - 1)].SetSignalState(
        ComputeLampState(FInactiveMask, FValue, FChanged, FReference, n));
}

void TSignalPanel::AcknowledgeAll() {
  for (TSignalShape& lamp : FLamps) {
    const uint32_t b = Bit(lamp.Tag);
    switch (lamp.SignalState()) {
      case ssHighHigh:
      case ssHighLow:
        lamp.SetSignalState(ssHigh);
        // The present level becomes the reference. Clearing FChanged alone would not do, as the
        // next SetValue would find the same difference and latch it again.
        FReference |= b;
        FChanged &= ~b;
        break;
      case ssLowLow:
      case ssLowHigh:
        lamp.SetSignalState(ssLow);
        FReference &= ~b;
        FChanged &= ~b;
        break;
      default:
        break;
    }
  }
  DoRepaint();
}

// A click moves a lamp one step on: changed to steady, steady to inactive, inactive back to
// steady. The lamp pointer is not used after SetInactiveMask, whose callbacks could replace the
// lamps through SetCount.
void TSignalPanel::LampClick(int32_t n) {
  TSignalShape* lamp = GetLamp(n);
  if (lamp == nullptr) return;
  const uint32_t b = Bit(n);
  switch (lamp->SignalState()) {
    case ssHighHigh:
    case ssHighLow:
      lamp->SetSignalState(ssHigh);
      FReference |= b;
      FChanged &= ~b;
      break;
    case ssLowLow:
    case ssLowHigh:
      lamp->SetSignalState(ssLow);
      FReference &= ~b;
      FChanged &= ~b;
      break;
    case ssHigh:
    case ssLow:
      lamp->SetSignalState(ssInactive);
      SetInactiveMask(FInactiveMask | b);
      break;
    case ssInactive:
      // Takes over just this bit from FValue, so changes made while the input was inactive do not
      // show. This must precede SetInactiveMask, which computes the states again from these words.
      FReference = (FReference & ~b) | (FValue & b);
      FChanged &= ~b;
      lamp->SetSignalState((FValue & b) != 0 ? ssHigh : ssLow);
      SetInactiveMask(FInactiveMask & ~b);
      break;
  }
  DoRepaint();
}

TSignalShape* TSignalPanel::GetLamp(int32_t n) {
  if (n < 1 || n > Count()) return nullptr;
  return &FLamps[static_cast<std::size_t>(n - 1)];
}

const TSignalShape* TSignalPanel::GetLamp(int32_t n) const {
  if (n < 1 || n > Count()) return nullptr;
  return &FLamps[static_cast<std::size_t>(n - 1)];
}

void TSignalPanel::SetLampHint(int32_t n, const std::string& text) {
  if (TSignalShape* lamp = GetLamp(n)) lamp->Hint = text;
}

int32_t TSignalPanel::LampAt(int32_t x, int32_t y) const {
  for (const TSignalShape& lamp : FLamps) {
    // A hidden lamp keeps its old rectangle, so Visible has to be tested as well.
    if (lamp.Visible && lamp.Bounds().Contains(x, y)) return lamp.Tag;
  }
  // No lamp has number 0, so passing it on to LampClick does nothing.
  return 0;
}

// ---- Card panel ----

TLRTPanelLayout LayoutLRTPanel(bool horizontal, bool lowBitFirst, int32_t width, int32_t height,
                               int32_t lampThickness, int32_t maxLabelWidth,
                               const std::array<TSignalRect, 3>& separators) {
  using L = TLRTPanelLayout;
  L r;
  r.LabelPanelVisible = !lowBitFirst;
  if (horizontal) {
    r.PaintBox = {0, 0, width, L::kStrip};
    r.SignalPanel = {0, L::kStrip, width, lampThickness};
    r.LabelPanel = {0, r.SignalPanel.Bottom(), width, L::kStrip};
    // The label panel gets its rectangle even when hidden, but then adds nothing to the thickness.
    r.Thickness = r.LabelPanelVisible ? r.LabelPanel.Bottom() : r.SignalPanel.Bottom();
  } else {
    r.SignalPanel = {0, 0, lampThickness, height};
    r.PaintBox = {r.SignalPanel.Right(), 0, maxLabelWidth + L::kStrip, height};
    r.LabelPanel = {r.PaintBox.Right(), 0, L::kLabelPanelWidth, height};
    r.Thickness = r.LabelPanelVisible ? r.LabelPanel.Right() : r.PaintBox.Right();
  }
  // Label k shows byte k (bits 8k - 8 .. 8k - 1): beside the lamps of that
  // byte, which begin behind separator k when bit 0 comes last.
  for (int32_t k = 1; k <= 4; ++k) {
    TSignalRect& label = r.ByteLabels[static_cast<std::size_t>(k - 1)];
    if (horizontal && lowBitFirst) {
      // Evenly spaced without regard to the separators: byte 4 at x = 0, byte 1 three spacings to
      // the right.
      label = {(4 - k) * L::kByteLabelSpacing, 2, 0, 0};
    } else if (k == 4) {
      // No separator precedes byte 4, so its label has a fixed place at the start.
      label = horizontal ? TSignalRect{3, 2, 0, 0} : TSignalRect{2, 2, 0, 0};
    } else {
      const TSignalRect& s = separators[static_cast<std::size_t>(k - 1)];
      // A separator 2 at Left = 150 puts label 2 at x = 153. Only the position is set; width and
      // height stay 0.
      label = horizontal ? TSignalRect{s.Left + 3, 2, 0, 0} : TSignalRect{2, s.Top + 3, 0, 0};
    }
  }
  return r;
}

}  // namespace zrv

// What the source actions decide without a window: the index of a new
// source and the default windows a new source gets. Qt-free.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

namespace zrv {

class TSessionList;

// The first position of the list that holds no session, else its count.
int32_t FirstFreeSessionIndex(const TSessionList& list);

// Where a default window goes.
enum class TDefaultViewPlace {
  Default,        // its own default place; the next window of the other part goes below it
  BelowPrevious,  // moved to the bottom of the window of the same column before it (or to top 0)
  BelowMain,      // left edge and bottom of the main window (with caption and menu heights)
  RightOfFirst,   // to the right of the first window, at its top
  DebugPlace,     // the main window's left edge, the logging indicator's top
};

struct TDefaultView {
  int32_t Kind = 0;          // view kind (1 graphic, 3 value grid, 6 VKP grid, 7 sensor grid, 10 debug)
  int32_t GraphicMode = -1;  // graphic windows: 1 gmFreqAbs, 3 gmSensor, 5 gmVKPdiff
  TDefaultViewPlace Place = TDefaultViewPlace::Default;
  // A window whose bottom sets the top of the next BelowPrevious window.
  bool SetsTop = false;
};

// The default windows of a new source of session kind: a counter gets its
// QMJ value grid and VKP grid, then a QMJ graphic and a VKP-difference
// graphic (the parts it lacks left out), and in expert mode a debug window;
// a YDW source a graphic and a value grid beside it; sensors a sensor grid
// and a sensor graphic.
std::vector<TDefaultView> DefaultSourceViews(int32_t sessionKind, bool qmjOnly, bool vkpOnly, bool profi);

}  // namespace zrv

/*
 * Stores a callback in an info window that forwards to the main form.
 */
#include "app/InfoWinWiring.h"

#include "app/Main.h"
#include "views/InfoWin.h"

namespace zrv {

void ConnectInfoChild(TMainForm& form, TInfoChild& info) {
  // The lambda holds only a reference, which doesn't keep form alive.
  info.OnDebugEnable = [&form](int32_t index, int32_t debug, int32_t stream, bool test) {
    form.DebugEnable(index, debug, stream, test);
  };
}

}  // namespace zrv

// What the main window hands an info window it creates.
#pragma once

namespace zrv {

class TMainForm;
class TInfoChild;

// Routes the info window's debug switches (debug level, stream level, test
// reports) to the main window's DebugEnable. The window must not outlive the
// form.
void ConnectInfoChild(TMainForm& form, TInfoChild& info);

}  // namespace zrv

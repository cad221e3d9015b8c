// Hooks through which the session machinery reaches the parts of the main
// window that show a session: info windows, menus, log drives, dialogs and
// the kinds of view windows. Each does nothing until the unit that owns that
// part takes it over (and this file loses the function).
#include "app/Main.h"

namespace zrv {

// ---- Info windows (one per session, InfoList) ----
TInfoChild* TMainForm::GetInfoChild(int32_t) const {
  return nullptr;
}
void TMainForm::InfoCreate(const std::shared_ptr<TSessionItem>&) {}
void TMainForm::InfoRemove(int32_t) {}
void TMainForm::InfoUpdateSession(int32_t) {}
void TMainForm::InfoUpdateStatusText(int32_t) {}
void TMainForm::InfoSetDebugOptions(int32_t, int32_t, int32_t, bool) {}

// ---- Menus ----
void TMainForm::MenuAddNewSession(TSessionItem* session) {
  if (session) MenuAddNewSession(*session);
}
void TMainForm::MenuUpdateWindow(TMDIChild*) {}
void TMainForm::MenuUpdatePartOnly(TSessionItem*, bool) {}
void TMainForm::SetViewLRTNewEnabled(bool enabled) {
  FViewLRTNewEnabled = enabled;
}

// ---- Dialogs that list the sessions ----
void TMainForm::UpdateSessionDependentDialogs() {}

// ---- Device command actions ----
// ---- View kinds (graphic and VKP windows) ----
bool TMainForm::ChildGraphicModes(TMDIChild&, int32_t&, int32_t&) {
  return false;
}
bool TMainForm::ChildIsVkpWindow(TMDIChild&) {
  return false;
}

}  // namespace zrv

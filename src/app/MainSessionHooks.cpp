// Hooks through which the session machinery reaches the parts of the main
// window that show a session: info windows, menus, log drives, dialogs and
// the kinds of view windows. Each does nothing until the unit that owns that
// part takes it over (and this file loses the function).
#include <QAction>
#include <QMenu>

#include "app/InfoWinWiring.h"
#include "app/Main.h"
#include "foundation/ZRV_DebugConf.h"
#include "foundation/ZRV_Settings.h"
#include "logging/ZRV_MultiSampler.h"
#include "views/GraphicWin.h"
#include "views/InfoWin.h"
#include "views/VkpWin.h"

namespace zrv {

// ---- Info windows (one per session, InfoList) ----
TInfoChild* TMainForm::GetInfoChild(int32_t index) const {
  if (index < 0 || index >= static_cast<int32_t>(InfoList.size())) return nullptr;
  return InfoList[static_cast<std::size_t>(index)].get();
}

void TMainForm::InfoCreate(const std::shared_ptr<TSessionItem>& session) {
  if (!session || session->IsCopy()) return;
  const auto index = static_cast<int32_t>(session->GetIndex());
  if (index < 0) return;
  std::unique_ptr<TInfoChild> info = TInfoChild::CreateChild(session, FProfi);
  info->setObjectName(QString::fromStdString("InfoChild_" + std::to_string(index)));
  ConnectInfoChild(*this, *info);
  info->OnLogDefinitionClick = [this](int32_t tag) { MenuLogOpenCloseClick(tag); };
  info->SetMultiSampler(FMultiSampler.get());
  if (const std::shared_ptr<TZRVSettings> settings = GetZRVSettings())
    info->ReadSettings(settings, "Info_" + std::to_string(index) + "_");
  info->UpdateLogging();
  if (FMenus.Window1) {
    // The window keeps its entry and frees it with itself.
    QAction* entry = FMenus.Window1->addAction(QString());
    SetEntryName(entry, "ShowInfoView_" + std::to_string(index));
    connect(entry, &QAction::triggered, this, [this, entry] { MenuClick(entry); });
    SetMenuHandler("ShowInfoView_" + std::to_string(index), [this, index] {
      if (TInfoChild* shown = GetInfoChild(index)) {
        shown->show();
        shown->raise();
      }
    });
    info->SetWindowMenuItem(entry);
  }
  if (InfoList.size() <= static_cast<std::size_t>(index))
    InfoList.resize(static_cast<std::size_t>(index) + 1);
  InfoList[static_cast<std::size_t>(index)] = std::move(info);
  InfoBindActions(index);
  InfoList[static_cast<std::size_t>(index)]->show();
}

void TMainForm::InfoRemove(int32_t index) {
  if (!GetInfoChild(index)) return;
  std::unique_ptr<TInfoChild> info = std::move(InfoList[static_cast<std::size_t>(index)]);
  info->close();
}

void TMainForm::InfoUpdateSession(int32_t index) {
  if (TInfoChild* info = GetInfoChild(index)) {
    InfoBindActions(index);
    info->UpdateSession();
  }
}

void TMainForm::InfoUpdateStatusText(int32_t index) {
  if (TInfoChild* info = GetInfoChild(index)) info->UpdateStatusText();
}

void TMainForm::InfoSetDebugOptions(int32_t index, int32_t debugLog, int32_t debugStream,
                                    bool saveReportData) {
  if (TInfoChild* info = GetInfoChild(index)) info->SetDebugOptions(debugLog, debugStream, saveReportData);
}

void TMainForm::InfoBindActions(int32_t index) {
  TInfoChild* info = GetInfoChild(index);
  if (!info || !FActions) return;
  // Only the clones the source's menus made: an action the menus left out
  // (a mode of expert mode, an interval the device lacks) stays unbound.
  const auto find = [this, index](const char* name) { return FActions->Find(ClonedActionName(name, index)); };
  const auto low = [](const TTagAction* action) { return action->Tag & 0xFF; };
  for (const char* name : {"ActionReCenter", "ActionSyncEnable", "ActionViewDebug", "ActionViewStatistics"})
    if (TTagAction* action = find(name)) info->SetSourceAction(low(action), action);
  for (const char* name : {"SourceAllanRestart", "SourceAllanClearPersist"})
    if (TTagAction* action = find(name)) info->SetAllanAction(low(action), action);
  for (const char* name : {"ModePhase", "ModePhaseAvg", "ModeFrequency", "ModeFrequAvg", "ModePhaseDiff",
                           "ModePhaseDiffAvg", "ModeRawData", "ModeRawDataAvg"})
    if (TTagAction* action = find(name)) info->SetModeAction(low(action), action);
  for (const char* name : {"Rate1ms", "Rate2ms", "Rate5ms", "Rate10ms", "Rate20ms", "Rate50ms", "Rate100ms",
                           "Rate200ms", "Rate500ms", "Rate1s", "Rate2s", "Rate5s", "Rate10s", "Rate20s"})
    if (TTagAction* action = find(name)) info->SetRateAction(low(action), action);
  for (const char* name : {"ScramblerOff", "ScramblerAuto", "ScramblerTrim"})
    if (TTagAction* action = find(name)) info->SetScramblerAction(low(action), action);
  if (TTagAction* action = find("PPIactive")) info->SetPPIAction(action);
  for (const char* name : {"InfoShowLogging", "InfoShowScrambler", "InfoShowAllan", "InfoShowPPI"})
    if (TTagAction* action = find(name)) info->SetShowPanelAction(low(action), action);
}

// ---- Menus ----
void TMainForm::MenuAddNewSession(TSessionItem* session) {
  if (!session) return;
  MenuAddNewSession(*session);
  // The info window exists by now; the menus just cloned its actions.
  if (!session->IsCopy()) InfoBindActions(static_cast<int32_t>(session->GetIndex()));
}
void TMainForm::MenuUpdatePartOnly(TSessionItem* sender, bool vkpOnly) {
  if (!sender) return;
  if (vkpOnly) {
    MenuUpdateVKPSession(*sender);
  } else {
    MenuUpdateQMJSession(*sender);
  }
}
void TMainForm::SetViewLRTNewEnabled(bool enabled) {
  FViewLRTNewEnabled = enabled;
  if (TTagAction* action = FActions ? FActions->Find("ViewLRTNew") : nullptr) action->setEnabled(enabled);
}

// ---- View kinds (graphic and VKP windows) ----
bool TMainForm::ChildGraphicModes(TMDIChild& child, int32_t& left, int32_t& right) {
  const auto* graphic = dynamic_cast<const TGraphicChild*>(&child);
  if (!graphic) return false;
  left = static_cast<int32_t>(graphic->GraphicMode());
  right = static_cast<int32_t>(graphic->GraphicModeRight());
  return true;
}
bool TMainForm::ChildIsVkpWindow(TMDIChild& child) {
  return dynamic_cast<const TVkpChild*>(&child) != nullptr;
}

}  // namespace zrv

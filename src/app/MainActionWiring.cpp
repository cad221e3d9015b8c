// The actions of the Source and Window menus, and their per-source copies
// in the Source and Action menus and the info windows, bound to their
// handlers in one place; the persistence dialog of the graphic windows'
// "Persist..." button. Main thread only.
#include <array>

#include "app/AppForms.h"
#include "app/Main.h"
#include "dialogs/PersistSelection.h"
#include "views/ChildWin.h"
#include "views/GraphicCenter.h"
#include "views/GraphicPersistDialog.h"

namespace zrv {
namespace {

// The graphic window's view of the one persistence dialog; its modal run
// goes through RunModalDialog, so tests answer it like every other dialog.
class TPersistDialog final : public IGraphPersistDialog {
 public:
  void SetCompactLayout(bool compact) override { Form().SetCompactLayout(compact); }
  void SetMaxChannels(int32_t count) override {
    FMaxChannels = count;
    Form().SetMaxChannels(count);
  }
  void SetChannelData(const TTavro_ChannelData& data) override { Form().SetChannelData(data); }
  void ShowFirstPage() override { Form().SetActivePage(0); }
  void SetColor(int32_t color) override { Form().SetColor(static_cast<TColor>(color)); }
  void SetCaption(const std::string& caption) override { Form().SetChildCaption(caption); }
  void AdjustHeight() override { Form().AdjustHeight(); }
  int32_t ShowModal() override {
    if (!RunModalDialog(Form())) return 0;
    FResult = ReadPersistSelection(Form(), FMaxChannels);
    return kModalOk;
  }
  bool GetChannelEnabled(int32_t channel) override { return Get(FResult.Enabled, channel); }
  bool GetChannelPersist(int32_t channel) override { return Get(FResult.Persist, channel); }
  bool GetChannelClear(int32_t channel) override { return Get(FResult.ClearPersist, channel); }

 private:
  static TFormPersistSelection& Form() { return PersistSelectionForm(); }
  template <std::size_t N>
  static bool Get(const std::array<bool, N>& flags, int32_t channel) {
    return channel >= 1 && static_cast<std::size_t>(channel) <= N &&
           flags[static_cast<std::size_t>(channel - 1)];
  }

  int32_t FMaxChannels = 0;
  TPersistSelectionResult FResult;
};

}  // namespace

void InstallGraphPersistDialog() {
  GraphPersistDialog() = std::make_shared<TPersistDialog>();
}

void UninstallGraphPersistDialog() {
  GraphPersistDialog().reset();
}

void TMainForm::InstallSourceViewActions() {
  TActionList& actions = *FActions;
  const auto name = [](const TTagAction& a) { return a.objectName().toStdString(); };
  // A per-source copy carries its source in bits 8..15 of its Tag.
  actions.SetHandler("SourceNew", [this](TTagAction&) { SourceNewExecute(false); });
  actions.SetHandler("SourceChange", [this, name](TTagAction& a) { SourceChangeExecute(a.Tag, name(a)); });
  actions.SetHandler("SourceRemove", [this, name](TTagAction& a) { SourceRemoveExecute(a.Tag, name(a)); });
  actions.SetHandler("SourceReOpen", [this](TTagAction& a) { SourceReOpenExecute(a.Tag); });
  // Run from a view (the corner cell of a value grid), they change that view.
  const auto sender = [this] { return std::exchange(FViewSender, nullptr); };
  actions.SetHandler("ViewGraphic", [this, sender](TTagAction&) { ViewGraphicExecute(sender()); });
  actions.SetHandler("ViewText", [this, sender](TTagAction&) { ViewTextExecute(sender()); });
  actions.SetHandler("ViewLRTNew", [this](TTagAction&) { ViewLRTNewExecute(); });
  actions.SetHandler("ViewChange", [this](TTagAction&) { ViewChangeExecute(); });
  actions.SetHandler("GraphCenter", [this](TTagAction&) { GraphCenterExecute(); });
  actions.SetHandler("ViewMessages", [this](TTagAction&) { ViewMessagesExecute(); });
  actions.SetHandler("ActionViewStatistics", [this](TTagAction& a) { ActionViewStatisticsExecute(a.Tag); });
  actions.SetHandler("ActionViewDebug", [this](TTagAction& a) { ActionViewDebugExecute(a.Tag); });
  // No counter with digital inputs yet.
  SetViewLRTNewEnabled(false);
}

void TMainForm::RunViewTextAction(TMDIChild* sender) {
  TTagAction* action = FActions ? FActions->Find("ViewText") : nullptr;
  if (action == nullptr) return;
  FViewSender = sender;
  action->trigger();
  FViewSender = nullptr;
}

}  // namespace zrv

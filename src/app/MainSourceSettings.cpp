/*
 * Carries out the commands that change the settings of one source, from channel names to virtual
 * channels. An action's object name, less any numeric suffix, selects the handler, and its tag
 * gives the session index. Most handlers then fill a shared dialog from the session, run it
 * through a replaceable hook and, after Ok, write the values back and inform the views or the
 * multi-sampler. The hooks live in a child object of the main window that is made on first use.
 * Exceptions derived from std::exception end in ExecuteSourceSettingsAction, so handlers need not
 * catch them.
 */
#include "app/MainSourceSettings.h"

#include <QAction>
#include <QDialog>
#include <QVariant>
#include <array>
#include <optional>

#include "app/AppForms.h"
#include "app/Main.h"
#include "app/ZRV_Menu.h"
#include "data/Tavro_DataManagement.h"
#include "dialogs/AllanConfigForm.h"
#include "dialogs/ChannelColorName.h"
#include "dialogs/ClockAlarmForm.h"
#include "dialogs/DigitalInputName.h"
#include "dialogs/NomFreqForm.h"
#include "dialogs/SensorRangeForm.h"
#include "dialogs/VirtualChannelsForm.h"
#include "foundation/App_Settings.h"
#include "foundation/Format.h"
#include "foundation/ZRV_Common.h"
#include "foundation/ZRV_DebugConf.h"
#include "foundation/ZRV_Settings.h"
#include "logging/ZRV_MultiSampler.h"
#include "sessions/SessionLists.h"
#include "sessions/ZRV_SensorSession.h"
#include "sessions/ZRV_Sessions.h"

namespace zrv {

namespace {

constexpr int32_t kEventNamesChanged = 2;
constexpr int32_t kEventVirtualChannelsChanged = 6;

// Template actions by name, caption and tag. A new name also needs a branch in HandlerOf, because
// SourceSettingsAction gives up on a name without a handler before it looks here.
const std::array<TSourceSettingsActionDef, 10> kActionDefs{{
    {"SourceChannel", "Channel Colors/Names...", 0},
    {"SourceClockAlarm", "Clock Warnings...", 0},
    {"SourceDigitalInputs", "Digital-Input Names...", 0},
    {"SourceNomFreq", "Nominal Frequencies...", 0},
    {"SourceAllanConfig", "Configuration...", 0},
    {"SourceAllanRestart", "Restart Calculation", 1},
    {"SourceAllanClearPersist", "Clear Min-/Max Values", 2},
    {"SourceSensorAlarm", "Sensor Warnings...", 0},
    {"SourceVirtualQMJChannels", "Virtual QMJ Channels...", 0},
    {"SourceVirtualVKPChannels", "Virtual VKP Channels...", 0},
}};

using THandler = void (TMainForm::*)(QObject*);

// The handler of a template name; the YDW set's action is made by the
// per-source menus under a name of its own.
THandler HandlerOf(const std::string& name) {
  if (name == "SourceChannel") return &TMainForm::SourceChannelExecute;
  if (name == "SourceClockAlarm") return &TMainForm::SourceClockAlarmExecute;
  if (name == "SourceDigitalInputs") return &TMainForm::SourceDigitalInputsExecute;
  if (name == "SourceNomFreq") return &TMainForm::SourceNomFreqExecute;
  if (name == "SourceAllanConfig") return &TMainForm::SourceAllanConfigExecute;
  if (name == "SourceAllanRestart") return &TMainForm::SourceAllanRestartExecute;
  if (name == "SourceAllanClearPersist") return &TMainForm::SourceAllanClearPersistExecute;
  if (name == "SourceSensorAlarm") return &TMainForm::SourceSensorAlarmExecute;
  // One handler serves the three names and tells the VKP set apart by the sender's object name.
  if (name == "SourceVirtualQMJChannels" || name == "SourceVirtualVKPChannels" ||
      name == "SourceVirtualYDWChannels") {
    return &TMainForm::SourceVirtualChannelsExecute;
  }
  return nullptr;
}

// Kept by the main window as a child object, so the window's own fields stay
// those of its design.
class TSourceSettingsHolder : public QObject {
 public:
  // The class has no Q_OBJECT macro, so findChild cannot tell its type from a plain QObject. The
  // name does the work and must stay unique among the window's direct children.
  static constexpr const char* kName = "SourceSettingsHooks";
  explicit TSourceSettingsHolder(QObject* parent) : QObject(parent) {
    setObjectName(kName);
    // Set from the start because Accepted calls it without a test. The other hooks begin empty,
    // and their callers check them first.
    Hooks.ExecDialog = [](QDialog& dialog) { return dialog.exec(); };
  }
  TSourceSettingsHooks Hooks;
};

int32_t SenderIndex(QObject* sender) {
  // Menu entries carry their tag as a member, the stand-alone actions as a
  // property.
  if (const auto* entry = dynamic_cast<const TTagAction*>(sender)) return SessionIndexFromTag(entry->Tag);
  // A null sender, or one without the property, counts as tag 0.
  const int32_t tag = sender ? sender->property("Tag").toInt() : 0;
  return SessionIndexFromTag(tag);
}

std::string SenderName(QObject* sender) {
  return sender ? sender->objectName().toStdString() : std::string();
}

std::string IndexText(int32_t index, const TSessionItem& session) {
  return std::to_string(index) + "/" + BoolToStr(session.IsCopy());
}

bool Accepted(TMainForm& main, QDialog& dialog) {
  return SourceSettingsHooks(main).ExecDialog(dialog) == QDialog::Accepted;
}

void UpdateSessionHook(TMainForm& main, TSessionItem& session) {
  if (const auto& hook = SourceSettingsHooks(main).UpdateSession) hook(session);
}

}  // namespace

// The returned reference stays valid as long as the main window lives, since the window owns the
// holder. Replacing a hook through it takes effect at the next command.
TSourceSettingsHooks& SourceSettingsHooks(TMainForm& main) {
  auto* holder =
      main.findChild<TSourceSettingsHolder*>(TSourceSettingsHolder::kName, Qt::FindDirectChildrenOnly);
  if (!holder) holder = new TSourceSettingsHolder(&main);
  return holder->Hooks;
}

const TSourceSettingsActionDef* SourceSettingsActionDefs(std::size_t& count) {
  count = kActionDefs.size();
  return kActionDefs.data();
}

// Strips the source number that per-source entries append: "SourceChannel_12" becomes
// "SourceChannel". The name comes back unchanged without an underscore, with nothing after the
// last one, or with a non-digit there, as in "SourceChannel_1a".
std::string SourceActionTemplateName(const std::string& objectName) {
  const std::size_t underscore = objectName.rfind('_');
  if (underscore == std::string::npos || underscore + 1 == objectName.size()) return objectName;
  for (std::size_t i = underscore + 1; i < objectName.size(); ++i) {
    if (objectName[i] < '0' || objectName[i] > '9') return objectName;
  }
  return objectName.substr(0, underscore);
}

// Looks in three places in turn: the main menu, the actions made here earlier, and the table, from
// which a new action is made. A name that has a handler but is found in none of them gives
// nullptr.
QAction* TMainForm::SourceSettingsAction(const std::string& name) {
  const THandler handler = HandlerOf(name);
  if (!handler) return nullptr;
  // Once the main menu exists its template entry is the action.
  if (FActions) {
    if (TTagAction* entry = FActions->Find(name)) return entry;
  }
  // Finds the action of an earlier call, so asking twice does not create a second one with the
  // same name.
  if (auto* action = findChild<QAction*>(QString::fromStdString(name), Qt::FindDirectChildrenOnly))
    return action;
  for (const TSourceSettingsActionDef& def : kActionDefs) {
    if (name != def.Name) continue;
    auto* action = new QAction(QString::fromUtf8(def.Caption), this);
    action->setObjectName(QString::fromStdString(name));
    action->setProperty("Tag", def.Tag);
    // The window is parent of the action and context of the connection, so the captured pointers
    // are not used after either is destroyed.
    connect(action, &QAction::triggered, this, [this, action] { ExecuteSourceSettingsAction(action); });
    return action;
  }
  return nullptr;
}

// The result says whether the name belongs to a source command, not whether it succeeded: a
// handler that threw has been reported and still gives true.
bool TMainForm::ExecuteSourceSettingsAction(QObject* sender) {
  const THandler handler = HandlerOf(SourceActionTemplateName(SenderName(sender)));
  if (!handler) return false;
  try {
    (this->*handler)(sender);
  } catch (const std::exception& e) {
    DoException(SenderName(sender), e);
  }
  return true;
}

void TMainForm::SourceChannelExecute(QObject* sender) {
  const int32_t index = SenderIndex(sender);
  const std::shared_ptr<TSessionItem> session = GetSessionItem(index);
  TFormChannelColorName* dialog = AppForms().FormChannelColorName;
  if (!session || !dialog) return;
  Debug(dbgUserInput, "TMainForm.SourceChannelExecute.Session=" + IndexText(index, *session));
  dialog->InitSession(*session);
  if (!Accepted(*this, *dialog)) return;
  TTavro_ChannelData first;
  TTavro_ChannelData second;
  dialog->GetChannelData(first);
  dialog->GetChannelDataSecond(second);
  TTavroSessionItem* counter = session->AsTavroSessionItem();
  // If the dialog's first set is the VKP one, it goes to the counter's VKP channels alone.
  // Otherwise the first set is the session's own and the second is the VKP set.
  if (dialog->FirstIsVKP() && counter) {
    counter->SetVKPChannelData(first);
  } else {
    session->SetChannelData(first);
    if (counter) {
      counter->SetVKPChannelData(second);
      // The VKP copy is a session object of its own, so it must be given the same VKP data or its
      // windows would keep the old names and colours. The test against session avoids writing
      // twice.
      if (const std::shared_ptr<TSessionItem> copy = GetSessionCopy(index)) {
        if (TTavroSessionItem* copyCounter = copy->AsTavroSessionItem(); copyCounter && copy != session) {
          copyCounter->SetVKPChannelData(second);
        }
      }
    }
  }
  // Only renamed channels change the log headers; a new colour does not.
  if (dialog->NamesChanged() && FMultiSampler) {
    FMultiSampler->UpdateSession(index, session->IsCopy(), kEventNamesChanged, "");
  }
  UpdateSessionHook(*this, *session);
}

void TMainForm::SourceClockAlarmExecute(QObject* sender) {
  const int32_t index = SenderIndex(sender);
  const std::shared_ptr<TTavro_SessionItem> session = GetTavro_SessionItem(index);
  TFormClockAlarm* dialog = AppForms().FormClockAlarm;
  if (!session || !dialog) return;
  Debug(dbgUserInput, "TMainForm.SourceClockAlarmExecute.Session=" + IndexText(index, *session));
  dialog->InitSession(*session);
  if (Accepted(*this, *dialog)) {
    // The dialog edits definitions of its own; they reach the session here, and only after Ok.
    if (const std::shared_ptr<TClockAlarmDefs> defs = session->GetClockAlarmDefs())
      dialog->Defs().CopyTo(*defs);
  }
  session->SaveSettings(session->GetKeyPrefix());
}

void TMainForm::SourceDigitalInputsExecute(QObject* sender) {
  const int32_t index = SenderIndex(sender);
  const std::shared_ptr<TTavroSessionItem> session = GetTavroSessionItem(index);
  TFormDigitalInputName* dialog = AppForms().FormDigitalInputName;
  if (!session || !dialog) return;
  Debug(dbgUserInput, "TMainForm.SourceDigitalInputsExecute.Session=" + std::to_string(index));
  dialog->InitSession(*session);
  // The dialog's Ok has stored the names.
  if (Accepted(*this, *dialog)) UpdateSessionHook(*this, *session);
}

void TMainForm::SourceNomFreqExecute(QObject* sender) {
  const int32_t index = SenderIndex(sender);
  const std::shared_ptr<TTavro_SessionItem> session = GetTavro_SessionItem(index);
  TFormNomFreq* dialog = AppForms().FormNomFreq;
  if (!session || !dialog) return;
  Debug(dbgUserInput, "TMainForm.SourceNomFreqExecute.Session=" + IndexText(index, *session));
  const std::shared_ptr<TZRVSettings> settings = GetZRVSettings();
  // The start routine switches the expert panel too; set here as well so the
  // action never depends on the order of start-up.
  dialog->SetProfiMode(FProfi);
  dialog->SetMode(0);
  dialog->SetAllDevices(settings && settings->GlobalNomFrequ());
  dialog->InitSession(*session);
  if (!Accepted(*this, *dialog)) return;
  bool changed = false;
  {
    // Optional because there may be no settings to bracket. It spans every settings write of this
    // block and ends with it, before the graphs are cleared.
    std::optional<TAppSettingsUpdate> bracket;
    if (settings) bracket.emplace(*settings);
    const bool global = dialog->GetAllDevices();
    if (settings) settings->SetGlobalNomFrequ(global);
    TChannelValues values{};
    dialog->GetValues(values);
    for (int32_t n = 1; n <= TSessionItem::kChannels; ++n) {
      // Channels count from 1, the array from 0: channel 1 is values[0].
      const double value = values[static_cast<std::size_t>(n - 1)];
      // 0 leaves a channel as it is: never a change, never a global value.
      if (value == 0.0) continue;
      // The comparison is exact, so confirming the dialog with untouched values leaves changed
      // false, and neither the recalculation nor the clearing of the graphs takes place.
      if (value != session->GetNominalFrequency(n)) changed = true;
      if (global && settings) settings->SetNomFreq(n, value);
    }
    session->SetNominalFrequencies(values);
    if (changed) {
      session->UpdateNominalFrequencies();
      if (global && settings) settings->SaveNomFreqs();
    }
  }
  Debug(dbgUserInput, std::string("TMainForm.SourceNomFreqExecute Changed=") + BoolToStr(changed));
  if (changed) {
    if (const auto& clear = SourceSettingsHooks(*this).ClearGraphs) clear(index);
  }
}

void TMainForm::SourceAllanConfigExecute(QObject* sender) {
  const int32_t index = SenderIndex(sender);
  const std::shared_ptr<TTavro_SessionItem> session = GetTavro_SessionItem(index);
  TFormAllanConfig* dialog = AppForms().FormAllanConfig;
  if (!session || !dialog) return;
  Debug(dbgUserInput, "TMainForm.SourceAllanConfigExecute.Session=" + IndexText(index, *session));
  dialog->InitSession(*session);
  // The dialog's Ok writes decay and divisors into the session.
  Accepted(*this, *dialog);
}

void TMainForm::SourceAllanRestartExecute(QObject* sender) {
  const int32_t index = SenderIndex(sender);
  const std::shared_ptr<TSessionItem> session = GetSessionItem(index);
  if (!session) return;
  Debug(dbgUserInput, "TMainForm.SourceAllanRestartExecute.Session=" + IndexText(index, *session));
  const std::shared_ptr<TDataManagement> store = session->GetDataManagement();
  // The cast gives null for a missing store and for one of another kind, so the command does
  // nothing on a session without counter data.
  if (auto* counterStore = dynamic_cast<TTavro_DataManagement*>(store.get())) counterStore->ResetAllan();
}

void TMainForm::SourceAllanClearPersistExecute(QObject* sender) {
  const int32_t index = SenderIndex(sender);
  const std::shared_ptr<TSessionItem> session = GetSessionItem(index);
  if (!session) return;
  Debug(dbgUserInput, "TMainForm.SourceAllanClearPersistExecute.Session=" + IndexText(index, *session));
  const std::shared_ptr<TDataManagement> store = session->GetDataManagement();
  if (auto* counterStore = dynamic_cast<TTavro_DataManagement*>(store.get()))
    counterStore->ResetAllanPersist(-1);
}

void TMainForm::SourceSensorAlarmExecute(QObject* sender) {
  const int32_t index = SenderIndex(sender);
  const std::shared_ptr<TSensorSessionItem> session = GetSensorSessionItem(index);
  TFormSensorRange* dialog = AppForms().FormSensorRange;
  if (!session || !dialog) return;
  Debug(dbgUserInput, "TMainForm.SourceSensorAlarmExecute.Session=" + std::to_string(index));
  dialog->InitSession(*session);
  if (!Accepted(*this, *dialog)) return;
  // Rows count from 1 up to and including GetRangeCount(). Nothing is written to the session
  // before Ok.
  for (int32_t row = 1; row <= dialog->GetRangeCount(); ++row)
    session->SetRangeInfo(row, dialog->GetRangeInfo(row));
  session->SetAlarmSettings(dialog->GetAlarmSettings());
}

void TMainForm::SourceVirtualChannelsExecute(QObject* sender) {
  const int32_t index = SenderIndex(sender);
  const std::shared_ptr<TTavro_SessionItem> session = GetTavro_SessionItem(index);
  TFormVirtualChannels* dialog = AppForms().FormVirtualChannels;
  if (!session || !dialog) return;
  // The object name decides which set is edited: "SourceVirtualVKPChannels_2" gives true, the QMJ
  // and YDW names give false. Renaming such an action would therefore change what it edits.
  const bool vkp = SenderName(sender).find("VKP") != std::string::npos;
  Debug(dbgUserInput, "TMainForm.SourceVirtualChannelsExecute.Session=" + std::to_string(index) +
                          ", VKP=" + BoolToStr(vkp));
  dialog->InitSession(*session, vkp);
  if (!Accepted(*this, *dialog)) return;
  UpdateSessionHook(*this, *session);
  // The views are refreshed after every Ok, but the sampler hears of it only if something changed.
  if (dialog->Changed() && FMultiSampler) {
    FMultiSampler->UpdateSession(index, false, kEventVirtualChannelsChanged, "");
  }
}

}  // namespace zrv

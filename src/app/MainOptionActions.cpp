// The main window's logging and message actions: new log definitions and the
// change of an existing one through the log definition dialog, and saving the
// message list.
#include <QDialog>
#include <QFileDialog>
#include <fstream>

#include "app/Main.h"
#include "dialogs/LogFileDefinition.h"
#include "foundation/ZRV_Common.h"
#include "foundation/ZRV_DebugConf.h"
#include "foundation/ZRV_Settings.h"
#include "logging/ZRV_MultiSampler.h"

namespace zrv {

namespace {

std::string WithTrailingSlash(std::string folder) {
  if (!folder.empty() && folder.back() != '/') folder += '/';
  return folder;
}

// A private copy, so the dialog never reads the engine's object while report
// threads may change it.
std::unique_ptr<TLogDefinition> CopyDefinition(const TLogDefinition& from) {
  auto copy = std::make_unique<TLogDefinition>();
  for (int32_t i = 0; i < from.GetSimpleCount(); ++i)
    copy->AddSimple(std::make_unique<TSimpleLogDefinition>(*from.GetSimple(i)));
  copy->FileName = from.FileName;
  copy->PrependDate = from.PrependDate;
  copy->AddHeader = from.AddHeader;
  copy->Enabled = from.Enabled;
  copy->FileSize = from.FileSize;
  copy->DifferentDevices = from.DifferentDevices;
  copy->Option = from.Option;
  return copy;
}

}  // namespace

void TMainForm::ConnectOptionActions() {
  SetMenuHandler("cmdLogNewDef", [this] { LogNewDefExecute(); });
  SetMenuHandler("cmdMsgClear", [this] { ClearMessages(); });
  SetMenuHandler("cmdMsgSave", [this] { MessageSaveExecute(); });
  SetLogDefinitionEditor([this](int32_t slot) { return EditLogDefinition(slot); });
}

TFormLogFileDefinition& TMainForm::LogDefinitionForm() {
  if (!FLogDefinitionForm) {
    FLogDefinitionForm = new TFormLogFileDefinition(this);
    FLogDefinitionForm->SetProfiMode(FProfi);
  }
  return *FLogDefinitionForm;
}

namespace {
bool RunForm(const std::function<bool(TFormLogFileDefinition&)>& runner, TFormLogFileDefinition& form) {
  if (runner) return runner(form);
  return form.exec() == QDialog::Accepted;
}
}  // namespace

void TMainForm::LogNewDefExecute() {
  Debug(dbgUserInput, "TMainForm.LogNewDefExecute");
  if (!FMultiSampler) return;
  TFormLogFileDefinition& form = LogDefinitionForm();
  form.ClearDefinition();
  form.FillComboSource(LogSourcesOfSessionList());
  const auto settings = GetZRVSettings();
  form.LogPath = settings ? WithTrailingSlash(settings->GetLogRootFolder()) : std::string();
  {
    auto lock = FMultiSampler->Lock();
    form.DefinitionIndex = FMultiSampler->GetFreeDefinitionIndex();
  }
  if (!RunForm(FLogDefinitionRunner, form)) return;
  std::unique_ptr<TLogDefinition> definition = form.GetLogDefinition();
  if (!definition) return;
  const int32_t slot = FMultiSampler->BaseAddDefinition(std::move(definition));
  MenuLoggingAddDefinition(slot);
  MenuLogUpdateDefs();
  UpdateLoggingIndicator();
  CheckDrives();
}

bool TMainForm::EditLogDefinition(int32_t slot) {
  if (!FMultiSampler) return false;
  std::unique_ptr<TLogDefinition> stored;
  {
    auto lock = FMultiSampler->Lock();
    if (const TLogDefinition* definition = FMultiSampler->GetLogDefinition(slot))
      stored = CopyDefinition(*definition);
  }
  if (!stored) return false;
  TFormLogFileDefinition& form = LogDefinitionForm();
  form.FillComboSource(LogSourcesOfSessionList());
  form.SetLogDefinition(slot, stored.get());
  const bool accepted = RunForm(FLogDefinitionRunner, form);
  if (accepted) {
    if (form.Modified) {
      if (std::unique_ptr<TLogDefinition> changed = form.GetLogDefinition())
        FMultiSampler->BaseChangeDefinition(slot, std::move(changed));
    }
    if (form.GetAddHeader() != stored->AddHeader) FMultiSampler->SetAddHeader(slot, form.GetAddHeader());
    if (form.GetEnabled() != stored->Enabled) FMultiSampler->BaseSetEnabled(slot, form.GetEnabled());
    UpdateLoggingIndicator();
    CheckDrives();
  }
  // The dialog must not keep pointing at the copy.
  form.ClearDefinition();
  return accepted;
}

void TMainForm::MessageSaveExecute() {
  Debug(dbgMessages, "TMainForm.MessageSaveExecute");
  const std::vector<TMessageItem> items = FMessageList.Items();
  if (items.empty()) {
    ShowErrorBox("No message to save", "Save Messages");
    DebugError(dbgMessages, "TMainForm.MessageSaveExecute: No message to save");
    return;
  }
  const QString chosen = QFileDialog::getSaveFileName(this, "Save Messages", "Messages.txt",
                                                      "text files (*.txt);;all files (*.*)");
  if (chosen.isEmpty()) {
    Debug(dbgMessages, "TMainForm.MessageSaveExecute: canceled");
    return;
  }
  const std::string file = chosen.toStdString();
  std::ofstream out(file, std::ios::binary | std::ios::trunc);
  const TMessageItem* previous = nullptr;
  for (const auto& item : items) {
    out << item.FormatLine(previous) << '\n';
    previous = &item;
  }
  out.close();
  if (out.fail()) {
    DebugError(dbgMessages, "TMainForm.MessageSaveExecute: save to " + file + " failed");
    ShowErrorBox("Saving messages to \"" + file + "\" failed", "Save Messages");
    return;
  }
  Debug(dbgMessages, "TMainForm.MessageSaveExecute: saved to " + file);
}

}  // namespace zrv

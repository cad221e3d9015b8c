/*
 * Builds the program's dialogs under the main window and keeps plain pointers to them in one
 * static table, reached through AppForms(). CreateAppForms fills the table and installs the
 * graphic window's dialogs; ClearAppForms undoes both and must run while the main window still
 * exists, because it calls into it. Apart from that, RunModalDialog passes a dialog to a
 * replaceable runner, or to exec() when none is set.
 */
#include "app/AppForms.h"

#include <QDialog>

#include "app/Main.h"
#include "dialogs/AllanConfigForm.h"
#include "dialogs/BigMessageForm.h"
#include "dialogs/BigNotifyForm.h"
#include "dialogs/ChannelColorName.h"
#include "dialogs/ClockAlarmForm.h"
#include "dialogs/ConfigEmailServer.h"
#include "dialogs/ConnectionForm.h"
#include "dialogs/DevicesInfo.h"
#include "dialogs/DigitalInputName.h"
#include "dialogs/EmailNotifyForm2.h"
#include "dialogs/FHR_SettingsForm.h"
#include "dialogs/GraphCenterDialogs.h"
#include "dialogs/GraphicViewSelection.h"
#include "dialogs/InternSendCommand.h"
#include "dialogs/LicenseDialog.h"
#include "dialogs/LocalServerSelection.h"
#include "dialogs/NomFreqForm.h"
#include "dialogs/PersistSelection.h"
#include "dialogs/SensorRangeForm.h"
#include "dialogs/TextViewSelection.h"
#include "dialogs/VirtualChannelsForm.h"
#include "dialogs/about.h"

namespace zrv {

TAppForms& AppForms() {
  static TAppForms forms;
  return forms;
}

namespace {
// A dialog the main window looks up by name on first use.
template <class Form>
Form* Named(TMainForm& main, const char* name) {
  // The main window is the parent, so callers may drop the returned pointer.
  auto* form = new Form(&main);
  form->setObjectName(QString::fromUtf8(name));
  return form;
}
}  // namespace

void CreateAppForms(TMainForm& main) {
  TAppForms& f = AppForms();
  // Set before any dialog is made, so a constructor that asks AppForms() already finds the main
  // window.
  f.MainForm = &main;
  // In the order of the program's form table; the dialogs made per use
  // (log folder, log time format) and those made inside another form (the
  // address selection in the connection dialog, the login dialog with the
  // configuration dialog) come with their owner.
  f.AboutBox = new TAboutBox(&main);
  f.FormAllanConfig = new TFormAllanConfig(&main);
  f.FormBigMessage = new TFormBigMessage(&main);
  f.FormBigNotify = new TFormBigNotify(&main);
  f.FormChannelColorName = new TFormChannelColorName(&main);
  f.FormClockAlarm = new TFormClockAlarm(&main);
  main.ConfigDeviceForm();  // with the login dialog
  f.FormConfigEmailServer = new TFormConfigEmailServer(&main);
  f.FormConnectionSettings = new TFormConnectionSettings(&main);
  main.DebugFilesForm();
  Named<TFormDevicesInfo>(main, "FormDevicesInfo");
  f.FormDigitalInputName = new TFormDigitalInputName(&main);
  f.FormEmailNotify2 = new TFormEmailNotify2(&main);
  f.FormLRTViewSelection = new TFormLRTViewSelection(&main);
  f.FormFHR = new TFormFHR(&main);
  InstallGraphCenterDialogs();
  f.FormGraphicViewSelection = new TFormGraphicViewSelection(&main);
  Named<TFormIntern>(main, "FormIntern");
  f.FormLicense = new TFormLicense(&main);
  // The About box was made first, so it gets the viewer only now that both exist.
  f.AboutBox->SetLicenseForm(f.FormLicense);
  f.FormLocalServerSelection = Named<TFormLocalServerSelection>(main, "FormLocalServerSelection");
  main.LogDefinitionForm();
  f.FormNomFreq = new TFormNomFreq(&main);
  // Made without the main window as an argument, which is why ClearAppForms releases it
  // explicitly.
  PersistSelectionForm();
  InstallGraphPersistDialog();
  f.FormSensorRange = new TFormSensorRange(&main);
  main.LoggingIndicatorForm();
  f.FormTextViewSelection = new TFormTextViewSelection(&main);
  f.FormVirtualChannels = new TFormVirtualChannels(&main);
}

void ClearAppForms() {
  // The null test lets this run before creation or a second time.
  if (AppForms().MainForm != nullptr) AppForms().MainForm->ViewCloseAll();
  UninstallGraphCenterDialogs();
  UninstallGraphPersistDialog();
  ReleasePersistSelectionForm();
  // Only the pointers are reset; no dialog in the table is deleted here.
  AppForms() = TAppForms{};
}

namespace {
std::function<bool(QDialog&)>& ModalRunner() {
  static std::function<bool(QDialog&)> runner;
  return runner;
}
}  // namespace

bool RunModalDialog(QDialog& dialog) {
  if (ModalRunner()) return ModalRunner()(dialog);
  // For a QMessageBox, exec() returns a button value, such as 0x4000 for Yes, not Accepted (1), so
  // this gives false even then; ShowMessageBox reads clickedButton() instead.
  return dialog.exec() == QDialog::Accepted;
}

void SetModalDialogRunner(std::function<bool(QDialog&)> runner) {
  ModalRunner() = std::move(runner);
}

bool ModalDialogRunnerInstalled() {
  return static_cast<bool>(ModalRunner());
}

}  // namespace zrv

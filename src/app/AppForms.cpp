#include "app/AppForms.h"

#include <QDialog>

#include "app/Main.h"
#include "dialogs/AllanConfigForm.h"
#include "dialogs/ChannelColorName.h"
#include "dialogs/ClockAlarmForm.h"
#include "dialogs/ConnectionForm.h"
#include "dialogs/DigitalInputName.h"
#include "dialogs/FHR_SettingsForm.h"
#include "dialogs/GraphCenterDialogs.h"
#include "dialogs/GraphicViewSelection.h"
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

void CreateAppForms(TMainForm& main) {
  TAppForms& f = AppForms();
  f.MainForm = &main;
  f.FormLicense = new TFormLicense(&main);
  f.AboutBox = new TAboutBox(&main, f.FormLicense);
  f.FormChannelColorName = new TFormChannelColorName(&main);
  f.FormConnectionSettings = new TFormConnectionSettings(&main);
  f.FormLocalServerSelection = new TFormLocalServerSelection(&main);
  f.FormDigitalInputName = new TFormDigitalInputName(&main);
  f.FormSensorRange = new TFormSensorRange(&main);
  f.FormVirtualChannels = new TFormVirtualChannels(&main);
  f.FormNomFreq = new TFormNomFreq(&main);
  f.FormFHR = new TFormFHR(&main);
  f.FormAllanConfig = new TFormAllanConfig(&main);
  f.FormClockAlarm = new TFormClockAlarm(&main);
  f.FormGraphicViewSelection = new TFormGraphicViewSelection(&main);
  f.FormTextViewSelection = new TFormTextViewSelection(&main);
  f.FormLRTViewSelection = new TFormLRTViewSelection(&main);
  InstallGraphCenterDialogs();
  PersistSelectionForm();
  InstallGraphPersistDialog();
}

void ClearAppForms() {
  if (AppForms().MainForm != nullptr) AppForms().MainForm->ViewCloseAll();
  UninstallGraphCenterDialogs();
  UninstallGraphPersistDialog();
  ReleasePersistSelectionForm();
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
  return dialog.exec() == QDialog::Accepted;
}

void SetModalDialogRunner(std::function<bool(QDialog&)> runner) {
  ModalRunner() = std::move(runner);
}

}  // namespace zrv

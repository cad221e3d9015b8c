#include "app/AppForms.h"

#include <QDialog>

#include "app/Main.h"
#include "dialogs/ChannelColorName.h"
#include "dialogs/ConnectionForm.h"
#include "dialogs/DigitalInputName.h"
#include "dialogs/LicenseDialog.h"
#include "dialogs/LocalServerSelection.h"
#include "dialogs/SensorRangeForm.h"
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
}

void ClearAppForms() {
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

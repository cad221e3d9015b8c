// The forms of the program, created once by the program body, hidden, with
// the main window first; the dialogs are owned by the main window and go
// with it. Main thread only. New forms join here as their units are built.
#pragma once

#include <functional>

class QDialog;

namespace zrv {

class TMainForm;
class TAboutBox;
class TFormChannelColorName;
class TFormConnectionSettings;
class TFormLocalServerSelection;
class TFormDigitalInputName;
class TFormLicense;
class TFormSensorRange;
class TFormVirtualChannels;

struct TAppForms {
  TMainForm* MainForm = nullptr;
  TAboutBox* AboutBox = nullptr;
  TFormChannelColorName* FormChannelColorName = nullptr;
  TFormConnectionSettings* FormConnectionSettings = nullptr;
  TFormLocalServerSelection* FormLocalServerSelection = nullptr;
  TFormDigitalInputName* FormDigitalInputName = nullptr;
  TFormLicense* FormLicense = nullptr;
  TFormSensorRange* FormSensorRange = nullptr;
  TFormVirtualChannels* FormVirtualChannels = nullptr;
};

// The program's forms; all null outside the body's run.
TAppForms& AppForms();
// Creates the dialogs hidden, in the program's order, owned by main, and
// records them with main in AppForms. The licence viewer comes before the
// About box, which gets it at construction.
void CreateAppForms(TMainForm& main);
// Forgets the forms (before the main window and its dialogs go).
void ClearAppForms();

// Shows a dialog modally; true when it was accepted. Tests install a runner
// that fills and confirms the dialog instead (null restores exec()).
bool RunModalDialog(QDialog& dialog);
void SetModalDialogRunner(std::function<bool(QDialog&)> runner);

}  // namespace zrv

// The forms of the program, created once by the program body, hidden, with
// the main window first; the dialogs are owned by the main window and go
// with it. Main thread only. New forms join here as their units are built.
#pragma once

#include <functional>

class QDialog;

namespace zrv {

class TMainForm;
class TAboutBox;
class TFormAllanConfig;
class TFormChannelColorName;
class TFormClockAlarm;
class TFormConnectionSettings;
class TFormLocalServerSelection;
class TFormDigitalInputName;
class TFormFHR;
class TFormLicense;
class TFormNomFreq;
class TFormSensorRange;
class TFormVirtualChannels;
class TFormGraphicViewSelection;
class TFormTextViewSelection;
class TFormLRTViewSelection;
class TFormBigMessage;
class TFormBigNotify;
class TFormConfigEmailServer;
class TFormEmailNotify2;

struct TAppForms {
  TMainForm* MainForm = nullptr;
  TAboutBox* AboutBox = nullptr;
  TFormAllanConfig* FormAllanConfig = nullptr;
  TFormChannelColorName* FormChannelColorName = nullptr;
  TFormClockAlarm* FormClockAlarm = nullptr;
  TFormConnectionSettings* FormConnectionSettings = nullptr;
  TFormLocalServerSelection* FormLocalServerSelection = nullptr;
  TFormDigitalInputName* FormDigitalInputName = nullptr;
  TFormFHR* FormFHR = nullptr;
  TFormLicense* FormLicense = nullptr;
  TFormNomFreq* FormNomFreq = nullptr;
  TFormSensorRange* FormSensorRange = nullptr;
  TFormVirtualChannels* FormVirtualChannels = nullptr;
  TFormGraphicViewSelection* FormGraphicViewSelection = nullptr;
  TFormTextViewSelection* FormTextViewSelection = nullptr;
  TFormLRTViewSelection* FormLRTViewSelection = nullptr;
  TFormBigMessage* FormBigMessage = nullptr;
  TFormBigNotify* FormBigNotify = nullptr;
  TFormConfigEmailServer* FormConfigEmailServer = nullptr;
  TFormEmailNotify2* FormEmailNotify2 = nullptr;
};

// The program's forms; all null outside the body's run.
TAppForms& AppForms();
// Creates the dialogs hidden, in the program's order, owned by main, and
// records them with main in AppForms. The licence viewer comes before the
// About box, which gets it at construction; the dialogs the main window's
// units keep themselves are made through their getters at their places.
void CreateAppForms(TMainForm& main);
// The graph centre dialogs and the persistence dialog are installed for the
// graphic window here too (GraphCenterDialogs(), PersistSelectionForm()).
// Forgets the forms (before the main window and its dialogs go) and
// uninstalls the graphic window's dialogs.
void ClearAppForms();

// The graphic windows' persistence dialog (the "Persist..." button), on
// the one TFormPersistSelection; run through RunModalDialog.
void InstallGraphPersistDialog();
void UninstallGraphPersistDialog();

// Shows a dialog modally; true when it was accepted. Tests install a runner
// that fills and confirms the dialog instead (null restores exec()).
// The program's message boxes (app/AppMessageBoxes) run through it too.
bool RunModalDialog(QDialog& dialog);
void SetModalDialogRunner(std::function<bool(QDialog&)> runner);
bool ModalDialogRunnerInstalled();

}  // namespace zrv

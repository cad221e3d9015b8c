// The remote login and the device actions that need it or are refused on
// some connections: device configuration (and its write action, run by the
// configuration dialog before and after a write), VKP calibration values
// and FHR settings. The login command carries a token of the operator's
// number and a random half; it never appears in a log line or message.
// Main thread only.
#include <QAction>
#include <QDialog>
#include <QVariant>
#include <cmath>

#include "app/AppForms.h"
#include "app/Main.h"
#include "app/ZRV_Menu.h"
#include "data/VKP_DataManagement.h"
#include "device/Tavro_BaseDevice.h"
#include "device/Tavro_Report.h"
#include "dialogs/ConfigDevice.h"
#include "dialogs/ConfigDeviceInput.h"
#include "dialogs/FHR_SettingsForm.h"
#include "dialogs/LoginForm.h"
#include "dialogs/NomFreqForm.h"
#include "foundation/ZRV_Common.h"
#include "foundation/ZRV_DebugConf.h"
#include "sessions/SessionLists.h"
#include "sessions/Tavro_SourceApi.h"
#include "sessions/ZRV_Sessions.h"

namespace zrv {

namespace {

constexpr const char* kAppCaption = TMainForm::kAppName;

// The configuration and login dialogs, kept by the main window as a child
// object so the window's own fields stay those of its design.
class TProtectedHolder : public QObject {
 public:
  static constexpr const char* kName = "ProtectedActions";
  // Both dialogs and this holder are children of the main window, so Qt deletes them together with
  // it. The object name set here is the key by which Holder() finds the instance again.
  explicit TProtectedHolder(QWidget* main) : QObject(main) {
    setObjectName(kName);
    ConfigDevice = new TFormConfigDevice(main);
    Login = new TFormLogin(main);
  }
  TFormConfigDevice* ConfigDevice;
  TFormLogin* Login;
  // Runs a dialog and returns its result code. The default is the modal exec();
  // SetProtectedExecDialog replaces it, and the login, configuration, calibration and FHR dialogs
  // here are all run through it.
  std::function<int(QDialog&)> ExecDialog = [](QDialog& d) { return d.exec(); };
};

// Creates the holder on first use and returns the same one afterwards. The search covers direct
// children only, so an object of the same name deeper in the window tree is not picked up.
TProtectedHolder& Holder(TMainForm& main) {
  auto* h = main.findChild<TProtectedHolder*>(TProtectedHolder::kName, Qt::FindDirectChildrenOnly);
  if (!h) h = new TProtectedHolder(&main);
  return *h;
}

// Gets the session index from the sender's tag. A TTagAction carries it as a member, any other
// object as the dynamic property "Tag"; a null sender or a missing property counts as tag 0.
int32_t SenderIndex(QObject* sender) {
  if (const auto* entry = dynamic_cast<const TTagAction*>(sender)) return SessionIndexFromTag(entry->Tag);
  return SessionIndexFromTag(sender ? sender->property("Tag").toInt() : 0);
}

// The login step: the token, or empty when the operator cancelled.
std::string LoginStep(TMainForm& main) {
  // The token is built only after the dialog was accepted. Callers test for an empty string alone,
  // so an accepted login that yields an empty token is treated like a cancel.
  TProtectedHolder& h = Holder(main);
  if (h.ExecDialog(*h.Login) != QDialog::Accepted) return {};
  return h.Login->BuildToken();
}

// Sends the login command; the caption names it, never its bytes.
void SendLogin(TTavroSessionItem& session, const std::string& token) {
  session.SetCommand(LoginCommand(token), "Network login");
}

}  // namespace

// Expert mode and the write callback are set again on each call, so the dialog follows the current
// FProfi whenever it is fetched. Fetch it through here before showing it, not straight from the
// holder.
TFormConfigDevice* TMainForm::ConfigDeviceForm() {
  TFormConfigDevice* form = Holder(*this).ConfigDevice;
  form->SetExpertMode(FProfi);
  form->SetConfigWriteAction([this](TFormConfigDevice* sender) { SourceConfigWriteExecute(sender); });
  return form;
}

TFormLogin* TMainForm::LoginForm() {
  return Holder(*this).Login;
}

void TMainForm::SetProtectedExecDialog(std::function<int(QDialog&)> exec) {
  Holder(*this).ExecDialog = std::move(exec);
}

void TMainForm::InstallProtectedActions() {
  // Hot-plug notices of the counter reach the dialog's restart wait.
  TFormConfigDevice* form = ConfigDeviceForm();
  // Installed before the FActions check, so the dialog gets USB notices even when there is no
  // action list. The handlers keep a plain pointer to the form, which lives as long as the main
  // window that owns it.
  SetUsbHandlers([form](uint16_t vid, uint16_t pid) { form->UsbAttached(vid, pid); },
                 [form](uint16_t vid, uint16_t pid) { form->UsbDetached(vid, pid); });
  if (!FActions) return;
  FActions->SetHandler("SourceConfig", [this](TTagAction& a) { SourceConfigExecute(&a); });
  FActions->SetHandler("SourceCalibrate", [this](TTagAction& a) { SourceCalibrateExecute(&a); });
  FActions->SetHandler("SourceFHRSettings", [this](TTagAction& a) { SourceFHRSettingsExecute(&a); });
}

void TMainForm::SourceConfigExecute(QObject* sender) {
  try {
    const int32_t index = SenderIndex(sender);
    const std::shared_ptr<TTavroSessionItem> session = GetTavroSessionItem(index);
    Debug(dbgUserInput, "TMainForm.SourceConfigExecute.Session=" + std::to_string(index));
    if (!session) return;
    bool isESP = false;
    bool hasDevice = false;
    // The connection type alone does not decide, because serial is allowed for an ESP peer. If the
    // lookup succeeds but GetDevice() returns null, isESP stays false and a serial session is
    // refused.
    if (auto device = DefaultTavroSourceApi()->Multi_GetActualDevice(session->GetMultiID())) {
      hasDevice = true;
      if (TTavro_BaseDevice* base = device->GetDevice()) isESP = base->GetPeerType() == TTavro_PeerType::ESP;
    }
    const int32_t ct = session->GetConnectionType();
    // The order matters: a missing device is reported first, whatever the connection. A serial
    // session with an ESP peer passes the second test, is not CAN, and so reaches the dialog.
    if (!hasDevice) {
      ShowErrorBox("Device is not responding, no device configuration available", kAppCaption);
    } else if (ct == ctSerial && !isESP) {
      ShowErrorBox("QMJ: device configuration not supported via serial connection", kAppCaption);
    } else if (ct == ctCAN) {
      ShowErrorBox("Device configuration not supported via CAN", kAppCaption);
    } else {
      TFormConfigDevice* form = ConfigDeviceForm();
      form->InitSession(session);
      Holder(*this).ExecDialog(*form);
      // A closed dialog has stopped its worker; drop the session.
      form->CloseBtnClick();
    }
  } catch (const std::exception& e) {
    DoException(sender, e);
  }
}

// Called in two phases told apart by the argument: a non-null sender means before the write (log
// in if needed, then close the sessions), null means after it (apply new connection parameters and
// reopen).
void TMainForm::SourceConfigWriteExecute(TFormConfigDevice* sender) {
  TFormConfigDevice* form = Holder(*this).ConfigDevice;
  // Taken from the held form rather than from sender, which is null in the second phase.
  const std::shared_ptr<TTavroSessionItem> own = form->Session();
  std::shared_ptr<TSessionList> list = SessionList();
  if (!own || !list) return;
  // Read once up front, so that closing or reopening sessions inside the loop cannot change what
  // is being matched.
  const uint32_t serial = own->GetSerialNumber();
  // Several sessions can belong to one device, so the work runs on each list entry with the same
  // serial number, not just on the dialog's own session. With serials 100, 100 and 200 and the
  // dialog on 100, the first two are handled and the third is left alone.
  auto sameDevice = [&](auto&& work) {
    for (int32_t i = 0; i < list->Count(); ++i) {
      const auto item = list->Get(i);
      TTavroSessionItem* counter = item ? item->AsTavroSessionItem() : nullptr;
      if (counter && counter->GetSerialNumber() == serial) work(*item);
    }
  };
  if (sender) {
    // Cleared first so a token from an earlier write cannot linger: after a cancelled login, or on
    // a connection other than network, the field stays empty.
    sender->LoginToken.clear();
    if (own->GetConnectionType() == ctNetwork) {
      Debug(dbgUserInput, "TMainForm.SourceConfigWriteExecute Password needed");
      const std::string token = LoginStep(*this);
      if (token.empty()) {
        DebugError(dbgUserInput, "TMainForm.SourceConfigWriteExecute login canceled");
        ShowErrorBox("Network connection needs login to change configuration!", kAppCaption);
        // Leaves before any session is closed, so a cancelled login does not interrupt the running
        // sessions.
        return;
      }
      sender->LoginToken = token;
    }
    Debug(dbgUserInput, "TMainForm.SourceConfigWriteExecute close Sessions");
    sameDevice([](TSessionItem& s) {
      Debug(dbgUserInput, "TMainForm.SourceConfigWriteExecute close Session " + s.ToString());
      s.CloseDevice(true);
    });
    return;
  }
  Debug(dbgUserInput, "TMainForm.SourceConfigWriteExecute open Sessions");
  sameDevice([form](TSessionItem& s) {
    const std::string old = s.GetOpenString();
    std::string next;
    const char* kind = nullptr;
    // A new value is applied only to sessions of the matching connection type. If just
    // NewIPAddress is set, a network session gets the new address while a USB session of the same
    // device keeps its open string and is simply reopened.
    if (!form->NewUSBName.empty() && s.GetConnectionType() == ctUSB) {
      next = form->NewUSBName + OpenStringRest(old);
      kind = "USB";
    } else if (!form->NewIPAddress.empty() && s.GetConnectionType() == ctNetwork) {
      next = form->NewIPAddress + OpenStringRest(old);
      kind = "Network";
    } else if (!form->NewBaudRate.empty() && s.GetConnectionType() == ctSerial) {
      next = SerialOpenStringWithBaud(old, form->NewBaudRate);
      kind = "Baudrate";
    }
    if (kind) {
      Debug(dbgUserInput, std::string("TMainForm.SourceConfigWriteExecute change ") + kind +
                              " OpenString: old=" + old + " new=" + next);
      // Must precede OpenDevice(), which would otherwise run with the old parameters. Type, colour
      // and friendly name are passed back as they were.
      s.SetOpenParams(next, s.GetConnectionType(), s.GetColor(), s.GetFriendlyName());
    }
    Debug(dbgUserInput, "TMainForm.SourceConfigWriteExecute open Session " + s.ToString());
    // A failure is logged and the loop goes on, so one session that cannot open does not keep the
    // others closed.
    const std::string error = s.OpenDevice();
    if (!error.empty())
      DebugError(dbgUserInput,
                 "TMainForm.SourceConfigWriteExecute open Session " + s.ToString() + " failed: " + error);
  });
}

void TMainForm::SourceCalibrateExecute(QObject* sender) {
  try {
    const int32_t index = SenderIndex(sender);
    const std::shared_ptr<TTavroSessionItem> session = GetTavroSessionItem(index);
    TFormNomFreq* dialog = AppForms().FormNomFreq;
    if (!session || !dialog) return;
    // The dialog may be filled from a copy of the session, but the changes below go to the
    // original `session`. Keep the two apart when editing this method.
    std::shared_ptr<TTavroSessionItem> shown = session;
    if (!session->IsVKPOnly()) {
      if (const auto copy = GetSessionCopy(index); copy && copy != session) {
        if (auto* c = copy->AsTavroSessionItem()) {
          Debug(dbgUserInput, "TMainForm.SourceCalibrateExecute: Session umhängen, alt=" +
                                  std::to_string(index) + "/" + BoolToStr(session->IsCopy()) +
                                  ", neu=" + std::to_string(index) + "/" + BoolToStr(c->IsCopy()));
          shown = std::static_pointer_cast<TTavroSessionItem>(copy);
        }
      }
    }
    dialog->SetMode(1);
    dialog->InitSession(*shown);
    if (Holder(*this).ExecDialog(*dialog) != QDialog::Accepted) return;
    Debug(dbgUserInput, std::string("TMainForm.SourceCalibrateExecute ok: UseDevice=") +
                            BoolToStr(dialog->UseDeviceCalib()) +
                            ", WriteDevice=" + BoolToStr(dialog->WriteDevice()));
    // Turning device calibration off is a setting of the session, so it ends here without a
    // question, a login or a write.
    if (!dialog->UseDeviceCalib()) {
      session->SetUseDeviceCalibration(false);
      return;
    }
    if (!dialog->WriteDevice()) return;
    TChannelValues values{};
    dialog->GetValues(values);
    // Decides whether anything is written at all. Values are compared exactly, without tolerance:
    // 10.0 against 10.0 is no change, 10.0 against 10.001 is one. Without VKP data there is
    // nothing to compare with, so the input counts as changed.
    bool changed = false;
    if (const auto vkp = session->GetVKPData()) {
      const TChannelValues device = vkp->GetDeviceCalibrationData();
      for (std::size_t i = 0; i < values.size() && i < device.size(); ++i) {
        // NaN on either side counts as a change.
        if (std::isnan(values[i]) || std::isnan(device[i]) || values[i] != device[i]) changed = true;
      }
    } else {
      changed = true;
    }
    // The question appears only if values differ and the session cannot take a change while
    // measuring. Any answer other than yes leaves the calibration untouched.
    if (changed && !session->CanChangeDuringMeasurement() &&
        AskYesNo("Next measurement will be corrupted, if calibration is changed!\r\nContinue?",
                 "Changing VKP calibration data") != kIdYes) {
      Debug(dbgUserInput, "Change calibration data canceled");
      return;
    }
    // Equal values need no write, only the switch to device calibration. This stands before the
    // serial check, so it also works on a serial connection.
    if (!changed) {
      session->SetUseDeviceCalibration(true);
      return;
    }
    if (session->GetConnectionType() == ctSerial) {
      ShowErrorBox("Sorry!\r\nChanging calibration data via serial connection is not possible.", kAppCaption);
      return;
    }
    Debug(dbgUserInput, "Change calibration data");
    if (session->GetConnectionType() == ctNetwork) {
      Debug(dbgUserInput, "Calibration data: network login needed");
      const std::string token = LoginStep(*this);
      if (token.empty()) {
        DebugError(dbgUserInput, "Calibration data: login canceled");
        ShowErrorBox("Network connection needs login to change calibration data!", kAppCaption);
        return;
      }
      // The login command has to be issued before the new values, and only network sessions need
      // it.
      SendLogin(*session, token);
    }
    session->UserChangedDeviceCalibration(values);
  } catch (const std::exception& e) {
    DoException(sender, e);
  }
}

void TMainForm::SourceFHRSettingsExecute(QObject* sender) {
  try {
    const int32_t index = SenderIndex(sender);
    const std::shared_ptr<TTavroSessionItem> session = GetTavroSessionItem(index);
    if (!session) {
      DebugError(dbgUserInput, "TMainForm.SourceFHRSettingsExecute NO tavroSession " + std::to_string(index));
      return;
    }
    if (!session->HasQMJ()) {
      DebugError(dbgUserInput, "TMainForm.SourceFHRSettingsExecute NO QMJ-Session " + std::to_string(index));
      return;
    }
    Debug(dbgUserInput, "TMainForm.SourceFHRSettingsExecute QMJ-Session " + std::to_string(index));
    TFormFHR* dialog = AppForms().FormFHR;
    if (!dialog) return;
    dialog->InitSession(*session);
    if (Holder(*this).ExecDialog(*dialog) != QDialog::Accepted) return;
    TFHRSettings settings;
    dialog->GetFHRSettings(settings);
    // The comparison only controls the warning. Unlike in the calibration action, unchanged
    // settings are not filtered out and continue to the steps below.
    if (session->IsFHRSettingsChanged(settings) && !session->CanChangeDuringMeasurement() &&
        AskYesNo("Next measurement will be corrupted, if FHR settings are changed!\r\nContinue?",
                 "Changing FHR Settings") != kIdYes) {
      Debug(dbgUserInput, "Change FHR settings canceled");
      return;
    }
    // Checked before the login and before SetFHRSettings, so a serial session ends here with its
    // settings as they were, even if the operator has just confirmed the question.
    if (session->GetConnectionType() == ctSerial) {
      ShowErrorBox("Sorry!\r\nChanging QMJ High Resolution Channels via serial connection is not possible.",
                   kAppCaption);
      return;
    }
    Debug(dbgUserInput, "TMainForm.SourceFHRSettingsExecute Change FHR data");
    if (session->GetConnectionType() == ctNetwork) {
      Debug(dbgUserInput, "QMJ High Resolution Channels: network login needed");
      const std::string token = LoginStep(*this);
      if (token.empty()) {
        DebugError(dbgUserInput, "QMJ High Resolution Channels: login canceled");
        ShowErrorBox("Network connection needs login to change QMJ High Resolution Channels!", kAppCaption);
        return;
      }
      SendLogin(*session, token);
    }
    // Reached after an accepted dialog, any needed confirmation and, on a network connection, the
    // login command sent just above.
    session->SetFHRSettings(settings);
  } catch (const std::exception& e) {
    DoException(sender, e);
  }
}

}  // namespace zrv

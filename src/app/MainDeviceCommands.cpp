// The device command actions of the per-source menus: each turns the user's
// choice into one short byte string for the session's SetCommand. The
// device's answer comes back as a data header and sets the check marks of
// mode, interval and scrambler through the sync handlers, not here.
#include <QAction>
#include <array>
#include <cstdlib>
#include <string>

#include "app/Main.h"
#include "app/ZRV_Menu.h"
#include "device/Tavro_BaseDevice.h"
#include "dialogs/DevicesInfo.h"
#include "dialogs/InternSendCommand.h"
#include "dialogs/LocalServerSelection.h"
#include "foundation/Format.h"
#include "foundation/ZRV_Common.h"
#include "foundation/ZRV_DebugConf.h"
#include "sessions/SessionLists.h"
#include "sessions/ZRV_Sessions.h"
#include "views/InfoWin.h"
#include "views/Tavro_Colors.h"

namespace zrv {

namespace {

// Turns menu choices into device commands and opens the related dialogs.
// InstallDeviceCommandHandlers ties action names to methods; a triggered action arrives as the
// sender, and its Tag holds the choice in the low byte and the session index in the byte above. A
// handler unpacks both, builds the bytes and a readable text, and passes them to
// SendSessionCommand or SendSessionHexCommand. PPICommand and ChannelTransmitCommand only build
// bytes and touch no session. The dialogs are kept as children of the main window and filled anew
// before they are shown.
constexpr int kAreaUserInput = dbgUserInput;
constexpr int32_t kWarningPPIoffset = 17;
// Upper limit that ChannelTransmitCommand accepts; a larger count produces no command.
constexpr int32_t kMaxTransmitChannels = 23;
// The device reads a negative PPI offset as a positive one modulo 20000.
constexpr int32_t kPPIoffsetWrap = 20000;

// Gives null for a null sender and for an object of another class; the handlers then return
// without sending.
TTagAction* TagActionOf(QObject* sender) {
  return dynamic_cast<TTagAction*>(sender);
}

// A Tag of 0x0203 means source 2, choice 3: the shift gives 0x02 and the mask drops higher bits.
int32_t IndexOf(const TTagAction& action) {
  return (action.Tag >> 8) & 0xFF;
}

// Fills the text from the right, lowest four bits first, and always gives four digits: 4000
// becomes "0FA0".
std::string Hex4(uint16_t value) {
  static const char* const kDigits = "0123456789ABCDEF";
  std::string text(4, '0');
  for (int i = 3; i >= 0; --i) {
    text[static_cast<std::size_t>(i)] = kDigits[value & 0xF];
    value = static_cast<uint16_t>(value >> 4);
  }
  return text;
}

std::string Head(const std::string& handler, int32_t index) {
  return "TMainForm." + handler + "[" + std::to_string(index) + "]";
}

}  // namespace

void TMainForm::InstallDeviceCommandHandlers() {
  // Without the action list nothing is bound, the menu entry at the end included, so the list has
  // to exist before this call.
  if (!FActions) return;
  using THandler = void (TMainForm::*)(QObject*);
  const auto bind = [this](const std::string& name, THandler handler) {
    // The method pointer is captured by value because the parameter ends with this call while the
    // handler lives on.
    FActions->SetHandler(name, [this, handler](TTagAction& action) { (this->*handler)(&action); });
  };
  bind("ActionClearTransmit", &TMainForm::ActionClearTransmitExecute);
  bind("ActionGetVersion", &TMainForm::ActionGetVersionExecute);
  bind("ActionReCenter", &TMainForm::ActionReCenterExecute);
  bind("ActionSyncEnable", &TMainForm::ActionSyncEnableExecute);
  // These names share one method; the low byte of the Tag tells it which mode was chosen. Rates
  // and scrambler settings work the same way.
  for (const char* name : {"ModePhase", "ModePhaseAvg", "ModeFrequency", "ModeFrequAvg", "ModePhaseDiff",
                           "ModePhaseDiffAvg", "ModeRawData", "ModeRawDataAvg"}) {
    bind(name, &TMainForm::DeviceModeExecute);
  }
  for (const char* name : {"Rate1ms", "Rate2ms", "Rate5ms", "Rate10ms", "Rate20ms", "Rate50ms", "Rate100ms",
                           "Rate200ms", "Rate500ms", "Rate1s", "Rate2s", "Rate5s", "Rate10s", "Rate20s"}) {
    bind(name, &TMainForm::DeviceRateExecute);
  }
  for (const char* name : {"ScramblerOff", "ScramblerAuto", "ScramblerTrim"}) {
    bind(name, &TMainForm::DeviceScramblerExecute);
  }
  bind("PPIactive", &TMainForm::DevicePPIexecute);
  for (const char* name : {"InfoShowScrambler", "InfoShowLogging", "InfoShowAllan", "InfoShowPPI"}) {
    bind(name, &TMainForm::InfoShowExecute);
  }
  bind("LocalServer", &TMainForm::LocalServerExecute);
  bind("DevicesInfo", &TMainForm::DevicesInfoExecute);
  // Bound as a plain menu handler: the dialog lets the user pick the source, so no sender with a
  // Tag is needed.
  SetMenuHandler("cmdInternSendCmd", [this] { InternSendCommandExecute(); });
}

void TMainForm::ActionClearTransmitExecute(QObject* sender) {
  TTagAction* action = TagActionOf(sender);
  if (!action) return;
  Debug(kAreaUserInput, Head("ActionClearTransmitExecute", IndexOf(*action)));
  SendSessionCommand(0x80, PlainCaption(action), IndexOf(*action));
}

void TMainForm::ActionGetVersionExecute(QObject* sender) {
  TTagAction* action = TagActionOf(sender);
  if (!action) return;
  Debug(kAreaUserInput, Head("ActionGetVersionExecute", IndexOf(*action)));
  SendSessionCommand(0x01, PlainCaption(action), IndexOf(*action));
}

void TMainForm::ActionReCenterExecute(QObject* sender) {
  TTagAction* action = TagActionOf(sender);
  if (!action) return;
  const int32_t index = IndexOf(*action);
  // Only counters keep a phase difference to re-centre.
  const std::shared_ptr<TTavroSessionItem> session = GetTavroSessionItem(index);
  if (!session) return;
  Debug(kAreaUserInput, Head("ActionReCenterExecute", index));
  SendSessionCommand(0x0A, PlainCaption(action), index);
  // Marks the session as well as commanding the device; the check above makes sure that only a
  // counter gets this mark.
  session->SetPhaseDiffResetRequest(true);
}

void TMainForm::ActionSyncEnableExecute(QObject* sender) {
  TTagAction* action = TagActionOf(sender);
  if (!action) return;
  Debug(kAreaUserInput, Head("ActionSyncEnableExecute", IndexOf(*action)));
  // Unchecked again by the display tick's re-synchronisation.
  action->setChecked(true);
  SendSessionCommand(0x0F, PlainCaption(action), IndexOf(*action));
}

void TMainForm::DeviceModeExecute(QObject* sender) {
  TTagAction* action = TagActionOf(sender);
  if (!action) return;
  Debug(kAreaUserInput,
        Head("DeviceModeExecute", IndexOf(*action)) + ": Id=" + std::to_string(action->Tag & 0xFF));
  // The sum is masked to one byte, which removes the source index. A Tag of 0x0203 gives 0x0243
  // and so the code 0x43, sent to source 2.
  SendSessionCommand(static_cast<uint8_t>((action->Tag + 0x40) & 0xFF), "Mode " + PlainCaption(action),
                     IndexOf(*action));
}

void TMainForm::DeviceRateExecute(QObject* sender) {
  TTagAction* action = TagActionOf(sender);
  if (!action) return;
  Debug(kAreaUserInput,
        Head("DeviceRateExecute", IndexOf(*action)) + ": Id=" + std::to_string(action->Tag & 0xFF));
  // Same scheme as the modes with base 0x20: a Tag of 0x0105 sends 0x25 to source 1.
  SendSessionCommand(static_cast<uint8_t>((action->Tag + 0x20) & 0xFF), "Interval " + PlainCaption(action),
                     IndexOf(*action));
}

void TMainForm::DeviceScramblerExecute(QObject* sender) {
  TTagAction* action = TagActionOf(sender);
  if (!action) return;
  Debug(kAreaUserInput,
        Head("DeviceScramblerExecute", IndexOf(*action)) + ": Id=" + std::to_string(action->Tag & 0xFF));
  // Same scheme with base 0x50: a Tag of 0x0102 sends 0x52 to source 1.
  SendSessionCommand(static_cast<uint8_t>((action->Tag + 0x50) & 0xFF), "Scrambler " + PlainCaption(action),
                     IndexOf(*action));
}

// Builds five bytes: the code 0x60, then interval and offset as 16-bit words, low byte first. An
// interval of 1000 with offset -5 gives 60 E8 03 1B 4E.
std::string TMainForm::PPICommand(bool active, uint16_t intervalMs, int16_t offset) {
  // Both words stay at 0xFFFF when the output is switched off, and the other two arguments are
  // then ignored.
  uint16_t interval = 0xFFFF;
  uint16_t word = 0xFFFF;
  if (active) {
    interval = intervalMs;
    // The addition is done in int, so it does not overflow 16 bits: -5 becomes 19995, which is
    // 0x4E1B.
    word = static_cast<uint16_t>(offset >= 0 ? offset : offset + kPPIoffsetWrap);
  }
  std::string bytes;
  bytes += static_cast<char>(0x60);
  bytes += static_cast<char>(interval & 0xFF);
  bytes += static_cast<char>(interval >> 8);
  bytes += static_cast<char>(word & 0xFF);
  bytes += static_cast<char>(word >> 8);
  return bytes;
}

void TMainForm::DevicePPIexecute(QObject* sender) {
  TTagAction* action = TagActionOf(sender);
  if (!action) return;
  const int32_t index = IndexOf(*action);
  // The mark has already changed when the handler runs, so this is the state the user wants, not
  // the one before the click.
  const bool checked = action->isChecked();
  Debug(kAreaUserInput, Head("DevicePPIexecute", index) + ": Checked=" + (checked ? "True" : "False"));
  std::string text = PlainCaption(action);
  std::string bytes;
  if (checked) {
    TInfoChild* info = GetInfoChild(index);
    const std::shared_ptr<TSessionItem> session = GetSessionItem(index);
    // Both are needed: the offset is kept by the info window, the interval by the session. If
    // either is absent, no command goes out.
    if (!info || !session) {
      DebugError(kAreaUserInput, Head("DevicePPIexecute", index) + ": InfoWin not found");
      return;
    }
    const auto interval = static_cast<uint16_t>(session->GetIntervalMs());
    const int16_t offset = info->GetPPIoffset();
    // Widened before abs so that the most negative 16-bit value has a positive counterpart. An
    // offset equal to the interval warns too: at 1000 ms, 1000 does and 999 does not. The command
    // is sent either way.
    if (std::abs(static_cast<int32_t>(offset)) >= interval) {
      AddWarning(index, kWarningPPIoffset, 0, "PPI offset larger than interval");
    }
    bytes = PPICommand(true, interval, offset);
    // Put together from the finished bytes, so the log shows the wrapped offset that is really
    // sent. The casts to uint8_t stop a byte of 0x80 or more from being sign-extended and spoiling
    // the upper half.
    const auto word =
        static_cast<uint16_t>(static_cast<uint8_t>(bytes[3]) | (static_cast<uint8_t>(bytes[4]) << 8));
    Debug(kAreaUserInput, Head("DevicePPIexecute", index) + ": Interval=" + std::to_string(interval) + "=0x" +
                              Hex4(interval) + " Offset=" + std::to_string(offset) + "=0x" + Hex4(word));
    text += " Offset " + std::to_string(offset);
  } else {
    bytes = PPICommand(false, 0, 0);
    text += " default";
  }
  SendSessionHexCommand(bytes, text, index);
}

// Returns the bytes and writes the matching description to text. A count outside 0..23 clears the
// text and returns an empty string; 0 is valid and stands for all channels.
std::string TMainForm::ChannelTransmitCommand(int32_t count, std::string& text) {
  if (count < 0 || count > kMaxTransmitChannels) {
    text.clear();
    return {};
  }
  if (count == 0) {
    text = "Transmit all channels";
  } else if (count == 1) {
    text = "Transmit channel 1";
  } else {
    text = "Transmit channels 1.." + std::to_string(count);
  }
  // The one-byte codes end at $3B: more channels need the two-byte form.
  if (count < 12) return std::string(1, static_cast<char>(0x30 + count));
  // The braces make a string of two characters; parentheses would mean a repeat count and a
  // character. 11 channels still give the single byte 3B, 12 give 3F 0C and 23 give 3F 17.
  return std::string{static_cast<char>(0x3F), static_cast<char>(count)};
}

void TMainForm::DoChannelTransmit(int32_t index, int32_t channels) {
  Debug(kAreaUserInput,
        "TMainForm.DoChannelTransmit[" + std::to_string(index) + "]: " + std::to_string(channels));
  std::string text;
  const std::string bytes = ChannelTransmitCommand(channels, text);
  // Empty can only mean a refused count, since a valid one yields at least one byte, even 0 with
  // its 0x30.
  if (bytes.empty()) {
    DebugError(kAreaUserInput, "TMainForm.DoChannelTransmit[" + std::to_string(index) +
                                   "]: channel count out of range: " + std::to_string(channels));
    return;
  }
  SendSessionHexCommand(bytes, text, index);
}

void TMainForm::InfoShowExecute(QObject* sender) {
  TTagAction* action = TagActionOf(sender);
  if (!action) return;
  const int32_t index = IndexOf(*action);
  const int32_t panel = action->Tag & 0xFF;
  Debug(kAreaUserInput,
        "TMainForm.InfoShowExecute: sIndex=" + std::to_string(index) + ", Panel=" + std::to_string(panel));
  // A checkable action has already toggled itself when triggered.
  if (!action->isCheckable()) action->setChecked(!action->isChecked());
  // The panel follows the action's mark; without an info window for this source there is nothing
  // to show or hide.
  if (TInfoChild* info = GetInfoChild(index)) info->ShowPanel(panel, action->isChecked());
}

namespace {

// The dialogs of this unit live as children of the main window, made on
// first use and reused.
template <class Form>
Form* DialogOf(TMainForm* form, const char* name) {
  // Searches by type and name among direct children only, so a name must stay the same wherever
  // its dialog is looked up. The main window owns the dialog; callers must not delete it.
  Form* dialog = form->findChild<Form*>(QString::fromUtf8(name), Qt::FindDirectChildrenOnly);
  if (!dialog) {
    dialog = new Form(form);
    dialog->setObjectName(QString::fromUtf8(name));
  }
  return dialog;
}

}  // namespace

void TMainForm::LocalServerExecute(QObject* sender) {
  TTagAction* action = TagActionOf(sender);
  if (!action) return;
  const int32_t index = IndexOf(*action);
  Debug(kAreaUserInput, Head("LocalServerExecute", index));
  // Null for a session of another kind, which then gets no dialog.
  const std::shared_ptr<TTavro_SessionItem> session = GetTavro_SessionItem(index);
  if (!session) return;
  auto* dialog = DialogOf<TFormLocalServerSelection>(this, "FormLocalServerSelection");
  QPalette palette = dialog->ColorPanel()->palette();
  palette.setColor(QPalette::Window, ToQColor(session->GetColor()));
  // The panel paints the palette's Window colour as its background only with this switched on.
  dialog->ColorPanel()->setAutoFillBackground(true);
  dialog->ColorPanel()->setPalette(palette);
  // The dialog is reused and may still hold the values of another source, so they are set before
  // each run.
  dialog->SetParams(session->GetRunLocalTcpServer(), session->GetLocalTcpServerPort());
  // Cancelling leaves the session's server settings as they were.
  if (!dialog->Execute()) return;
  // The session may refuse the new values; the user is then told, and the dialog is not opened
  // again.
  if (!session->SetLocalTcpServer(dialog->GetRunServer(), dialog->GetPort())) {
    ShowErrorBox("Changing port number denied - server is running", "Local TCP Server");
  }
}

void TMainForm::DevicesInfoExecute(QObject* sender) {
  TTagAction* action = TagActionOf(sender);
  if (!action) return;
  const std::vector<TTavro_DeviceInfo> devices = TavroDeviceInfoList().Snapshot();
  // Here the whole Tag is a position in the device list, not a packed source and choice. The list
  // may have changed since the menu was built, so the position is checked against the snapshot
  // that is then used.
  if (action->Tag < 0 || static_cast<std::size_t>(action->Tag) >= devices.size()) return;
  auto* dialog = DialogOf<TFormDevicesInfo>(this, "FormDevicesInfo");
  dialog->InitDeviceInfo(devices[static_cast<std::size_t>(action->Tag)]);
  dialog->exec();
}

void TMainForm::DevicesInfoUpdateUsers() {
  // Looks the dialog up without creating it: if it was never opened, there are no users to
  // refresh.
  if (auto* dialog =
          findChild<TFormDevicesInfo*>(QStringLiteral("FormDevicesInfo"), Qt::FindDirectChildrenOnly)) {
    dialog->UpdateUsers();
  }
}

void TMainForm::InternSendCommandExecute() {
  auto* dialog = DialogOf<TFormIntern>(this, "FormIntern");
  const std::shared_ptr<TSessionList> list = SessionList();
  // Filled on each opening because sources may have come or gone since the last one; without a
  // session list the box gets no entries.
  dialog->FillComboSource(list ? list->Items() : std::vector<std::shared_ptr<TSessionItem>>());
  dialog->exec();
}

}  // namespace zrv

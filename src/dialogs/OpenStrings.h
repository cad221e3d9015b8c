// The open strings of the connection dialog, without a screen: what the
// dialog's inputs give (BuildOpenString), the text that names the connection
// or what is missing (GetConnectionText), and an open string read back into
// the inputs (ReadOpenString). The source's connection-string splitter
// (TSourceItem::SplitConnectionString) and the sensor sessions are the
// readers of record; these functions write what they read.
//
// Also the small checks of the dialog's inputs: the key filters of the
// address inputs, the server address check and the local-server port.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace zrv {

// The connection types of the open strings: the values of the sessions
// layer's TConnectionType, repeated so these units need no session headers.
namespace open_string_types {
enum : int32_t {
  kUSB = 0,
  kSerial = 1,
  kNetwork = 2,
  kTCPServer = 3,
  kFile = 4,
  kCAN = 5,
  kArchive = 6,
  kDemoNone = 8
};
}  // namespace open_string_types

// Texts the dialog shows instead of an address entry.
inline constexpr const char* kNoLabJackDevices = "No LabJack devices found";
inline constexpr const char* kNoYDWDevices = "No YDW devices found";
inline constexpr const char* kDefaultBaudRate = "115200";

// What the connection dialog's inputs hold, as far as the open string needs it.
struct TOpenStringInputs {
  int32_t SessionType = 0;     // 0 counter, 1 TCW122B-CM, 2 LabJack T4, 3 raw QMJ, 4 YDW
  int32_t ConnectionType = 0;  // ctUSB .. ctDemoNone
  std::string Usb;             // the USB entry's text
  int32_t UsbCount = 0;        // entries of the USB list
  std::string Serial;          // the serial entry's text
  int32_t SerialCount = 0;     // entries of the serial list
  std::string Baud;            // the baud input
  std::string HostName;        // a typed host name that resolved to one address
  std::string IPAddress;       // the accepted address of the network connection
  std::string RemoteIP;        // the address input's text (read back only)
  std::string LocalDataPort;   // the data port input
  std::string AddressEntry;    // the address list's text (LabJack and YDW)
  bool LogYDWLibrary = false;  // settings key "LogYDWlibrary"
  std::string Server;          // the server input ("address:port")
  std::string ArchivePeriod;
  std::string FileName;
  bool LoopForEver = false;
  bool WaitInterval = false;
  std::string CanNode = "F";  // "0" .. "9", "A" .. "F"
  std::string CanChannel;     // "0" .. "3"; empty: no entry selected
  int32_t CanType = 0;        // 0 "$20", 1 "$21"
  bool NoConnection = true;   // "No Connection" (else "Demo Data" when Demo)
  bool Demo = false;
  std::string UserID;  // empty = "Default", else "1" .. "4"
};

// The open string of the inputs; empty when they do not give one. A network
// data port is part of it only for the session types that take one (counter
// and raw QMJ): a sensor's address never carries the hidden port input.
std::string BuildOpenString(const TOpenStringInputs& in);
// What the inputs open, or what is missing; never the user id.
std::string GetConnectionText(const TOpenStringInputs& in);

// An open string read back into inputs.
struct TReadOpenString {
  std::string UserID;  // empty: "Default"
  // A prefix that names the session type (3 "RawQMJ:/", 4 "YDW:/"); -1: none.
  int32_t SessionType = -1;
  std::string Usb;
  std::string SerialPort;
  std::string Baud;
  std::string RemoteIP;
  std::string LocalDataPort;
  std::string Server;
  std::string ArchivePeriod;
  std::string FileName;
  bool LoopForEver = false;
  bool WaitInterval = false;
  std::string CanNode;
  std::string CanChannel;  // empty: channel entry 0
  int32_t CanType = 0;
  bool NoConnection = false;
  bool Demo = false;
  // The string without user id and options, as the address list shows it
  // (YDW), or the LabJack address.
  std::string AddressEntry;
};
// Reads openString for a connection type and session type that the dialog
// has already normalised. Never fails: what does not match stays empty.
TReadOpenString ReadOpenString(const std::string& openString, int32_t connectionType, int32_t sessionType);

// ---- Input checks ----
// The address inputs' keys: the character to use (',' becomes '.'), or
// nullopt when the key is refused. Backspace (8) is always let through.
enum class TAddressInput { RemoteIP, LocalDataPort, IPforPeer, RemoteServer };
std::optional<char> FilterAddressKey(TAddressInput input, char key);

// The server input: "IPv4:port" with both valid, or a bare IPv4 address
// (empty port). False otherwise.
bool CheckRemoteServer(const std::string& text, std::string& ip, std::string& port);
// The server input's text for ip and port.
std::string ShowRemoteServer(const std::string& ip, const std::string& port);

// Port of the local server's edit: "auto" (exactly) is 0, a text that is no
// integer or lies outside 0..65535 gives 0.
uint16_t LocalServerPort(const std::string& text);
// The edit's text for a port: "auto" for 0.
std::string LocalServerPortText(uint16_t port);

// "Session_<index>_" defaults of a new source: its colour by index mod 4.
uint32_t DefaultSourceColor(int32_t index);

}  // namespace zrv

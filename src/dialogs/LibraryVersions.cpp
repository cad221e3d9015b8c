/*
 * Supplies the texts about libraries that the dialogs show: version lines for two vendor libraries
 * and the licence texts of the linked ones. Failures come back as readable text in place of the
 * result, so a caller can display whatever it gets.
 */
#include "dialogs/LibraryVersions.h"

#include <fstream>
#include <iterator>

#include "foundation/Format.h"
#include "sessions/LabJack_Library.h"
#include "transport_net/YDW_Library.h"

namespace zrv {

std::string YDWVersionText() {
  std::string text;
  TYDWLib::GetVersionDate(text);
  return text;
}

std::string LabJackVersionText() {
  try {
    double version = 0.0;
    const int32_t code = LJM_ReadLibraryConfigS("LJM_LIBRARY_VERSION", version);
    if (code != 0) return "libLabJackM.so: Reading library version failed: " + LJM_ErrorToString(code);
    // Fixed separators keep the version number in the same form whatever the regional settings
    // are.
    TFormatSettings point;
    point.DecimalSeparator = '.';
    point.ThousandSeparator = '\0';
    return "libLabJackM.so: version " + FloatToStrGeneral(version, point);
  } catch (const ELabJackException& e) {
    return e.what();
  }
}

const std::vector<TThirdPartyLibrary>& ThirdPartyLibraries() {
  // Built once on the first call and kept until the program ends, so callers may hold the
  // reference and use positions in it as ids.
  static const std::vector<TThirdPartyLibrary> libraries = {
      {"Qt 6 (Core, Gui, Widgets)", "libqt6core6"},
      {"libusb-1.0", "libusb-1.0-0"},
      {"Net-SNMP", "libsnmp40"},
      {"libcurl", "libcurl4"},
      {"OpenSSL (libcrypto)", "libssl3"},
      {"{fmt}", "libfmt9"},
      {"GCC run-time (libstdc++, libgcc)", "libstdc++6"},
  };
  return libraries;
}

std::string LicenseFileName(const TThirdPartyLibrary& library, const std::string& docRoot) {
  return docRoot + "/" + library.Package + "/copyright";
}

std::string LicenseText(const TThirdPartyLibrary& library, const std::string& docRoot) {
  constexpr std::size_t kMaxBytes = 1 << 20;
  const std::string file = LicenseFileName(library, docRoot);
  std::ifstream in(file, std::ios::binary);
  std::string text;
  if (in) {
    text.resize(kMaxBytes);
    in.read(text.data(), static_cast<std::streamsize>(kMaxBytes));
    // A file shorter than the limit ends the read early; gcount gives the bytes really read, and
    // the unused rest is cut off.
    text.resize(static_cast<std::size_t>(in.gcount()));
  }
  // Covers a file that cannot be opened as well as one that is empty.
  if (text.empty())
    return "The licence text of " + library.Caption + " is not installed here (" + file + ").";
  return text;
}

}  // namespace zrv

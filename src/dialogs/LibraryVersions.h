// What the About box and the licence viewer show of the libraries: the
// versions of the two vendor libraries loaded at run time, and the outside
// libraries this program links with the licence texts their Debian packages
// install. Qt-free.
#pragma once

#include <string>
#include <vector>

namespace zrv {

// TYDWLib's version-date text, "libtavrom_cdylib.so not loaded" without it.
std::string YDWVersionText();
// "libLabJackM.so: version " + LJM_LIBRARY_VERSION in its shortest form;
// "libLabJackM.so: Reading library version failed: " + LJM's error text;
// "Library libLabJackM.so not loaded" without the library.
std::string LabJackVersionText();

struct TThirdPartyLibrary {
  std::string Caption;  // as the lists show it
  std::string Package;  // the Debian package whose copyright file holds its licence
};

// The outside libraries of the program, in the order of the lists.
const std::vector<TThirdPartyLibrary>& ThirdPartyLibraries();

// Where Debian installs the licence texts.
constexpr const char* kDebianDocRoot = "/usr/share/doc";

// docRoot + "/" + package + "/copyright"
std::string LicenseFileName(const TThirdPartyLibrary& library, const std::string& docRoot = kDebianDocRoot);
// The text of that file (at most 1 MiB); a note naming the file when it
// cannot be read.
std::string LicenseText(const TThirdPartyLibrary& library, const std::string& docRoot = kDebianDocRoot);

}  // namespace zrv

// Binding of the LabJack LJM library libLabJackM.so, loaded at run time with
// dlopen and never linked against. The program body loads it at start-up
// (LoadLabJackLibrary) with all eight entry points or not at all, and unloads
// it at the end (UnloadLabJackLibrary). Without it the program runs; LabJack
// sessions then fail to open with "Library libLabJackM.so not loaded".
//
// Lifetime: a loaded library is a TLabJackLibrary held by shared pointer.
// The loader holds one reference; every open LabJack device holds another
// from its open to its close. Unloading drops the loader's reference, so the
// library is closed (dlclose) only when the last device has stopped its
// sensor thread and released its handle: no call can run into code that
// has gone.
//
// Where from: by default the bare name, which the dynamic loader finds where
// LabJack's installer put it (/usr/local/lib); tests pass the path of a fake.
//
// Threads: the loader's reference is guarded by a lock; a TLabJackLibrary is
// immutable after loading, and LJM itself is called from the sensor thread
// (reads) and the thread that opens or closes a device.
#pragma once

#include <cstdint>
#include <memory>
#include <stdexcept>
#include <string>

namespace zrv {

class ELabJackException : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

struct TLabJackEntryPoints;

class TLabJackLibrary {
 public:
  static constexpr const char* LibraryName = "libLabJackM.so";
  static constexpr const char* NotLoadedText = "Library libLabJackM.so not loaded";
  static constexpr int32_t kErrorTextSize = 256;  // LJM_MAX_NAME_SIZE, the buffer LJM_ErrorToString fills
  static constexpr int32_t kListAllSize = 128;    // LJM_LIST_ALL_SIZE, the length of LJM_ListAll's arrays

  // Opens the library at path with all eight entry points; null and why
  // when the file or any entry point is missing (nothing stays loaded).
  static std::shared_ptr<TLabJackLibrary> Load(const std::string& path, std::string& error);
  ~TLabJackLibrary();
  TLabJackLibrary(const TLabJackLibrary&) = delete;
  TLabJackLibrary& operator=(const TLabJackLibrary&) = delete;

  // Arguments pass through; results are LJM's error codes (0 = success).
  int32_t Open(int32_t deviceType, int32_t connectionType, const std::string& identifier,
               int32_t& handle) const;
  int32_t Close(int32_t handle) const;
  // values and errorAddress are written by LJM; numFrames entries each.
  int32_t eReadAddresses(int32_t handle, int32_t numFrames, const int32_t* addresses, const int32_t* types,
                         double* values, int32_t& errorAddress) const;
  // Units of deviceType on connectionType (0 = any): four arrays of
  // kListAllSize entries each. numFound is the library's count cut to
  // 0..kListAllSize, so no caller reads beyond the arrays.
  int32_t ListAll(int32_t deviceType, int32_t connectionType, int32_t& numFound, int32_t* deviceTypes,
                  int32_t* connectionTypes, int32_t* serialNumbers, int32_t* ipAddresses) const;
  // The description of code: the buffer's text up to its first NUL.
  std::string ErrorToString(int32_t code) const;
  // A numeric library setting such as "LJM_LIBRARY_VERSION"; value is set
  // only on success.
  int32_t ReadLibraryConfigS(const std::string& parameter, double& value) const;

 private:
  TLabJackLibrary(void* handle, std::unique_ptr<TLabJackEntryPoints> entries);

  void* FHandle;
  std::unique_ptr<TLabJackEntryPoints> FEntries;
};

// ---- The program's loader ----
// Loads path (replacing a library loaded before); true when every entry point
// is there. Failures are logged on logId and leave LabJack support off.
bool LoadLabJackLibrary(const std::string& path = TLabJackLibrary::LibraryName, int32_t logId = -1);
// Drops the loader's reference; open devices keep theirs until they close.
void UnloadLabJackLibrary();
bool LabJackLibraryLoaded();
// The loaded library; ELabJackException "Library libLabJackM.so not loaded"
// while there is none.
std::shared_ptr<TLabJackLibrary> LabJackLibrary();

// Wrappers through the loader, each raising ELabJackException while the
// library is not loaded.
int32_t LJM_Open(int32_t deviceType, int32_t connectionType, const std::string& identifier, int32_t& handle);
int32_t LJM_Close(int32_t handle);
int32_t LJM_ListAll(int32_t deviceType, int32_t connectionType, int32_t& numFound, int32_t* deviceTypes,
                    int32_t* connectionTypes, int32_t* serialNumbers, int32_t* ipAddresses);
int32_t LJM_eReadAddresses(int32_t handle, int32_t numFrames, const int32_t* addresses, const int32_t* types,
                           double* values, int32_t& errorAddress);
std::string LJM_ErrorToString(int32_t code);
int32_t LJM_ReadLibraryConfigS(const std::string& parameter, double& value);

}  // namespace zrv

/*
 * Looks up eight C functions of the LJM library at run time and forwards calls to six of them.
 * Load opens the file and fills a TLabJackEntryPoints from a table of symbol names; the resulting
 * TLabJackLibrary calls through those pointers, converting strings and output arguments on the
 * way. LoadLabJackLibrary puts such an object into a locked process-wide slot, from which
 * LabJackLibrary hands out shared copies. The free LJM_ functions take one copy per call. The
 * destructor closes the library, so whoever holds a copy keeps its code mapped.
 */
#include "sessions/LabJack_Library.h"

#include <dlfcn.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <mutex>
#include <utility>

#include "foundation/LogUnit.h"

namespace zrv {

// Our own prototypes of the entry points in use; the others are only
// looked up, so that an incomplete library is refused as a whole.
struct TLabJackEntryPoints {
  using TUnused = void (*)();
  using TOpenS = int (*)(int deviceType, int connectionType, const char* identifier, int* handle);
  using TClose = int (*)(int handle);
  using TeReadAddresses = int (*)(int handle, int numFrames, const int* addresses, const int* types,
                                  double* values, int* errorAddress);
  using TErrorToString = void (*)(int errorCode, char* errorString);
  using TReadLibraryConfigS = int (*)(const char* parameter, double* value);
  using TListAll = int (*)(int deviceType, int connectionType, int* numFound, int* deviceTypes,
                           int* connectionTypes, int* serialNumbers, int* ipAddresses);

  // The member names double as the symbol names for dlsym, so renaming one changes what is looked
  // up.
  TListAll LJM_ListAll = nullptr;
  TOpenS LJM_Open = nullptr;
  TClose LJM_Close = nullptr;
  // Looked up but not called here, so a signature is not needed; the type must be given before any
  // call is added.
  TUnused LJM_eReadAddress = nullptr;
  TeReadAddresses LJM_eReadAddresses = nullptr;
  TErrorToString LJM_ErrorToString = nullptr;
  TUnused LJM_eReadName = nullptr;
  TReadLibraryConfigS LJM_ReadLibraryConfigS = nullptr;
};

namespace {

// One row of the lookup table: the symbol to find and the function that stores its address in the
// matching member.
struct TEntrySlot {
  const char* Name;
  void (*Assign)(TLabJackEntryPoints& e, void* address);
};

// Instantiated once per member, so each slot gets a plain function pointer while the cast still
// takes the exact signature from the member's declaration.
template <auto Member>
void AssignEntry(TLabJackEntryPoints& e, void* address) {
  e.*Member = reinterpret_cast<std::remove_reference_t<decltype(e.*Member)>>(address);
}

// Makes the symbol string and the member pointer from one token, so the two cannot drift apart.
#define ZRV_LJM_ENTRY(name)                           \
  TEntrySlot {                                        \
#name, &AssignEntry < &TLabJackEntryPoints::name> \
  }
// A new entry point needs a member above and a row here; without the row its pointer stays null
// and calling it would crash.
constexpr std::array<TEntrySlot, 8> kEntrySlots = {
    ZRV_LJM_ENTRY(LJM_ListAll),        ZRV_LJM_ENTRY(LJM_Open),
    ZRV_LJM_ENTRY(LJM_Close),          ZRV_LJM_ENTRY(LJM_eReadAddress),
    ZRV_LJM_ENTRY(LJM_eReadAddresses), ZRV_LJM_ENTRY(LJM_ErrorToString),
    ZRV_LJM_ENTRY(LJM_eReadName),      ZRV_LJM_ENTRY(LJM_ReadLibraryConfigS),
};
#undef ZRV_LJM_ENTRY

// Lock guards the pointer, not the library behind it: calls into LJM run on a copy, outside the
// lock.
struct TLoader {
  std::mutex Lock;
  std::shared_ptr<TLabJackLibrary> Library;
};

// A function-local static is built on first use, also when several threads arrive together, and
// does not depend on the order of static initialisation.
TLoader& Loader() {
  static TLoader loader;
  return loader;
}

}  // namespace

// ---- One loaded library ----

std::shared_ptr<TLabJackLibrary> TLabJackLibrary::Load(const std::string& path, std::string& error) {
  // RTLD_NOW resolves the library's own undefined functions here, so an unmet dependency fails the
  // load instead of a later call. RTLD_LOCAL keeps its symbols out of the lookup for other
  // libraries.
  void* handle = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (handle == nullptr) {
    // dlerror may return null, and appending a null char pointer to a string is undefined.
    const char* why = dlerror();
    error = "dlopen " + path + " failed: " + (why != nullptr ? why : "");
    return nullptr;
  }
  auto entries = std::make_unique<TLabJackEntryPoints>();
  for (const TEntrySlot& slot : kEntrySlots) {
    dlerror();
    void* address = dlsym(handle, slot.Name);
    if (address == nullptr) {
      error = path + " lacks " + slot.Name;
      // No TLabJackLibrary owns the handle yet, so it has to be closed by hand on this path.
      dlclose(handle);
      return nullptr;
    }
    slot.Assign(*entries, address);
  }
  error.clear();
  // The constructor is private, which rules out make_shared; from here on the destructor does the
  // dlclose.
  return std::shared_ptr<TLabJackLibrary>(new TLabJackLibrary(handle, std::move(entries)));
}

TLabJackLibrary::TLabJackLibrary(void* handle, std::unique_ptr<TLabJackEntryPoints> entries)
    : FHandle(handle), FEntries(std::move(entries)) {}

TLabJackLibrary::~TLabJackLibrary() {
  // The pointers lead into the library's code, so they go before it is unmapped.
  FEntries.reset();
  if (FHandle != nullptr) dlclose(FHandle);
}

int32_t TLabJackLibrary::Open(int32_t deviceType, int32_t connectionType, const std::string& identifier,
                              int32_t& handle) const {
  // The caller's handle is overwritten on failure too, with -1 if LJM wrote nothing.
  int h = -1;
  const int result = FEntries->LJM_Open(deviceType, connectionType, identifier.c_str(), &h);
  handle = h;
  return result;
}

int32_t TLabJackLibrary::Close(int32_t handle) const {
  return FEntries->LJM_Close(handle);
}

int32_t TLabJackLibrary::eReadAddresses(int32_t handle, int32_t numFrames, const int32_t* addresses,
                                        const int32_t* types, double* values, int32_t& errorAddress) const {
  int address = -1;
  const int result = FEntries->LJM_eReadAddresses(handle, numFrames, addresses, types, values, &address);
  errorAddress = address;
  return result;
}

int32_t TLabJackLibrary::ListAll(int32_t deviceType, int32_t connectionType, int32_t& numFound,
                                 int32_t* deviceTypes, int32_t* connectionTypes, int32_t* serialNumbers,
                                 int32_t* ipAddresses) const {
  int found = 0;
  const int result = FEntries->LJM_ListAll(deviceType, connectionType, &found, deviceTypes, connectionTypes,
                                           serialNumbers, ipAddresses);
  // A count of 200 becomes 128 and -3 becomes 0.
  numFound = std::clamp<int32_t>(found, 0, kListAllSize);
  return result;
}

std::string TLabJackLibrary::ErrorToString(int32_t code) const {
  // Room beyond what LJM writes, and a NUL the library cannot remove.
  std::array<char, kErrorTextSize + 1> buffer{};
  FEntries->LJM_ErrorToString(code, buffer.data());
  return std::string(buffer.data(), strnlen(buffer.data(), kErrorTextSize));
}

int32_t TLabJackLibrary::ReadLibraryConfigS(const std::string& parameter, double& value) const {
  double read = 0.0;
  const int result = FEntries->LJM_ReadLibraryConfigS(parameter.c_str(), &read);
  // On an error the caller's value keeps what it held before.
  if (result == 0) value = read;
  return result;
}

// ---- The program's loader ----

bool LoadLabJackLibrary(const std::string& path, int32_t logId) {
  // Loading runs before the lock is taken, so a slow dlopen does not block other users of the
  // loader. A failed load still replaces the earlier library with null.
  std::string error;
  auto library = TLabJackLibrary::Load(path, error);
  if (!library) LogError(logId, "LoadLabJackLibrary: " + error + ", LabJack support is off");
  // The old library, if any, goes when its last device has closed.
  std::shared_ptr<TLabJackLibrary> old;
  {
    std::lock_guard lock(Loader().Lock);
    old = std::exchange(Loader().Library, library);
  }
  return library != nullptr;
}

void UnloadLabJackLibrary() {
  std::shared_ptr<TLabJackLibrary> old;
  // Declared after old, so the lock is released first and a dlclose by the last reference runs
  // outside it.
  std::lock_guard lock(Loader().Lock);
  old = std::move(Loader().Library);
}

// A snapshot: another thread may load or unload right after, so code that goes on to call LJM
// should take LabJackLibrary() and hold it.
bool LabJackLibraryLoaded() {
  std::lock_guard lock(Loader().Lock);
  return Loader().Library != nullptr;
}

std::shared_ptr<TLabJackLibrary> LabJackLibrary() {
  std::shared_ptr<TLabJackLibrary> library;
  {
    std::lock_guard lock(Loader().Lock);
    library = Loader().Library;
  }
  if (!library) throw ELabJackException(TLabJackLibrary::NotLoadedText);
  return library;
}

// The temporary shared pointer lives until the call has returned, so an unload on another thread
// cannot unmap the code in the middle of it.
int32_t LJM_Open(int32_t deviceType, int32_t connectionType, const std::string& identifier, int32_t& handle) {
  return LabJackLibrary()->Open(deviceType, connectionType, identifier, handle);
}

int32_t LJM_Close(int32_t handle) {
  return LabJackLibrary()->Close(handle);
}

int32_t LJM_eReadAddresses(int32_t handle, int32_t numFrames, const int32_t* addresses, const int32_t* types,
                           double* values, int32_t& errorAddress) {
  return LabJackLibrary()->eReadAddresses(handle, numFrames, addresses, types, values, errorAddress);
}

int32_t LJM_ListAll(int32_t deviceType, int32_t connectionType, int32_t& numFound, int32_t* deviceTypes,
                    int32_t* connectionTypes, int32_t* serialNumbers, int32_t* ipAddresses) {
  return LabJackLibrary()->ListAll(deviceType, connectionType, numFound, deviceTypes, connectionTypes,
                                   serialNumbers, ipAddresses);
}

std::string LJM_ErrorToString(int32_t code) {
  return LabJackLibrary()->ErrorToString(code);
}

int32_t LJM_ReadLibraryConfigS(const std::string& parameter, double& value) {
  return LabJackLibrary()->ReadLibraryConfigS(parameter, value);
}

}  // namespace zrv

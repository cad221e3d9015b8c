// Settings values the program cannot read, told once each.
#include <memory>
#include <string>
#include <vector>

#include "app/Main.h"
#include "foundation/ZRV_DebugConf.h"
#include "foundation/ZRV_Settings.h"

namespace zrv {

void TMainForm::TellBadSettingsValues() {
  // A missing store is skipped. A store without a file name gives texts that begin with "Settings:
  // ".
  const auto tell = [this](TAppSettings* store) {
    if (store == nullptr) return;
    const std::string file = store->FileName();
    for (const std::string& value : store->TakeBadValues()) {
      const std::string text =
          (file.empty() ? std::string("Settings: ") : "Settings file " + file + ": ") + value;
      DebugError(dbgAlways, "TMainForm.TellBadSettingsValues: " + text);
      AddErrorIntern(kNoMessageSource, kIniErrorCode, 0, text);
    }
  };
  // The temporary shared_ptr lives until the call returns, so the raw pointer stays valid
  // throughout tell.
  tell(GetZRVSettings().get());
  tell(GetDebugConf().get());
}

}  // namespace zrv

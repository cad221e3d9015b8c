// Source object: the report-retrieval state that opening and the user check
// already need — the raw text path (ProcessString) and the resets of the
// report checks.
#include "device/Tavro_BaseDevice.h"
#include "device/Tavro_Report.h"
#include "foundation/LogUnit.h"
#include "foundation/Tavro_Convert.h"
#include "source/Tavro_Source.h"

namespace zrv {

Tavro_Result TSourceItem::ProcessString(std::string& S) {
  if (!FPendingText.empty()) {
    LogInfo(FLogId, FName + ".ProcessString: deliver ProcessStringReceived=" + StrToHex(FPendingText));
    S = std::move(FPendingText);
    FPendingText.clear();
    return Tavro_No_Err;
  }
  if (!FPendingLine.empty()) {
    LogInfo(FLogId, FName + ".ProcessString: deliver ProcessStringReceived_ASCII=" + FPendingLine);
    S = std::move(FPendingLine);
    FPendingLine.clear();
    return Tavro_No_Err_ASCII;
  }
  Tavro_Result code = Tavro_No_Err;
  if (FActualDevice) {
    code = FActualDevice->GetReport(S);
    if (code != Tavro_No_Err) {
      // The same error again is not delivered twice in a row.
      if (S == FLastErrorText) {
        S.clear();
        code = Tavro_No_Err;
      } else {
        FLastErrorText = S;
      }
    } else {
      FLastErrorText.clear();
      const bool deviceCleared = FDevice->GetBufferCleared();
      const bool reportCleared = FActualDevice->TakeBufferCleared();
      if (deviceCleared || reportCleared) {
        LogWrite(FLogId, FName + ".ProcessString Reset nach BufferCleared ###");
        FState.IgnoreDataStart = FState.DataPerSecondCounter;
        FState.DataPerSecondCounter = 0;
        FState.IgnoreDataCounter = 0;
        if (FDevice->GetPeerType() == TTavro_PeerType::ESP) FActualDevice->ResetLastFPGA();
        code = Tavro_Err_ReceiveBufferCleared;
      }
    }
  } else {
    S.clear();
  }
  if (code == Tavro_Err_ReceiveBufferOverflow) {
    S = std::string{'\x7F', '\x23'};
    LogInfo(FLogId, "               7F23 BufferCleared erzeugt");
  } else if (code == Tavro_Err_ReceiveBufferCleared) {
    FPendingText = S;
    if (!S.empty())
      LogInfo(FLogId, FName + ".ProcessString: BufferCleared - Empfangsstring aufbewahren: " + StrToHex(S));
    S = std::string{'\x70', '\x22'};
    LogInfo(FLogId, "               7022 BufferCleared erzeugt");
  }
  return code;
}

void TSourceItem::ResetTimestampDataCounter() {
  LogInfo(FLogId, "TSourceItem.ResetTimestampDataCounter");
  FState.FirstTimestampReceived = false;
  FState.DataCheckActive = false;
  FState.TimestampCounter = 0;
  FState.DataPerSecondCounter = 0;
  FFirstCheckFlag = true;
}

void TSourceItem::ResetPhaseData() {
  FState.ClearPhaseState();
  FState.DataHeader = kNoDataHeader;
  FState.LastReportHeader = kNoDataHeader;
  ResetTimestampDataCounter();
  LogInfo(FLogId, FName + ".ResetPhaseData -> reset data/timestamp checks");
}

// The data-rate check comes with report retrieval; until then every rate
// passes.
std::string TSourceItem::CheckDataPerSecondCounter(bool /*withPrefix*/) {
  return {};
}

}  // namespace zrv

// Source API: device functions (calibration values, FHR settings, connected
// users, reset, data-loss test aid) behind their firmware gates.
#include <fmt/format.h>

#include "device/Tavro_BaseDevice.h"
#include "device/Tavro_Report.h"
#include "foundation/LogUnit.h"
#include "source/Gathera.h"
#include "source/GatheraState.h"

namespace zrv {

using gathera_detail::WithSource;

namespace {

// Runs fn(source, report device, device) in the common frame; a source
// without a report device gives mrSourceNotFound.
template <typename Fn>
TMultiResultCode WithReportDevice(int32_t multiID, Fn&& fn) {
  // Both pointers are tested before the call, so fn gets references it need not check again. An
  // unknown source number and a source without a device end in the same code, so a caller can't
  // tell them apart by the result.
  return WithSource(multiID, mrSourceNotFound, [&fn](TSourceItem& source) {
    TTavro_ReportDevice* report = source.GetActualDevice();
    if (report == nullptr || report->GetDevice() == nullptr) return mrSourceNotFound;
    return fn(source, *report, *report->GetDevice());
  });
}

// The firmware is too old for the feature on this peer.
bool FirmwareBelow(const TSourceItem& source, const TTavro_BaseDevice& device, int32_t coldfire,
                   int32_t esp) {
  // The comparison is strict, so the limit itself is accepted: with a Coldfire limit of 62,
  // firmware 61 is too old and 62 passes. A negative version counts as too old on both gated
  // peers.
  const int32_t firmware = source.GetFirmwareVersion();
  switch (device.GetPeerType()) {
    case TTavro_PeerType::Coldfire:
      return firmware < coldfire;
    case TTavro_PeerType::ESP:
      return firmware < esp;
    // Peers of another type have no gate and pass with whatever version they report.
    default:
      return false;
  }
}

// Lowest versions accepted. Coldfire has one limit per feature, so firmware 64 takes calibration
// values but is refused the FHR routines; on ESP both features share one limit.
constexpr int32_t kCalibrationColdfire = 62;
constexpr int32_t kFHRColdfire = 67;
constexpr int32_t kFHRAndCalibrationESP = 109;

// 9 (the device does not support it) and, where asked, 13 (no device) read
// before the mapping.
TMultiResultCode DeviceRequestCode(Tavro_Result code, bool noDeviceIsNotFound) {
  // These tests have to come before the general mapping, which would otherwise choose the code.
  // With noDeviceIsNotFound false, a missing device is left to that mapping.
  if (code == Tavro_DLL_internalError) return mrNotSupported;
  if (noDeviceIsNotFound && code == Tavro_DeviceNotFound) return mrSourceNotFound;
  return TavroResultToMultiCode(code);
}

}  // namespace

TMultiResultCode Multi_SetCalibrationDataString(int32_t multiID, const std::string& text) {
  return WithReportDevice(multiID,
                          [&text](TSourceItem& source, TTavro_ReportDevice&, TTavro_BaseDevice& device) {
                            // Simulated and serial connections are refused whatever their
                            // firmware; the version is looked at only for the rest.
                            const uint8_t type = device.GetConnectionType();
                            if (type == Tavro_Simul || type == Tavro_Serial ||
                                FirmwareBelow(source, device, kCalibrationColdfire, kFHRAndCalibrationESP))
                              return mrNotSupported;
                            return device.SetCalibrationDataString(text) ? mrOk : mrFailed;
                          });
}

TMultiResultCode Multi_CheckReadFHRData(int32_t multiID) {
  return WithReportDevice(multiID, [](TSourceItem& source, TTavro_ReportDevice&, TTavro_BaseDevice& device) {
    if (FirmwareBelow(source, device, kFHRColdfire, kFHRAndCalibrationESP)) return mrNotSupported;
    // A slice of -1 means that no reading is running. Any other value, 0 included, is a reading in
    // progress and gives mrIgnored. This routine only asks; it starts nothing.
    const int32_t slice = device.GetFHRSlice();
    if (slice == -1) return mrOk;
    LogInfo(source.LogId(), fmt::format("Multi_CheckReadFHRData reading is running, slice={}", slice));
    return mrIgnored;
  });
}

TMultiResultCode Multi_ReadFHRData(int32_t multiID) {
  return WithReportDevice(
      multiID, [](TSourceItem& source, TTavro_ReportDevice& report, TTavro_BaseDevice& device) {
        if (FirmwareBelow(source, device, kFHRColdfire, kFHRAndCalibrationESP)) return mrNotSupported;
        const int32_t slice = device.GetFHRSlice();
        // A reading is started only from the idle state, so a repeated call doesn't start a second
        // one. The call during a running reading also answers mrOk, so mrOk doesn't prove that
        // this call started it; Multi_CheckReadFHRData tells the two states apart.
        if (slice == -1) return device.ReadFHRData(&report) ? mrOk : mrFailed;
        LogInfo(source.LogId(), fmt::format("Multi_ReadFHRData is running (slice={}) -> ignore", slice));
        return mrOk;
      });
}

TMultiResultCode Multi_SetFHRDataString(int32_t multiID, const std::string& text) {
  return WithReportDevice(multiID,
                          [&text](TSourceItem& source, TTavro_ReportDevice&, TTavro_BaseDevice& device) {
                            // Unlike the calibration values, FHR settings are not refused on a
                            // serial connection; there the firmware gate alone decides.
                            if (device.GetConnectionType() == Tavro_Simul ||
                                FirmwareBelow(source, device, kFHRColdfire, kFHRAndCalibrationESP))
                              return mrNotSupported;
                            return device.SetFHRDataString(text) ? mrOk : mrFailed;
                          });
}

TMultiResultCode Multi_RequestConnectedUser(int32_t multiID) {
  return WithSource(multiID, mrSourceNotFound, [](TSourceItem& source) {
    // The request goes to the source and not to its device, so no device check is made here.
    // Passing true turns a Tavro_DeviceNotFound answer into mrSourceNotFound, the code
    // WithReportDevice gives in that case.
    return DeviceRequestCode(source.RequestConnectedUser(), true);
  });
}

TMultiResultCode Multi_ResetDevice(int32_t multiID) {
  return WithSource(multiID, mrSourceNotFound,
                    [](TSourceItem& source) { return DeviceRequestCode(source.ResetDevice(), true); });
}

TMultiResultCode Multi_SimulateDataLoss(int32_t multiID) {
  // The device check of WithReportDevice is repeated here because this routine also logs the
  // missing device; the result code is the same.
  return WithSource(multiID, mrSourceNotFound, [](TSourceItem& source) {
    TTavro_ReportDevice* report = source.GetActualDevice();
    if (report == nullptr || report->GetDevice() == nullptr) {
      LogError(source.LogId(), "Multi_SimulateDataLoss: no device");
      return mrSourceNotFound;
    }
    // The device is known to exist at this point, so its answer needs no special reading of
    // Tavro_DeviceNotFound.
    return DeviceRequestCode(report->GetDevice()->SimulateDataLoss(), false);
  });
}

}  // namespace zrv

// What an instrument session asks of its counter store: the nominal
// frequencies of its channels, the settings of the running Allan deviation,
// the local-server flag, the store's update bracket, and on the report
// thread the device time and the extraction of data reports. The counter store
// (TTavro_DataManagement) implements it beside TDataManagement; the session
// finds it on its store with a dynamic cast, so a store without it (or no
// store) simply leaves these settings out.
//
// Threads: called on the main thread (settings, dialogs) and on the report
// thread (local-server flag on a close); an implementation guards itself
// with the store's lock.
#pragma once

#include <cstdint>
#include <string>

#include "foundation/Tavro_DeviceInfo.h"
#include "foundation/Tavro_ReportStruct.h"

namespace zrv {

class ITavro_CounterStore {
 public:
  virtual ~ITavro_CounterStore() = default;

  // Nominal frequency of channel 1..24 in Hz; 0 outside.
  virtual double GetNom_Frequ(int32_t channel) = 0;
  // Ignored outside 1..24 and for a value of 0.
  virtual void SetNom_Frequ(int32_t channel, double value) = 0;
  // The nominal frequency only when the user set it; 0 otherwise.
  virtual double GetUserNom_Frequ(int32_t channel) = 0;

  virtual int32_t GetAllanDecay() = 0;
  virtual void SetAllanDecay(int32_t decay) = 0;
  virtual TChannelValues GetAllanScaleFactors() = 0;
  // Restarts the Allan deviation when the factors differ.
  virtual void SetAllanScaleFactors(const TChannelValues& factors) = 0;

  // Set while the source's local TCP server runs: the store then builds the
  // value strings that feed it.
  virtual void SetLocalServerRunning(bool running) = 0;

  // Nestable bracket: changes of nominal frequencies take effect at the end.
  virtual void BeginUpdate() = 0;
  virtual void EndUpdate() = 0;

  // Report thread, before the extraction of a data report: the device
  // date-time of the sample as the text for the logs (empty when log times
  // do not come from the device) and in UTC (the time of the local-server
  // lines). The defaults do nothing, for stores that keep no device time.
  virtual void SetDeviceTime(const std::string& /*text*/, double /*utc*/) {}
  // Report thread, before the extraction of a report: when it was read from
  // its device (UTC ms, NaN unknown), handed to the multi-sampler with the
  // sample's strings.
  virtual void SetReportArrival(double /*arrivalUtcMs*/) {}
  // Report thread: takes the values of one data report and runs the chain
  // after it; true when the sample was taken.
  virtual bool ExtractReport(const TTavro_ReportStruct& /*report*/) { return false; }
};

}  // namespace zrv

// The one road from the data stores and sessions up to the multi-sampler
// (which lives in the logging layer, above this one). Stores and sessions call
// MultiSamplerLink() and never include anything of the logging layer; the
// program body installs the real multi-sampler with SetMultiSamplerLink at
// start-up, right after creating it, and removes it again at shut-down. Until
// then every call goes to a null link that does nothing, so stores and
// sessions work (and are tested) without a multi-sampler.
//
// Threads: all calls come from the report thread unless the caller says
// otherwise, usually with a data store's lock held. The implementation guards
// itself with its own lock, which always comes after a store's lock.
// MultiSamplerLink() hands out shared ownership, so a link removed at
// shut-down stays alive until the last call into it has returned.
//
// A push may throw when a log file cannot be opened (the other logs still
// get their lines); the caller catches and logs it, and the next push tries
// again.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <string>

namespace zrv {

// The ten value strings of one sample of one source, by position:
// physical or raw-mode strings of the sample (see the stores for which
// position carries which value type); position 9 holds the device time text.
using TMultiSamplerStrings = std::array<std::string, 10>;

// Events of a source's data, the Event argument of UpdateSession. The
// multi-sampler owns their texts and reactions; callers only pass them.
enum TSamplerEvent : int32_t {
  seHeaderChanged = 1,        // channel count changed from a non-zero count, or data header changed
  seHeaderDataChanged = 2,    // friendly name or connection string changed (main window)
  seMeasurementChanged = 3,   // data header or raw mode changed
  seDataCleared = 4,          // the store was emptied
  seText = 5,                 // a text for the logs (re-sync report text, lines lost)
  seVirtualChanged = 6,       // virtual channel definitions changed (main window)
  seLinesLost = 7,            // loss of data in the device
  seDeviceError = 9,          // device error report; Text = the report's data
  seVKPChannelsChanged = 10,  // channel count of a VKP store changed
  seVKPCleared = 11,          // the VKP store was reset
  seClosed = 12,              // the device of a session or its copy was closed
  seReferenceClock = 13,      // reference clock invalid; Text = the report's data
  seVKPCalibration = 14,      // VKP calibration changed
  seReconnected = 16,         // connection re-established; Text = the source's notice
  seFHRChanged = 17,          // FHR data changed
};

// What stores and sessions ask of the multi-sampler. SessionIndex and
// StringClass (the store's or session's copy flag) identify the source.
class IMultiSamplerLink {
 public:
  virtual ~IMultiSamplerLink() = default;

  // Queues one sample's value strings for every log definition that records
  // the source and value type; a log line is written once every source of a
  // definition has delivered. DeviceMs: device time of the sample.
  virtual void BaseAddStrings(int32_t sessionIndex, bool stringClass, const TMultiSamplerStrings& strings,
                              int64_t deviceMs) = 0;
  // The virtual-channel strings of the same sample.
  virtual void BaseAddStringsVirtual(int32_t sessionIndex, bool stringClass,
                                     const TMultiSamplerStrings& strings) = 0;
  // The ten raw-mode strings of one raw line, for the definitions that
  // record raw data.
  virtual void BaseAddStringsSpecial(int32_t sessionIndex, bool stringClass,
                                     const TMultiSamplerStrings& strings) = 0;
  // One value string of a sensor source; DeviceMs -1: no device time.
  virtual void AddString(int32_t sessionIndex, bool stringClass, const std::string& text,
                         int64_t deviceMs) = 0;
  // Writes the warning line "# # " + Text + " #" into every enabled log of
  // the source.
  virtual void BaseAddWarning(int32_t sessionIndex, bool stringClass, const std::string& text) = 0;
  // Writes the comment line "# # " + Text + " #" into every enabled log of
  // the source and keeps its file (a log between two files gets it at the top
  // of the next): a loss of the source's data, told where the gap is.
  virtual void BaseAddComment(int32_t sessionIndex, bool stringClass, const std::string& text) = 0;
  // An event of the source's data (TSamplerEvent); an empty Text lets the
  // multi-sampler use the event's own text.
  virtual void UpdateSession(int32_t sessionIndex, bool stringClass, int32_t event,
                             const std::string& text) = 0;
  // Synchronisation time text (seconds and tenths of the device time) of the
  // sample about to be added; empty when not on a whole 100 ms. Called before
  // every strings call of a sample.
  virtual void SetSessionSyncTime(int32_t sessionIndex, bool stringClass, const std::string& syncTime) = 0;
  // The UTC date-time (TDateTime) that belongs to a device time of the
  // source: the anchor of the time alignment of its log lines.
  virtual void SetSessionStartUTC(int32_t sessionIndex, bool isCopy, int64_t deviceMs, double utc) = 0;
  // When the sample about to be added was read from its device: UTC ms
  // (days x 86400000), stamped by the transport where its bytes came in, not
  // when the report thread got to it, so that no queue's latency enters the
  // clock the logs derive from it. NaN: unknown (the multi-sampler takes its
  // own clock). Called before the sample's strings calls, like
  // SetSessionSyncTime; holds for that sample only.
  virtual void SetSessionArrival(int32_t /*sessionIndex*/, bool /*isCopy*/, double /*arrivalUtcMs*/) {}
  // The report thread took every report the source had read so far: the
  // reports of one read (one stamp) are all in. A new clock's first report
  // waits for the rest of its read, which may show it sent again.
  virtual void SessionReadEnded(int32_t /*sessionIndex*/, bool /*isCopy*/) {}
};

// Does nothing; the link in place while no multi-sampler exists.
class TNullMultiSamplerLink : public IMultiSamplerLink {
 public:
  void BaseAddStrings(int32_t, bool, const TMultiSamplerStrings&, int64_t) override {}
  void BaseAddStringsVirtual(int32_t, bool, const TMultiSamplerStrings&) override {}
  void BaseAddStringsSpecial(int32_t, bool, const TMultiSamplerStrings&) override {}
  void AddString(int32_t, bool, const std::string&, int64_t) override {}
  void BaseAddWarning(int32_t, bool, const std::string&) override {}
  void BaseAddComment(int32_t, bool, const std::string&) override {}
  void UpdateSession(int32_t, bool, int32_t, const std::string&) override {}
  void SetSessionSyncTime(int32_t, bool, const std::string&) override {}
  void SetSessionStartUTC(int32_t, bool, int64_t, double) override {}
};

// The installed link, never null (the null link while none is installed).
// Keep the returned pointer only for the duration of a call.
std::shared_ptr<IMultiSamplerLink> MultiSamplerLink();
// Installs the multi-sampler; nullptr restores the null link. Called on the
// main thread at start-up and shut-down (and by tests).
void SetMultiSamplerLink(std::shared_ptr<IMultiSamplerLink> link);

}  // namespace zrv

// The demo sensor: plausible readings without hardware.
#include <random>

#include "sessions/ZRV_SensorDevice.h"

namespace zrv {

namespace {

constexpr double kSawtoothStep = 0.5;
constexpr double kSawtoothTop = 20.0;
constexpr double kCelsiusCentre = 21.0;
constexpr double kFahrenheitCentre = 70.0;

double ToFahrenheit(double celsius) {
  return celsius * 1.8 + 32.0;
}

}  // namespace

TZRV_DemoSensorDevice::TZRV_DemoSensorDevice(std::shared_ptr<TZRVSettings> settings)
    : TZRV_DemoSensorDevice(std::move(settings), std::random_device{}()) {}

// The seed fixes the random sequence, so two objects with equal seeds and settings give the same
// readings.
TZRV_DemoSensorDevice::TZRV_DemoSensorDevice(std::shared_ptr<TZRVSettings> settings, uint64_t seed)
    : TZRV_BaseSensorDevice("TZRV_DemoSensorDevice", sckDemo, std::move(settings)), FEngine(seed) {
  const bool fahrenheit = TempUnit() != 0;
  SetSignals({
      {"Temperature", TempUnitText(), fahrenheit ? kFahrenheitCentre : kCelsiusCentre, 1, 0},
      {"Humidity", "%", 50.0, 2, -1},
      {"Voltage", "V", 11.0, 2, -1},
  });
  // Signal numbers count from 1 in the order above: channels 1 and 2 are voltages, 3 and 5
  // temperatures, 4 and 6 humidities. MakeReading must fill its slots in this order.
  SetChannelSignals({3, 3, 1, 2, 1, 2});
  SetChannelCounts(kChannelCount);
  Log(".Created");
}

TZRV_DemoSensorDevice::~TZRV_DemoSensorDevice() {
  BaseDestroy();
}

void TZRV_DemoSensorDevice::UpdateTemperatureUnit() {
  SetSignalUnit(1, TempUnitText(), TempUnit() != 0 ? kFahrenheitCentre : kCelsiusCentre);
}

// Keeps the top 53 bits of a 64-bit draw, as many as a double holds exactly, and scales them to 0
// <= x < 1. Changes FEngine, so MakeReading calls it under FGenLock.
double TZRV_DemoSensorDevice::NextRandom() {
  return static_cast<double>(FEngine() >> 11) * 0x1.0p-53;
}

std::vector<double> TZRV_DemoSensorDevice::MakeReading() {
  const bool fahrenheit = TempUnit() != 0;
  std::vector<double> reading(kChannelCount);
  {
    std::lock_guard lock(FGenLock);
    // All six are formed every time, so the sawtooth advances once per
    // reading whatever the active channel count.
    reading[0] = NextRandom() + 8.0;
    FSawtooth += kSawtoothStep;
    reading[1] = FSawtooth;
    // Tested after the value is stored: 20.0 does not exceed the top, so 20.5 is still delivered
    // and the next reading restarts at 0.5.
    if (FSawtooth > kSawtoothTop) FSawtooth = 0.0;
    reading[2] = NextRandom() + 21.5;
    reading[3] = NextRandom() * 5.0 + 45.5;
    reading[4] = NextRandom() + 21.5;
    reading[5] = NextRandom() * 5.0 + 45.5;
  }
  if (fahrenheit) {
    // The range 21.5 to 22.5 becomes 70.7 to 72.5.
    reading[2] = ToFahrenheit(reading[2]);
    reading[4] = ToFahrenheit(reading[4]);
  }
  const int32_t active = GetActiveChannelCount();
  // Cuts from the end: 2 active channels leave just the voltages, and a negative count gives an
  // empty reading.
  reading.resize(
      static_cast<std::size_t>(active < 0 ? 0 : (active > kChannelCount ? kChannelCount : active)));
  return reading;
}

void TZRV_DemoSensorDevice::GenerateData() {
  Log(".GenerateData");
  AddReport(MakeReading());
}

}  // namespace zrv

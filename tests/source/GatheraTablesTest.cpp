// The source API's tables: result-code mapping and phase decimals.
#include <gtest/gtest.h>

#include <cmath>
#include <map>

#include "source/Gathera.h"

namespace zrv {
namespace {

TEST(GatheraTablesTest, EveryDeviceResultMapsToItsApiCode) {
  // Several device results share one API code, such as 12, 20 and 43 for mrNotConnected, so the
  // mapping can't be reversed.
  const std::map<int, TMultiResultCode> listed = {
      {0, mrOk},
      {2, mrRecovered},
      {7, mrOverflow},
      {10, mrIgnored},
      {11, mrWriteError},
      {12, mrNotConnected},
      {15, mrHardwareFault},
      {16, mrException},
      {17, mrSourceNotFound},
      {20, mrNotConnected},
      {25, mrServerDown},
      {42, mrReconnected},
      {43, mrNotConnected},
  };
  // Going through the whole byte range also catches a code that is mapped without being listed
  // above.
  for (int code = 0; code <= 255; ++code) {
    const auto it = listed.find(code);
    EXPECT_EQ(TavroResultToMultiCode(code), it == listed.end() ? mrFailed : it->second) << code;
  }
  // Codes outside a byte are no device results either.
  EXPECT_EQ(TavroResultToMultiCode(-1), mrFailed);
  EXPECT_EQ(TavroResultToMultiCode(256), mrFailed);
}

TEST(GatheraTablesTest, PhaseDecimalsFollowTheFrequencyWithStrictBounds) {
  // The sign is ignored and a value on a limit still belongs to the lower range: 32768000 gives 8,
  // 32768000.5 gives 7. NAN is greater than no limit and so ends at 11, like 0.
  const struct {
    double value;
    int decimals;
  } cases[] = {
      {32768000.0, 8}, {32768000.5, 7}, {-32768001.0, 7}, {4096000.0, 9}, {4096000.1, 8},
      {512000.0, 10},  {512001.0, 9},   {32000.0, 11},    {32000.5, 10},  {-10e6, 8},
      {0.0, 11},       {1.0, 11},       {NAN, 11},        {INFINITY, 7},  {-INFINITY, 7},
  };
  for (const auto& c : cases) EXPECT_EQ(GetFrequencyDecimals(c.value), c.decimals) << c.value;
}

TEST(GatheraTablesTest, NotFoundTextNamesTheNumber) {
  EXPECT_EQ(SourceNotFoundText(-1), "Source-ID -1 not found");
  EXPECT_EQ(SourceNotFoundText(12), "Source-ID 12 not found");
}

}  // namespace
}  // namespace zrv

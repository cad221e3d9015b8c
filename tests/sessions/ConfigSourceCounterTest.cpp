// The worker's counter over the session's source API: which routine each
// call reaches, with the source number of the session.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "foundation/Tavro_Convert.h"
#include "sessions/ConfigSourceCounter.h"

namespace zrv {
namespace {

// Checks which API routine each counter call ends in, using a fake that writes opens, closes and
// sends into one ordered list. The test gives the fake to a counter built for source 3 and
// compares the whole list at once, so a missing, extra or reordered call fails. Queries leave no
// entry and are checked by their results.
class RecordingApi : public TTavro_SourceApi {
 public:
  std::vector<std::string> Calls;

  TMultiResultCode Multi_OpenConnection(int32_t id, std::string& buffer, bool blocking) override {
    Calls.push_back("Open " + std::to_string(id) + " " + buffer + (blocking ? " blocking" : ""));
    // Overwriting the caller's string shows that the text of a failed open comes back through the
    // same argument.
    buffer = "refused";
    return mrFailed;
  }
  TMultiResultCode Multi_OpenConnectionContextTool(int32_t id, std::string& buffer, bool blocking) override {
    Calls.push_back("OpenTool " + std::to_string(id) + " " + buffer + (blocking ? " blocking" : ""));
    return mrOk;
  }
  void Multi_CloseConnection(int32_t id) override { Calls.push_back("Close " + std::to_string(id)); }
  TMultiResultCode Multi_SendCommand(int32_t id, std::string& buffer) override {
    Calls.push_back("Send " + std::to_string(id) + " " + StrToHex(buffer));
    return mrOk;
  }
  int32_t Multi_GetPendingCommands(int32_t id) override { return id * 10; }
  TMultiResultCode Multi_GetToolsData(int32_t, std::string& data) override {
    data = "text";
    return mrOk;
  }
  int32_t Multi_ReadToolsData(int32_t, uint8_t maxLen, std::string& data) override {
    data = std::string(maxLen, 'x');
    return maxLen;
  }
};

TEST(ConfigSourceCounter, ForwardsToTheRoutinesOfItsSource) {
  auto api = std::make_shared<RecordingApi>();
  TConfigSourceCounter counter(3, nullptr, api);
  std::string open = "COM:115200";
  // The second argument picks the routine: true leads to OpenTool, false to Open. Both arrive as
  // blocking.
  EXPECT_EQ(counter.OpenConnection(open, true), mrOk);
  open = "COM:115200";
  EXPECT_EQ(counter.OpenConnection(open, false), mrFailed);
  EXPECT_EQ(open, "refused");
  std::string cmd("\x85P", 2);
  EXPECT_EQ(counter.SendCommand(cmd), mrOk);
  counter.CloseConnection();
  EXPECT_EQ(api->Calls, (std::vector<std::string>{"OpenTool 3 COM:115200 blocking",
                                                  "Open 3 COM:115200 blocking", "Send 3 8550", "Close 3"}));
  // The fake returns ten times the id, so 30 proves that source 3 was asked.
  EXPECT_EQ(counter.GetPendingCommands(), 30);
  std::string data;
  EXPECT_EQ(counter.ReadToolsData(4, data), 4);
  EXPECT_EQ(data, "xxxx");
  EXPECT_EQ(counter.GetToolsData(data), mrOk);
  EXPECT_EQ(data, "text");
  // Without a session there is no restart notice; without a device nothing to tell.
  EXPECT_FALSE(counter.TakeTransferInterrupted());
  // Nothing is asserted here; the call only has to return normally.
  counter.SetFirmwareVersionNumber(117);
}

}  // namespace
}  // namespace zrv

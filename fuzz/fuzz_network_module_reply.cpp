// What a network module answers and what the address tools print: any bytes
// map to an outcome without throwing, a CONNECT reply never keeps its line
// end, a missing-disconnect entry that parses is rebuilt as it was, and an
// address taken from a tool line holds no blank or prefix length.
#include <cstdint>
#include <cstdlib>
#include <string>

#include "FuzzSupport.h"
#include "transport_net/LocalAddress.h"
#include "transport_net/MissingDisconnectList.h"
#include "transport_net/Tavro_NetworkProtocol.h"

using namespace zrv;
using zrv::fuzzing::Check;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string raw(reinterpret_cast<const char*>(data), size);

  const std::string reply = ConnectReplyText(raw);
  Check(reply.find("\r\n") == std::string::npos);
  const TNetConnectOutcome connect = MapConnectReply(TNetExchangeEnd::Reply, reply, "10.0.0.7:1024", "");
  Check(connect.Ok == (reply == "ok"));
  Check(connect.Ok || connect.Code != Tavro_No_Err);
  const TNetCmdOutcome cmd = MapCommandReply(TNetExchangeEnd::Reply, reply, raw, "CMD.... ", "");
  Check(cmd.Ok == (reply == "ok"));
  Check(MapDisconnReply(TNetExchangeEnd::Reply, reply, "DISCONN ", "").Ok == (reply == "ok"));
  Check(MapTryReply(TNetExchangeEnd::Reply, reply, "TRYBABY ", "").Ok == (reply == "ok"));
  Check(CommandHexForText(raw, true).size() <= 23);

  uint32_t user = 0;
  uint16_t port = 0;
  if (TMissingDisconnectList::ParseEntry(raw, user, port) && user <= 255) {
    uint32_t again = 0;
    uint16_t portAgain = 0;
    const std::string entry = TMissingDisconnectList::MakeEntry(static_cast<uint8_t>(user), port);
    Check(TMissingDisconnectList::ParseEntry(entry, again, portAgain) && again == user && portAgain == port);
  }

  const std::string ip = LocalIPFromToolLine(raw);
  Check(ip.find_first_of(" /") == std::string::npos);
  return 0;
}

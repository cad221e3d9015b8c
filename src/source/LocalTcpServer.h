// The source's local TCP data server of this build: the network layer's
// TTavro_TcpServer behind the interface the source knows
// (Tavro_LocalServer.h). RegisterTransportDevices installs it as the
// registry's server factory.
#pragma once

#include <cstdint>
#include <memory>

#include "source/Tavro_LocalServer.h"

namespace zrv {

std::unique_ptr<ITavro_LocalServer> CreateLocalTcpServer(int32_t logId);

}  // namespace zrv

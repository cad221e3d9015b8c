// The one place where the transport devices of this build are made known to
// the sources' factory.
#include "source/SourceDeviceRegistry.h"

namespace zrv {

void RegisterTransportDevices(TSourceDeviceRegistry& registry) {
  (void)registry;
}

}  // namespace zrv

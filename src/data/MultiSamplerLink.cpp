#include "data/MultiSamplerLink.h"

#include <mutex>

namespace zrv {

namespace {

std::mutex g_linkMutex;

std::shared_ptr<IMultiSamplerLink>& InstalledLink() {
  static std::shared_ptr<IMultiSamplerLink> link = std::make_shared<TNullMultiSamplerLink>();
  return link;
}

}  // namespace

std::shared_ptr<IMultiSamplerLink> MultiSamplerLink() {
  std::lock_guard lock(g_linkMutex);
  return InstalledLink();
}

void SetMultiSamplerLink(std::shared_ptr<IMultiSamplerLink> link) {
  if (!link) link = std::make_shared<TNullMultiSamplerLink>();
  std::shared_ptr<IMultiSamplerLink> old;
  {
    std::lock_guard lock(g_linkMutex);
    old = std::move(InstalledLink());
    InstalledLink() = std::move(link);
  }
  // The old link (perhaps the last reference) is released outside the lock.
}

}  // namespace zrv

#include "world/domain_forum.h"

#include <atomic>

#include "core/trace.h"

namespace {

std::atomic<domain_forum_remover> forum_remover{nullptr};

}  // namespace

void set_domain_forum_remover(domain_forum_remover remove) { forum_remover.store(remove); }

bool delete_domain_forum(uint32_t domain) {
  domain_forum_remover remove = forum_remover.load();
  if (!remove) {
    trace_printf("warning: delete_domain_forum() : no forum remover, forum of domain %u kept\r\n", domain);
    return false;
  }
  remove(domain);
  return true;
}

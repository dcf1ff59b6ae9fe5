// A deleted domain's forum. The forum's rows belong to the web site, which
// keeps further counts (links, images, authors' references) with them, so
// the world removes them through the site's own remover, installed by the
// server before the threads start. Inside the caller's transaction.
#pragma once

#include <cstdint>

using domain_forum_remover = void (*)(uint32_t domain);

void set_domain_forum_remover(domain_forum_remover remove);

// False, with a trace line, when no remover is installed (the rows stay).
bool delete_domain_forum(uint32_t domain);

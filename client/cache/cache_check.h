// A full check of the client cache: every table read through each of its
// indexes, and the cache's own rules: reference counts equal to the
// references the stored objects and contents hold, an ASYNC_DELETE row for
// every unreferenced container (and a container for every such row),
// complete container pages, objects whose further pages follow a page 0, at
// most 32 meshes, and the cached-area count equal to the AREA_CHANGES rows.
#pragma once

#include <string>

// The empty string, or the first problems found (one a line). Runs in its
// own client-cache transaction.
std::string check_client_cache();

// The container store as the server's script runs and the money books use
// it: the whole store lives in world/stored_containers.h.
#pragma once

#include "world/stored_containers.h"

constexpr uint32_t container_page0_content = container_first_page_bytes;
constexpr uint32_t container_page_content = container_page_bytes;

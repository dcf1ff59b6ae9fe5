#include "core/process_role.h"

uint8_t process_role = PROCESS_ROLE_CLIENT;

// The avatar message and avatar command queues.
#include "client/world/avatar_messages.h"

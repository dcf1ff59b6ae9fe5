// Shared between the frame code files of the transport.
#pragma once

#include "net/crypto/aes.h"

struct frame_key_copy {
  aes_key_schedule encrypt;
  aes_key_schedule decrypt;
};

// This thread's copy of the frame key's expanded schedules.
const frame_key_copy& frame_key_schedules();

// Master System and Game Gear state files: the machine's records, 66,048 bytes, little-endian,
// with no header.
#pragma once

#include "frontend/frontend.h"

void sms_write_state(StreamHandle handle);
// Returns 0 and changes nothing when the stream does not hold exactly one state.
int sms_read_state(StreamHandle handle);

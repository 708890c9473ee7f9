// Game Boy state files.
#include "gb/gb.h"

void gb_load_state(int32_t) {}
void gb_save_state(int32_t) {}

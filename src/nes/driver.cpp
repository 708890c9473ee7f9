#include "frontend/frontend.h"

// The NES driver is not built yet: it registers nothing.
void nes_register() {}

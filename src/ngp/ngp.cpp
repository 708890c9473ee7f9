#include "frontend/frontend.h"

// This console's core is not built yet: it registers no driver.
void ngp_register() {}

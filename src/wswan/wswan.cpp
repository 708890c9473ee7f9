#include "frontend/frontend.h"
#include "wswan/wswan.h"

// This console's core is not built yet: it registers no driver and no game is vertical.
void ws_register() {}
int ws_is_vertical() { return 0; }

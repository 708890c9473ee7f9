#pragma once

// Nonzero while the running WonderSwan game shows its picture upright (vertical).
int ws_is_vertical();

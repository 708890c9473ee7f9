#include "ngp/z80.h"

namespace {
const NgpZ80Bus* bus = nullptr;
}
void ngpz80_set_bus(const NgpZ80Bus* b) {
    bus = b;
}
void ngpz80_reset(NgpZ80Context* z) {
    *z = NgpZ80Context{};
    z->sp = 0xF000;
    z->pending_vector = 0xFFFF;
}
int ngpz80_execute(NgpZ80Context*, int n) {
    return n < 1 ? 0 : n;
}
void ngpz80_interrupt(NgpZ80Context*, uint16_t) {}

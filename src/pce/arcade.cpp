// The arcade card: 2 MB of RAM reached through four address ports, and a shift register.
#include "frontend/util.h"
#include "pce/pce.h"

// One of the four address ports. A data access uses base, or base plus offset when control bit 1
// is set. With control bit 0 set, the access then steps base (control bit 4) or offset by
// increment.
struct PceArcadePort {
    uint32_t base; // 24 bits
    uint16_t offset;
    uint16_t increment;
    uint8_t control;
};

struct PceArcadeCard {
    uint8_t ram[PCE_ARCADE_RAM];
    PceArcadePort port[4];
    uint32_t shift;
    uint8_t shift_amount;
    uint8_t extra;
};

// Null until pce_cd_alloc allocates it; the read and write functions dereference it without a
// check, so they may only run while it is set.
PceArcadeCard* pce_arcade = nullptr;

namespace {

uint32_t data_address(const PceArcadePort& p) {
    return (p.control & 2) ? p.base + p.offset : p.base;
}

void after_access(PceArcadePort& p, bool write) {
    if (!(p.control & 1)) return;
    if (p.control & 0x10) {
        p.base += p.increment;
        // Stepping base after a write keeps 24 bits, after a read only 21: with base 0x1FFFFF and
        // increment 1, a write leaves 0x200000 and a read leaves 0x000000.
        p.base &= write ? 0xFFFFFFu : 0x1FFFFFu;
    } else {
        // The offset wraps at 16 bits: 0xFFF0 plus 0x20 gives 0x0010.
        p.offset = static_cast<uint16_t>(p.offset + p.increment);
    }
}

void add_offset(PceArcadePort& p) {
    p.base = (p.base + p.offset) & 0xFFFFFFu;
}

} // namespace

size_t pce_arcade_size() {
    return sizeof(PceArcadeCard);
}

void pce_arcade_clear() {
    if (pce_arcade) fe_memset(pce_arcade, 0, sizeof(PceArcadeCard));
}

void pce_arcade_write(uint16_t address, uint8_t value) {
    PceArcadeCard* a = pce_arcade;
    const int r = address & 0xF;
    // Any address with these bits set, such as 0x1AE0-0x1AEF, reaches the shift register block
    // instead of a port.
    if ((address & 0x1AE0) == 0x1AE0) {
        if (r < 4) {
            // Replaces byte r of shift: r = 2 with value 0xAB puts 0xAB in bits 16-23 and keeps
            // the rest.
            a->shift = (a->shift & ~(0xFFu << (8 * r))) | static_cast<uint32_t>(value) << (8 * r);
        } else if (r == 4) {
            a->shift_amount = value & 0xF;
            // Amounts 1-7 shift left; 8-15 shift right arithmetically by 16 minus the amount (0xE
            // by 2, 8 by 8); 0 leaves shift as it is.
            if (a->shift_amount >= 1 && a->shift_amount <= 7)
                a->shift <<= a->shift_amount;
            else if (a->shift_amount >= 8)
                a->shift =
                    static_cast<uint32_t>(static_cast<int32_t>(a->shift) >> (16 - a->shift_amount));
        } else if (r == 5) {
            a->extra = value;
        }
        return;
    }
    // Address bits 4 and 5 choose the port, so 0x1A00, 0x1A10, 0x1A20 and 0x1A30 start the four
    // register blocks.
    PceArcadePort& p = a->port[(address >> 4) & 3];
    switch (r) {
    case 0:
    case 1:
        a->ram[data_address(p) & 0x1FFFFF] = value;
        after_access(p, true);
        break;
    case 2:
    case 3:
    case 4: {
        const int shift = 8 * (r - 2);
        p.base = (p.base & ~(0xFFu << shift)) | static_cast<uint32_t>(value) << shift;
        break;
    }
    case 5: p.offset = static_cast<uint16_t>((p.offset & 0xFF00) | value); break;
    case 6:
        p.offset = static_cast<uint16_t>((p.offset & 0x00FF) | value << 8);
        // With control bit 6 set, completing the offset with its high byte also adds it to base.
        if (p.control & 0x40) add_offset(p);
        break;
    case 7: p.increment = static_cast<uint16_t>((p.increment & 0xFF00) | value); break;
    case 8: p.increment = static_cast<uint16_t>((p.increment & 0x00FF) | value << 8); break;
    case 9: p.control = value; break;
    case 10:
        // The written value is ignored; the write only adds offset to base when control bit 0 is
        // set.
        if (p.control & 1) add_offset(p);
        break;
    default: break;
    }
}

uint8_t pce_arcade_read(uint16_t address) {
    PceArcadeCard* a = pce_arcade;
    const int r = address & 0xF;
    if ((address & 0x1AE0) == 0x1AE0) {
        if (r < 4) return static_cast<uint8_t>(a->shift >> (8 * r));
        if (r == 4) return a->shift_amount;
        if (r == 5) return a->extra;
        if (r == 0xE) return 0x10;
        if (r == 0xF) return 0x51;
        return 0xFF;
    }
    PceArcadePort& p = a->port[(address >> 4) & 3];
    switch (r) {
    case 0:
    case 1: {
        const uint8_t v = a->ram[data_address(p) & 0x1FFFFF];
        after_access(p, false);
        return v;
    }
    case 2:
    case 3:
    case 4: return static_cast<uint8_t>(p.base >> (8 * (r - 2)));
    case 5: return static_cast<uint8_t>(p.offset);
    case 6: return static_cast<uint8_t>(p.offset >> 8);
    case 7: return static_cast<uint8_t>(p.increment);
    case 8: return static_cast<uint8_t>(p.increment >> 8);
    case 9: return p.control;
    case 10: return 0;
    default: return 0xFF;
    }
}

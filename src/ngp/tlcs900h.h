// The Neo Geo Pocket's main processor, a TLCS-900H: four banks of XWA/XBC/XDE/XHL, the shared
// index registers, a 16-bit status register, code fetched through a page table of 64 KB pages,
// a stack kept in the 48 KB RAM and I/O image, and an execute loop that counts whole
// instructions. Data accesses and the calls that leave the processor go through tlcs_bus.h.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

// Register storage: banks 0-3 of XWA, XBC, XDE, XHL (index bank * 4 + n), then XIX, XIY, XIZ,
// XSP, then the dummy register that every undefined register code reaches.
enum : uint8_t {
    TLCS_REG_XIX = 16,
    TLCS_REG_XIY = 17,
    TLCS_REG_XIZ = 18,
    TLCS_REG_XSP = 19,
    TLCS_REG_DUMMY = 20,
    TLCS_REG_COUNT = 21,
};

// Flag bits of SR's low byte.
enum : uint16_t {
    TLCS_FLAG_C = 0x01,
    TLCS_FLAG_N = 0x02,
    TLCS_FLAG_V = 0x04,
    TLCS_FLAG_H = 0x10,
    TLCS_FLAG_Z = 0x40,
    TLCS_FLAG_S = 0x80,
};

// A byte view entry is register index * 4 + byte number; a word view entry register * 2 + half;
// a long view entry the register index.
struct TlcsViews {
    uint8_t by_r8[8];
    uint8_t by_r16[8];
    uint8_t by_r32[8];
    uint8_t by_code8[256];
    uint8_t by_code16[128];
    uint8_t by_code32[64];
};

// The same views as host locations, one set per bank: a byte or word entry points at the low
// byte of its part of a register, a long entry at the register. Registers are little-endian
// uint32_t values whose bytes are read and written one at a time through unsigned char.
struct TlcsLiveViews {
    uint8_t* r8[8];
    uint8_t* r16[8];
    uint32_t* r32[8];
    uint8_t* code8[256];
    uint8_t* code16[128];
    uint32_t* code32[64];
};
static_assert(__BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__, "register bytes are taken low first");

// The small helpers of every handler (fetch, register and flag access) are inlined wherever
// they are used, however many handler instances a table makes.
#define TLCS_INLINE [[gnu::always_inline]] inline

struct TlcsCpu {
    uint32_t pc;
    uint32_t reg[TLCS_REG_COUNT];
    uint16_t sr;
    uint8_t f_alt;
    uint8_t cycles; // carried over to the next instruction when a handler sets none
    // Decode scratch of the current instruction. The first byte, addr_cycles = 0, spare and
    // code_valid = 0 are set at each instruction's start in one store.
    uint32_t ea;
    uint8_t first;
    uint8_t addr_cycles;
    uint8_t spare; // always 0: the record has no padding, so two states compare as bytes
    uint8_t code_valid;
    uint8_t code;
    uint8_t second;
    uint8_t size; // 0 byte, 1 word, 2 long
    uint8_t r;
    const TlcsLiveViews* views;
};

static_assert(sizeof(TlcsCpu) == 104 + sizeof(void*), "TlcsCpu has no padding bytes");
static_assert(offsetof(TlcsCpu, addr_cycles) == offsetof(TlcsCpu, first) + 1 &&
                  offsetof(TlcsCpu, spare) == offsetof(TlcsCpu, first) + 2 &&
                  offsetof(TlcsCpu, code_valid) == offsetof(TlcsCpu, first) + 3 &&
                  offsetof(TlcsCpu, code) == offsetof(TlcsCpu, code_valid) + 1,
              "the decode fields stored or read together lie side by side");

extern TlcsCpu tlcs_cpu;
// One host page per 64 KB of the 24-bit space; every page holds 64 KB readable bytes.
extern const uint8_t* tlcs_fetch_pages[256];
extern uint8_t tlcs_parity[65536];

// Plain data, read and stored without the bus calls. Where tlcs_data_pages[page] is set, reading
// 1, 2 or 4 bytes that all lie in that 64 KB page through ngp_read8/16/32 would give the bytes
// there and do nothing else; a store of n bytes at an address a (24 bits) with
// a - tlcs_store_low <= tlcs_store_span - n through ngp_write8/16/32 would only set the bytes at
// tlcs_store_base + (a - tlcs_store_low). The bus fills them (tlcs_build_fetch_map empties them);
// while an idle loop is being recorded every access goes through the bus, which reports it.
extern const uint8_t* tlcs_data_pages[256];
extern uint8_t* tlcs_store_base;
extern uint32_t tlcs_store_low;
extern uint32_t tlcs_store_span; // 0: no plain stores

constexpr uint32_t TLCS_STACK_LIMIT = 0xC000; // the stack lives in NGP 0x0000-0xBFFF

// Points the fetch map at the machine's regions: ram (64 KB, NGP 0x0000 upward, the top 16 KB
// never written), bios (64 KB at 0xFF0000) and cart (4 MB: 0x200000 sees the first 2 MB, 0x800000
// the second), which may be null. The RAM pointer is also the stack's storage.
void tlcs_build_fetch_map(uint8_t* ram, const uint8_t* bios, const uint8_t* cart);
// The same stack storage, for a test that fills the fetch pages itself.
void tlcs_set_stack_memory(uint8_t* ram);

int32_t tlcs_execute(int32_t n);

// Idle loops. A short loop that comes back to its head with every register, flag and decode
// field as it left it, whose data accesses touch only RAM bytes that keep their values, repeats
// exactly while those bytes, its code and the registers stay unchanged. tlcs_execute records one
// such pass and afterwards, at the start of each call or on reaching the head, replays the
// recorded cycle counts and register states instead of interpreting the loop. Only a bus that
// reports every data access may enable it: while tlcs_idle_watch is set, each access goes to
// tlcs_idle_note, and anything else that leaves the processor calls tlcs_idle_spoil.
extern bool tlcs_idle_enabled;
extern bool tlcs_idle_watch;
// A data access of n bytes at address (a write of value: the bytes it stores).
void tlcs_idle_note(uint32_t address, uint32_t n, bool write, uint32_t value);
void tlcs_idle_spoil();
// A store that may reach code outside the RAM (the cartridge flash). Between the calls of
// tlcs_execute, the recorded loop's code outside the RAM is checked again only after such a
// store or once an instruction has run: the bus reports its stores there, and whatever else
// changes the cartridge (loading it, restoring its flash) comes before a reset.
void tlcs_idle_code_written();
// tlcs_idle_in_loop: the last call of tlcs_execute ended in a replay of the recorded loop, or at
// its head with the state, watched RAM and code it recorded there (a pass just recorded or a jump
// back ended the call there), as a replay stopped there would. While nothing outside the
// processor has changed since (no data write, interrupt, other bus master or change to the
// registers), further calls of tlcs_execute(n) would replay on from where that one stopped:
// tlcs_idle_ends(n) gives the cycle totals after each of the next TLCS_IDLE_MAX_SLICES
// such calls (n between 1 and a few hundred) without checking the state, the watched RAM and
// the code again, and tlcs_idle_skip(n, count) moves on by count of them. Skipping leaves the
// registers behind: tlcs_idle_settle brings them up to date (tlcs_execute does so first), and
// must run before anything else reads or changes them.
// tlcs_idle_spoil (an interrupt entered) clears it. Another bus master that has run since may
// have written the loop's RAM: tlcs_idle_holds tells that tlcs_idle_in_loop is still set and the
// watched RAM and the loop's code hold their recorded values.
extern bool tlcs_idle_in_loop;
constexpr int TLCS_IDLE_MAX_SLICES = 24;
const int32_t* tlcs_idle_ends(int32_t n);
void tlcs_idle_skip(int32_t n, int count);
// tlcs_idle_skip (or tlcs_idle_ends_unapplied) has moved the recorded loop on without copying its
// state into tlcs_cpu: tlcs_idle_settle_now copies it (the unapplied slices with it).
extern bool tlcs_idle_unsettled;
void tlcs_idle_settle_now();
inline void tlcs_idle_settle() {
    if (tlcs_idle_unsettled) tlcs_idle_settle_now();
}
bool tlcs_idle_holds();
// tlcs_idle_ends_unapplied(n) is tlcs_idle_ends(n) for a caller that then counts the next slices of
// that budget by setting tlcs_idle_unapplied to how many have gone (1 to TLCS_IDLE_MAX_SLICES)
// instead of skipping them: the registers then stay behind by that many, and tlcs_idle_settle (or
// tlcs_idle_skip, or tlcs_execute) moves on by them first and sets it back to 0. Whatever reads
// or changes the registers between the calls settles them first, so a count that went back to 0
// tells the caller that they were needed.
const int32_t* tlcs_idle_ends_unapplied(int32_t n);
extern int tlcs_idle_unapplied;
// While tlcs_idle_in_loop is set: the recorded loop's watched RAM bytes or its code lie partly in
// low to high - 1 (another bus master that writes only there may then disturb the loop).
bool tlcs_idle_watches(uint32_t low, uint32_t high);
// Forgets the recorded loop and any pass being recorded (and registers left behind).
void tlcs_idle_forget();
// Clears the registers; PC = start_pc; SR = 0xF800; XSP = 0x6C00.
void tlcs_reset(uint32_t start_pc);

// The page of PC: its byte 2, read as such (one load rather than a shift and a mask).
TLCS_INLINE const uint8_t* tlcs_pc_page() {
    return tlcs_fetch_pages[reinterpret_cast<const unsigned char*>(&tlcs_cpu.pc)[2]];
}
TLCS_INLINE uint8_t tlcs_fetch8() {
    const uint8_t* page = tlcs_pc_page();
    uint32_t pc = tlcs_cpu.pc++;
    return page[pc & 0xFFFF];
}
// The wider fetches read their bytes from the first byte's page while they all lie in it (the
// common case), else byte by byte across the seam.
TLCS_INLINE uint16_t tlcs_fetch16() {
    uint32_t pc = tlcs_cpu.pc;
    if ((pc & 0xFFFF) != 0xFFFF) {
        const uint8_t* p = tlcs_pc_page() + (pc & 0xFFFF);
        tlcs_cpu.pc = pc + 2;
        return static_cast<uint16_t>(p[0] | p[1] << 8);
    }
    uint32_t lo = tlcs_fetch8();
    return static_cast<uint16_t>(lo | uint32_t(tlcs_fetch8()) << 8);
}
TLCS_INLINE uint32_t tlcs_fetch24() {
    uint32_t pc = tlcs_cpu.pc;
    if ((pc & 0xFFFF) <= 0xFFFD) {
        const uint8_t* p = tlcs_pc_page() + (pc & 0xFFFF);
        tlcs_cpu.pc = pc + 3;
        return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16;
    }
    uint32_t lo = tlcs_fetch16();
    return lo | uint32_t(tlcs_fetch8()) << 16;
}
TLCS_INLINE uint32_t tlcs_fetch32() {
    uint32_t lo = tlcs_fetch16();
    return lo | uint32_t(tlcs_fetch16()) << 16;
}
void tlcs_push8(uint8_t v);
void tlcs_push16(uint16_t v);
void tlcs_push32(uint32_t v);
uint8_t tlcs_pop8();
uint16_t tlcs_pop16();
uint32_t tlcs_pop32();

// cc 0 never, 1 LT, 2 LE, 3 ULE, 4 OV, 5 MI, 6 Z, 7 C; 8-15 their negations.
TLCS_INLINE int tlcs_test_condition(int cc) {
    uint16_t f = tlcs_cpu.sr;
    bool s = f & TLCS_FLAG_S, z = f & TLCS_FLAG_Z, v = f & TLCS_FLAG_V, c = f & TLCS_FLAG_C;
    bool result;
    switch (cc & 7) {
    case 0: result = false; break;
    case 1: result = s != v; break;
    case 2: result = (s != v) || z; break;
    case 3: result = c || z; break;
    case 4: result = v; break;
    case 5: result = s; break;
    case 6: result = z; break;
    default: result = c; break;
    }
    return (cc & 8) ? !result : result;
}

// The interrupt level in force: IFF 1 counts as level 0, as IFF 0 does.
inline int tlcs_current_level() {
    int iff = (tlcs_cpu.sr >> 12) & 7;
    return iff < 2 ? 0 : iff;
}
void tlcs_set_iff(int n);
void tlcs_set_bank(int b);
void tlcs_select_bank_tables();
void tlcs_build_parity_table();

// Register access by register code (the 8-bit codes of the register prefixes).
uint8_t tlcs_code_read8(uint8_t code);
uint16_t tlcs_code_read16(uint8_t code);
uint32_t tlcs_code_read32(uint8_t code);
void tlcs_code_write8(uint8_t code, uint8_t v);
void tlcs_code_write16(uint8_t code, uint16_t v);
void tlcs_code_write32(uint8_t code, uint32_t v);
// Register access by 3-bit field: W A B C D E H L / WA BC DE HL IX IY IZ SP / XWA ... XSP.
TLCS_INLINE uint8_t tlcs_r8(int r) {
    return *tlcs_cpu.views->r8[r & 7];
}
// A word register's two bytes, moved at once (the registers are little-endian).
TLCS_INLINE uint16_t tlcs_half(const uint8_t* p) {
    uint16_t v;
    std::memcpy(&v, p, 2);
    return v;
}
TLCS_INLINE void tlcs_set_half(uint8_t* p, uint16_t v) {
    std::memcpy(p, &v, 2);
}
TLCS_INLINE uint16_t tlcs_r16(int r) {
    return tlcs_half(tlcs_cpu.views->r16[r & 7]);
}
TLCS_INLINE uint32_t tlcs_r32(int r) {
    return *tlcs_cpu.views->r32[r & 7];
}
TLCS_INLINE void tlcs_set_r8(int r, uint8_t v) {
    *tlcs_cpu.views->r8[r & 7] = v;
}
TLCS_INLINE void tlcs_set_r16(int r, uint16_t v) {
    tlcs_set_half(tlcs_cpu.views->r16[r & 7], v);
}
TLCS_INLINE void tlcs_set_r32(int r, uint32_t v) {
    *tlcs_cpu.views->r32[r & 7] = v;
}

inline int tlcs_bank() {
    return (tlcs_cpu.sr >> 8) & 3;
}

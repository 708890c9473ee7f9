// TLCS-900H frame: register views per bank, code fetch, stack, condition codes, operand decoders,
// second-byte dispatchers and the execute loop.
#include "ngp/tlcs900h.h"

#include <array>
#include <cstddef>
#include <cstring>
#include <utility>
#ifdef __SSE2__
#include <emmintrin.h>
#endif

#include "ngp/tlcs900h_ops.h"

TlcsCpu tlcs_cpu;
const uint8_t* tlcs_fetch_pages[256];
uint8_t tlcs_parity[65536];
const uint8_t* tlcs_data_pages[256];
uint8_t* tlcs_store_base = nullptr;
uint32_t tlcs_store_low = 0;
uint32_t tlcs_store_span = 0;

using std::size_t;

namespace {

// 64 KB of zero bytes for the unmapped fetch pages (NOP).
const uint8_t tlcs_zero_page[0x10000] = {};
uint8_t* tlcs_stack_ram = nullptr;

// The long register a register code names when bank is current.
constexpr uint8_t code_register(int bank, int c) {
    int n = (c >> 2) & 3;
    if (c < 0x40) return static_cast<uint8_t>((c >> 4) * 4 + n);
    if (c < 0xD0) return uint8_t(TLCS_REG_DUMMY);
    if (c < 0xE0)
        return bank == 0 ? uint8_t(TLCS_REG_DUMMY) : static_cast<uint8_t>((bank - 1) * 4 + n);
    if (c < 0xF0) return static_cast<uint8_t>(bank * 4 + n);
    return static_cast<uint8_t>(TLCS_REG_XIX + n);
}

constexpr TlcsViews make_views(int bank) {
    TlcsViews v{};
    for (int i = 0; i < 8; ++i) {
        // W A B C D E H L: byte 1 then byte 0 of each of XWA XBC XDE XHL.
        v.by_r8[i] = static_cast<uint8_t>((bank * 4 + i / 2) * 4 + ((i & 1) ? 0 : 1));
        int reg = i < 4 ? bank * 4 + i : TLCS_REG_XIX + i - 4;
        v.by_r16[i] = static_cast<uint8_t>(reg * 2);
        v.by_r32[i] = static_cast<uint8_t>(reg);
    }
    for (int c = 0; c < 256; ++c)
        v.by_code8[c] = static_cast<uint8_t>(code_register(bank, c) * 4 + (c & 3));
    for (int k = 0; k < 128; ++k)
        v.by_code16[k] = static_cast<uint8_t>(code_register(bank, k * 2) * 2 + (k & 1));
    for (int k = 0; k < 64; ++k)
        v.by_code32[k] = code_register(bank, k * 4);
    return v;
}

constexpr std::array<TlcsViews, 4> TLCS_BANK_VIEWS = {make_views(0), make_views(1), make_views(2),
                                                      make_views(3)};
static_assert(TLCS_BANK_VIEWS[3].by_code8[0x31] == (3 * 4 + 0) * 4 + 1, "code 0x31 is W of bank 3");
static_assert(TLCS_BANK_VIEWS[0].by_code8[0xD0] == TLCS_REG_DUMMY * 4, "bank 0 has no previous");

// Register codes of the register prefixes 0xC8-0xCF (bytes) and 0xD8-0xEF (words, longs).
constexpr uint8_t TLCS_PREFIX_CODES8[8] = {0xE1, 0xE0, 0xE5, 0xE4, 0xE9, 0xE8, 0xED, 0xEC};
constexpr uint8_t TLCS_PREFIX_CODES[8] = {0xE0, 0xE4, 0xE8, 0xEC, 0xF0, 0xF4, 0xF8, 0xFC};

inline uint32_t long_by_code(uint8_t code) {
    return *tlcs_cpu.views->code32[code >> 2];
}
inline uint32_t& long_ref_by_code(uint8_t code) {
    return *tlcs_cpu.views->code32[code >> 2];
}

// The live views of the four banks, made once from the index tables.
TlcsLiveViews tlcs_live_views[4];
bool tlcs_live_views_made = false;

void make_live_views() {
    uint32_t* reg = tlcs_cpu.reg;
    auto byte = [reg](uint8_t e) { return reinterpret_cast<uint8_t*>(&reg[e >> 2]) + (e & 3); };
    auto half = [reg](uint8_t e) { return reinterpret_cast<uint8_t*>(&reg[e >> 1]) + 2 * (e & 1); };
    for (size_t b = 0; b < 4; ++b) {
        const TlcsViews& from = TLCS_BANK_VIEWS[b];
        TlcsLiveViews& to = tlcs_live_views[b];
        for (size_t i = 0; i < 8; ++i) {
            to.r8[i] = byte(from.by_r8[i]);
            to.r16[i] = half(from.by_r16[i]);
            to.r32[i] = &reg[from.by_r32[i]];
        }
        for (size_t i = 0; i < 256; ++i)
            to.code8[i] = byte(from.by_code8[i]);
        for (size_t i = 0; i < 128; ++i)
            to.code16[i] = half(from.by_code16[i]);
        for (size_t i = 0; i < 64; ++i)
            to.code32[i] = &reg[from.by_code32[i]];
    }
    tlcs_live_views_made = true;
}

// ---- Operand decoders ----------------------------------------------------------------------

// The long register of 3-bit field R: XIX, XIY, XIZ and XSP lie where every bank's views put
// them, the others in the current bank.
template <int R> TLCS_INLINE uint32_t field_r32() {
    if constexpr (R >= 4)
        return tlcs_cpu.reg[TLCS_REG_XIX + R - 4];
    else
        return tlcs_r32(R);
}

template <int R> void tlcs_ea_indirect() {
    tlcs_cpu.ea = field_r32<R>();
}
template <int R> void tlcs_ea_indexed_d8() {
    tlcs_cpu.ea = field_r32<R>() + static_cast<uint32_t>(static_cast<int8_t>(tlcs_fetch8()));
    tlcs_cpu.addr_cycles = 2;
}
void tlcs_ea_abs8() {
    tlcs_cpu.ea = tlcs_fetch8();
    tlcs_cpu.addr_cycles = 2;
}
void tlcs_ea_abs16() {
    tlcs_cpu.ea = tlcs_fetch16();
    tlcs_cpu.addr_cycles = 2;
}
void tlcs_ea_abs24() {
    tlcs_cpu.ea = tlcs_fetch24();
    tlcs_cpu.addr_cycles = 3;
}
void tlcs_ea_register_mode() {
    uint8_t m = tlcs_fetch8();
    if (m == 0x03 || m == 0x07) {
        uint8_t base = tlcs_fetch8();
        uint8_t index = tlcs_fetch8();
        uint32_t offset =
            m == 0x03 ? static_cast<uint32_t>(static_cast<int8_t>(tlcs_get_code(0, index)))
                      : static_cast<uint32_t>(static_cast<int16_t>(tlcs_get_code(1, index)));
        tlcs_cpu.ea = long_by_code(base) + offset;
        tlcs_cpu.addr_cycles = 8;
    } else if (m == 0x13) {
        uint32_t d = static_cast<uint32_t>(static_cast<int16_t>(tlcs_fetch16()));
        tlcs_cpu.ea = tlcs_cpu.pc + d;
        tlcs_cpu.addr_cycles = 8;
    } else if ((m & 3) == 1) {
        uint32_t d = static_cast<uint32_t>(static_cast<int16_t>(tlcs_fetch16()));
        tlcs_cpu.ea = long_by_code(m) + d;
        tlcs_cpu.addr_cycles = 5;
    } else {
        tlcs_cpu.ea = long_by_code(m);
        tlcs_cpu.addr_cycles = 5;
    }
}
void tlcs_ea_predecrement() {
    uint8_t m = tlcs_fetch8();
    if ((m & 3) != 3) {
        uint32_t& r = long_ref_by_code(m);
        r -= 1u << (m & 3);
        tlcs_cpu.ea = r;
    }
    tlcs_cpu.addr_cycles = 3;
}
void tlcs_ea_postincrement() {
    uint8_t m = tlcs_fetch8();
    if ((m & 3) != 3) {
        uint32_t& r = long_ref_by_code(m);
        tlcs_cpu.ea = r;
        r += 1u << (m & 3);
    }
    tlcs_cpu.addr_cycles = 3;
}
void tlcs_ea_explicit_register() {
    tlcs_cpu.code = tlcs_fetch8();
    tlcs_cpu.code_valid = 1;
    tlcs_cpu.addr_cycles = 1;
}

template <size_t... I> constexpr std::array<TlcsOp, 8> indirect_set(std::index_sequence<I...>) {
    return {tlcs_ea_indirect<I>...};
}
template <size_t... I> constexpr std::array<TlcsOp, 8> indexed_set(std::index_sequence<I...>) {
    return {tlcs_ea_indexed_d8<I>...};
}

constexpr std::array<TlcsOp, 256> make_decoders() {
    std::array<TlcsOp, 256> t{};
    constexpr auto ind = indirect_set(std::make_index_sequence<8>());
    constexpr auto idx = indexed_set(std::make_index_sequence<8>());
    for (int group = 0; group < 4; ++group) {
        int base = 0x80 + group * 0x10;
        for (int r = 0; r < 8; ++r) {
            t[size_t(base + r)] = ind[size_t(r)];
            t[size_t(base + 8 + r)] = idx[size_t(r)];
        }
        int c = 0xC0 + group * 0x10;
        t[size_t(c)] = tlcs_ea_abs8;
        t[size_t(c + 1)] = tlcs_ea_abs16;
        t[size_t(c + 2)] = tlcs_ea_abs24;
        t[size_t(c + 3)] = tlcs_ea_register_mode;
        t[size_t(c + 4)] = tlcs_ea_predecrement;
        t[size_t(c + 5)] = tlcs_ea_postincrement;
        if (group < 3) t[size_t(c + 7)] = tlcs_ea_explicit_register;
    }
    return t;
}
constexpr std::array<TlcsOp, 256> TLCS_OPERAND_DECODERS = make_decoders();

inline uint8_t stack_read(uint32_t at) {
    if (tlcs_idle_watch) tlcs_idle_note(at, 1, false, 0);
    return at < TLCS_STACK_LIMIT && tlcs_stack_ram ? tlcs_stack_ram[at] : 0;
}
inline void stack_write(uint32_t at, uint8_t v) {
    if (tlcs_idle_watch) tlcs_idle_note(at, 1, true, v);
    if (at < TLCS_STACK_LIMIT && tlcs_stack_ram) tlcs_stack_ram[at] = v;
}

} // namespace

// ---- Fetch map and fetch -------------------------------------------------------------------

void tlcs_build_fetch_map(uint8_t* ram, const uint8_t* bios, const uint8_t* cart) {
    for (auto& page : tlcs_fetch_pages)
        page = tlcs_zero_page;
    if (cart) {
        for (int i = 0; i < 32; ++i) {
            tlcs_fetch_pages[0x20 + i] = cart + size_t(i) * 0x10000;
            tlcs_fetch_pages[0x80 + i] = cart + 0x200000 + size_t(i) * 0x10000;
        }
    }
    if (ram) tlcs_fetch_pages[0x00] = ram;
    if (bios) tlcs_fetch_pages[0xFF] = bios;
    for (auto& page : tlcs_data_pages)
        page = nullptr;
    tlcs_store_base = nullptr;
    tlcs_store_low = tlcs_store_span = 0;
    tlcs_stack_ram = ram;
    tlcs_idle_forget();
}

void tlcs_set_stack_memory(uint8_t* ram) {
    tlcs_stack_ram = ram;
}

// ---- Stack: XSP is an offset into the RAM image; bytes outside it are dropped or read 0 -------

namespace {
// The whole n bytes at sp lie in the stack's RAM and no idle loop is being recorded: they move
// at once (the byte-by-byte forms drop the bytes outside the RAM and report each access).
inline uint8_t* stack_span(uint32_t sp, uint32_t n) {
    return !tlcs_idle_watch && tlcs_stack_ram && sp <= TLCS_STACK_LIMIT - n ? tlcs_stack_ram + sp
                                                                            : nullptr;
}
} // namespace

void tlcs_push8(uint8_t v) {
    uint32_t& sp = tlcs_cpu.reg[TLCS_REG_XSP];
    sp -= 1;
    stack_write(sp, v);
}
void tlcs_push16(uint16_t v) {
    uint32_t& sp = tlcs_cpu.reg[TLCS_REG_XSP];
    sp -= 2;
    if (uint8_t* p = stack_span(sp, 2)) {
        std::memcpy(p, &v, 2);
        return;
    }
    stack_write(sp, static_cast<uint8_t>(v));
    stack_write(sp + 1, static_cast<uint8_t>(v >> 8));
}
void tlcs_push32(uint32_t v) {
    uint32_t& sp = tlcs_cpu.reg[TLCS_REG_XSP];
    sp -= 4;
    if (uint8_t* p = stack_span(sp, 4)) {
        std::memcpy(p, &v, 4);
        return;
    }
    for (uint32_t i = 0; i < 4; ++i)
        stack_write(sp + i, static_cast<uint8_t>(v >> (8 * i)));
}
uint8_t tlcs_pop8() {
    uint32_t& sp = tlcs_cpu.reg[TLCS_REG_XSP];
    uint8_t v = stack_read(sp);
    sp += 1;
    return v;
}
uint16_t tlcs_pop16() {
    uint32_t& sp = tlcs_cpu.reg[TLCS_REG_XSP];
    uint16_t v;
    if (const uint8_t* p = stack_span(sp, 2))
        std::memcpy(&v, p, 2);
    else
        v = static_cast<uint16_t>(stack_read(sp) | stack_read(sp + 1) << 8);
    sp += 2;
    return v;
}
uint32_t tlcs_pop32() {
    uint32_t& sp = tlcs_cpu.reg[TLCS_REG_XSP];
    uint32_t v = 0;
    if (const uint8_t* p = stack_span(sp, 4)) {
        std::memcpy(&v, p, 4);
    } else {
        for (uint32_t i = 0; i < 4; ++i)
            v |= uint32_t(stack_read(sp + i)) << (8 * i);
    }
    sp += 4;
    return v;
}

// ---- Conditions, levels, banks -------------------------------------------------------------

void tlcs_set_iff(int n) {
    tlcs_cpu.sr = static_cast<uint16_t>((tlcs_cpu.sr & ~0x7000u) | ((n & 7u) << 12));
}

void tlcs_set_bank(int b) {
    tlcs_cpu.sr = static_cast<uint16_t>((tlcs_cpu.sr & ~0x0300u) | ((b & 3u) << 8));
    tlcs_select_bank_tables();
}

void tlcs_select_bank_tables() {
    if (!tlcs_live_views_made) make_live_views();
    tlcs_cpu.views = &tlcs_live_views[size_t(tlcs_bank())];
}

void tlcs_build_parity_table() {
    for (uint32_t i = 0; i < 65536; ++i) {
        uint32_t bits = 0;
        for (uint32_t v = i; v; v &= v - 1)
            ++bits;
        tlcs_parity[i] = (bits & 1) ? 0 : 1;
    }
}

void tlcs_set_parity8(uint32_t v) {
    tlcs_put_flag(TLCS_FLAG_V, tlcs_parity[v & 0xFF]);
}
void tlcs_set_parity16(uint32_t v) {
    tlcs_put_flag(TLCS_FLAG_V, tlcs_parity[v & 0xFFFF]);
}

// ---- Register access -----------------------------------------------------------------------

uint8_t tlcs_code_read8(uint8_t code) {
    return static_cast<uint8_t>(tlcs_get_code(0, code));
}
uint16_t tlcs_code_read16(uint8_t code) {
    return static_cast<uint16_t>(tlcs_get_code(1, code));
}
uint32_t tlcs_code_read32(uint8_t code) {
    return tlcs_get_code(2, code);
}
void tlcs_code_write8(uint8_t code, uint8_t v) {
    tlcs_set_code(0, code, v);
}
void tlcs_code_write16(uint8_t code, uint16_t v) {
    tlcs_set_code(1, code, v);
}
void tlcs_code_write32(uint8_t code, uint32_t v) {
    tlcs_set_code(2, code, v);
}
// ---- Dispatchers ---------------------------------------------------------------------------

namespace {
inline void take_second_byte() {
    tlcs_cpu.second = tlcs_fetch8();
    tlcs_cpu.r = tlcs_cpu.second & 7;
}
template <int SIZE> void dispatch_src() {
    take_second_byte();
    tlcs_cpu.size = SIZE;
    TLCS_SRC_MEM_OPS[SIZE][tlcs_cpu.second]();
}
template <int SIZE> void dispatch_reg() {
    take_second_byte();
    tlcs_cpu.size = SIZE;
    if (!tlcs_cpu.code_valid) {
        tlcs_cpu.code_valid = 1;
        tlcs_cpu.code = SIZE == 0 ? TLCS_PREFIX_CODES8[tlcs_cpu.first & 7]
                                  : TLCS_PREFIX_CODES[tlcs_cpu.first & 7];
    }
    TLCS_REG_OPS[SIZE][tlcs_cpu.second]();
}
} // namespace

void tlcs_dispatch_src_byte() {
    dispatch_src<0>();
}
void tlcs_dispatch_src_word() {
    dispatch_src<1>();
}
void tlcs_dispatch_src_long() {
    dispatch_src<2>();
}
void tlcs_dispatch_dst() {
    take_second_byte();
    TLCS_DST_MEM_OPS[tlcs_cpu.second]();
}
void tlcs_dispatch_reg_byte() {
    dispatch_reg<0>();
}
void tlcs_dispatch_reg_word() {
    dispatch_reg<1>();
}
void tlcs_dispatch_reg_long() {
    dispatch_reg<2>();
}

// ---- MUL/DIV destinations ------------------------------------------------------------------

uint8_t tlcs_muldiv_target_reg() {
    if (tlcs_cpu.size > 1) return TLCS_NO_TARGET;
    if (tlcs_cpu.size == 0 && tlcs_cpu.first == 0xC7) return tlcs_cpu.code;
    return TLCS_MULDIV_TARGETS[tlcs_cpu.size][tlcs_cpu.first & 7];
}

// ---- Prefixes: decoder and dispatcher fused -------------------------------------------------

namespace {

// The first bytes with an operand decoder (the ranges make_decoders fills): the memory
// prefixes and 0xC7, 0xD7, 0xE7.
constexpr bool has_decoder(size_t b) {
    size_t low = b & 0x0F;
    return (b >= 0x80 && b < 0xC0) || (b >= 0xC0 && low <= 5) || b == 0xC7 || b == 0xD7 ||
           b == 0xE7;
}

// The dispatcher of a prefix with its second byte already fetched.
template <size_t B> inline void dispatch_second(uint8_t second) {
    tlcs_cpu.second = second;
    tlcs_cpu.r = second & 7;
    if constexpr (B == 0xC7 || B == 0xD7 || B == 0xE7) {
        constexpr int size = int((B - 0xC0) >> 4);
        tlcs_cpu.size = size;
        TLCS_REG_OPS[size][second]();
    } else {
        constexpr size_t group = B < 0xC0 ? (B - 0x80) >> 4 : (B - 0xC0) >> 4;
        if constexpr (group == 3) {
            TLCS_DST_MEM_OPS[second]();
        } else {
            tlcs_cpu.size = group;
            TLCS_SRC_MEM_OPS[group][second]();
        }
    }
}

// Decoder then dispatcher in one call, so that the execute loop makes one indirect call for a
// prefixed instruction's first byte. Where the decoder's operand bytes come right before the
// second byte, they are fetched together.
template <size_t B> void fused_prefix() {
    if constexpr (has_decoder(B)) {
        constexpr size_t low = B & 0x0F;
        if constexpr (B < 0xC0 && low >= 8) { // (r32 + d8)
            uint16_t w = tlcs_fetch16();
            tlcs_cpu.ea = field_r32<int(low & 7)>() + static_cast<uint32_t>(static_cast<int8_t>(w));
            tlcs_cpu.addr_cycles = 2;
            dispatch_second<B>(static_cast<uint8_t>(w >> 8));
        } else if constexpr (B >= 0xC0 && low == 0) { // (#8)
            uint16_t w = tlcs_fetch16();
            tlcs_cpu.ea = w & 0xFF;
            tlcs_cpu.addr_cycles = 2;
            dispatch_second<B>(static_cast<uint8_t>(w >> 8));
        } else if constexpr (B >= 0xC0 && low == 1) { // (#16)
            uint32_t w = tlcs_fetch24();
            tlcs_cpu.ea = w & 0xFFFF;
            tlcs_cpu.addr_cycles = 2;
            dispatch_second<B>(static_cast<uint8_t>(w >> 16));
        } else if constexpr (B >= 0xC0 && low == 2) { // (#24)
            uint32_t w = tlcs_fetch32();
            tlcs_cpu.ea = w & 0xFFFFFF;
            tlcs_cpu.addr_cycles = 3;
            dispatch_second<B>(static_cast<uint8_t>(w >> 24));
        } else if constexpr (B >= 0xC0 && (low == 4 || low == 5)) { // (-r32), (r32+)
            uint16_t w = tlcs_fetch16();
            uint8_t m = static_cast<uint8_t>(w);
            if ((m & 3) != 3) {
                uint32_t& r = *tlcs_cpu.views->code32[m >> 2];
                if (low == 4) {
                    r -= 1u << (m & 3);
                    tlcs_cpu.ea = r;
                } else {
                    tlcs_cpu.ea = r;
                    r += 1u << (m & 3);
                }
            }
            tlcs_cpu.addr_cycles = 3;
            dispatch_second<B>(static_cast<uint8_t>(w >> 8));
        } else if constexpr (B >= 0xC0 && low == 7) { // explicit register code
            uint16_t w = tlcs_fetch16();
            tlcs_cpu.code = static_cast<uint8_t>(w);
            tlcs_cpu.code_valid = 1;
            tlcs_cpu.addr_cycles = 1;
            dispatch_second<B>(static_cast<uint8_t>(w >> 8));
        } else {
            constexpr TlcsOp decode = TLCS_OPERAND_DECODERS[B];
            decode();
            dispatch_second<B>(tlcs_fetch8());
        }
    }
}

// The register prefixes 0xC8-0xCF, 0xD8-0xDF and 0xE8-0xEF name their register in the first
// byte: the code and the size are constants of the entry.
constexpr bool is_register_prefix(size_t b) {
    return b >= 0xC8 && b < 0xF0 && (b & 0x0F) >= 8;
}

template <size_t B> void register_prefix() {
    if constexpr (is_register_prefix(B)) {
        constexpr int size = int((B - 0xC0) >> 4);
        tlcs_cpu.code_valid = 1;
        tlcs_cpu.code = size == 0 ? TLCS_PREFIX_CODES8[B & 7] : TLCS_PREFIX_CODES[B & 7];
        take_second_byte();
        tlcs_cpu.size = size;
        TLCS_PREFIX_REG_OPS[size_t(size * 8) + (B & 7)][tlcs_cpu.second]();
    }
}

template <size_t... B> constexpr std::array<TlcsOp, 256> make_fused(std::index_sequence<B...>) {
    return {(has_decoder(B)          ? fused_prefix<B>
             : is_register_prefix(B) ? register_prefix<B>
                                     : nullptr)...};
}
constexpr std::array<TlcsOp, 256> TLCS_FUSED_PREFIXES = make_fused(std::make_index_sequence<256>());

// What the execute loop calls for each first byte: the fused entry where there is one, else the
// first-byte handler. Filled on the first call of tlcs_execute (the two tables live apart).
TlcsOpTable tlcs_step_ops;
bool tlcs_step_ops_made = false;

void make_step_ops() {
    for (size_t b = 0; b < 256; ++b)
        tlcs_step_ops[b] = TLCS_FUSED_PREFIXES[b] ? TLCS_FUSED_PREFIXES[b] : TLCS_FIRST_BYTE_OPS[b];
    tlcs_step_ops_made = true;
}

} // namespace

// ---- Reset and execute ---------------------------------------------------------------------

void tlcs_reset(uint32_t start_pc) {
    tlcs_build_parity_table();
    uint8_t* keep_stack = tlcs_stack_ram;
    tlcs_cpu = TlcsCpu{};
    tlcs_stack_ram = keep_stack;
    tlcs_cpu.pc = start_pc;
    tlcs_cpu.sr = 0xF800;
    tlcs_select_bank_tables();
    tlcs_cpu.reg[TLCS_REG_XSP] = 0x6C00;
    tlcs_idle_enabled = false;
    tlcs_idle_forget();
}

// ---- Idle loops ----------------------------------------------------------------------------

bool tlcs_idle_enabled = false;
bool tlcs_idle_watch = false;
bool tlcs_idle_in_loop = false;
int tlcs_idle_unapplied = 0;
bool tlcs_idle_unsettled = false;

namespace {

constexpr int IDLE_MAX_STEPS = 16;
constexpr int IDLE_MAX_BYTES = 32;
constexpr uint32_t IDLE_MAX_JUMP = 64;  // a backward jump this short starts a recording
constexpr uint32_t IDLE_CODE_TAIL = 16; // bytes past the last instruction start kept
constexpr uint32_t IDLE_MAX_CODE = 96;  // code bytes compared before each replay
constexpr int IDLE_BUDGETS = 64;        // replay budgets looked up rather than stepped
constexpr int IDLE_REJECT_WAIT = 64;    // backward jumps to a failed head ignored

struct IdleByte {
    uint32_t at;
    uint8_t value;
};

// An aligned RAM word with watched bytes: its address, which bytes count, their values.
struct IdleWord {
    uint32_t at;
    uint32_t mask;
    uint32_t value;
};

struct IdleTrace {
    TlcsCpu state[IDLE_MAX_STEPS + 1]; // before each instruction; then after the last
    int32_t cost[IDLE_MAX_STEPS];      // what each instruction added to the cycle total
    int steps;
    IdleByte bytes[IDLE_MAX_BYTES]; // every RAM byte read or written, with its value
    int byte_count;
    IdleWord words[IDLE_MAX_BYTES]; // the same bytes by aligned RAM word
    int word_count;
    uint8_t byte_word[IDLE_MAX_BYTES]; // the word of each byte
    uint32_t watch_low, watch_high; // the lowest and highest watched byte (low > high: none)
    uint32_t code_at;               // the loop's code bytes (one fetch page)
    uint32_t code_size;
    uint8_t code[IDLE_MAX_CODE];
};

// Where replays of the recorded loop stop depends only on its step count and step costs. A loop
// that polls a changing byte is recorded again each time the byte moves on, most often with the
// same costs: the tables below then stay as they are.
struct IdleTiming {
    int steps; // 0: no loop's costs yet
    int32_t cost[IDLE_MAX_STEPS];
    // From each step whose ran_made is 2, for each budget up to IDLE_BUDGETS: the cycles the
    // replay runs and the step it stops at. A loop's first replay from a step walks the steps
    // and counts 1, the second makes the row.
    uint8_t ran_made[IDLE_MAX_STEPS];
    int32_t ran_for[IDLE_MAX_STEPS][IDLE_BUDGETS + 1];
    uint8_t stop_at[IDLE_MAX_STEPS][IDLE_BUDGETS + 1];
    // For the budget ends_budget (0: not made yet), from each step whose ends_made is set: the
    // cycle totals after 1, 2, ... successive replays of that budget, and the step each of them
    // stops at.
    int32_t ends_budget;
    bool ends_made[IDLE_MAX_STEPS];
    int32_t ends[IDLE_MAX_STEPS][TLCS_IDLE_MAX_SLICES];
    uint8_t ends_at[IDLE_MAX_STEPS][TLCS_IDLE_MAX_SLICES];
};

// The pass being recorded and the recorded loop; a finished recording swaps the two.
IdleTrace idle_traces[2];
IdleTrace* idle_rec = &idle_traces[0];
IdleTrace* idle_cur = &idle_traces[1];
IdleTiming idle_timing; // of the recorded loop while idle_loop_valid
bool idle_loop_valid = false;
int idle_phase = 0;
bool idle_spoiled = false;
// The recorded loop's code passed its check and since then no instruction has run and nothing
// has been stored outside the RAM.
bool idle_code_checked = false;
// The RAM page's bytes around the head of the pass being recorded, as it began (no bytes: its head
// lies elsewhere). Another bus master may rewrite them between the calls of tlcs_execute while
// the pass goes on, and its steps then no longer match the code it ends with.
uint8_t idle_seen[2 * IDLE_MAX_CODE];
uint32_t idle_seen_at = 0;
uint32_t idle_seen_size = 0;
int idle_attempts = 0;
uint32_t idle_reject_pc = 0;
int idle_reject_wait = 0;

// n bytes (at least 8) at a and b are equal: compared 16 (or 8) at a time, the last piece
// overlapping.
inline bool same_bytes(const void* a, const void* b, size_t n) {
    const unsigned char* p = static_cast<const unsigned char*>(a);
    const unsigned char* q = static_cast<const unsigned char*>(b);
#ifdef __SSE2__
    if (n >= 16) {
        auto piece = [p, q](size_t i) {
            return _mm_xor_si128(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p + i)),
                                 _mm_loadu_si128(reinterpret_cast<const __m128i*>(q + i)));
        };
        __m128i d = piece(n - 16);
        for (size_t i = 0; i + 16 <= n; i += 16)
            d = _mm_or_si128(d, piece(i));
        return _mm_movemask_epi8(_mm_cmpeq_epi8(d, _mm_setzero_si128())) == 0xFFFF;
    }
#endif
    uint64_t diff = 0, x, y;
    size_t i = 0;
    for (; i + 8 <= n; i += 8) {
        std::memcpy(&x, p + i, 8);
        std::memcpy(&y, q + i, 8);
        diff |= x ^ y;
    }
    if (i < n) {
        std::memcpy(&x, p + n - 8, 8);
        std::memcpy(&y, q + n - 8, 8);
        diff |= x ^ y;
    }
    return diff == 0;
}

// Copies a loop's n code bytes (IDLE_CODE_TAIL to IDLE_MAX_CODE): 16 at a time, the last piece
// overlapping.
inline void copy_code(uint8_t* to, const uint8_t* from, size_t n) {
    static_assert(IDLE_CODE_TAIL >= 16, "a loop's code holds at least one piece");
#ifdef __SSE2__
    auto piece = [to, from](size_t i) {
        _mm_storeu_si128(reinterpret_cast<__m128i*>(to + i),
                         _mm_loadu_si128(reinterpret_cast<const __m128i*>(from + i)));
    };
    for (size_t i = 0; i + 16 <= n; i += 16)
        piece(i);
    piece(n - 16);
#else
    std::memcpy(to, from, n);
#endif
}

// Every field of the record, registers, flags, decode scratch and bank views (it has no padding).
inline bool same_cpu(const TlcsCpu& a, const TlcsCpu& b) {
#ifdef __SSE2__
    // 16 bytes at a time: the differences gathered, then tested once.
    static_assert(sizeof a % 16 == 0, "the record compares in whole 16-byte pieces");
    const unsigned char* p = reinterpret_cast<const unsigned char*>(&a);
    const unsigned char* q = reinterpret_cast<const unsigned char*>(&b);
    __m128i diff = _mm_setzero_si128();
    for (size_t i = 0; i < sizeof a; i += 16)
        diff = _mm_or_si128(diff, _mm_xor_si128(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p + i)),
                                                _mm_loadu_si128(reinterpret_cast<const __m128i*>(q + i))));
    return _mm_movemask_epi8(_mm_cmpeq_epi8(diff, _mm_setzero_si128())) == 0xFFFF;
#else
    static_assert(sizeof a % 8 == 0, "the record compares in whole 8-byte pieces");
    return same_bytes(&a, &b, sizeof a);
#endif
}

// Runs the recorded steps from step j while the total stays below budget; the step it stops at.
int idle_advance(const IdleTiming& t, int j, int32_t budget, int32_t* total) {
    while (*total < budget) {
        *total += t.cost[j];
        j = j + 1 == t.steps ? 0 : j + 1;
    }
    return j;
}

// The table row of every small budget from step from. One walk serves them all: the replay of
// budget b stops at the first total of at least b, and the budgets only grow.
void idle_make_row(IdleTiming& t, int from) {
    int j = from;
    int32_t total = 0;
    for (int budget = 0; budget <= IDLE_BUDGETS; ++budget) {
        j = idle_advance(t, j, budget, &total);
        t.stop_at[from][budget] = static_cast<uint8_t>(j);
        t.ran_for[from][budget] = total;
    }
    t.ran_made[from] = 2;
}

// The replay of budget cycles from step j: the looked-up result for a small budget, else the
// steps run one by one. Returns the cycles run and leaves the step it stops at in *j.
inline int32_t idle_run(IdleTiming& t, int* j, int32_t budget) {
    int32_t total = 0;
    uint8_t& made = t.ran_made[*j];
    if (budget > IDLE_BUDGETS || made == 0) {
        if (budget <= IDLE_BUDGETS) made = 1;
        *j = idle_advance(t, *j, budget, &total);
        return total;
    }
    if (made == 1) idle_make_row(t, *j);
    int b = budget > 0 ? budget : 0;
    total = t.ran_for[*j][b];
    *j = t.stop_at[*j][b];
    return total;
}

void idle_stop(bool reject) {
    if (reject) {
        idle_reject_pc = idle_rec->state[0].pc;
        idle_reject_wait = IDLE_REJECT_WAIT;
    }
    tlcs_idle_watch = false;
}

// The loop's code lies within IDLE_MAX_CODE bytes of its head on either side.
void idle_see_code(uint32_t head) {
    idle_seen_size = 0;
    if ((head & 0xFF0000) != 0) return;
    head &= 0xFFFF;
    uint32_t low = head > IDLE_MAX_CODE ? head - IDLE_MAX_CODE : 0;
    uint32_t high = head + IDLE_MAX_CODE < 0x10000 ? head + IDLE_MAX_CODE : 0x10000;
    std::memcpy(idle_seen, tlcs_fetch_pages[0] + low, high - low);
    idle_seen_at = low;
    idle_seen_size = high - low;
}

inline bool idle_code_unseen_changes() {
    return idle_seen_size &&
           std::memcmp(idle_seen, tlcs_fetch_pages[0] + idle_seen_at, idle_seen_size) != 0;
}

void idle_begin() {
    idle_see_code(tlcs_cpu.pc);
    idle_rec->steps = 0;
    idle_rec->byte_count = 0;
    idle_rec->state[0] = tlcs_cpu;
    idle_spoiled = false;
    tlcs_idle_watch = true;
}

void idle_start(uint32_t head) {
    if (head == idle_reject_pc && idle_reject_wait > 0) {
        --idle_reject_wait;
        return;
    }
    idle_attempts = 0;
    idle_begin();
}

// The pass just recorded goes through the recorded loop's instruction starts with the same
// costs and touches the same RAM bytes in the same order (a polled byte has moved on, the path
// through the code has not).
bool idle_same_course(const IdleTrace& t, const IdleTrace& old) {
    if (t.steps != old.steps || t.byte_count != old.byte_count) return false;
    for (int i = 0; i < t.steps; ++i)
        if (t.state[i].pc != old.state[i].pc || t.cost[i] != old.cost[i]) return false;
    for (int i = 0; i < t.byte_count; ++i)
        if (t.bytes[i].at != old.bytes[i].at) return false;
    return true;
}

// A pass of the recorded loop's course: its code window, word addresses and timing tables
// carry over; the code bytes and the watched values are taken anew.
void idle_take_course(IdleTrace& t, const IdleTrace& old) {
    t.code_at = old.code_at;
    t.code_size = old.code_size;
    copy_code(t.code, tlcs_fetch_pages[t.code_at >> 16] + (t.code_at & 0xFFFF), t.code_size);
    t.word_count = old.word_count;
    for (int w = 0; w < t.word_count; ++w)
        t.words[w] = {old.words[w].at, old.words[w].mask, 0};
    for (int i = 0; i < t.byte_count; ++i) {
        int w = old.byte_word[i];
        t.byte_word[i] = static_cast<uint8_t>(w);
        t.words[w].value |= uint32_t(t.bytes[i].value) << (8 * (t.bytes[i].at & 3));
    }
    t.watch_low = old.watch_low;
    t.watch_high = old.watch_high;
}

// The timing t has the step count and step costs of the pass p.
inline bool idle_same_costs(const IdleTiming& t, const IdleTrace& p) {
    if (t.steps != p.steps) return false;
    for (int i = 0; i < p.steps; ++i)
        if (t.cost[i] != p.cost[i]) return false;
    return true;
}

// The recording is back at its head: a pass that ends where it began is the loop (true); any
// other is tried again from here (the first pass may still be settling registers).
bool idle_finish() {
    IdleTrace& t = *idle_rec;
    if (!same_cpu(tlcs_cpu, t.state[0])) {
        if (++idle_attempts > 2) {
            idle_stop(true);
            return false;
        }
        idle_begin();
        return false;
    }
    if (idle_loop_valid && idle_same_course(t, *idle_cur)) {
        idle_take_course(t, *idle_cur);
        idle_rec = idle_cur;
        idle_cur = &t;
        idle_code_checked = false;
        idle_stop(false);
        return true;
    }
    uint32_t low = 0xFFFFFFFF, high = 0;
    for (int i = 0; i < t.steps; ++i) {
        uint32_t pc = t.state[i].pc;
        for (int j = 0; j < i; ++j)
            if (t.state[j].pc == pc) { // one pass visits each start once
                idle_stop(true);
                return false;
            }
        low = pc < low ? pc : low;
        high = pc > high ? pc : high;
    }
    uint32_t end = high + IDLE_CODE_TAIL;
    if (end > 0xFFFFFF || end - low > IDLE_MAX_CODE || (low >> 16) != ((end - 1) >> 16)) {
        idle_stop(true);
        return false;
    }
    t.code_at = low;
    t.code_size = end - low;
    const uint8_t* page = tlcs_fetch_pages[low >> 16];
    copy_code(t.code, page + (low & 0xFFFF), t.code_size);
    t.word_count = 0;
    t.watch_low = 0xFFFFFFFF;
    t.watch_high = 0;
    for (int i = 0; i < t.byte_count; ++i) {
        t.watch_low = t.bytes[i].at < t.watch_low ? t.bytes[i].at : t.watch_low;
        t.watch_high = t.bytes[i].at > t.watch_high ? t.bytes[i].at : t.watch_high;
        uint32_t at = t.bytes[i].at & ~3u, shift = 8 * (t.bytes[i].at & 3);
        int w = 0;
        while (w < t.word_count && t.words[w].at != at)
            ++w;
        if (w == t.word_count) {
            t.words[w] = {at, 0, 0};
            ++t.word_count;
        }
        t.byte_word[i] = static_cast<uint8_t>(w);
        t.words[w].mask |= 0xFFu << shift;
        t.words[w].value |= uint32_t(t.bytes[i].value) << shift;
    }
    if (!idle_same_costs(idle_timing, t)) {
        idle_timing.steps = t.steps;
        std::memcpy(idle_timing.cost, t.cost, sizeof t.cost[0] * size_t(t.steps));
        std::memset(idle_timing.ran_made, 0, sizeof idle_timing.ran_made);
        idle_timing.ends_budget = 0;
    }
    idle_rec = idle_cur;
    idle_cur = &t;
    idle_loop_valid = true;
    idle_code_checked = false;
    idle_stop(false);
    return true;
}

// The watched RAM bytes of the recorded loop hold their recorded values.
inline bool idle_ram_holds(const IdleTrace& t) {
    for (int w = 0; w < t.word_count; ++w) {
        uint32_t held; // the aligned word lies wholly in the RAM below TLCS_STACK_LIMIT
        std::memcpy(&held, tlcs_stack_ram + t.words[w].at, 4);
        if ((held & t.words[w].mask) != t.words[w].value) return false;
    }
    return true;
}
// The code of the recorded loop holds its recorded bytes.
inline bool idle_code_holds(const IdleTrace& t) {
    // Code in the RAM page may have been changed by the sound CPU or micro-DMA; code elsewhere
    // only by a store that reports it or by an instruction.
    if (!idle_code_checked || t.code_at < 0x10000) {
        const uint8_t* code = tlcs_fetch_pages[t.code_at >> 16] + (t.code_at & 0xFFFF);
        if (!same_bytes(code, t.code, t.code_size)) return false; // at least IDLE_CODE_TAIL bytes
        idle_code_checked = true;
    }
    return true;
}
inline bool idle_memory_holds(const IdleTrace& t) {
    return idle_ram_holds(t) && idle_code_holds(t);
}

// Replays the recorded loop from its step j for at most budget cycles and takes the state where
// it stops.
inline int32_t idle_replay_from(int j, int32_t budget) {
    int32_t total = idle_run(idle_timing, &j, budget);
    tlcs_cpu = idle_cur->state[j];
    idle_phase = j;
    return total;
}

// Replays the recorded loop from the current state for at most budget cycles (the instructions
// run while the total stays below it); 0 when the state, the watched RAM or the code differ.
int32_t idle_replay(int32_t budget) {
    IdleTrace& t = *idle_cur;
    if (tlcs_cpu.pc - t.code_at >= t.code_size) return 0; // no step starts there
    int j = idle_phase; // where the last replay stopped, most often where it goes on
    if (j >= t.steps || t.state[j].pc != tlcs_cpu.pc) {
        j = 0;
        while (j < t.steps && t.state[j].pc != tlcs_cpu.pc)
            ++j;
    }
    // The watched RAM first: when a polled byte has moved on, its few words tell it soonest.
    if (j == t.steps || !idle_ram_holds(t) || !same_cpu(tlcs_cpu, t.state[j]) ||
        !idle_code_holds(t))
        return 0;
    return idle_replay_from(j, budget);
}

// idle_replay for a loop just recorded, standing at its head: the state is its first one and
// its code the bytes just copied, so only the watched RAM is checked.
int32_t idle_replay_new(int32_t budget) {
    const IdleTrace& t = *idle_cur;
    if (!idle_ram_holds(t)) return 0;
    idle_code_checked = true;
    return idle_replay_from(0, budget);
}

// The recorded loop from its head (its first step: a pass visits each start once), budget cycles
// before the slice's end: the cycles replayed; -1 when the slice is over (budget 0 or less) and
// the loop holds, so that the next calls replay on from there; 0 when it does not hold.
[[gnu::noinline]] int32_t idle_replay_at_head(int32_t budget) {
    const IdleTrace& t = *idle_cur;
    if (!idle_ram_holds(t) || !same_cpu(tlcs_cpu, t.state[0]) || !idle_code_holds(t)) return 0;
    if (budget <= 0) {
        idle_phase = 0;
        return -1;
    }
    return idle_replay_from(0, budget);
}

// A short backward jump has just landed at the PC, budget cycles before the slice's end: as
// idle_replay_at_head where the recorded loop's head lies.
inline int32_t idle_backward(int32_t budget) {
    if (idle_loop_valid && tlcs_cpu.pc == idle_cur->state[0].pc) {
        int32_t ran = idle_replay_at_head(budget);
        if (ran) return ran;
    }
    // No recorded loop, or it no longer matches: record this one.
    if (!tlcs_idle_watch) idle_start(tlcs_cpu.pc);
    return 0;
}

} // namespace

namespace {
// Bytes low to high - 1 lie in the RAM, and a write there has no effect besides the bytes (the
// I/O registers and the palettes have one).
inline bool plain_ram(uint64_t low, uint64_t high, bool write) {
    return tlcs_stack_ram && high <= TLCS_STACK_LIMIT &&
           !(write && (low < 0x100 || (low < 0x8380 && high > 0x8200)));
}
} // namespace

uint8_t* tlcs_direct_store_ram(int64_t low, int64_t high) {
    if (low < 0x100 || high > TLCS_STACK_LIMIT || !tlcs_stack_ram) return nullptr;
    if (tlcs_idle_watch) {
        // More bytes than a recording holds end it with this instruction whichever way they go.
        if (high - low <= IDLE_MAX_BYTES) return nullptr;
        idle_spoiled = true;
    }
    return tlcs_stack_ram;
}

void tlcs_idle_note(uint32_t address, uint32_t n, bool write, uint32_t value) {
    if (idle_spoiled) return; // the recording ends after this instruction
    uint32_t a = address & 0xFFFFFF;
    if (!plain_ram(a, a + n, write)) {
        idle_spoiled = true;
        return;
    }
    // Each byte is looked up among those noted so far, then added. Once the pass is spoiled
    // nothing more is noted: it is not kept.
    IdleTrace& t = *idle_rec;
    int count = t.byte_count;
    for (uint32_t i = 0; i < n; ++i) {
        uint32_t at = a + i;
        uint8_t held = tlcs_stack_ram[at];
        if (write && static_cast<uint8_t>(value >> (8 * i)) != held) {
            idle_spoiled = true;
            return;
        }
        int k = 0;
        while (k < count && t.bytes[k].at != at)
            ++k;
        if (k < count) {
            if (t.bytes[k].value == held) continue;
        } else if (count < IDLE_MAX_BYTES) {
            t.bytes[count] = {at, held};
            t.byte_count = ++count;
            continue;
        }
        idle_spoiled = true;
        return;
    }
}

void tlcs_idle_spoil() {
    idle_spoiled = true;
    tlcs_idle_in_loop = false; // between the calls: the registers change (an interrupt is entered)
}

bool tlcs_idle_holds() {
    return tlcs_idle_in_loop && idle_memory_holds(*idle_cur);
}

bool tlcs_idle_watches(uint32_t low, uint32_t high) {
    if (!tlcs_idle_in_loop) return false;
    const IdleTrace& t = *idle_cur;
    if (t.code_at < high && t.code_at + t.code_size > low) return true;
    if (t.watch_low >= high || t.watch_high < low) return false;
    for (int w = 0; w < t.word_count; ++w) {
        // The bytes of the word that count: from the lowest to the highest marked one.
        uint32_t mask = t.words[w].mask;
        uint32_t first = t.words[w].at + uint32_t(__builtin_ctz(mask)) / 8;
        uint32_t last = t.words[w].at + (31 - uint32_t(__builtin_clz(mask))) / 8;
        if (first < high && last >= low) return true;
    }
    return false;
}

void tlcs_idle_code_written() {
    idle_code_checked = false;
    if (tlcs_idle_watch) idle_spoiled = true; // a pass being recorded may have run that code
}

const int32_t* tlcs_idle_ends(int32_t n) {
    IdleTiming& t = idle_timing;
    if (t.ends_budget != n) {
        std::memset(t.ends_made, 0, sizeof t.ends_made);
        t.ends_budget = n;
    }
    int from = idle_phase;
    if (!t.ends_made[from]) {
        int j = from;
        int32_t total = 0;
        for (int k = 0; k < TLCS_IDLE_MAX_SLICES; ++k) {
            int32_t ran = 0; // one walk: the rows of the budget table are not needed here
            j = idle_advance(t, j, n, &ran);
            total += ran;
            t.ends[from][k] = total;
            t.ends_at[from][k] = static_cast<uint8_t>(j);
        }
        t.ends_made[from] = true;
    }
    return t.ends[from];
}

const int32_t* tlcs_idle_ends_unapplied(int32_t n) {
    const int32_t* ends = tlcs_idle_ends(n);
    tlcs_idle_unsettled = true; // the registers are as they are: settling copies the same state
    return ends;
}

void tlcs_idle_skip(int32_t n, int count) {
    if (count <= 0) return;
    if (tlcs_idle_unapplied) {
        // The unapplied slices come first, from the phase they were counted from.
        idle_phase = idle_timing.ends_at[idle_phase][tlcs_idle_unapplied - 1];
        tlcs_idle_unapplied = 0;
    }
    tlcs_idle_ends(n);
    idle_phase = idle_timing.ends_at[idle_phase][count - 1];
    tlcs_idle_unsettled = true;
}

void tlcs_idle_settle_now() {
    tlcs_idle_unsettled = false;
    if (tlcs_idle_unapplied) {
        idle_phase = idle_timing.ends_at[idle_phase][tlcs_idle_unapplied - 1];
        tlcs_idle_unapplied = 0;
    }
    tlcs_cpu = idle_cur->state[idle_phase];
}

void tlcs_idle_forget() {
    idle_code_checked = false;
    tlcs_idle_unsettled = false; // a reset or a new map follows: the registers left are dropped
    tlcs_idle_unapplied = 0;
    tlcs_idle_in_loop = false;
    idle_loop_valid = false;
    tlcs_idle_watch = false;
    idle_spoiled = false;
    idle_reject_wait = 0;
}

namespace {

// One instruction: its first byte, the operand decoder and handler it selects, and the cycles
// it adds (a zero-cycle instruction counts one, so that a loop of them still ends).
// The caller clears idle_code_checked before it runs any (an instruction may program the flash:
// a BIOS call, a store).
inline int32_t step_one(TlcsCpu& cpu, uint8_t* first_out) {
    uint8_t first = tlcs_fetch8();
    // The first byte, addr_cycles = 0, spare and code_valid = 0 in one store (they lie side by
    // side).
    uint32_t first_and_no_code = first;
    std::memcpy(reinterpret_cast<unsigned char*>(&cpu) + offsetof(TlcsCpu, first),
                &first_and_no_code, 4);
    // A first byte with an operand decoder runs it and then its dispatcher (the entry of
    // TLCS_FIRST_BYTE_OPS), fused into one call, as does a register prefix with its register;
    // every other byte its first-byte handler.
    tlcs_step_ops[first]();
    *first_out = first;
    int32_t c = int32_t(cpu.addr_cycles) + int32_t(cpu.cycles);
    if (c == 0) [[unlikely]]
        c = 1;
    return c;
}

} // namespace

namespace {

// After a short backward jump (back 1 to IDLE_MAX_JUMP bytes, or 0: a jump to itself) by an
// instruction of first byte first that added c cycles: replays the loop there or starts
// recording it. Moves *total and *replayed_to on.
inline void after_backward_jump(uint32_t back, uint8_t first, int32_t c, int32_t n, int32_t* total,
                                int32_t* replayed_to) {
    if (back != 0) {
        int32_t ran = idle_backward(n - *total);
        if (ran < 0) {
            *replayed_to = *total;
        } else if (ran > 0) {
            *total += ran;
            *replayed_to = *total;
        }
    } else if ((first & 0xF0) == 0x60 && *total < n) {
        // JR cc,-2 taken: it jumps to itself with nothing else changed, and every further pass
        // leaves the same state, so the passes to the end of the slice count at once.
        *total += (n - *total + c - 1) / c * c;
    }
}

// tlcs_execute(n) while a loop is recorded or being recorded (at_start), or the rest of it once
// total cycles have run: steps, replays and records.
[[gnu::noinline]] int32_t execute_on(int32_t n, int32_t total, int32_t replayed_to, bool at_start) {
    TlcsCpu& cpu = tlcs_cpu;
    if (at_start && tlcs_idle_enabled) {
        if (idle_loop_valid) {
            total = idle_replay(n);
            if (total > 0) replayed_to = total;
        }
        // A recording goes on only from the state its last instruction left, over the same code.
        if (tlcs_idle_watch &&
            (!same_cpu(cpu, idle_rec->state[idle_rec->steps]) || idle_code_unseen_changes()))
            idle_stop(true);
    }
    while (total < n) {
        if (!tlcs_idle_watch) {
            // No recording: only a short backward jump (or a jump to itself) has more to do.
            // Only that can start a recording, which the loop below then follows.
            idle_code_checked = false;
            while (total < n) {
                uint32_t pc0 = cpu.pc;
                uint8_t first;
                int32_t c = step_one(cpu, &first);
                total += c;
                uint32_t back = pc0 - cpu.pc; // 1 to IDLE_MAX_JUMP: a short backward jump
                if (back > IDLE_MAX_JUMP || !tlcs_idle_enabled) continue;
                after_backward_jump(back, first, c, n, &total, &replayed_to);
                if (tlcs_idle_watch) break;
                if (total < n) idle_code_checked = false; // a replay checked the code
            }
            continue;
        }
        // A pass being recorded: the state before each instruction and what it cost. The state
        // before this one is in place: the recording began from it, the last recorded
        // instruction left it, or a call went on from it.
        if (idle_rec->steps == IDLE_MAX_STEPS || idle_spoiled) {
            idle_stop(true);
            continue;
        }
        idle_code_checked = false;
        uint8_t first;
        int32_t c = step_one(cpu, &first);
        total += c;
        idle_rec->cost[idle_rec->steps++] = c;
        if (idle_spoiled) {
            idle_stop(true);
        } else if (cpu.pc != idle_rec->state[0].pc) {
            // The state the next step starts from (at the head idle_finish compares the
            // registers themselves, and a new pass copies them as its first state).
            idle_rec->state[idle_rec->steps] = cpu;
        } else {
            bool made = idle_finish();
            // A loop just recorded stands at its head in its recorded state: the rest of the
            // slice replays at once rather than after another pass stepped one by one.
            if (idle_loop_valid && !tlcs_idle_watch && total < n) {
                int32_t ran = made ? idle_replay_new(n - total) : idle_replay(n - total);
                total += ran;
                if (ran > 0) replayed_to = total;
            } else if (made && idle_ram_holds(*idle_cur)) {
                // The pass ends the slice at the head of the loop it made, as a replay of it
                // that stopped there would: the next calls replay on from there.
                idle_phase = 0;
                idle_code_checked = true;
                replayed_to = total;
            }
        }
    }
    // Every instruction adds at least a cycle: the total moved on if one ran after the replay.
    tlcs_idle_in_loop = replayed_to == total && !tlcs_idle_watch;
    return total;
}

// tlcs_execute(n) with no loop recorded and no recording.
[[gnu::noinline]] int32_t execute_plain(int32_t n) {
    TlcsCpu& cpu = tlcs_cpu;
    int32_t total = 0;
    if (n > 0) idle_code_checked = false;
    if (!tlcs_idle_enabled) {
        // Nothing to replay or record: step, add, test.
        while (total < n) {
            uint8_t first;
            total += step_one(cpu, &first);
        }
        tlcs_idle_in_loop = false;
        return total;
    }
    // Nothing recorded and no recording: step; a short backward jump may start one.
    while (total < n) {
        uint32_t pc0 = cpu.pc;
        uint8_t first;
        int32_t c = step_one(cpu, &first);
        total += c;
        uint32_t back = pc0 - cpu.pc;
        if (back <= IDLE_MAX_JUMP) [[unlikely]] {
            int32_t replayed_to = -1;
            // The first byte as stored (no handler changes it): not kept across the call.
            after_backward_jump(back, cpu.first, c, n, &total, &replayed_to);
            if (tlcs_idle_watch || replayed_to >= 0)
                return execute_on(n, total, replayed_to, false);
        }
    }
    tlcs_idle_in_loop = false;
    return total;
}

// tlcs_execute(n) with a loop recorded and no recording: most often the replay takes the whole
// slice.
TLCS_INLINE int32_t execute_recorded(int32_t n) {
    int32_t total = idle_replay(n);
    if (total < n) return execute_on(n, total, total > 0 ? total : -1, false);
    tlcs_idle_in_loop = total > 0;
    return total;
}

// tlcs_execute(n) before the first call's tables are made, with registers left behind, or with
// a loop recorded or being recorded.
[[gnu::noinline]] int32_t execute_other(int32_t n) {
    if (!tlcs_step_ops_made) make_step_ops();
    tlcs_idle_settle();
    if (tlcs_idle_watch) return execute_on(n, 0, -1, true);
    if (!idle_loop_valid) return execute_plain(n);
    if (!tlcs_idle_enabled) return execute_on(n, 0, -1, false);
    return execute_recorded(n);
}

} // namespace

int32_t tlcs_execute(int32_t n) {
    // Most slices: tables made, registers settled, no recording, and nothing recorded or a
    // loop recorded on a bus that reports its accesses.
    if (tlcs_idle_unsettled | tlcs_idle_watch | !tlcs_step_ops_made) return execute_other(n);
    if (!idle_loop_valid) return execute_plain(n);
    if (!tlcs_idle_enabled) return execute_on(n, 0, -1, false);
    return execute_recorded(n);
}

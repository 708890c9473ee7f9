// The NES 6502. Code and program data come straight from the page table, zero page and stack
// straight from the RAM in slot 0; everything else goes through the bus.
#include "nes/cpu.h"

#include <array>

#include "nes/bus.h"

namespace {

constexpr uint32_t PAGE_SIZE = 0x2000;
constexpr uint32_t RAM_MASK = 0x7FF; // slot 0 is the 2 KB RAM, mirrored four times

NesCpuContext cpu;

// Whether the waiting latched IRQ was raised by the frame counter alone (meaningful only while
// irq_pending is set): only then may a $4017 write take it back.
uint8_t frame_irq_only;

// Stands in for every null page slot: reads give 0, code fetched there is BRK. Nothing writes it.
uint8_t dummy_page[PAGE_SIZE];
// Stands in for a null slot 0, which takes zero-page and stack writes; kept apart from the dummy
// page so that those writes never show through the other unmapped slots.
uint8_t dummy_ram[PAGE_SIZE];

// Zero page and stack: slot 0 as taken at the last set context.
uint8_t* ram = dummy_ram;

// Cycles per opcode, without page-crossing and branch extras.
constexpr std::array<uint8_t, 256> CYCLES = {{
    // 0  1  2  3  4  5  6  7  8  9  A  B  C  D  E  F
    7, 6, 2, 8, 3, 3, 5, 5, 3, 2, 2, 2, 4, 4, 6, 6, // 0
    2, 5, 2, 8, 4, 4, 6, 6, 2, 4, 2, 7, 4, 4, 7, 7, // 1
    6, 6, 2, 8, 3, 3, 5, 5, 4, 2, 2, 2, 4, 4, 6, 6, // 2
    2, 5, 2, 8, 4, 4, 6, 6, 2, 4, 2, 7, 4, 4, 7, 7, // 3
    6, 6, 2, 8, 3, 3, 5, 5, 3, 2, 2, 2, 3, 4, 6, 6, // 4
    2, 5, 2, 8, 4, 4, 6, 6, 2, 4, 2, 7, 4, 4, 7, 7, // 5
    6, 6, 2, 8, 3, 3, 5, 5, 4, 2, 2, 2, 5, 4, 6, 6, // 6
    2, 5, 2, 8, 4, 4, 6, 6, 2, 4, 2, 7, 4, 4, 7, 7, // 7
    2, 6, 2, 6, 3, 3, 3, 3, 2, 2, 2, 2, 4, 4, 4, 4, // 8
    2, 6, 2, 6, 4, 4, 4, 4, 2, 5, 2, 5, 5, 5, 5, 5, // 9
    2, 6, 2, 6, 3, 3, 3, 3, 2, 2, 2, 2, 4, 4, 4, 4, // A
    2, 5, 2, 5, 4, 4, 4, 4, 2, 4, 2, 4, 4, 4, 4, 4, // B
    2, 6, 2, 8, 3, 3, 5, 5, 2, 2, 2, 2, 4, 4, 6, 6, // C
    2, 5, 2, 8, 4, 4, 6, 6, 2, 4, 2, 7, 4, 4, 7, 7, // D
    2, 6, 2, 8, 3, 3, 5, 5, 2, 2, 2, 2, 4, 4, 6, 6, // E
    2, 5, 2, 8, 4, 4, 6, 6, 2, 4, 2, 7, 4, 4, 7, 7, // F
}};
static_assert(CYCLES.size() == 256, "one entry per opcode");

constexpr uint32_t VECTOR_NMI = 0xFFFA;
constexpr uint32_t VECTOR_RESET = 0xFFFC;
constexpr uint32_t VECTOR_IRQ = 0xFFFE;

// A byte through the page table. Slot 0 is 2 KB of RAM seen through an 8 KB window, so its offset
// is masked to $7FF; the other slots take the full 8 KB offset.
inline uint8_t page_read(uint32_t address) {
    address &= 0xFFFF;
    const uint32_t slot = address >> 13;
    const uint32_t mask = slot == 0 ? RAM_MASK : PAGE_SIZE - 1;
    return cpu.page[slot][address & mask];
}

inline uint32_t page_word(uint32_t address) {
    return page_read(address) | (uint32_t(page_read(address + 1)) << 8);
}

// Data reads: RAM directly, $0800-$7FFF through the bus, $8000-$FFFF from the page table.
inline uint8_t data_read(uint32_t address) {
    if (address < 0x800) return ram[address];
    if (address < 0x8000) return nes_bus_read(address);
    return cpu.page[address >> 13][address & (PAGE_SIZE - 1)];
}

// Data writes: RAM directly, everything else through the bus.
inline void data_write(uint32_t address, uint8_t value) {
    if (address < 0x800)
        ram[address] = value;
    else
        nes_bus_write(address, value);
}

// Interrupt entry on the record's registers, for the entry operations called between executes.
void enter_interrupt(uint32_t vector) {
    ram[0x100 + cpu.s] = uint8_t(cpu.pc >> 8);
    cpu.s = uint8_t(cpu.s - 1);
    ram[0x100 + cpu.s] = uint8_t(cpu.pc);
    cpu.s = uint8_t(cpu.s - 1);
    ram[0x100 + cpu.s] = uint8_t((cpu.p & ~NES_FLAG_B) | NES_FLAG_R);
    cpu.s = uint8_t(cpu.s - 1);
    cpu.p = uint8_t((cpu.p | NES_FLAG_I | NES_FLAG_R) & ~NES_FLAG_B);
    cpu.pc = page_word(vector);
    cpu.penalty += 7;
}

} // namespace

void nes_cpu_set_context(const NesCpuContext* context) {
    // A pending IRQ that arrives through the record is not known to be the frame counter's; one
    // that was already waiting (a bank switch copies the record back) keeps its source.
    const uint8_t was_pending = cpu.irq_pending;
    cpu = *context;
    if (cpu.irq_pending && !was_pending) frame_irq_only = 0;
    if (!cpu.page[0]) cpu.page[0] = dummy_ram;
    for (int i = 1; i < 8; i++)
        if (!cpu.page[i]) cpu.page[i] = dummy_page;
    cpu.jammed = 0;
    ram = cpu.page[0];
}

void nes_cpu_get_context(NesCpuContext* context) {
    *context = cpu;
    for (auto& slot : context->page)
        if (slot == dummy_page || slot == dummy_ram) slot = nullptr;
}

void nes_cpu_get_pending(NesCpuPending* pending) {
    pending->irq_pending = cpu.irq_pending;
    pending->frame_irq_only = frame_irq_only;
    pending->jammed = cpu.jammed;
    pending->penalty = cpu.penalty;
}

void nes_cpu_set_pending(const NesCpuPending* pending) {
    cpu.irq_pending = pending->irq_pending ? 1 : 0;
    frame_irq_only = pending->frame_irq_only ? 1 : 0;
    cpu.jammed = pending->jammed ? 1 : 0;
    cpu.penalty = pending->penalty;
}

uint8_t nes_cpu_read(uint32_t address) {
    return page_read(address);
}

uint32_t nes_cpu_take_cycles(int flag) {
    const uint32_t stamp = cpu.cycle_stamp;
    if (flag & 0xFF) cpu.cycle_stamp = 0;
    return stamp;
}

void nes_cpu_reset() {
    cpu.p = NES_FLAG_R | NES_FLAG_I | NES_FLAG_Z;
    cpu.irq_pending = 0;
    // The reset sequence runs three stack cycles without writing: S drops by 3, so the zeroed
    // record of power-on leaves S = $FD and the first pushes stay clear of $0100.
    cpu.s = static_cast<uint8_t>(cpu.s - 3);
    cpu.pc = page_word(VECTOR_RESET);
    cpu.penalty = 6;
    cpu.jammed = 0;
}

void nes_cpu_nmi() {
    if (cpu.jammed) return;
    enter_interrupt(VECTOR_NMI);
}

void nes_cpu_irq() {
    if (cpu.jammed || (cpu.p & NES_FLAG_I)) return;
    enter_interrupt(VECTOR_IRQ);
}

void nes_cpu_irq_latched() {
    if (cpu.jammed) return;
    if (cpu.p & NES_FLAG_I) {
        cpu.irq_pending = 1;
        frame_irq_only = 0;
        return;
    }
    enter_interrupt(VECTOR_IRQ);
}

void nes_cpu_frame_irq() {
    const uint8_t only = cpu.irq_pending ? frame_irq_only : 1;
    nes_cpu_irq_latched();
    frame_irq_only = only;
}

void nes_cpu_withdraw_frame_irq() {
    if (cpu.irq_pending && frame_irq_only) cpu.irq_pending = 0;
}

void nes_cpu_add_cycles(int cycles) {
    cpu.penalty += uint32_t(cycles);
}

int nes_cpu_execute(int n) {
    const uint32_t start = cpu.cycle_stamp;

    // Registers and decomposed flags live here for the length of the call.
    uint32_t pc = cpu.pc & 0xFFFF;
    uint8_t a = cpu.a, x = cpu.x, y = cpu.y, s = cpu.s;
    uint8_t flag_n = cpu.p;                     // N is bit 7
    uint8_t flag_z = !(cpu.p & NES_FLAG_Z);     // Z is set when this is 0
    uint8_t flag_c = cpu.p & NES_FLAG_C;        // 0 or 1
    uint8_t flag_v = (cpu.p & NES_FLAG_V) != 0; // 0 or 1
    uint8_t flag_i = (cpu.p & NES_FLAG_I) != 0;
    uint8_t flag_d = (cpu.p & NES_FLAG_D) != 0; // stored only: no decimal arithmetic
    uint8_t flag_b = (cpu.p & NES_FLAG_B) != 0;

    auto pack = [&](uint8_t b) -> uint8_t {
        return uint8_t((flag_n & 0x80) | (flag_v << 6) | NES_FLAG_R | (b << 4) | (flag_d << 3) |
                       (flag_i << 2) | ((flag_z == 0) << 1) | flag_c);
    };
    auto unpack = [&](uint8_t p) {
        flag_n = p;
        flag_z = !(p & NES_FLAG_Z);
        flag_c = p & NES_FLAG_C;
        flag_v = (p & NES_FLAG_V) != 0;
        flag_i = (p & NES_FLAG_I) != 0;
        flag_d = (p & NES_FLAG_D) != 0;
        flag_b = (p & NES_FLAG_B) != 0;
    };
    auto set_nz = [&](uint8_t v) { flag_n = flag_z = v; };
    auto spend = [&](uint32_t c) {
        cpu.cycle_stamp += c;
        n -= int(c);
    };

    auto push = [&](uint8_t v) {
        ram[0x100 + s] = v;
        s = uint8_t(s - 1);
    };
    auto pull = [&]() -> uint8_t {
        s = uint8_t(s + 1);
        return ram[0x100 + s];
    };
    // Takes a waiting latched IRQ: the entry of an interrupt with B clear, paid at once.
    auto take_irq = [&]() {
        cpu.irq_pending = 0;
        push(uint8_t(pc >> 8));
        push(uint8_t(pc));
        push(pack(0));
        flag_i = 1;
        flag_b = 0;
        pc = page_word(VECTOR_IRQ);
        spend(7);
    };

    // Operand fetches and effective addresses.
    auto imm = [&]() -> uint8_t {
        const uint8_t v = page_read(pc);
        pc = (pc + 1) & 0xFFFF;
        return v;
    };
    auto word = [&]() -> uint32_t {
        const uint32_t v = page_word(pc);
        pc = (pc + 2) & 0xFFFF;
        return v;
    };
    // An index that carries into the next page costs its cycle before the data access.
    auto indexed = [&](uint32_t base, uint8_t index) -> uint32_t {
        const uint32_t ea = (base + index) & 0xFFFF;
        if ((base ^ ea) & 0xFF00) spend(1);
        return ea;
    };
    auto zp = [&]() -> uint32_t { return imm(); };
    auto zpx = [&]() -> uint32_t { return uint8_t(imm() + x); };
    auto zpy = [&]() -> uint32_t { return uint8_t(imm() + y); };
    auto abs = [&]() -> uint32_t { return word(); };
    auto absx = [&]() -> uint32_t { return indexed(word(), x); };
    auto absy = [&]() -> uint32_t { return indexed(word(), y); };
    // Both pointer bytes come from page zero: a pointer at $FF takes its high byte from $00.
    auto zp_pointer = [&](uint32_t z) -> uint32_t {
        return ram[z] | (uint32_t(ram[(z + 1) & 0xFF]) << 8);
    };
    auto indx = [&]() -> uint32_t { return zp_pointer(uint8_t(imm() + x)); };
    auto indy = [&]() -> uint32_t { return indexed(zp_pointer(imm()), y); };

    // Operations.
    auto ora = [&](uint8_t m) { set_nz(a |= m); };
    auto and_ = [&](uint8_t m) { set_nz(a &= m); };
    auto eor = [&](uint8_t m) { set_nz(a ^= m); };
    auto adc = [&](uint8_t m) {
        const uint32_t sum = uint32_t(a) + m + flag_c;
        flag_v = ((~(a ^ m) & (a ^ sum)) >> 7) & 1;
        flag_c = uint8_t(sum >> 8);
        set_nz(a = uint8_t(sum));
    };
    auto sbc = [&](uint8_t m) { adc(uint8_t(~m)); };
    auto compare = [&](uint8_t r, uint8_t m) {
        const uint32_t t = uint32_t(r) + 0x100 - m;
        flag_c = uint8_t(t >> 8);
        set_nz(uint8_t(t));
    };
    auto cmp = [&](uint8_t m) { compare(a, m); };
    auto lda = [&](uint8_t m) { set_nz(a = m); };
    auto ldx = [&](uint8_t m) { set_nz(x = m); };
    auto ldy = [&](uint8_t m) { set_nz(y = m); };
    auto lax = [&](uint8_t m) { set_nz(a = x = m); };
    auto asl = [&](uint8_t m) -> uint8_t {
        flag_c = m >> 7;
        m = uint8_t(m << 1);
        set_nz(m);
        return m;
    };
    auto lsr = [&](uint8_t m) -> uint8_t {
        flag_c = m & 1;
        m >>= 1;
        set_nz(m);
        return m;
    };
    auto rol = [&](uint8_t m) -> uint8_t {
        const uint8_t r = uint8_t((m << 1) | flag_c);
        flag_c = m >> 7;
        set_nz(r);
        return r;
    };
    auto ror = [&](uint8_t m) -> uint8_t {
        const uint8_t r = uint8_t((m >> 1) | (flag_c << 7));
        flag_c = m & 1;
        set_nz(r);
        return r;
    };
    auto inc = [&](uint8_t m) -> uint8_t {
        set_nz(++m);
        return m;
    };
    auto dec = [&](uint8_t m) -> uint8_t {
        set_nz(--m);
        return m;
    };
    auto slo = [&](uint8_t m) -> uint8_t {
        m = asl(m);
        ora(m);
        return m;
    };
    auto rla = [&](uint8_t m) -> uint8_t {
        m = rol(m);
        and_(m);
        return m;
    };
    auto sre = [&](uint8_t m) -> uint8_t {
        m = lsr(m);
        eor(m);
        return m;
    };
    auto rra = [&](uint8_t m) -> uint8_t {
        m = ror(m);
        adc(m);
        return m;
    };
    auto dcp = [&](uint8_t m) -> uint8_t {
        m = uint8_t(m - 1);
        cmp(m);
        return m;
    };
    auto isb = [&](uint8_t m) -> uint8_t {
        m = uint8_t(m + 1);
        sbc(m);
        return m;
    };
    auto branch = [&](bool taken) {
        const int8_t offset = int8_t(imm());
        if (!taken) return;
        const uint32_t next = pc;
        pc = (pc + uint32_t(int32_t(offset))) & 0xFFFF;
        spend((next ^ pc) & 0xFF00 ? 2 : 1);
    };
    // The unstable stores: the value is ANDed with the high byte of the final address plus one.
    auto store_high = [&](uint32_t ea, uint8_t v) { data_write(ea, uint8_t(v & ((ea >> 8) + 1))); };

// Opcode families. Reads: zero-page forms straight from RAM, the others through data_read.
#define READ_ZP(code, mode, op)                                                                    \
    case code:                                                                                     \
        op(ram[mode()]);                                                                           \
        break;
#define READ_MEM(code, mode, op)                                                                   \
    case code:                                                                                     \
        op(data_read(mode()));                                                                     \
        break;
#define READ_IMM(code, op)                                                                         \
    case code: op(imm()); break;
// The eight forms of the ALU column (ORA AND EOR ADC LDA CMP SBC).
#define ALU_GROUP(base, op)                                                                        \
    READ_MEM(base + 0x01, indx, op)                                                                \
    READ_ZP(base + 0x05, zp, op)                                                                   \
    READ_IMM(base + 0x09, op)                                                                      \
    READ_MEM(base + 0x0D, abs, op)                                                                 \
    READ_MEM(base + 0x11, indy, op)                                                                \
    READ_ZP(base + 0x15, zpx, op)                                                                  \
    READ_MEM(base + 0x19, absy, op)                                                                \
    READ_MEM(base + 0x1D, absx, op)
// Read-modify-write: one read, one write.
#define RMW_ZP(code, mode, op)                                                                     \
    case code: {                                                                                   \
        const uint32_t ea = mode();                                                                \
        ram[ea] = op(ram[ea]);                                                                     \
    } break;
#define RMW_MEM(code, mode, op)                                                                    \
    case code: {                                                                                   \
        const uint32_t ea = mode();                                                                \
        data_write(ea, op(data_read(ea)));                                                         \
    } break;
// The four forms of the documented shifts and INC/DEC.
#define RMW_GROUP(base, op)                                                                        \
    RMW_ZP(base + 0x06, zp, op)                                                                    \
    RMW_MEM(base + 0x0E, abs, op)                                                                  \
    RMW_ZP(base + 0x16, zpx, op)                                                                   \
    RMW_MEM(base + 0x1E, absx, op)
// The seven forms of the undocumented combined operations (SLO RLA SRE RRA DCP ISB).
#define COMBO_GROUP(base, op)                                                                      \
    RMW_MEM(base + 0x03, indx, op)                                                                 \
    RMW_ZP(base + 0x07, zp, op)                                                                    \
    RMW_MEM(base + 0x0F, abs, op)                                                                  \
    RMW_MEM(base + 0x13, indy, op)                                                                 \
    RMW_ZP(base + 0x17, zpx, op)                                                                   \
    RMW_MEM(base + 0x1B, absy, op)                                                                 \
    RMW_MEM(base + 0x1F, absx, op)
#define STORE_ZP(code, mode, value)                                                                \
    case code:                                                                                     \
        ram[mode()] = (value);                                                                     \
        break;
#define STORE_MEM(code, mode, value)                                                               \
    case code: {                                                                                   \
        const uint32_t ea = mode();                                                                \
        data_write(ea, (value));                                                                   \
    } break;
#define IMPLIED(code, body)                                                                        \
    case code: body; break;
// NOPs skip their operand bytes and read no memory.
#define NOP_SKIP(code, bytes)                                                                      \
    case code: pc = (pc + (bytes)) & 0xFFFF; break;

    // A latched IRQ that waited for I to clear is taken before anything else.
    if (cpu.irq_pending && n > 0 && !flag_i) take_irq();

    // Cycles owed by interrupt entries and DMA; the IRQ entry above may have left n below zero.
    if (cpu.penalty && n > 0) {
        const uint32_t m = uint32_t(n) < cpu.penalty ? uint32_t(n) : cpu.penalty;
        cpu.cycle_stamp += m;
        cpu.penalty -= m;
        n -= int(m);
    }

    while (n > 0) {
        const uint8_t op = page_read(pc);
        pc = (pc + 1) & 0xFFFF;
        switch (op) {
            ALU_GROUP(0x00, ora)
            ALU_GROUP(0x20, and_)
            ALU_GROUP(0x40, eor)
            ALU_GROUP(0x60, adc)
            ALU_GROUP(0xA0, lda)
            ALU_GROUP(0xC0, cmp)
            ALU_GROUP(0xE0, sbc)
            READ_IMM(0xEB, sbc)

            STORE_MEM(0x81, indx, a)
            STORE_ZP(0x85, zp, a)
            STORE_MEM(0x8D, abs, a)
            STORE_MEM(0x91, indy, a)
            STORE_ZP(0x95, zpx, a)
            STORE_MEM(0x99, absy, a)
            STORE_MEM(0x9D, absx, a)
            STORE_ZP(0x86, zp, x)
            STORE_ZP(0x96, zpy, x)
            STORE_MEM(0x8E, abs, x)
            STORE_ZP(0x84, zp, y)
            STORE_ZP(0x94, zpx, y)
            STORE_MEM(0x8C, abs, y)

            READ_IMM(0xA2, ldx)
            READ_ZP(0xA6, zp, ldx)
            READ_ZP(0xB6, zpy, ldx)
            READ_MEM(0xAE, abs, ldx)
            READ_MEM(0xBE, absy, ldx)
            READ_IMM(0xA0, ldy)
            READ_ZP(0xA4, zp, ldy)
            READ_ZP(0xB4, zpx, ldy)
            READ_MEM(0xAC, abs, ldy)
            READ_MEM(0xBC, absx, ldy)

            READ_IMM(0xE0, [&](uint8_t m) { compare(x, m); })
            READ_ZP(0xE4, zp, [&](uint8_t m) { compare(x, m); })
            READ_MEM(0xEC, abs, [&](uint8_t m) { compare(x, m); })
            READ_IMM(0xC0, [&](uint8_t m) { compare(y, m); })
            READ_ZP(0xC4, zp, [&](uint8_t m) { compare(y, m); })
            READ_MEM(0xCC, abs, [&](uint8_t m) { compare(y, m); })

        case 0x24:
        case 0x2C: {
            const uint8_t m = op == 0x24 ? ram[zp()] : data_read(abs());
            flag_n = m;
            flag_v = (m >> 6) & 1;
            flag_z = a & m;
        } break;

            IMPLIED(0x0A, a = asl(a))
            IMPLIED(0x2A, a = rol(a))
            IMPLIED(0x4A, a = lsr(a))
            IMPLIED(0x6A, a = ror(a))
            RMW_GROUP(0x00, asl)
            RMW_GROUP(0x20, rol)
            RMW_GROUP(0x40, lsr)
            RMW_GROUP(0x60, ror)
            RMW_GROUP(0xC0, dec)
            RMW_GROUP(0xE0, inc)

            COMBO_GROUP(0x00, slo)
            COMBO_GROUP(0x20, rla)
            COMBO_GROUP(0x40, sre)
            COMBO_GROUP(0x60, rra)
            COMBO_GROUP(0xC0, dcp)
            COMBO_GROUP(0xE0, isb)

            READ_MEM(0xA3, indx, lax)
            READ_ZP(0xA7, zp, lax)
            READ_ZP(0xB7, zpy, lax)
            READ_MEM(0xAF, abs, lax)
            READ_MEM(0xBF, absy, lax)
            READ_MEM(0xB3, indy, lax)
            READ_IMM(0xAB, [&](uint8_t m) { lax(uint8_t((a | 0xEE) & m)); })
            STORE_MEM(0x83, indx, uint8_t(a & x))
            STORE_ZP(0x87, zp, uint8_t(a & x))
            STORE_ZP(0x97, zpy, uint8_t(a & x))
            STORE_MEM(0x8F, abs, uint8_t(a & x))

        case 0x0B:
        case 0x2B:
            and_(imm());
            flag_c = a >> 7;
            break;
        case 0x4B: {
            const uint8_t t = a & imm();
            flag_c = t & 1;
            set_nz(a = uint8_t(t >> 1));
        } break;
        case 0x6B: {
            const uint8_t t = uint8_t(((a & imm()) >> 1) | (flag_c << 7));
            set_nz(a = t);
            flag_c = (t >> 6) & 1;
            flag_v = ((t >> 6) ^ (t >> 5)) & 1;
        } break;
            READ_IMM(0x8B, [&](uint8_t m) { set_nz(a = uint8_t((a | 0xEE) & x & m)); })
        case 0xCB: {
            const uint32_t t = uint32_t(a & x) + 0x100 - imm();
            flag_c = uint8_t(t >> 8);
            set_nz(x = uint8_t(t));
        } break;
        case 0x93: {
            const uint32_t ea = indy();
            store_high(ea, a & x);
        } break;
        case 0x9F: {
            const uint32_t ea = absy();
            store_high(ea, a & x);
        } break;
        case 0x9B: {
            const uint32_t ea = absy();
            s = a & x;
            store_high(ea, s);
        } break;
        case 0x9C: {
            const uint32_t ea = absx();
            store_high(ea, y);
        } break;
        case 0x9E: {
            const uint32_t ea = absy();
            store_high(ea, x);
        } break;
        case 0xBB: {
            const uint8_t v = data_read(absy()) & s;
            set_nz(a = x = s = v);
        } break;

            // Control flow.
        case 0x00: // BRK: pushes the address after its padding byte and P with B set
            pc = (pc + 1) & 0xFFFF;
            push(uint8_t(pc >> 8));
            push(uint8_t(pc));
            push(pack(1));
            flag_i = 1;
            flag_b = 1;
            pc = page_word(VECTOR_IRQ);
            break;
        case 0x20: { // JSR: pushes the address of its last byte
            const uint32_t target = page_read(pc);
            pc = (pc + 1) & 0xFFFF;
            push(uint8_t(pc >> 8));
            push(uint8_t(pc));
            pc = target | (uint32_t(page_read(pc)) << 8);
        } break;
        case 0x60: { // RTS
            const uint32_t lo = pull();
            pc = ((lo | (uint32_t(pull()) << 8)) + 1) & 0xFFFF;
        } break;
        case 0x40: { // RTI
            unpack(pull());
            const uint32_t lo = pull();
            pc = lo | (uint32_t(pull()) << 8);
            spend(CYCLES[0x40]);
            if (!flag_i && cpu.irq_pending && n > 0) take_irq();
            continue;
        }
        case 0x4C: pc = word(); break;
        case 0x6C: { // JMP ($xxFF) takes the high byte from $xx00
            const uint32_t pointer = word();
            pc = page_read(pointer) |
                 (uint32_t(page_read((pointer & 0xFF00) | ((pointer + 1) & 0xFF))) << 8);
        } break;

            IMPLIED(0x10, branch(!(flag_n & 0x80)))
            IMPLIED(0x30, branch(flag_n & 0x80))
            IMPLIED(0x50, branch(!flag_v))
            IMPLIED(0x70, branch(flag_v))
            IMPLIED(0x90, branch(!flag_c))
            IMPLIED(0xB0, branch(flag_c))
            IMPLIED(0xD0, branch(flag_z != 0))
            IMPLIED(0xF0, branch(flag_z == 0))

            // Stack and flags.
            IMPLIED(0x08, push(pack(1)))
            IMPLIED(0x28, unpack(pull()))
            IMPLIED(0x48, push(a))
            IMPLIED(0x68, set_nz(a = pull()))
            IMPLIED(0x18, flag_c = 0)
            IMPLIED(0x38, flag_c = 1)
        case 0x58: // CLI: a latched IRQ that waited is taken at once while cycles remain
            flag_i = 0;
            spend(CYCLES[0x58]);
            if (cpu.irq_pending && n > 0) take_irq();
            continue;
            IMPLIED(0x78, flag_i = 1)
            IMPLIED(0xB8, flag_v = 0)
            IMPLIED(0xD8, flag_d = 0)
            IMPLIED(0xF8, flag_d = 1)

            // Transfers, increments and decrements of registers.
            IMPLIED(0x88, set_nz(--y))
            IMPLIED(0xC8, set_nz(++y))
            IMPLIED(0xCA, set_nz(--x))
            IMPLIED(0xE8, set_nz(++x))
            IMPLIED(0x8A, set_nz(a = x))
            IMPLIED(0x98, set_nz(a = y))
            IMPLIED(0xA8, set_nz(y = a))
            IMPLIED(0xAA, set_nz(x = a))
            IMPLIED(0xBA, set_nz(x = s))
            IMPLIED(0x9A, s = x)

            // NOPs.
        case 0xEA:
        case 0x1A:
        case 0x3A:
        case 0x5A:
        case 0x7A:
        case 0xDA:
        case 0xFA:
            break;
            NOP_SKIP(0x80, 1)
            NOP_SKIP(0x82, 1)
            NOP_SKIP(0x89, 1)
            NOP_SKIP(0xC2, 1)
            NOP_SKIP(0xE2, 1)
            NOP_SKIP(0x04, 1)
            NOP_SKIP(0x44, 1)
            NOP_SKIP(0x64, 1)
            NOP_SKIP(0x14, 1)
            NOP_SKIP(0x34, 1)
            NOP_SKIP(0x54, 1)
            NOP_SKIP(0x74, 1)
            NOP_SKIP(0xD4, 1)
            NOP_SKIP(0xF4, 1)
            NOP_SKIP(0x0C, 2)
            NOP_SKIP(0x1C, 2)
            NOP_SKIP(0x3C, 2)
            NOP_SKIP(0x5C, 2)
            NOP_SKIP(0x7C, 2)
            NOP_SKIP(0xDC, 2)
            NOP_SKIP(0xFC, 2)

            // Jam: the CPU stops on the opcode until reset or set context.
        case 0x02:
        case 0x12:
        case 0x22:
        case 0x32:
        case 0x42:
        case 0x52:
        case 0x62:
        case 0x72:
        case 0x92:
        case 0xB2:
        case 0xD2:
        case 0xF2: {
            pc = (pc - 1) & 0xFFFF;
            cpu.cycle_stamp += 2;
            cpu.jammed = 1;
            cpu.irq_pending = 0;
            goto done;
        }
        }
        spend(CYCLES[op]);
    }
done:

#undef READ_ZP
#undef READ_MEM
#undef READ_IMM
#undef ALU_GROUP
#undef RMW_ZP
#undef RMW_MEM
#undef RMW_GROUP
#undef COMBO_GROUP
#undef STORE_ZP
#undef STORE_MEM
#undef IMPLIED
#undef NOP_SKIP

    cpu.pc = pc;
    cpu.a = a;
    cpu.x = x;
    cpu.y = y;
    cpu.s = s;
    cpu.p = pack(flag_b);
    return int(cpu.cycle_stamp - start);
}

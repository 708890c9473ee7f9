// The NEC V30 of the WonderSwan: a table-driven interpreter with lazy flags that spends a cycle
// budget per call. It reaches the machine only through the bus calls declared at the bottom.
#pragma once

#include <cstddef>
#include <cstdint>

// The register record; its byte layout is the first block of a state file (little-endian).
struct V30State {
    char tag[4];       // "CPU" and NUL
    uint16_t regs[8];  // AW CW DW BW SP BP IX IY
    uint16_t sregs[4]; // DS1 PS SS DS0
    uint32_t ip;       // only the low 16 bits are ever written
    int32_t sign;      // SF: negative
    int32_t aux;       // AC: nonzero
    int32_t overflow;  // OF: nonzero
    int32_t zero;      // ZF: zero
    int32_t parity;    // PF: v30_parity_table[value & FF]
    int32_t carry;     // CF: nonzero (handlers store 0 or 1)
    uint8_t tf, iflag, df, mf;
    uint32_t spare;
    uint8_t reserved[12];
};
static_assert(sizeof(V30State) == 76, "V30State is a state-file layout");
static_assert(offsetof(V30State, regs) == 4 && offsetof(V30State, sregs) == 20 &&
                  offsetof(V30State, ip) == 28 && offsetof(V30State, sign) == 32 &&
                  offsetof(V30State, tf) == 56 && offsetof(V30State, spare) == 60,
              "V30State field offsets");

enum V30Word : int { V30_AW, V30_CW, V30_DW, V30_BW, V30_SP, V30_BP, V30_IX, V30_IY };
enum V30Seg : int { V30_DS1, V30_PS, V30_SS, V30_DS0 };

constexpr int V30_BRANCH_PENALTY = 8;

// Cycles left in the current slice (32-bit, so that a long repetition cannot wrap it).
extern int32_t v30_icount;
extern uint8_t v30_idle_skip_inhibit;
extern uint8_t v30_parity_table[256];

void v30_reset();
// Runs instructions while cycles remain; returns the cycles used (more than asked on overrun).
int v30_execute(int cycles);
// Enters the interrupt through the vector at vector_address when IF is set; 1 when taken.
int v30_irq(uint32_t vector_address);
// Software interrupt through vector n, regardless of IF.
void v30_trap(int n);
void v30_op_pushf();
void v30_op_popf();
// 1 IP, 2-9 AW..IY, 10 flag word, 11-14 DS1 PS SS DS0, 15 spare; others do nothing.
void v30_set_register(int index, uint32_t value);
V30State* v30_state_block(int* size_out);
// The 16-bit flag image of PUSHF, LAHF and interrupt entry.
uint16_t v30_flag_word();

// The bus (the WonderSwan's bus.cpp, or a test double). Memory reads have no side effects, so the
// core reads code and data straight through the bank table: 16 banks of 64 KB by address bits
// 16-19.
extern uint8_t* ws_banks[16];
uint8_t ws_read_byte(uint32_t address);
void ws_write_byte(uint32_t address, uint8_t value);
uint8_t ws_port_read(uint32_t port);
void ws_port_write(uint32_t port, uint8_t value);
void ws_port_write_word(uint32_t port, uint16_t value);
void ws_check_irq();

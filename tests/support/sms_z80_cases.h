// Reading the Z80 per-opcode reference cases (gzip-compressed JSON): each case names a starting
// state with its memory, the expected final state, the port values read or written and the number
// of clock cycles.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

struct Z80CaseState {
    std::map<std::string, uint32_t> regs; // pc sp a b c d e f h l i r iff1 iff2 im ix iy af_ ...
    std::vector<std::pair<uint32_t, uint32_t>> ram; // address, byte
};

struct Z80CasePort {
    uint32_t port;
    uint32_t value;
    char direction; // 'r' or 'w'
};

struct Z80Case {
    std::string name;
    Z80CaseState initial;
    Z80CaseState final_state;
    std::vector<Z80CasePort> ports;
    int cycles = 0;
};

// Reads every case of one file; false (with a reason) when the file cannot be read or parsed.
bool read_z80_cases(const std::string& path, std::vector<Z80Case>* cases, std::string* error);

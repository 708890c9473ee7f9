// Per-opcode HuC6280 reference cases (gzip-compressed JSON arrays) read into plain records.
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

struct PceCpuSnapshot {
    uint32_t a = 0, x = 0, y = 0, s = 0, p = 0, pc = 0;
    uint32_t mpr[8] = {};
    std::vector<std::pair<uint32_t, uint32_t>> ram; // physical 21-bit address, byte
};

struct PceCpuCase {
    std::string name;
    PceCpuSnapshot initial, final_state;
    uint32_t cycles = 0;
};

// Reads every case of one file; false when the file cannot be read or parsed.
bool pce_read_cpu_cases(const std::string& path, std::vector<PceCpuCase>* cases);

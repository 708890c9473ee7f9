// Field lists of SNSS records: a record is written as one function template over an `Io` that
// names each field with its offset and size (big-endian numbers, raw byte arrays). The packer
// writes the fields, the unpacker reads them and the layout check proves at compile time that
// they follow each other without gaps or overlaps.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

#include "frontend/util.h"

struct SnssPack {
    uint8_t* out;
    void u8(uint32_t at, const uint8_t& v) { out[at] = v; }
    void be16(uint32_t at, const uint16_t& v) {
        out[at] = static_cast<uint8_t>(v >> 8);
        out[at + 1] = static_cast<uint8_t>(v);
    }
    void be32(uint32_t at, const uint32_t& v) {
        for (int i = 0; i < 4; ++i)
            out[at + i] = static_cast<uint8_t>(v >> (24 - 8 * i));
    }
    void be32(uint32_t at, const int32_t& v) {
        const uint32_t u = static_cast<uint32_t>(v);
        be32(at, u);
    }
    void be64(uint32_t at, const int64_t& v) {
        const uint64_t u = static_cast<uint64_t>(v);
        for (int i = 0; i < 8; ++i)
            out[at + i] = static_cast<uint8_t>(u >> (56 - 8 * i));
    }
    template <typename T, size_t N> void bytes(uint32_t at, const std::array<T, N>& v) {
        static_assert(sizeof(T) == 1, "raw bytes");
        fe_memcpy(out + at, v.data(), N);
    }
};

struct SnssUnpack {
    const uint8_t* in;
    void u8(uint32_t at, uint8_t& v) { v = in[at]; }
    void be16(uint32_t at, uint16_t& v) { v = static_cast<uint16_t>(in[at] << 8 | in[at + 1]); }
    void be32(uint32_t at, uint32_t& v) {
        v = 0;
        for (int i = 0; i < 4; ++i)
            v = v << 8 | in[at + i];
    }
    void be32(uint32_t at, int32_t& v) {
        uint32_t u = 0;
        be32(at, u);
        v = static_cast<int32_t>(u);
    }
    void be64(uint32_t at, int64_t& v) {
        uint64_t u = 0;
        for (int i = 0; i < 8; ++i)
            u = u << 8 | in[at + i];
        v = static_cast<int64_t>(u);
    }
    template <typename T, size_t N> void bytes(uint32_t at, std::array<T, N>& v) {
        static_assert(sizeof(T) == 1, "raw bytes");
        fe_memcpy(v.data(), in + at, N);
    }
};

// Checks that the fields follow each other without gaps or overlaps; end() is the record size.
struct SnssLayoutCheck {
    uint32_t next = 0;
    bool ok = true;
    constexpr void take(uint32_t at, uint32_t size) {
        if (at != next) ok = false;
        next = at + size;
    }
    constexpr void u8(uint32_t at, const uint8_t&) { take(at, 1); }
    constexpr void be16(uint32_t at, const uint16_t&) { take(at, 2); }
    constexpr void be32(uint32_t at, const uint32_t&) { take(at, 4); }
    constexpr void be32(uint32_t at, const int32_t&) { take(at, 4); }
    constexpr void be64(uint32_t at, const int64_t&) { take(at, 8); }
    template <typename T, size_t N> constexpr void bytes(uint32_t at, const std::array<T, N>&) {
        take(at, N);
    }
    constexpr uint32_t end() const { return ok ? next : 0; }
};

// The size of a record of type Record whose field list `fields(io, record)` walks; 0 when the
// fields leave a gap or overlap.
template <typename Record, typename Fields> constexpr uint32_t snss_layout(Fields fields) {
    SnssLayoutCheck check;
    const Record record{};
    fields(check, record);
    return check.end();
}

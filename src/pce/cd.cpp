// The CD-ROM unit as the system card sees it: the bus phases and ACK/REQ handshake, the drive
// commands, the eight-sector cache over the data track files, the 64 KB ADPCM memory (stored,
// never played), CD-audio play and stop through the host, the TOC text and the CD load.
#include <cstdio>

#include "frontend/util.h"
#include "pce/pce.h"

// Drive state allocated by pce_cd_alloc, kept apart from the bus and command state in CdInterface.
struct PceCdDrive {
    uint32_t backup_unlock;
    uint32_t adpcm_delay;
    uint16_t adpcm_address;
    uint16_t adpcm_read;
    uint16_t adpcm_write;
    uint16_t adpcm_transfer;
    uint8_t adpcm_rate;
    // pce_map_rom copies the image banks 0x68-0x87 into this memory and maps those banks here, so
    // the drive must be allocated before the map is built.
    uint8_t cd_ram[PCE_CD_RAM_SIZE];
    uint8_t cache[PCE_CACHE_SECTORS * PCE_SECTOR];
    uint32_t cache_lba;
    // Zero after allocation, so the first sector read always fills the cache.
    uint32_t cache_sectors; // sectors of the cache that hold data read from the disc
    // The 16-bit ADPCM indexes wrap at 65536 as they step.
    uint8_t adpcm[PCE_ADPCM_SIZE];
};

PceCdDrive* pce_cd = nullptr;
PceTocEntry pce_toc[PCE_TOC_MAX_ENTRIES];
// Highest track number read from the TOC text; 0 when none was read.
int pce_last_track = 0;

namespace {

constexpr uint8_t ST_BSY = 0x80;
constexpr uint8_t ST_REQ = 0x40;
constexpr uint8_t ST_MSG = 0x20;
constexpr uint8_t ST_CD = 0x10;
constexpr uint8_t ST_IO = 0x08;
// ACK is a bit of the control byte written at offset 2, not of the status.
constexpr uint8_t ACK = 0x80;

// Bus and command state of the interface (not saved).
struct CdInterface {
    uint8_t status, data, control, reset_byte, adpcm_dma, reg_f;
    uint8_t command, countdown;
    // d8 and d9 hold their parameters in reverse order (the first at index 3); read_params and de
    // hold theirs in order.
    uint8_t read_params[4], d8[4], d9[4], de[2];
    uint32_t lba;
    uint8_t sectors_left;
    const uint8_t* window; // null: no window open
    // window_size bounds the bytes served, while window_left counts the acknowledges still
    // expected; the two may differ.
    uint32_t window_pos, window_size, window_left;
    uint8_t sector[PCE_SECTOR];
    uint8_t reply[4];
    uint8_t adpcm_finished;
    // Each read at offset 3 flips it between 2 and 0; starting at 2, the first read returns 0x20
    // and the next 0x22.
    uint8_t toggle;
};
CdInterface cd;
uint8_t* syscard = nullptr;

constexpr uint8_t bcd(int v) {
    return (v >= 0 && v <= 99) ? static_cast<uint8_t>((v / 10) << 4 | (v % 10)) : 0;
}
constexpr int from_bcd(uint8_t v) {
    return ((v >> 4) <= 9 && (v & 0xF) <= 9) ? (v >> 4) * 10 + (v & 0xF) : 0;
}
static_assert(bcd(12) == 0x12 && from_bcd(0x12) == 12 && from_bcd(0xA0) == 0, "BCD tables");

void open_window(const uint8_t* data, uint32_t size, uint32_t left) {
    cd.window = data;
    cd.window_pos = 0;
    cd.window_size = size;
    cd.window_left = left;
}
void close_window() {
    open_window(nullptr, 0, 0);
}

// A sector outside the cached run refills the cache with up to PCE_CACHE_SECTORS sectors starting
// at lba; a read of less than one whole sector keeps the old cache. With cache_lba 100 and 8
// sectors held, lba 107 comes from the cache and lba 108 reloads from 108.
void read_sector(uint8_t* buffer, uint32_t lba) {
    host_cd_stop(); // a data read stops the music
    PceCdDrive* d = pce_cd;
    const bool cached = lba >= d->cache_lba && lba - d->cache_lba < d->cache_sectors;
    if (!cached) {
        const int got = pce_cd_read_track_file(d->cache, lba, PCE_CACHE_SECTORS);
        if (got >= static_cast<int>(PCE_SECTOR)) {
            d->cache_lba = lba;
            // A partial last sector is dropped by the division.
            d->cache_sectors = static_cast<uint32_t>(got) / PCE_SECTOR;
        }
    }
    if (lba >= d->cache_lba && lba - d->cache_lba < d->cache_sectors)
        fe_memcpy(buffer, d->cache + (lba - d->cache_lba) * PCE_SECTOR, PCE_SECTOR);
    else
        fe_memset(buffer, 0, PCE_SECTOR); // nothing could be read: no stale bytes as data
}

void next_sector() {
    read_sector(cd.sector, cd.lba);
    // LBAs wrap at 24 bits, the width of the READ command's address.
    cd.lba = (cd.lba + 1) & 0xFFFFFF;
    open_window(cd.sector, PCE_SECTOR, PCE_SECTOR);
}

void end_command() {
    cd.status |= ST_CD;
    cd.command = 0;
}

// After the last byte of a window: the next sector of a READ, or the status phase.
void window_done() {
    // Closed first because next_sector opens a window on the next sector again.
    close_window();
    if (cd.sectors_left) --cd.sectors_left;
    if (cd.sectors_left)
        next_sector();
    else
        end_command();
}

// Subcommand 0 answers 0x01 and the last track in BCD; 1 gives the last track's fields as stored;
// 2 gives the BCD-numbered track's fields and type in BCD; any other subcommand opens no window.
void toc_reply() {
    const int sub = cd.de[0];
    if (sub == 0) {
        cd.reply[0] = 0x01;
        cd.reply[1] = bcd(pce_last_track);
        open_window(cd.reply, 2, 2);
    } else if (sub == 1) {
        const PceTocEntry& e = pce_toc[pce_last_track & 0xFF];
        cd.reply[0] = e.minutes;
        cd.reply[1] = e.seconds;
        cd.reply[2] = e.frames;
        open_window(cd.reply, 3, 3);
    } else if (sub == 2) {
        // Track byte 0x12 selects entry 12; a byte that is not BCD selects entry 0.
        const PceTocEntry& e = pce_toc[from_bcd(cd.de[1]) & 0xFF];
        cd.reply[0] = bcd(e.minutes);
        cd.reply[1] = bcd(e.seconds);
        cd.reply[2] = bcd(e.frames);
        cd.reply[3] = bcd(e.type);
        open_window(cd.reply, 4, 3);
    }
}

// With no parameters due, the byte is a new command and sets how many parameter bytes follow; each
// later byte counts that down and the last one acts.
void command_byte() {
    if (!cd.countdown) {
        cd.command = cd.data;
        switch (cd.data) {
        case 0x00: cd.status = 0xD8; break;
        case 0x08:
        case 0xD8:
        case 0xD9: cd.countdown = 4; break;
        case 0xDA: host_cd_stop(); break;
        case 0xDE:
            cd.status = 0xD0;
            cd.countdown = 2;
            break;
        default: break;
        }
        return;
    }
    --cd.countdown;
    // 0xD0 asks for another parameter byte; 0xC8 sets I/O and clears C/D after the last one.
    cd.status = cd.countdown ? 0xD0 : 0xC8;
    switch (cd.command) {
    case 0x08: {
        uint8_t* p = cd.read_params;
        p[3 - cd.countdown] = cd.data;
        if (cd.countdown) break;
        // Parameters 00 01 10 02 read two sectors from LBA 0x000110.
        cd.lba = static_cast<uint32_t>(p[0] << 16 | p[1] << 8 | p[2]);
        cd.sectors_left = p[3];
        next_sector();
        break;
    }
    case 0xD8:
        // countdown runs from 3 to 0, so the first parameter lands in d8[3] and the second in
        // d8[2].
        cd.d8[cd.countdown] = cd.data;
        if (!cd.countdown) cd.status = 0xD8;
        break;
    case 0xD9:
        cd.d9[cd.countdown] = cd.data;
        if (!cd.countdown) {
            cd.status = 0xD8;
            host_cd_play_track(from_bcd(cd.d8[2])); // the second byte of the last 0xD8
        }
        break;
    case 0xDE:
        // The subcommand lands in de[0], the track in de[1].
        cd.de[1 - cd.countdown] = cd.data;
        if (!cd.countdown) toc_reply();
        break;
    default: break;
    }
}

// A rising ACK only takes REQ back. The falling edge is where a byte counts as transferred and the
// bus moves on.
void handshake(uint8_t v) {
    const uint8_t old = cd.control;
    cd.control = v;
    if (!(old & ACK) && (v & ACK)) {
        cd.status &= static_cast<uint8_t>(~ST_REQ);
        return;
    }
    if (!(old & ACK) || (v & ACK)) return;
    cd.status |= ST_REQ;
    // After an ADPCM copy, the next acknowledge goes to the status phase and ends the command.
    if (cd.adpcm_finished) {
        cd.status |= ST_CD;
        cd.command = 0;
        cd.adpcm_finished = 0;
    }
    // I/O clear means the CPU is sending, so the data byte is a command or a parameter.
    if (!(cd.status & ST_IO)) {
        command_byte();
    } else if (cd.status & ST_MSG) {
        cd.status &= static_cast<uint8_t>(~ST_BSY);
    } else if (cd.window_left) {
        // the acknowledge of a sector's last byte moves on to the next sector or the status
        if (--cd.window_left == 0 && cd.command == 0x08) window_done();
    } else if (cd.command == 0x08) {
        // A READ whose window was already used up by register 8 reads moves on here.
        if (cd.sectors_left) --cd.sectors_left;
        if (cd.sectors_left)
            next_sector();
        else
            end_command();
    } else if (cd.status & ST_CD) {
        cd.status |= ST_MSG;
    } else {
        cd.status |= ST_CD;
    }
}

// Copies the rest of the current READ at once into ADPCM memory from adpcm_transfer on, then flags
// the end so the next acknowledge gives the status. With two sectors left it copies the open
// window and one more sector; with none left it copies nothing but still flags the end.
void copy_to_adpcm() {
    PceCdDrive* d = pce_cd;
    while (cd.sectors_left) {
        while (cd.window && cd.window_left && cd.window_pos < cd.window_size) {
            d->adpcm[d->adpcm_transfer++] = cd.window[cd.window_pos++];
            --cd.window_left;
        }
        // Counting down before reading keeps the last sector from opening another window.
        if (--cd.sectors_left) next_sector();
    }
    close_window();
    cd.adpcm_finished = 1;
}

uint8_t window_byte() {
    return cd.window_pos < cd.window_size ? cd.window[cd.window_pos++] : 0;
}

} // namespace

uint8_t* pce_cd_ram() {
    return pce_cd->cd_ram;
}

// Any earlier allocation is freed first, so repeated loads do not stack up; on failure both
// pointers end null.
int pce_cd_alloc() {
    pce_cd_release();
    pce_cd = static_cast<PceCdDrive*>(fe_zalloc(sizeof(PceCdDrive)));
    pce_arcade = static_cast<PceArcadeCard*>(fe_zalloc(pce_arcade_size()));
    fe_memset(&cd, 0, sizeof cd);
    cd.toggle = 2;
    if (pce_cd && pce_arcade) return 1;
    pce_cd_release();
    return 0;
}

void pce_cd_release() {
    fe_free_if(pce_cd);
    fe_free_if(pce_arcade);
    pce_cd = nullptr;
    pce_arcade = nullptr;
}

void pce_syscard_release() {
    fe_free_if(syscard);
    syscard = nullptr;
}

void pce_cd_write(uint16_t address, uint8_t value) {
    PceCdDrive* d = pce_cd;
    switch (address & 0xF) {
    case 0:
        // 0x81 at offset 0 selects the drive: BSY, REQ and C/D set.
        if (value == 0x81) cd.status = 0xD0;
        break;
    case 1:
        cd.data = value;
        // Outside a command's parameters, 0x81 on the data port leaves only REQ.
        if (!cd.countdown && value == 0x81) cd.status = 0x40;
        break;
    case 2: handshake(value); break;
    case 4:
        cd.reset_byte = value;
        // Bit 1 writes 1 to address 0x222D through the CPU's memory map.
        if (value & 2) pce_mem_write(0x222D, 1);
        break;
    // Any write unlocks; a read at offset 3 locks again.
    case 7: d->backup_unlock = 1; break;
    case 8: d->adpcm_address = static_cast<uint16_t>((d->adpcm_address & 0xFF00) | value); break;
    case 9:
        d->adpcm_address = static_cast<uint16_t>((d->adpcm_address & 0x00FF) | value << 8);
        break;
    case 10: d->adpcm[d->adpcm_write++] = value; break;
    case 11:
        // A rising bit 1 runs the whole copy at once; a write of 0 sets status to 0xD8, keeping
        // its low three bits.
        if ((value & 2) && !(cd.adpcm_dma & 2))
            copy_to_adpcm();
        else if (value == 0)
            cd.status = static_cast<uint8_t>((cd.status & 7) | 0xD8);
        cd.adpcm_dma = value;
        break;
    case 13:
        // Bits 0 and 1 together set the copy target, bit 2 the write index and bit 3 the read
        // index, each to adpcm_address. Setting the read index makes the next two data reads
        // return 0xFF.
        if ((value & 3) == 3) d->adpcm_transfer = d->adpcm_address;
        if (value & 4) d->adpcm_write = d->adpcm_address;
        if (value & 8) {
            d->adpcm_read = d->adpcm_address;
            d->adpcm_delay = 2;
        }
        break;
    // 32/(16-n) in integers: n = 0 gives 2, 8 gives 4 and 15 gives 32.
    case 14: d->adpcm_rate = static_cast<uint8_t>(32 / (16 - (value & 0xF))); break;
    case 15: cd.reg_f = value; break;
    default: break;
    }
}

uint8_t pce_cd_read(uint16_t address) {
    PceCdDrive* d = pce_cd;
    // Addresses with these bits set, such as 0x18C0-0x18FF, return the eight signature bytes at
    // offsets 0-7 and 0xFF at 8-15.
    if ((address & 0x18C0) == 0x18C0) {
        static constexpr uint8_t SIGNATURE[8] = {0xFF, 0xAA, 0x55, 0x03, 0xFF, 0xAA, 0x55, 0x03};
        return (address & 0xF) < 8 ? SIGNATURE[address & 7] : 0xFF;
    }
    switch (address & 0xF) {
    case 0: return cd.status;
    case 1: {
        if (!cd.window) return 0;
        // A read after the last expected acknowledge closes the window.
        if (!cd.window_left) {
            close_window();
            return 0;
        }
        return window_byte();
    }
    case 2: return cd.control;
    case 3:
        cd.toggle = static_cast<uint8_t>(2 - cd.toggle);
        d->backup_unlock = 0;
        return static_cast<uint8_t>(cd.toggle | 0x20);
    case 4: return cd.reset_byte;
    case 5: return 0x50;
    case 6: return 0x05;
    case 8: {
        // Each read here counts as its own acknowledge; the last byte of a window moves on to the
        // next sector or to the status.
        if (!cd.window_left) return 0xFF;
        const uint8_t b = cd.window ? window_byte() : 0;
        if (--cd.window_left == 0) window_done();
        return b;
    }
    case 10:
        if (d->adpcm_delay > 0) {
            --d->adpcm_delay;
            return 0xFF;
        }
        return d->adpcm[d->adpcm_read++];
    case 11:
    case 13: return 0;
    case 12: return 1;
    default: return 0xFF;
    }
}

// ---- Disc images ----------------------------------------------------------------------------

int pce_toc_parse(int length, const uint8_t* text) {
    // Numbers are read in groups of five: track index, minutes, seconds, frames and start LBA,
    // with any non-digit ending a number. "Data" or "Audio" sets the type of the entry being
    // filled, which after a group's LBA is the next index. An index at or past PCE_TOC_MAX_ENTRIES
    // stops with failure and keeps what was stored.
    fe_memset(pce_toc, 0, sizeof pce_toc);
    int index = 0;
    int field_no = 0;
    uint32_t value = 0;
    bool in_number = false;
    auto store = [&]() -> bool {
        switch (field_no) {
        case 0:
            if (value >= static_cast<uint32_t>(PCE_TOC_MAX_ENTRIES)) return false;
            index = static_cast<int>(value);
            break;
        case 1: pce_toc[index].minutes = static_cast<uint8_t>(value); break;
        case 2: pce_toc[index].seconds = static_cast<uint8_t>(value); break;
        case 3: pce_toc[index].frames = static_cast<uint8_t>(value); break;
        default:
            pce_toc[index].lba = value;
            ++index;
            break;
        }
        field_no = (field_no + 1) % 5;
        value = 0;
        in_number = false;
        return true;
    };
    bool ok = true;
    for (int i = 0; i < length && index < PCE_TOC_MAX_ENTRIES; ++i) {
        const uint8_t c = text[i];
        if (c >= '0' && c <= '9') {
            // Digits stop adding once value passes 100000000, so a long run of digits cannot
            // overflow 32 bits.
            value = value > 100000000u ? value : value * 10 + (c - '0');
            in_number = true;
            continue;
        }
        if (in_number && !store()) {
            ok = false;
            break;
        }
        if (index >= PCE_TOC_MAX_ENTRIES) break;
        const int left = length - i;
        if (left >= 4 && fe_memcmp(text + i, "Data", 4) == 0) pce_toc[index].type = 4;
        if (left >= 5 && fe_memcmp(text + i, "Audio", 5) == 0) pce_toc[index].type = 0;
    }
    // the text may end in a number without a line end after it
    if (ok && in_number && index < PCE_TOC_MAX_ENTRIES && !store()) ok = false;
    // index is one past the last completed entry: lines for tracks 1 to 3 leave index 4 and last
    // track 3.
    pce_last_track = index > 0 ? index - 1 : 0;
    if (pce_last_track > PCE_TOC_MAX_ENTRIES - 1) pce_last_track = PCE_TOC_MAX_ENTRIES - 1;
    return ok ? 1 : 0;
}

// Picks the highest track whose start LBA is at or below lba (track 1 by default), opens its
// two-digit NN.iso beside the image and reads from lba minus the track's start. With track 2 at
// LBA 5000, lba 5010 reads 02.iso from sector 10. Returns the bytes read, or 0 when the file is
// missing or shorter than one sector past the offset.
int pce_cd_read_track_file(uint8_t* buffer, uint32_t lba, int count) {
    int track = 1;
    for (int t = 1; t <= pce_last_track && t < PCE_TOC_MAX_ENTRIES; ++t)
        if (pce_toc[t].lba <= lba) track = t;
    char path[FE_BUILD_PATH_SIZE];
    char name[16];
    std::snprintf(name, sizeof name, "%02d.iso", track);
    if (!fe_beside_image(name, path, FE_BUILD_PATH_SIZE)) return 0;
    const int fd = host_open(path, 0);
    if (fd < 0) return 0;
    int got = 0;
    const int64_t offset = (static_cast<int64_t>(lba) - pce_toc[track].lba) * PCE_SECTOR;
    // A seek to the end (origin 2) gives the file size.
    const int64_t size = host_seek(fd, 0, 2);
    if (offset >= 0 && size >= offset + static_cast<int64_t>(PCE_SECTOR) &&
        host_seek(fd, offset, 0) == offset) {
        got = host_read(fd, buffer, count * static_cast<int>(PCE_SECTOR));
        if (got < 0) got = 0;
    }
    host_close(fd);
    return got;
}

int pce_load_image_cd(int length, uint8_t* toc_text) {
    // The system card buffer is allocated once and kept across loads; a failed read frees it.
    if (!syscard) syscard = static_cast<uint8_t*>(fe_zalloc(PCE_SYSCARD_SIZE));
    if (!syscard) return 0;
    const int n = fe_read_base_file("SYSCARD.ROM", syscard, static_cast<int>(PCE_SYSCARD_SIZE));
    if (n <= 0) {
        pce_syscard_release();
        return 0;
    }
    // A bad TOC fails the load but keeps the system card.
    if (!toc_text || length < 0 || !pce_toc_parse(length, toc_text)) return 0;
    return pce_load_image(n, syscard);
}

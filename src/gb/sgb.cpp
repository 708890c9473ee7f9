// The Super Game Boy: command packets received bit by bit through P1, the commands that colour the
// picture (screen and system palettes, the attribute map and files, masking), the multi-player
// handshake, video RAM transfers and the border picture (drawn into a buffer of its own).
#include <cstring>

#include "gb/gb.h"

// Packet receiver state, indexed by Receiver, shared by sgb_receive_bits, close_packet,
// cmd_mlt_req and sgb_sanitize.
int32_t sgb_receiver[7];
int32_t sgb_joypad_id = 0x0F;
int32_t sgb_handshake;
int32_t sgb_mask_mode;
int32_t sgb_first_mlt = 1;
int32_t sgb_multiplayer;
// The packets of one command; packet_byte reads them as one run of 112 bytes, so byte 16 is the
// second packet's first byte.
uint8_t sgb_packets[7][16];
// Entries 0-15 hold the four picture palettes of four colours each; entries 64-127 hold border
// palettes 4-7 of sixteen colours, palette p starting at p * 16.
uint16_t sgb_screen_palettes[128];
uint16_t sgb_system_palettes[512][4];
uint8_t sgb_attr_map[18][20];
uint8_t sgb_attr_files[45][360];
uint8_t sgb_transfer_buffer[4160];
uint8_t sgb_border_tiles[256][32];
uint8_t sgb_border_map[32][32][2];
uint16_t sgb_border[224][256];
int32_t sgb_transfer_flags; // bits 0-2 transfers received; the last command from bit 8
int32_t sgb_border_colour0_seen;
int32_t sgb_atrc_enabled;
int32_t sgb_icon_enabled;
// Entries 4, 8 and 12 (colour 0 of palettes 1-3) point to entry 0, so all four picture palettes
// show palette 0's colour 0.
const uint8_t SGB_SHADE_INDEX[16] = {0, 1, 2, 3, 0, 5, 6, 7, 0, 9, 10, 11, 0, 13, 14, 15};

namespace {

// LATCH holds the bit being sent (0 or 128), BITS the bits received in this packet, PACKET the
// packet number within the command, STATE the protocol state (0 idle, 1 after a reset pulse, 2
// receiving), BYTE the byte being filled, MULTI and FOUR the multi-player mode and its four-player
// choice.
enum Receiver { LATCH, BITS, PACKET, STATE, BYTE, MULTI, FOUR };
constexpr int PACKET_BITS = 128;
// BITS reaches this value only through close_packet, and while it holds further 0x30 writes store
// nothing.
constexpr int32_t CLOSED = PACKET_BITS + 1; // the stop bit is in: wait for a reset pulse

int32_t& rx(Receiver r) {
    return sgb_receiver[r];
}
const uint8_t* packet_bytes() {
    return &sgb_packets[0][0];
}
int packet_byte(int n) {
    // Out-of-range bytes read as 0, so commands with counts larger than the buffer only see zeros.
    return n >= 0 && n < int(sizeof sgb_packets) ? packet_bytes()[n] : 0;
}
int word_at(const uint8_t* p) {
    return p[0] | p[1] << 8;
}
int clamp(int v, int hi) {
    return v > hi ? hi : v;
}

// Cells outside the 20 × 18 map are ignored and palettes are kept to two bits, so callers may pass
// unchecked coordinates.
void set_cell(int x, int y, int palette) {
    if (x >= 0 && x < 20 && y >= 0 && y < 18) sgb_attr_map[y][x] = uint8_t(palette & 3);
}

void apply_attr_file(int file) {
    // Each file is a whole 360-cell map; numbers above 44 all read file 44.
    std::memcpy(sgb_attr_map, sgb_attr_files[clamp(file & 0x3F, 44)], 360);
}

void fill_picture(uint16_t colour) {
    // The picture sits in the frame at stride 256 and offset 48, the same layout the line renderer
    // writes.
    if (!gb_draw_ptr) return;
    for (int y = 0; y < 144; y++)
        for (int x = 0; x < 160; x++)
            gb_draw_ptr[y * 256 + 48 + x] = colour;
}
// Moves red from bits 0-4 to bits 10-14 and blue the other way; green stays.
uint16_t frame_colour(uint16_t c) {
    return uint16_t((c & 0x1F) << 10 | (c & 0x3E0) | ((c >> 10) & 0x1F));
}

// Rebuilds the whole 256 × 224 border from the map, tiles and border palettes; callers redraw
// after any of these changes.
void sgb_draw_border() {
    for (int row = 0; row < 28; row++)
        for (int col = 0; col < 32; col++) {
            const uint8_t* tile = sgb_border_tiles[sgb_border_map[row][col][0]];
            const int a = sgb_border_map[row][col][1];
            int palette = (a >> 2) & 7;
            // Attribute bits 2-4 choose the palette, raised into 4-7: attribute 4 (the reset
            // value) gives palette 1, drawn through palette 5, entries 80-95.
            if (palette < 4) palette += 4;
            for (int py = 0; py < 8; py++) {
                const int ty = a & 0x80 ? 7 - py : py;
                for (int px = 0; px < 8; px++) {
                    const int bit = a & 0x40 ? px : 7 - px;
                    // Tiles are four bit planes: planes 0 and 1 interleaved in bytes 0-15, planes
                    // 2 and 3 in bytes 16-31.
                    const int index = ((tile[ty * 2] >> bit) & 1) |
                                      ((tile[ty * 2 + 1] >> bit) & 1) << 1 |
                                      ((tile[16 + ty * 2] >> bit) & 1) << 2 |
                                      ((tile[16 + ty * 2 + 1] >> bit) & 1) << 3;
                    const int x = col * 8 + px, y = row * 8 + py;
                    sgb_border[y][x] = sgb_screen_palettes[palette * 16 + index];
                    // Records that colour 0 of palette 4 appears outside x 48-208 and y 40-184, so
                    // cmd_pal knows to redraw when that colour changes.
                    if (palette == 4 && index == 0 && (x < 48 || x > 208 || y < 40 || y > 184))
                        sgb_border_colour0_seen = 1;
                }
            }
        }
}

// Copies 13 rows of 20 background map tiles, 260 tiles of 16 bytes, which fills the 4160-byte
// buffer exactly.
void sgb_vram_transfer() {
    const uint32_t map = gb_io.lcdc & 0x08 ? 0x1C00 : 0x1800;
    uint8_t* out = sgb_transfer_buffer;
    for (int row = 0; row < 13; row++)
        for (int col = 0; col < 20; col++, out += 16) {
            const int n = gb_vram[map + uint32_t(row * 32 + col)];
            const uint32_t at =
                gb_io.lcdc & 0x10 ? uint32_t(n) * 16 : 0x0800 + uint32_t(n ^ 0x80) * 16;
            std::memcpy(out, gb_vram + at, 16);
        }
}

// Transfer bits: 1 lower CHR half, 2 upper CHR half, 4 PCT.
void draw_border_if_complete() {
    if ((sgb_transfer_flags & 7) == 7) {
        sgb_draw_border();
        sgb_transfer_flags &= ~7;
    }
}

// Commands 0-3 set two palettes sharing colour 0 at bytes 1-2, the first palette's colours 1-3 at
// bytes 3-8 and the second's at 9-14.
void cmd_pal(int number) {
    static const int kPairs[4][2] = {{0, 1}, {2, 3}, {0, 3}, {1, 2}};
    const uint8_t* p = packet_bytes();
    const int a = kPairs[number][0], b = kPairs[number][1];
    const uint16_t c0 = uint16_t(word_at(p + 1));
    sgb_screen_palettes[a * 4] = sgb_screen_palettes[b * 4] = c0;
    for (int i = 0; i < 3; i++) {
        sgb_screen_palettes[a * 4 + 1 + i] = uint16_t(word_at(p + 3 + 2 * i));
        sgb_screen_palettes[b * 4 + 1 + i] = uint16_t(word_at(p + 9 + 2 * i));
    }
    // Border palettes take the new colour 0 only after a border has shown it outside the picture.
    if (a == 0 && sgb_border_colour0_seen) {
        for (int pal = 4; pal < 8; pal++)
            sgb_screen_palettes[pal * 16] = c0;
        sgb_draw_border();
    }
}

void cmd_attr_blk() {
    int sets = packet_byte(1);
    // A count of 0 still applies one set; above 12 is capped, the 74 bytes of twelve sets spanning
    // five packets.
    sets = sets == 0 ? 1 : clamp(sets, 12);
    for (int s = 0; s < sets; s++) {
        const int at = 2 + s * 6;
        // Control bit 0 paints the interior, bit 1 the rectangle's edge, bit 2 the cells outside
        // it; pals holds their palettes in bits 0-1, 2-3 and 4-5.
        const int control = packet_byte(at) & 7, pals = packet_byte(at + 1);
        const int x1 = packet_byte(at + 2) & 31, y1 = packet_byte(at + 3) & 31;
        const int x2 = packet_byte(at + 4) & 31, y2 = packet_byte(at + 5) & 31;
        const int inside = pals & 3, edge = (pals >> 2) & 3, outside = (pals >> 4) & 3;
        for (int y = 0; y < 18; y++)
            for (int x = 0; x < 20; x++) {
                const bool in = x >= x1 && x <= x2 && y >= y1 && y <= y2;
                const bool strictly = x > x1 && x < x2 && y > y1 && y < y2;
                if (strictly) {
                    if (control & 1) set_cell(x, y, inside);
                } else if (in) {
                    // With control 1 alone, the inside palette also covers the edge, so the whole
                    // rectangle takes it.
                    if (control & 2)
                        set_cell(x, y, edge);
                    else if (control == 1)
                        set_cell(x, y, inside);
                } else if (control & 4) {
                    set_cell(x, y, outside);
                }
            }
    }
}

void cmd_attr_lin() {
    const int lines = clamp(packet_byte(1), 110);
    for (int i = 0; i < lines; i++) {
        const int v = packet_byte(2 + i);
        // Example: 0xA3 has bit 7 set, palette (0xA3 >> 5) & 3 = 1 and n = 3, so row 3 becomes
        // palette 1; without bit 7 it would be column 3.
        const int palette = (v >> 5) & 3, n = v & 31;
        if (v & 0x80) {
            for (int x = 0; x < 20; x++)
                set_cell(x, clamp(n, 17), palette);
        } else {
            for (int y = 0; y < 18; y++)
                set_cell(clamp(n, 19), y, palette);
        }
    }
}

void cmd_attr_div() {
    const int v = packet_byte(1);
    const int beyond = v & 3, before = (v >> 2) & 3, on = (v >> 4) & 3;
    // Bit 6 divides by rows instead of columns; cells before the line, on it and beyond it take
    // three palettes.
    const bool rows = v & 0x40;
    const int line = clamp(packet_byte(2) & 31, rows ? 17 : 19);
    for (int y = 0; y < 18; y++)
        for (int x = 0; x < 20; x++) {
            const int k = rows ? y : x;
            set_cell(x, y, k < line ? before : k == line ? on : beyond);
        }
}

void cmd_attr_chr() {
    int x = clamp(packet_byte(1) & 31, 19), y = clamp(packet_byte(2) & 31, 17);
    // The count is in data bytes, four cells each, with the highest two bits first.
    const int count = clamp(packet_byte(3) | (packet_byte(4) & 1) << 8, 360);
    const bool down = packet_byte(5) & 1;
    // The data runs to the end of the packet buffer at most.
    for (int n = 0; n < count && 6 + n < int(sizeof sgb_packets); n++) {
        const int data = packet_byte(6 + n);
        for (int k = 3; k >= 0; k--) {
            if (y >= 18 || x >= 20) return;
            const int palette = (data >> (2 * k)) & 3;
            // Going down, a cell whose value is 0 keeps its palette; going across, every cell is
            // written.
            if (!down || palette) set_cell(x, y, palette);
            if (!down) {
                if (++x == 20) x = 0, y++;
            } else if (++y == 18) {
                y = 0, x++;
            }
        }
    }
}

void cmd_pal_set() {
    for (int p = 0; p < 4; p++) {
        // Each picture palette copies four colours from one of 512 system palettes, numbered by
        // nine bits.
        const int n = (packet_byte(1 + 2 * p) | (packet_byte(2 + 2 * p) & 1) << 8) & 511;
        std::memcpy(&sgb_screen_palettes[p * 4], sgb_system_palettes[n], 8);
    }
    const int v = packet_byte(9);
    if (v & 0x80) apply_attr_file(v & 0x3F);
    if (v & 0x40) sgb_mask_mode = 0;
}

void cmd_mlt_req() {
    const int v = packet_byte(1);
    if (v & 1) {
        rx(MULTI) = 1;
        rx(FOUR) = (v >> 1) & 1;
        // Only the first enabling after reset starts the ID at 0x0E; later ones start at 0x0F.
        sgb_joypad_id = sgb_first_mlt ? 0x0E : 0x0F;
        sgb_first_mlt = 0;
    } else {
        rx(MULTI) = 0;
        sgb_joypad_id = 0x0F;
    }
    sgb_multiplayer = rx(MULTI);
}

void cmd_pct_trn() {
    sgb_vram_transfer();
    std::memcpy(sgb_border_map, sgb_transfer_buffer, 2048);
    for (int i = 0; i < 64; i++)
        sgb_screen_palettes[64 + i] = uint16_t(word_at(sgb_transfer_buffer + 2048 + 2 * i));
    for (int pal = 4; pal < 8; pal++)
        sgb_screen_palettes[pal * 16] = sgb_screen_palettes[0];
    // When both words hold exactly these values, both take colour 0.
    if (sgb_screen_palettes[113] == 0xF09F && sgb_screen_palettes[125] == 0)
        sgb_screen_palettes[113] = sgb_screen_palettes[125] = sgb_screen_palettes[0];
    sgb_transfer_flags |= 4;
    // After PCT_TRN, one CHR half is enough to draw, unlike draw_border_if_complete which needs
    // all three.
    if (sgb_transfer_flags & 3) {
        sgb_draw_border();
        sgb_transfer_flags &= ~7;
    }
}

void sgb_execute_command() {
    const int number = packet_byte(0) >> 3;
    // Keeps the transfer bits in the low byte and records the command number from bit 8.
    sgb_transfer_flags = (sgb_transfer_flags & 0xFF) | number << 8;
    switch (number) {
    case 0:
    case 1:
    case 2:
    case 3: cmd_pal(number); break;
    case 4: cmd_attr_blk(); break;
    case 5: cmd_attr_lin(); break;
    case 6: cmd_attr_div(); break;
    case 7: cmd_attr_chr(); break;
    case 9: sgb_vram_transfer(); break;
    case 10: cmd_pal_set(); break;
    case 11:
        sgb_vram_transfer();
        for (int i = 0; i < 2048; i++)
            sgb_system_palettes[i / 4][i % 4] = uint16_t(word_at(sgb_transfer_buffer + 2 * i));
        break;
    case 12: sgb_atrc_enabled = !(packet_byte(1) & 1); break;
    case 14: sgb_icon_enabled = !(packet_byte(1) & 4); break;
    case 17: cmd_mlt_req(); break;
    case 19:
        sgb_vram_transfer();
        std::memcpy(sgb_border_tiles[packet_byte(1) & 1 ? 128 : 0], sgb_transfer_buffer, 4096);
        sgb_transfer_flags |= packet_byte(1) & 1 ? 2 : 1;
        draw_border_if_complete();
        break;
    case 20: cmd_pct_trn(); break;
    case 21:
        sgb_vram_transfer();
        for (int i = 0; i < 45 * 360; i++)
            sgb_attr_files[i / 360][i % 360] =
                uint8_t((sgb_transfer_buffer[i / 4] >> (6 - 2 * (i % 4))) & 3);
        break;
    case 22:
        apply_attr_file(packet_byte(1));
        if (packet_byte(1) & 0x40) sgb_mask_mode = 0;
        break;
    case 23:
        sgb_mask_mode = packet_byte(1) & 3;
        if (sgb_mask_mode == 2) fill_picture(0);
        if (sgb_mask_mode == 3) fill_picture(frame_colour(sgb_screen_palettes[0]));
        break;
    default: break; // sound, tests, data and jump commands are accepted and ignored
    }
    // Cleared so the next command's unfilled bytes read as 0.
    std::memset(sgb_packets, 0, sizeof sgb_packets);
}

void close_packet() {
    rx(BITS) = CLOSED;
    rx(PACKET)++;
    // The first byte's low three bits count the packets: header 0x21 gives command 4 in one
    // packet.
    int count = sgb_packets[0][0] & 7;
    if (count == 0) count = 7; // at most the seven packets the buffer holds
    if (rx(PACKET) >= count) {
        sgb_execute_command();
        rx(PACKET) = 0;
        rx(STATE) = 0;
    }
}

} // namespace

void sgb_reset() {
    std::memset(sgb_receiver, 0, sizeof sgb_receiver);
    sgb_multiplayer = 0;
    sgb_mask_mode = 0;
    sgb_transfer_flags = 0;
    sgb_first_mlt = 1;
    sgb_joypad_id = 0x0F;
    static const uint16_t kRamp[4] = {0x7FFF, 0x56B5, 0x318C, 0x0000};
    for (int i = 0; i < 24; i++)
        sgb_screen_palettes[i] = kRamp[i & 3];
    std::memset(sgb_system_palettes, 0, sizeof sgb_system_palettes);
    std::memset(sgb_attr_map, 0, sizeof sgb_attr_map);
    std::memset(sgb_attr_files, 0, sizeof sgb_attr_files);
    std::memset(sgb_packets, 0, sizeof sgb_packets);
    std::memset(sgb_border_tiles, 0, sizeof sgb_border_tiles);
    std::memset(sgb_border_map, 0, sizeof sgb_border_map);
    std::memset(sgb_border, 0, sizeof sgb_border);
    // Attribute 4 selects palette 1, drawn through border palette 5.
    for (auto& row : sgb_border_map)
        for (auto& entry : row)
            entry[1] = 4;
}

// c is the value written to P1 bits 4-5: 0x00 is a reset pulse, 0x10 and 0x20 send one bit, 0x30
// releases.
void sgb_receive_bits(uint8_t c) {
    switch (rx(STATE)) {
    case 0:
        if (c == 0x00) {
            rx(STATE) = 1;
        } else if (c == 0x10) {
            sgb_handshake |= 2;
        } else if (c == 0x20) {
            sgb_handshake |= 1;
        } else if (rx(MULTI)) {
            // Each full handshake (both pulses and a joypad read) moves to the next player,
            // wrapping to 0x0F below 0x0C with four players or below 0x0E with two.
            if ((sgb_handshake & 7) == 7) {
                sgb_handshake = 0;
                sgb_joypad_id--;
                if (sgb_joypad_id < (rx(FOUR) ? 0x0C : 0x0E)) sgb_joypad_id = 0x0F;
            } else {
                sgb_handshake &= 3;
            }
        }
        break;
    case 1:
        if (c == 0x30) {
            rx(BITS) = 0;
            rx(BYTE) = 0;
            rx(STATE) = 2;
        } else if (c != 0x00) {
            rx(STATE) = 0;
        }
        break;
    default:
        if (c == 0x00) {
            // A reset pulse in mid-command keeps PACKET, so the next 0x30 starts filling the
            // following packet.
            sgb_handshake = 0;
            rx(STATE) = 1;
        } else if (c == 0x20) {
            rx(LATCH) = 0;
        } else if (c == 0x10) {
            rx(LATCH) = 128;
        } else if (rx(BITS) < PACKET_BITS) {
            const int packet = rx(PACKET) % 7, byte = rx(BYTE) & 15;
            uint8_t& b = sgb_packets[packet][byte];
            // Bits arrive lowest first: each release shifts the byte right and puts the latched
            // bit in at the top.
            b = uint8_t((b >> 1) | (rx(LATCH) & 128));
            if (++rx(BITS) % 8 == 0) rx(BYTE)++;
        } else if (rx(BITS) == PACKET_BITS) {
            close_packet();
        }
        break;
    }
}

// A joypad read completes one part of the multi-player handshake and drops any packet in progress.
void sgb_joypad_read_notify() {
    sgb_handshake |= 4;
    rx(STATE) = 0;
}

// Brings every receiver field and attribute cell back into the ranges the other functions use as
// indexes or masks.
void sgb_sanitize() {
    rx(LATCH) &= 128;
    if (rx(BITS) < 0 || rx(BITS) > CLOSED) rx(BITS) = 0;
    if (rx(PACKET) < 0 || rx(PACKET) > 6) rx(PACKET) = 0;
    if (rx(STATE) < 0 || rx(STATE) > 2) rx(STATE) = 0;
    rx(BYTE) &= 15;
    rx(MULTI) = rx(MULTI) ? 1 : 0;
    rx(FOUR) = rx(FOUR) ? 1 : 0;
    sgb_multiplayer = rx(MULTI);
    sgb_joypad_id &= 0x0F;
    sgb_handshake &= 7;
    sgb_mask_mode &= 3;
    for (auto& row : sgb_attr_map)
        for (uint8_t& cell : row)
            cell &= 3;
    for (auto& file : sgb_attr_files)
        for (uint8_t& cell : file)
            cell &= 3;
}

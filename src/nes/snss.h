// SNSS state files for the NES: a header ("SNSS", block count), tagged blocks (BASR registers and
// RAM, VRAM pattern RAM, SRAM work RAM, MPRD page map and board bytes, SOUN sound registers, LIVE
// run state, XSND expansion-chip sound) and a raw trailer for three kinds of cartridge. All
// numbers are big-endian.
#pragma once

#include <array>
#include <cstdint>

#include "frontend/frontend.h"
#include "nes/apu.h"
#include "nes/cpu.h"
#include "nes/expansion_sound.h"
#include "nes/mapper.h"
#include "nes/nes.h"

struct NesMachine;

constexpr uint32_t SNSS_HEADER_BYTES = 8;        // "SNSS", block count
constexpr uint32_t SNSS_BLOCK_HEADER_BYTES = 12; // tag, version, length
constexpr uint32_t SNSS_BASR_BYTES = 6449;
constexpr uint32_t SNSS_VRAM_MAX_BYTES = 32768;
constexpr uint32_t SNSS_SRAM_DATA_BYTES = 8192;
constexpr uint32_t SNSS_SRAM_BYTES = 1 + SNSS_SRAM_DATA_BYTES; // enable byte, then the data
constexpr uint32_t SNSS_MPRD_BYTES = 152;
constexpr uint32_t SNSS_BOARD_BYTES = 128;
constexpr uint32_t SNSS_SOUN_BYTES = 22;
constexpr uint32_t SNSS_BLOCK_VERSION = 1;
// LIVE: a fixed part, then the sound unit's waiting writes, at most a full queue of each kind.
constexpr uint32_t SNSS_LIVE_FIXED_BYTES = 309;
constexpr uint32_t SNSS_LIVE_WRITE_BYTES = 9;
constexpr uint32_t SNSS_LIVE_MAX_WRITES = 2 * (NES_APU_QUEUE_SIZE - 1);
constexpr uint32_t SNSS_LIVE_MAX_BYTES =
    SNSS_LIVE_FIXED_BYTES + SNSS_LIVE_MAX_WRITES * SNSS_LIVE_WRITE_BYTES;
// XSND: the install flags of the expansion chips, then each installed chip's sound record.
constexpr uint32_t SNSS_XSND_MAX_BYTES = 1 + NES_SND_STATE_MAX_BYTES;
// A page number that names no page of the cartridge: the slot showed other memory when the
// state was saved and is left as it is when the state is loaded.
constexpr uint16_t SNSS_NO_PAGE = 0xFFFF;
constexpr uint8_t SNSS_NO_NT_PAGE = 0xFF;
// The bit of a pattern-slot entry that marks a CHR RAM page.
constexpr uint16_t SNSS_CHR_RAM_PAGE = 0x8000;

// Results of the block operations.
enum SnssError : int {
    SNSS_OK = 0,
    SNSS_ERR_MAGIC = 1,
    SNSS_ERR_HANDLE = 2,
    SNSS_ERR_CLOSE = 3,
    SNSS_ERR_READ = 4,
    SNSS_ERR_WRITE = 5,
    SNSS_ERR_TYPE = 7,
};

enum SnssBlockType : int {
    SNSS_BLOCK_BASR = 0,
    SNSS_BLOCK_VRAM = 1,
    SNSS_BLOCK_SRAM = 2,
    SNSS_BLOCK_MPRD = 3,
    SNSS_BLOCK_CNTR = 4,
    SNSS_BLOCK_SOUN = 5,
    SNSS_BLOCK_OTHER = 6,
};

enum SnssMode : int { SNSS_MODE_READ = 0, SNSS_MODE_WRITE = 1 };

struct SnssBlockHeader {
    std::array<uint8_t, 4> tag;
    uint32_t version;
    uint32_t length;
};

// CPU and PPU registers with CPU RAM, OAM, name-table RAM and palettes.
struct SnssBasr {
    uint8_t a;
    uint8_t x;
    uint8_t y;
    uint8_t p;
    uint8_t s;
    uint16_t pc;
    uint8_t reg_2000;
    uint8_t reg_2001;
    std::array<uint8_t, 2048> ram;
    std::array<uint8_t, 256> oam;
    std::array<uint8_t, 4096> nt_ram;
    std::array<uint8_t, 32> palette; // background 16, then sprite 16
    std::array<uint8_t, 4> nt_page;  // page 0-3 of each name-table slot; SNSS_NO_NT_PAGE: other
    uint16_t vram_address;           // the scroll register t
    uint8_t oam_address;
    uint8_t fine_x;
};

// PRG pages of CPU slots 4-7 (8 KB units), pattern-slot entries (CHR ROM page in 1 KB units, or
// SNSS_CHR_RAM_PAGE | CHR RAM page) and the board's bytes.
struct SnssMprd {
    std::array<uint16_t, 4> prg_page;
    std::array<uint16_t, 8> chr_page;
    std::array<uint8_t, SNSS_BOARD_BYTES> board;
};

// A sound write still waiting in a queue: how many CPU cycles before the end of the frame it was
// made, its address and its value.
struct SnssLiveWrite {
    uint32_t age;
    uint32_t address;
    uint8_t value;
};

// What the machine holds between two frames beyond the other blocks: the CPU's waiting interrupt
// and owed cycles, the frame loop's time, the pads' shift registers, the PPU's status, address
// latch and read buffer, and the whole sound unit with the writes that wait in its two queues
// (the register queue's first, then the expansion queue's). A file without it loads as before:
// these parts then start from where the running machine has them.
struct SnssLive {
    NesCpuPending cpu;
    uint32_t budget; // frame-loop time owed and run, 17.15
    uint32_t done;
    uint8_t strobe;
    NesPadShift shift[2];
    uint8_t saved_2000;
    uint8_t last_4017;              // the frame counter's mode
    std::array<uint8_t, 8> ppu_reg; // $2000-$2007 as last written; reg[2] the status
    uint16_t v;
    uint8_t w;
    uint8_t read_buffer;
    uint8_t dma_page;
    NesPulse pulse[2];
    NesTriangle triangle;
    NesNoise noise;
    NesDmc dmc;
    uint8_t render_4015;
    uint8_t shadow_4015;
    int32_t frame_step;
    uint32_t render_age; // CPU cycles between the next rendered sample and the end of the frame
    uint16_t queue_count;
    uint16_t chip_queue_count;
    std::array<SnssLiveWrite, SNSS_LIVE_MAX_WRITES> writes;
};

// One state operation's record: the stream, the header and one image per block type. Blocks are
// read into the images and applied from them; saving fills them from the machine.
struct SnssContext {
    StreamHandle handle;
    int32_t mode; // SnssMode
    std::array<uint8_t, 4> magic;
    uint32_t block_count;
    SnssBasr basr;
    uint16_t vram_length; // bytes of vram in use
    std::array<uint8_t, SNSS_VRAM_MAX_BYTES> vram;
    uint16_t sram_length; // data bytes of sram in use
    uint8_t sram_enable;
    std::array<uint8_t, SNSS_SRAM_DATA_BYTES> sram;
    SnssMprd mprd;
    std::array<uint8_t, SNSS_SOUN_BYTES> soun;
    SnssLive live;
    uint8_t live_seen; // reading: a LIVE block was read whole
    // XSND: the install flags and the chips' records; reading: chips_seen when they match the game.
    std::array<uint8_t, SNSS_XSND_MAX_BYTES> chip_state;
    uint8_t chips_seen;
    // Reading: the file's size and the stream position, so that no block may reach past the end.
    int64_t file_size;
    int64_t position;
    // Reading: the block types met in the file (bit per SnssBlockType).
    uint32_t blocks_seen;
};

// Points *slot at the cleared module record and reads (SNSS_MODE_READ) or writes (count 0) the
// header. A negative handle gives SNSS_ERR_HANDLE and no context.
int snss_open(SnssContext** slot, StreamHandle handle, int mode);
int snss_read_header(SnssContext* context);
int snss_write_header(SnssContext* context);
// Write mode: rewrites the header with the final count (failure: SNSS_ERR_CLOSE). Both modes
// release the context (*slot = null); the stream stays open.
int snss_close(SnssContext** slot);
// Reads the next tag and seeks back over it.
int snss_read_block_type(SnssContext* context, SnssBlockType* type);
// Reads one block into its image: at most the image's size is taken and the rest of the block
// is skipped; a block that reaches past the end of the file is a read error. CNTR is skipped
// whole. SNSS_BLOCK_OTHER or more: SNSS_ERR_TYPE.
int snss_read_block(SnssContext* context, SnssBlockType type);
// Writes one block from its image and counts it.
int snss_write_block(SnssContext* context, SnssBlockType type);
int snss_read_block_header(SnssContext* context, SnssBlockHeader* header);
int snss_write_block_header(SnssContext* context, const SnssBlockHeader* header);

// Whole load: every block and the trailer are read and checked first, and only a file read
// without fault is applied; any other file leaves the machine as it was. True when applied.
bool nes_read_state(StreamHandle handle, NesMachine* machine);
// Whole save; false when a write failed (the file keeps what was written).
bool nes_write_state(StreamHandle handle, NesMachine* machine);

// The board bytes of the MPRD block, as the board table names them (nes/mapper.h).
using SnssBoardHooks = NesMapBoardState;
// The entry of a mapper whose board bytes travel in state files, or null.
const SnssBoardHooks* snss_board_hooks(uint32_t mapper);

// The NES driver's state operations (F5, F6): a state load and save on a loaded game.
void nes_load_state(StreamHandle handle);
void nes_save_state(StreamHandle handle);

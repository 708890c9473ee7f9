// The frontend: driver registry, main loop, image and zip loading, save paths and state streams.
#pragma once

#include <climits>
#include <cstdint>

#include "frontend/util.h"

// ---- Systems and drivers --------------------------------------------------------------------

enum SystemId : int32_t {
    SYSTEM_NONE = 0,
    SYSTEM_UNKNOWN = 1,
    SYSTEM_GB = 3,
    SYSTEM_GBC = 4,
    SYSTEM_SGB = 5,
    SYSTEM_PCE = 6,
    SYSTEM_SGX = 7,
    SYSTEM_PCE_CD = 8,
    SYSTEM_WS = 9,
    SYSTEM_WSC = 10,
    SYSTEM_NGPC = 11,
    SYSTEM_NGP = 12,
    SYSTEM_NES = 14,
    SYSTEM_SMS = 15,
    SYSTEM_GG = 16,
    SYSTEM_ZIP = 20,
};

using StreamHandle = int32_t;

using DriverLoadImage = int (*)(int size, uint8_t* image);
using DriverRunFrame = int (*)();
using DriverClose = void (*)();
using DriverStart = int (*)();
using DriverStateOp = void (*)(StreamHandle handle);

struct SystemDriver {
    int32_t id;
    DriverLoadImage load_image;
    DriverRunFrame run_frame;
    DriverClose close;
    DriverStart start;
    DriverStateOp load_state; // may be null
    DriverStateOp save_state; // may be null
    char extension[4];
};

constexpr int MAX_DRIVERS = 128;

// Note the argument order: extension second, start sixth. Returns 1; 0 (nothing registered)
// once the table holds MAX_DRIVERS entries.
int fe_register_driver(int id, const char* extension, DriverLoadImage load_image,
                       DriverRunFrame run_frame, DriverClose close, DriverStart start,
                       DriverStateOp load_state, DriverStateOp save_state);
int fe_is_known_id(int id);
int fe_id_from_extension(const char* name);
const SystemDriver* fe_find_driver(int id);
int fe_driver_count();
// The registered driver at index i (registration order), or null outside 0 .. count - 1.
const SystemDriver* fe_driver_at(int i);
// Empties the registry (known ids back to "zip" alone). For tests; the program never calls it.
void fe_reset_registry();

// Each core's registration (in its own folder).
void gb_register();
void ngp_register();
void ws_register();
void pce_register();
void nes_register();
void sms_register();
// All six, in the order of start-up: Game Boy, Neo Geo Pocket, WonderSwan, PC Engine, NES,
// Master System / Game Gear.
void fe_register_all_cores();

// The choose-load-run loop of host_main, without the start-up: asks for images until the program
// ends and returns its exit code: 0, or 1 (with "Cannot load PATH" on standard error) for an
// image that cannot be loaded or started. Tests run it with drivers of their own.
int fe_main_loop();
// Runs the close of the game that the main loop has loaded, once (nothing when there is none or
// it has run): an end of the program in the middle of a game (a window close or Ctrl-C while a
// prompt waits) still writes the game's saves.
void fe_close_running_game();
// Called by a driver's load-state operation when it refuses the file (of another console, cut
// short, not a state file): the main loop then says "Cannot load state from PATH".
void fe_state_refused();
// Opens path as a state file (save: created or truncated), hands the descriptor to op and closes
// it. 1 when done; 0 when the file cannot be opened, the driver refused it or it could not be
// written whole, with "Cannot load state from PATH" or "Cannot save state to PATH: REASON" on
// standard error.
int fe_run_state_file(DriverStateOp op, const char* path, int save);

// ---- Paths and files ------------------------------------------------------------------------

// Kept paths (base folder, image path, game name) hold any path the system accepts; a path built
// from a folder and a name (a base-folder file, a battery file, a CD track) has room for both.
constexpr int FE_PATH_SIZE = PATH_MAX;
constexpr int FE_BUILD_PATH_SIZE = 2 * FE_PATH_SIZE + 64;

// The largest image or archive entry that any console takes; anything larger is refused before
// a byte of it is allocated.
constexpr int64_t FE_IMAGE_MAX = 64 * 1024 * 1024;

// Base folder = path cut after its last '/'; save folder = base folder + "SAVE/". Returns 0 and
// changes nothing when the folder does not fit in FE_PATH_SIZE.
int fe_set_base_dir(const char* path);
const char* fe_base_dir();
const char* fe_save_dir();
// buffer (FE_BUILD_PATH_SIZE bytes) = base folder + name; false when it does not fit.
bool fe_base_file_path(char* buffer, const char* name);
// Image path = path; game name = path cut at its last '.', then taken after its last '/'.
// Returns 0 for a path that does not fit (both are then emptied and battery access fails).
int fe_set_current_game(const char* path);
const char* fe_image_path();
const char* fe_game_name();
// out (size bytes) = the folder of path (up to and including its last '/'; nothing for a bare
// name, which lies in the working folder) + name. False, out emptied, when it does not fit.
bool fe_path_beside(const char* path, const char* name, char* out, int size);
// A file beside the loaded image (a disc's track files): fe_path_beside of fe_image_path().
bool fe_beside_image(const char* name, char* out, int size);
// Save folder + game name + ".srm"; "" (which no file operation opens) when there is no game.
const char* fe_sram_path();
// buffer (FE_BUILD_PATH_SIZE bytes) = save folder + game name + "." + letter + two digits of n.
// Returns buffer, or null (buffer emptied) when there is no game.
char* fe_make_slot_path(char* buffer, int letter, int n);
const char* fe_state_slot_path(int n);
// Bit i set when slot file i (0-9) can be opened for reading.
uint32_t fe_scan_state_slots();

// Says "Not a file: PATH" on standard error (a folder, FIFO, socket or device where a file is
// wanted); false.
bool fe_say_not_a_file(const char* path);
// Whether path may be written as an output (a state, a picture, a sound): a folder, FIFO or
// socket there (whose open would fail or wait for another program) is "Not a file: PATH", the
// loaded image (links followed) "Cannot write over the loaded image: PATH", said on standard
// error. A path that names nothing yet, or a device, may be written.
bool fe_output_file_usable(const char* path, const char* image);

// Opens a system file for reading (host_open_regular); a folder, FIFO or device there is refused
// with "PATH is not a regular file: not read" on standard error.
int fe_open_system_file(const char* path);
// Reads up to n bytes of a regular file (fe_open_system_file); 0 when there is none.
int fe_read_file(const char* path, void* buffer, int n);
int fe_write_file(const char* path, const void* buffer, int n);
// Base folder + name: a system file, read as fe_read_file does.
int fe_read_base_file(const char* name, void* buffer, int n);
// A backup memory in the base folder ("wram.dat", "swan.eep"): loaded as fe_load_save loads a
// battery file, only when it holds exactly n bytes (else "Backup memory PATH has N bytes, not n:
// not loaded, left as it is", and fe_write_base_file leaves it as it is for this game).
int fe_load_backup(const char* name, void* buffer, int n);
// Base folder + name, written atomically (fe_write_file_atomic); a failure, or a file that
// fe_load_backup refused, says so on standard error ("Cannot keep the backup save: PATH:
// REASON") and gives 0.
int fe_write_base_file(const char* name, const void* buffer, int n);
int fe_read_sram(void* buffer, int n);
// Writes the battery file as fe_store_save does; 1 when written.
int fe_write_sram(const void* buffer, int n);

// ---- Saved games ----------------------------------------------------------------------------

// Save folder + game name + extension (".srm", ".flash"), rebuilt on every call; "" when there is
// no game.
const char* fe_save_path(const char* extension);
// The reason fe_write_file_atomic gives for a folder, FIFO or device at the path.
constexpr int FE_NOT_REGULAR = -1;
// Writes n bytes to a temporary file beside path, then renames it over path: a failure at any
// point (a full disk, a crash) leaves the old file whole. A symbolic link is written through to
// its target (the temporary beside the target), an existing file keeps its mode, and a file
// without write permission, or one that is not a regular file, is left alone. 0, or the reason
// (an errno value, or FE_NOT_REGULAR).
int fe_write_file_atomic(const char* path, const void* buffer, int n);
// The text of a reason from fe_write_file_atomic.
const char* fe_write_reason(int reason);

enum : int { FE_SAVE_REFUSED = -1, FE_SAVE_MISSING = 0, FE_SAVE_LOADED = 1 };
// Reads the save file at path into buffer only when it is a regular file of exactly n bytes:
// FE_SAVE_LOADED; FE_SAVE_MISSING when there is none (buffer untouched); FE_SAVE_REFUSED for a
// file of another size, one that cannot be read or one that is not a regular file: buffer
// untouched, one line on standard error, and the file is left as it is for the rest of this
// game (fe_refuse_save).
int fe_load_save(const char* path, void* buffer, int n);
// Marks a save file that this game could not take (of another size, damaged, another game's):
// fe_store_save, fe_keep_save and fe_write_base_file leave it as it is until the next game is
// set.
void fe_refuse_save(const char* path);
// Opens a save file for reading (host_open_regular). A folder, FIFO or device there is not
// opened: "WHAT PATH is not a regular file: not loaded, left as it is" on standard error (once)
// and the path is refused (fe_refuse_save); *not_regular (when given) says so.
int fe_open_save(const char* what, const char* path, bool* not_regular = nullptr);
// Takes path off the refused list (its file was loaded after all).
void fe_accept_save(const char* path);
void fe_forget_refused_saves();
// Writes a battery or flash save: makes the save folder (mode 0755) when it is missing, then
// writes atomically. On failure one line on standard error, "Cannot keep the battery save: PATH:
// REASON", and 0; the game goes on.
int fe_store_save(const char* path, const void* buffer, int n);
// fe_store_save, skipped (result 1) when the file already holds these bytes or when there is no
// file and every byte is 0 (a game that never saved leaves no file).
int fe_keep_save(const char* path, const void* buffer, int n);

// ---- State streams --------------------------------------------------------------------------

constexpr StreamHandle STREAM_MEMORY = 0x11111111;

int fe_stream_write(StreamHandle handle, const void* data, int n);
int fe_stream_read(StreamHandle handle, void* data, int n);
int64_t fe_stream_seek(StreamHandle handle, int64_t offset, int origin);
// The size of the file behind a stream, measured by seeking (nothing is read), with the position
// set back to its start; -1 when it cannot be measured (the null device, a pipe). A state load
// checks it before it reads or changes anything.
int64_t fe_stream_size(StreamHandle handle);
// The reason (an errno value) of the first write to a descriptor that failed or fell short since
// the last clear, or 0.
int fe_stream_error();
void fe_stream_clear_error();
// The null device (any negative handle): reports the full count, moves nothing.
int fe_null_io(StreamHandle handle, const void* buffer, int n);

// ---- Image loading --------------------------------------------------------------------------

int fe_load_image(const char* path, uint8_t** image, int* size, uint32_t* slot_mask);

enum ZipPhase : int { ZIP_PHASE_ENTRY = 0, ZIP_PHASE_DATA = 1 };
enum ZipResult : int { ZIP_TAKE = 0, ZIP_SKIP = 1, ZIP_STOP = 2 };

constexpr int ZIP_NAME_SIZE = 512;
constexpr int ZIP_CHUNK_SIZE = 8192;
constexpr int ZIP_SCRATCH_SIZE = 65536;

// (phase, uncompressed size, offset, name or chunk, chunk length, user record) -> ZipResult.
using ZipEntryCallback = int (*)(int phase, int size, int offset, const uint8_t* data, int length,
                                 void* user);

// The loader's choice while walking an archive.
struct ZipPick {
    uint8_t* data; // zero-filled buffer of the entry's uncompressed size
    int32_t size;
    int32_t id;
    char name[ZIP_NAME_SIZE];
};

void fe_zip_set_callback(ZipEntryCallback callback);
// 1 walked to the end, 0 stopped by the callback, -1 no callback set, -2 the archive cannot be
// opened or read (also: a fourth entry opened for reading in one archive, or an entry read whose
// data is damaged: an invalid or cut deflate stream, fewer bytes than declared, a wrong CRC-32).
int fe_zip_for_each_entry(const char* path, void* user);
// The loader's callback; user is a ZipPick.
int fe_zip_pick_entry(int phase, int size, int offset, const uint8_t* data, int length, void* user);

// The frontend: driver registry, main loop, image and zip loading, save paths and state streams.
#pragma once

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

int fe_register_driver(int id, const char* extension, DriverLoadImage load_image,
                       DriverRunFrame run_frame, DriverClose close, DriverStart start,
                       DriverStateOp load_state, DriverStateOp save_state);
int fe_is_known_id(int id);
int fe_id_from_extension(const char* name);
const SystemDriver* fe_find_driver(int id);

// Each core's registration (in its own folder).
void gb_register();
void ngp_register();
void ws_register();
void pce_register();
void nes_register();
void sms_register();

// ---- Paths and files ------------------------------------------------------------------------

constexpr int FE_PATH_SIZE = 1024;      // kept paths
constexpr int FE_BUILD_PATH_SIZE = 512; // paths built for a base-folder file or a CD track

void fe_set_base_dir(const char* path);
const char* fe_base_dir();
const char* fe_save_dir();
void fe_set_current_game(const char* path);
const char* fe_image_path();
const char* fe_game_name();
const char* fe_sram_path();

int fe_read_file(const char* path, void* buffer, int n);
int fe_write_file(const char* path, const void* buffer, int n);
int fe_read_base_file(const char* name, void* buffer, int n);
int fe_write_base_file(const char* name, const void* buffer, int n);
int fe_read_sram(void* buffer, int n);
int fe_write_sram(const void* buffer, int n);

// ---- State streams --------------------------------------------------------------------------

constexpr StreamHandle STREAM_MEMORY = 0x11111111;

int fe_stream_write(StreamHandle handle, const void* data, int n);
int fe_stream_read(StreamHandle handle, void* data, int n);
int64_t fe_stream_seek(StreamHandle handle, int64_t offset, int origin);

// ---- Image loading --------------------------------------------------------------------------

int fe_load_image(const char* path, uint8_t** image, int* size, uint32_t* slot_mask);

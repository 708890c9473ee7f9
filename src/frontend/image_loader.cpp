// Image loading: a plain file is read whole; a zip archive is walked with minizip, through the
// host file wrappers, and the last entry with a registered extension is taken.
#include "frontend/frontend.h"

#include <minizip/unzip.h>

namespace {

ZipEntryCallback fe_zip_callback = nullptr;

// Archive file state: one archive at a time.
int fe_zip_fd = -1;
int64_t fe_zip_pos = 0;
int64_t fe_zip_file_size = 0;
// The archive reader works in a 64 KB scratch area that is never given back; the system minizip's
// allocator cannot be replaced, so its use is counted here to keep the visible effect: opening
// the archive takes 180 bytes, every entry opened for reading 144 + 16384, so a fourth entry
// opened in one archive does not fit and fails the walk.
int64_t fe_zip_scratch_used = 0;
constexpr int ZIP_SCRATCH_OPEN = 180;
constexpr int ZIP_SCRATCH_ENTRY = 144 + 16384;

bool fe_zip_scratch_take(int n) {
    fe_zip_scratch_used += n;
    return fe_zip_scratch_used <= ZIP_SCRATCH_SIZE;
}

// The token minizip gets for the open archive; the state itself lives in the globals above.
int fe_zip_token;

voidpf zip_open(voidpf, const char* name, int) {
    int fd = host_open(name, 0);
    if (fd < 0) return nullptr;
    fe_zip_fd = fd;
    fe_zip_pos = 0;
    fe_zip_file_size = host_file_size(fd);
    fe_zip_scratch_used = 0;
    fe_zip_scratch_take(ZIP_SCRATCH_OPEN);
    return &fe_zip_token;
}

uLong zip_read(voidpf, voidpf, void* buffer, uLong size) {
    if (size > 0x7FFFFFFF) size = 0x7FFFFFFF;
    int got = host_read(fe_zip_fd, buffer, int(size));
    if (got < 0) return 0;
    fe_zip_pos += got;
    return uLong(got);
}

long zip_tell(voidpf, voidpf) {
    return long(fe_zip_pos);
}

long zip_seek(voidpf, voidpf, uLong offset, int origin) {
    int o = origin == ZLIB_FILEFUNC_SEEK_CUR ? 1 : origin == ZLIB_FILEFUNC_SEEK_END ? 2 : 0;
    fe_zip_pos = host_seek(fe_zip_fd, static_cast<int64_t>(static_cast<long>(offset)), o);
    return 0; // seeks always report success, as the host's file layer does
}

int zip_close(voidpf, voidpf) {
    host_close(fe_zip_fd);
    fe_zip_fd = -1;
    return 0;
}

// Shift-JIS lead bytes: a backslash after one is the second byte of a character.
bool is_sjis_lead(uint8_t c) {
    return (c >= 0x81 && c <= 0x9F) || (c >= 0xE0 && c <= 0xFC);
}

bool is_folder_entry(const char* name) {
    int n = fe_strlen(name);
    return n >= 2 && name[n - 1] == '\\' && !is_sjis_lead(static_cast<uint8_t>(name[n - 2]));
}

// Deflate makes at most 1032 bytes of one compressed byte.
constexpr uint64_t ZIP_MAX_RATIO = 1032;

// The uncompressed size of an entry as offered to the callback: its declared size, believed only
// as far as the archive can hold it (its compressed bytes lie within the file; a stored entry is
// its own size). A larger claim, or one past 31 bits, is offered as 0x7FFFFFFF, more than any
// image.
int offered_size(const unz_file_info& info) {
    const uint64_t file = fe_zip_file_size > 0 ? uint64_t(fe_zip_file_size) : 0;
    const uint64_t held = info.compressed_size < file ? info.compressed_size : file;
    const uint64_t most = info.compression_method == 0 ? held : held * ZIP_MAX_RATIO;
    if (info.uncompressed_size > most || info.uncompressed_size > 0x7FFFFFFF) return 0x7FFFFFFF;
    return int(info.uncompressed_size);
}

// Reads the open entry in chunks and offers them; returns ZIP_TAKE or ZIP_SKIP when the entry is
// done, ZIP_STOP when the callback ended the walk.
int offer_entry_data(unzFile zip, int size, void* user) {
    static uint8_t chunk[ZIP_CHUNK_SIZE];
    int handed = 0;
    for (;;) {
        int got = unzReadCurrentFile(zip, chunk, ZIP_CHUNK_SIZE);
        if (got <= 0) return ZIP_TAKE;
        int r = fe_zip_callback(ZIP_PHASE_DATA, size, handed, chunk, got, user);
        handed += got;
        if (r == ZIP_SKIP) return ZIP_SKIP;
        if (r == ZIP_STOP) return ZIP_STOP;
    }
}

} // namespace

void fe_zip_set_callback(ZipEntryCallback callback) {
    fe_zip_callback = callback;
}

int fe_zip_for_each_entry(const char* path, void* user) {
    if (!fe_zip_callback) return -1;
    if (!path) return -2;
    // Nothing is ever written and no error is ever reported: both are the shared always-zero
    // body, typed for its slot.
    zlib_filefunc_def hooks = {zip_open,
                               zip_read,
                               fe_return_zero<uLong, voidpf, voidpf, const void*, uLong>,
                               zip_tell,
                               zip_seek,
                               zip_close,
                               fe_return_zero<int, voidpf, voidpf>,
                               nullptr};
    unzFile zip = unzOpen2(path, &hooks);
    if (!zip) return -2;
    for (;;) {
        unz_file_info info;
        char name[ZIP_NAME_SIZE];
        if (unzGetCurrentFileInfo(zip, &info, name, ZIP_NAME_SIZE - 1, nullptr, 0, nullptr, 0) !=
            UNZ_OK) {
            unzClose(zip);
            return -2;
        }
        name[ZIP_NAME_SIZE - 1] = 0;
        if (info.size_filename < ZIP_NAME_SIZE - 1) name[info.size_filename] = 0;
        if (!is_folder_entry(name)) {
            const int size = offered_size(info);
            int r = fe_zip_callback(ZIP_PHASE_ENTRY, size, 0,
                                    reinterpret_cast<const uint8_t*>(name), 0, user);
            if (r == ZIP_STOP) {
                unzClose(zip);
                return 0;
            }
            if (r != ZIP_SKIP) {
                if (!fe_zip_scratch_take(ZIP_SCRATCH_ENTRY) || unzOpenCurrentFile(zip) != UNZ_OK) {
                    unzClose(zip);
                    return -2;
                }
                int d = offer_entry_data(zip, size, user);
                unzCloseCurrentFile(zip); // its check result is not examined
                if (d == ZIP_STOP) {
                    unzClose(zip);
                    return 0;
                }
            }
        }
        int next = unzGoToNextFile(zip);
        if (next == UNZ_END_OF_LIST_OF_FILE) {
            unzClose(zip);
            return 1;
        }
        if (next != UNZ_OK) {
            unzClose(zip);
            return -2;
        }
    }
}

int fe_zip_pick_entry(int phase, int size, int offset, const uint8_t* data, int length,
                      void* user) {
    ZipPick* pick = static_cast<ZipPick*>(user);
    if (phase == ZIP_PHASE_ENTRY) {
        const char* name = reinterpret_cast<const char*>(data);
        if (!fe_is_known_id(fe_id_from_extension(name))) return ZIP_SKIP;
        // larger than any image: refused before anything is allocated
        if (size < 0 || size > FE_IMAGE_MAX) return ZIP_SKIP;
        uint8_t* buffer = static_cast<uint8_t*>(fe_zalloc(size));
        if (!buffer) return ZIP_SKIP; // an earlier pick stays whole
        // A later pick replaces the earlier one, whose buffer is released.
        fe_free_if(pick->data);
        pick->data = buffer;
        pick->size = size;
        pick->id = fe_id_from_extension(name);
        if (!fe_strcpy_fits(pick->name, ZIP_NAME_SIZE, name)) pick->name[0] = 0;
        return ZIP_TAKE;
    }
    if (phase == ZIP_PHASE_DATA) {
        if (!pick->data) return ZIP_STOP;
        // Only within the buffer allocated for the declared size: a longer stream is cut.
        if (offset < 0 || offset >= pick->size || length <= 0) return ZIP_SKIP;
        int n = length < pick->size - offset ? length : pick->size - offset;
        fe_memcpy(pick->data + offset, data, n);
        return n < length ? ZIP_SKIP : ZIP_TAKE;
    }
    return ZIP_STOP;
}

int fe_load_image(const char* path, uint8_t** image, int* size, uint32_t* slot_mask) {
    if (!image) {
        if (slot_mask) *slot_mask = 0;
        return 0;
    }
    int id = fe_id_from_extension(path);
    if (!fe_is_known_id(id)) return 0;
    uint8_t* data = nullptr;
    int length = 0;
    int result = 0;
    if (fe_strlen(path) >= FE_PATH_SIZE) {
        // A path that does not fit the kept image-path buffer is refused before anything is
        // opened.
    } else if (id == SYSTEM_ZIP) {
        static ZipPick pick;
        fe_memset(&pick, 0, int(sizeof pick));
        fe_zip_set_callback(fe_zip_pick_entry);
        int walked = fe_zip_for_each_entry(path, &pick);
        if (walked == 1 && pick.data) {
            data = pick.data;
            length = pick.size;
            result = pick.id;
            fe_set_current_game(path);
        } else {
            fe_free_if(pick.data);
        }
        pick.data = nullptr;
    } else {
        int fd = host_open(path, 0); // regular files only: a FIFO or folder is never waited on
        const int64_t n = fd >= 0 ? host_file_size(fd) : -1;
        // a file larger than any image is refused before anything is allocated
        if (n >= 0 && n <= FE_IMAGE_MAX) {
            data = static_cast<uint8_t*>(fe_zalloc(n));
            if (!data) {
                fe_set_current_game("noname");
            } else {
                int got = host_read(fd, data, int(n));
                if (got < 0) {
                    // A file that cannot be read (an I/O error) loads nothing.
                    fe_free(data);
                    data = nullptr;
                } else {
                    length = got;
                    fe_set_current_game(path);
                    result = id;
                }
            }
        }
        if (fd >= 0) host_close(fd);
    }
    *image = data;
    if (size) *size = length;
    if (slot_mask) *slot_mask = fe_scan_state_slots();
    return result;
}

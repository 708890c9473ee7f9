// Image loading: a plain file is read whole; a zip archive is walked with minizip, through the
// host file wrappers, and the last entry with a registered extension is taken.
#include "frontend/frontend.h"

#include <minizip/unzip.h>

namespace {

ZipEntryCallback fe_zip_callback = nullptr;

// Archive file state: one archive at a time. Reads go through a buffer: minizip takes the central
// directory a byte at a time, and a seek to each entry's record lands inside the bytes already
// read, so a directory costs what its size costs.
int fe_zip_fd = -1;
int64_t fe_zip_pos = 0; // the position minizip sees; -1 after a seek before the start
int64_t fe_zip_file_size = 0;
constexpr int ZIP_READ_BUFFER = 65536;
uint8_t fe_zip_buffer[ZIP_READ_BUFFER];
int64_t fe_zip_buffer_start = 0; // file offset of fe_zip_buffer[0]
int fe_zip_buffer_length = 0;    // bytes held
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
    fe_zip_buffer_start = 0;
    fe_zip_buffer_length = 0;
    fe_zip_scratch_used = 0;
    fe_zip_scratch_take(ZIP_SCRATCH_OPEN);
    return &fe_zip_token;
}

// Reads up to n bytes at the current position straight from the file; the count, or 0.
int64_t zip_read_file(uint8_t* out, int64_t n) {
    if (host_seek(fe_zip_fd, fe_zip_pos, 0) != fe_zip_pos) return 0;
    const int got = host_read(fe_zip_fd, out, int(n < 0x7FFFFFFF ? n : 0x7FFFFFFF));
    return got > 0 ? got : 0;
}

uLong zip_read(voidpf, voidpf, void* buffer, uLong size) {
    uint8_t* out = static_cast<uint8_t*>(buffer);
    uint64_t done = 0;
    while (done < size && fe_zip_pos >= 0) {
        const int64_t want = int64_t(size - done);
        const int64_t in_buffer = fe_zip_pos - fe_zip_buffer_start;
        if (in_buffer >= 0 && in_buffer < fe_zip_buffer_length) {
            const int64_t held = fe_zip_buffer_length - in_buffer;
            const int64_t n = want < held ? want : held;
            fe_memcpy(out + done, fe_zip_buffer + in_buffer, int(n));
            fe_zip_pos += n;
            done += uint64_t(n);
            continue;
        }
        if (want >= ZIP_READ_BUFFER) {
            // a large read (an entry's data) goes straight to the caller
            const int64_t got = zip_read_file(out + done, want);
            if (got == 0) break;
            fe_zip_pos += got;
            done += uint64_t(got);
            continue;
        }
        const int64_t got = zip_read_file(fe_zip_buffer, ZIP_READ_BUFFER);
        fe_zip_buffer_start = fe_zip_pos;
        fe_zip_buffer_length = int(got);
        if (got == 0) break;
    }
    return uLong(done);
}

long zip_tell(voidpf, voidpf) {
    return long(fe_zip_pos);
}

long zip_seek(voidpf, voidpf, uLong offset, int origin) {
    const int64_t by = static_cast<int64_t>(static_cast<long>(offset));
    const int64_t from = origin == ZLIB_FILEFUNC_SEEK_CUR   ? fe_zip_pos
                         : origin == ZLIB_FILEFUNC_SEEK_END ? fe_zip_file_size
                                                            : 0;
    // A seek before the start fails as the file's own seek would: the position reads -1.
    fe_zip_pos = from >= 0 && from + by >= 0 ? from + by : -1;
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

// What reading an entry came to, besides the callback's own ZIP_SKIP and ZIP_STOP.
constexpr int ZIP_ENTRY_WHOLE = ZIP_TAKE;
constexpr int ZIP_ENTRY_DAMAGED = -1;

// Reads the open entry in chunks and offers them, then closes it. ZIP_ENTRY_WHOLE when every
// declared byte came and matched the entry's CRC-32; ZIP_ENTRY_DAMAGED for a stream that is
// invalid, cut short or fails its CRC (minizip checks it at the close); ZIP_SKIP or ZIP_STOP when
// the callback ended the entry or the walk.
int offer_entry_data(unzFile zip, const unz_file_info& info, int size, void* user) {
    static uint8_t chunk[ZIP_CHUNK_SIZE];
    int64_t handed = 0;
    int result = ZIP_ENTRY_WHOLE;
    for (;;) {
        const int got = unzReadCurrentFile(zip, chunk, ZIP_CHUNK_SIZE);
        if (got < 0) result = ZIP_ENTRY_DAMAGED;
        if (got <= 0) break;
        const int r = fe_zip_callback(ZIP_PHASE_DATA, size, int(handed), chunk, got, user);
        handed += got;
        if (r == ZIP_SKIP || r == ZIP_STOP) {
            result = r;
            break;
        }
    }
    if (result == ZIP_ENTRY_WHOLE && uint64_t(handed) != info.uncompressed_size)
        result = ZIP_ENTRY_DAMAGED;
    const int closed = unzCloseCurrentFile(zip);
    if (result == ZIP_ENTRY_WHOLE && closed != UNZ_OK) result = ZIP_ENTRY_DAMAGED;
    return result;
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
                const int d = offer_entry_data(zip, info, size, user);
                if (d == ZIP_STOP || d == ZIP_ENTRY_DAMAGED) {
                    unzClose(zip);
                    return d == ZIP_STOP ? 0 : -2;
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

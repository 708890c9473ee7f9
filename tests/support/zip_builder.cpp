/*
 * Produces zip archives in two ways: build_zip writes real entries through minizip one by one,
 * while zip_declaring assembles the bytes of a one-entry archive by hand. The hand-built archive
 * is a local header, the name and data, one central directory entry and the end record, all
 * little-endian through put16 and put32. Its size fields come from declared_size, so they can
 * disagree with the data.
 */
#include "support/zip_builder.h"

#include <minizip/zip.h>
#include <zlib.h>

bool build_zip(const std::string& path, const std::vector<ZipSpecEntry>& entries) {
    zipFile zf = zipOpen(path.c_str(), APPEND_STATUS_CREATE);
    if (!zf) return false;
    bool ok = true;
    for (const ZipSpecEntry& e : entries) {
        zip_fileinfo info = {};
        int method = e.stored ? 0 : Z_DEFLATED;
        int level = e.stored ? 0 : Z_DEFAULT_COMPRESSION;
        // A failure here stops the loop before this entry is closed.
        if (zipOpenNewFileInZip(zf, e.name.c_str(), &info, nullptr, 0, nullptr, 0, nullptr, method,
                                level) != ZIP_OK) {
            ok = false;
            break;
        }
        // An empty entry is opened and closed with nothing written.
        if (!e.data.empty() &&
            zipWriteInFileInZip(zf, e.data.data(), unsigned(e.data.size())) != ZIP_OK)
            ok = false;
        if (zipCloseFileInZip(zf) != ZIP_OK) ok = false;
        if (!ok) break;
    }
    // The archive is closed even after a failed entry; any failing step makes the result false.
    if (zipClose(zf, nullptr) != ZIP_OK) ok = false;
    return ok;
}

namespace {

void put16(std::string* out, uint32_t v) {
    out->push_back(char(v & 0xFF));
    out->push_back(char(v >> 8 & 0xFF));
}

void put32(std::string* out, uint32_t v) {
    put16(out, v & 0xFFFF);
    put16(out, v >> 16);
}

// Raw deflate (no zlib header), as zip entries hold it.
std::string deflate_raw(const std::string& data) {
    z_stream z = {};
    // A window of -15 asks zlib for raw deflate with a 32 KB window, without header or checksum.
    if (deflateInit2(&z, Z_BEST_COMPRESSION, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY) != Z_OK)
        return "";
    // deflateBound sizes the output for the worst case, so the single Z_FINISH call finishes the
    // stream.
    std::string out(deflateBound(&z, uLong(data.size())), '\0');
    z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
    z.avail_in = uInt(data.size());
    z.next_out = reinterpret_cast<Bytef*>(&out[0]);
    z.avail_out = uInt(out.size());
    const int r = deflate(&z, Z_FINISH);
    out.resize(z.total_out);
    deflateEnd(&z);
    return r == Z_STREAM_END ? out : "";
}

} // namespace

std::string zip_declaring(const std::string& name, const std::string& data, uint32_t declared_size,
                          bool deflate) {
    const std::string packed = deflate ? deflate_raw(data) : data;
    // The CRC covers the uncompressed data, not what is packed.
    const uint32_t crc =
        uint32_t(crc32(0, reinterpret_cast<const Bytef*>(data.data()), uInt(data.size())));
    const uint32_t method = deflate ? 8 : 0;
    std::string zip;
    put32(&zip, 0x04034B50); // local header
    put16(&zip, 20);
    put16(&zip, 0);
    put16(&zip, method);
    put32(&zip, 0x00210000); // time 00:00, 1980-01-01
    put32(&zip, crc);
    put32(&zip, uint32_t(packed.size()));
    put32(&zip, declared_size);
    put16(&zip, uint32_t(name.size()));
    put16(&zip, 0);
    zip += name + packed;
    // The central directory starts after the 30-byte local header, the name and the packed data.
    const uint32_t directory = uint32_t(zip.size());
    put32(&zip, 0x02014B50); // central directory entry
    put16(&zip, 20);
    put16(&zip, 20);
    put16(&zip, 0);
    put16(&zip, method);
    put32(&zip, 0x00210000);
    put32(&zip, crc);
    put32(&zip, uint32_t(packed.size()));
    put32(&zip, declared_size);
    put16(&zip, uint32_t(name.size()));
    put32(&zip, 0); // extra and comment lengths
    put32(&zip, 0); // disk, internal attributes
    put32(&zip, 0); // external attributes
    // Zero is correct because the local header opens the archive.
    put32(&zip, 0); // offset of the local header
    zip += name;
    // For an empty stored entry with a four-letter name: 34 bytes of local part, then 46 + 4 = 50
    // of directory, then the 22-byte end record, 106 in all.
    const uint32_t directory_size = uint32_t(zip.size()) - directory;
    put32(&zip, 0x06054B50); // end of central directory
    put32(&zip, 0);
    // One entry on this disk and one in total.
    put16(&zip, 1);
    put16(&zip, 1);
    put32(&zip, directory_size);
    put32(&zip, directory);
    put16(&zip, 0);
    return zip;
}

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
        if (zipOpenNewFileInZip(zf, e.name.c_str(), &info, nullptr, 0, nullptr, 0, nullptr, method,
                                level) != ZIP_OK) {
            ok = false;
            break;
        }
        if (!e.data.empty() &&
            zipWriteInFileInZip(zf, e.data.data(), unsigned(e.data.size())) != ZIP_OK)
            ok = false;
        if (zipCloseFileInZip(zf) != ZIP_OK) ok = false;
        if (!ok) break;
    }
    if (zipClose(zf, nullptr) != ZIP_OK) ok = false;
    return ok;
}

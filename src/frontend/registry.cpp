// The driver registry: one entry per file extension a console core serves, and the list of
// system identifiers that image loading accepts.
#include "frontend/frontend.h"

namespace {

SystemDriver fe_drivers[MAX_DRIVERS];
int fe_driver_total = 0;

// SYSTEM_ZIP before any registration, then one id per registration; room for 129 ids and the
// terminating 0.
int32_t fe_known_ids[MAX_DRIVERS + 2] = {SYSTEM_ZIP, 0};
int fe_known_id_count = 1;

} // namespace

int fe_register_driver(int id, const char* extension, DriverLoadImage load_image,
                       DriverRunFrame run_frame, DriverClose close, DriverStart start,
                       DriverStateOp load_state, DriverStateOp save_state) {
    // The program registers 14 drivers; a 129th
    // registration is refused here rather than written past the table.
    if (fe_driver_total >= MAX_DRIVERS) return 0;
    SystemDriver& d = fe_drivers[fe_driver_total];
    d.id = id;
    d.load_image = load_image;
    d.run_frame = run_frame;
    d.close = close;
    d.start = start;
    d.load_state = load_state;
    d.save_state = save_state;
    // Up to three characters and the NUL; a longer extension is cut.
    int i = 0;
    for (; extension && i < 3 && extension[i]; i++)
        d.extension[i] = extension[i];
    for (; i < 4; i++)
        d.extension[i] = 0;
    fe_known_ids[fe_known_id_count++] = id;
    fe_known_ids[fe_known_id_count] = 0;
    fe_driver_total++;
    return 1;
}

int fe_is_known_id(int id) {
    for (int i = 0; i < fe_known_id_count; i++)
        if (fe_known_ids[i] == id) return 1;
    return 0;
}

int fe_id_from_extension(const char* name) {
    if (!name) return SYSTEM_UNKNOWN;
    const char* dot = fe_strrchr(name, '.');
    if (!dot) return SYSTEM_UNKNOWN;
    // The text after the last '.' of the whole name, compared whole (folder separators
    // included), so "a.dir/game" matches nothing.
    const char* ext = dot + 1;
    if (!fe_stri_differs(ext, "zip")) return SYSTEM_ZIP;
    if (!fe_stri_differs(ext, "toc")) return SYSTEM_PCE_CD;
    for (int i = 0; i < fe_driver_total; i++)
        if (!fe_stri_differs(ext, fe_drivers[i].extension)) return fe_drivers[i].id;
    return SYSTEM_UNKNOWN;
}

const SystemDriver* fe_find_driver(int id) {
    for (int i = 0; i < fe_driver_total; i++)
        if (fe_drivers[i].id == id) return &fe_drivers[i];
    return nullptr;
}

int fe_driver_count() {
    return fe_driver_total;
}

const SystemDriver* fe_driver_at(int i) {
    return i >= 0 && i < fe_driver_total ? &fe_drivers[i] : nullptr;
}

void fe_reset_registry() {
    fe_memset(fe_drivers, 0, int(sizeof fe_drivers));
    fe_driver_total = 0;
    fe_known_ids[0] = SYSTEM_ZIP;
    fe_known_ids[1] = 0;
    fe_known_id_count = 1;
}

void fe_register_all_cores() {
    gb_register();
    ngp_register();
    ws_register();
    pce_register();
    nes_register();
    sms_register();
}

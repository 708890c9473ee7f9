// The HuC6280 case files taken from their JSON tree into plain records; keys the tests do not use
// (the bus-cycle lists) are passed over.
#include "support/pce_cases.h"

#include "support/json_cases.h"

namespace {

// Fills one CPU snapshot from an object. MPR must be an array of exactly eight numbers, RAM goes
// through json_pairs, and each of the six register keys goes to its own field.
bool read_snapshot(const JsonValue& j, PceCpuSnapshot* snap) {
    return json_each_member(j, [&](const std::string& key, const JsonValue& v) {
        if (key == "MPR") {
            if (v.kind != JsonValue::ARRAY || v.items.size() != 8) return false;
            for (int i = 0; i < 8; ++i)
                if (!json_uint(v.items[i], &snap->mpr[i])) return false;
            return true;
        }
        if (key == "RAM") return json_pairs(v, &snap->ram);
        uint32_t* field = key == "A"    ? &snap->a
                          : key == "X"  ? &snap->x
                          : key == "Y"  ? &snap->y
                          : key == "S"  ? &snap->s
                          : key == "P"  ? &snap->p
                          : key == "PC" ? &snap->pc
                                        : nullptr;
        // Keys that name no field are accepted and skipped.
        return !field || json_uint(v, field);
    });
}

} // namespace

bool pce_read_cpu_cases(const std::string& path, std::vector<PceCpuCase>* cases) {
    std::string text;
    JsonValue root;
    // Returns false when the file cannot be read or is not valid JSON, before any record is looked
    // at.
    if (!read_gzip_file(path, &text) || !json_parse(text, &root)) return false;
    return json_read_records(root, cases,
                             [](PceCpuCase* c, const std::string& key, const JsonValue& v) {
                                 // The name is stored before its kind is checked, so a non-string
                                 // value leaves v.text in name and fails.
                                 if (key == "name") {
                                     c->name = v.text;
                                     return v.kind == JsonValue::STRING;
                                 }
                                 if (key == "initial") return read_snapshot(v, &c->initial);
                                 if (key == "final") return read_snapshot(v, &c->final_state);
                                 if (key == "num_cycles") return json_uint(v, &c->cycles);
                                 return true;
                             });
}

/*
 * Reads one gzip-compressed JSON file of Z80 reference cases into Z80Case records. read_z80_cases
 * decompresses and parses the text, then json_read_records hands each member of each record to
 * read_case, which fills the matching field. read_state does the same for the initial and final
 * states. A member that fails to read fails the whole file.
 */
#include "support/sms_z80_cases.h"

#include "support/json_cases.h"

namespace {

bool read_state(const JsonValue& j, Z80CaseState* state) {
    return json_each_member(j, [&](const std::string& key, const JsonValue& v) {
        if (key == "ram") return json_pairs(v, &state->ram);
        // Every key other than ram is stored as a register under its own name, so a new register
        // needs no code here.
        return json_uint(v, &state->regs[key], true); // null reads as 0
    });
}

bool read_case(Z80Case* one, const std::string& key, const JsonValue& v) {
    if (key == "name") {
        one->name = v.text;
        return v.kind == JsonValue::STRING;
    }
    if (key == "initial") return read_state(v, &one->initial);
    if (key == "final") return read_state(v, &one->final_state);
    if (key == "cycles") {
        // Only the length of the cycles array is kept; four entries give 4.
        one->cycles = int(v.items.size());
        return v.kind == JsonValue::ARRAY;
    }
    if (key == "ports") {
        if (v.kind != JsonValue::ARRAY) return false;
        for (const JsonValue& e : v.items) {
            Z80CasePort port{};
            if (e.kind != JsonValue::ARRAY || e.items.size() != 3 ||
                !json_uint(e[0], &port.port, true) || !json_uint(e[1], &port.value, true) ||
                e[2].kind != JsonValue::STRING)
                return false;
            // An empty direction string is stored as '?'.
            port.direction = e[2].text.empty() ? '?' : e[2].text[0];
            one->ports.push_back(port);
        }
    }
    // Keys not named above are accepted and ignored.
    return true;
}

} // namespace

bool read_z80_cases(const std::string& path, std::vector<Z80Case>* cases, std::string* error) {
    std::string json;
    if (!read_gzip_file(path, &json)) {
        *error = "cannot read " + path;
        return false;
    }
    JsonValue root;
    if (!json_parse(json, &root) || !json_read_records(root, cases, read_case)) {
        *error = "cannot parse " + path;
        return false;
    }
    return true;
}

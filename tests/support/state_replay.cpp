/*
 * Checks that a saved state carries a machine into a fresh run unchanged. state_replay first runs
 * the game plainly, recording each frame's picture and audio CRCs and saving states to files after
 * the chosen frames. Then, for each saved frame, it restarts the game from scratch, loads that
 * state and compares every later frame with the plain record. start_game rebuilds the registry and
 * host each time, so only the state file links the two runs. expect_exact_replays wraps this for a
 * table of test ROMs with gtest expectations.
 */
#include "support/state_replay.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>

#include "frontend/frontend.h"
#include "frontend/host/headless.h"
#include "frontend/host/host.h"
#include "support/files.h"
#include "support/picture_crc.h"
#include "support/testroms.h"

namespace {

struct FrameRecord {
    uint32_t picture;
    uint32_t audio;
};

// One frame through the driver: its picture's CRC and the CRC of the samples it pushed.
FrameRecord run_one(const SystemDriver& d) {
    // Audio is cleared before the frame, so the audio CRC covers only the samples of this frame.
    headless_clear_audio();
    d.run_frame();
    host_requests = 0;
    return {headless_picture_crc(), headless_audio_crc()};
}

// A fresh program: the registry, the host and the base folder as at start-up, the game loaded
// from its own copy of the image (some drivers patch the image in place) and started.
bool start_game(const std::string& name, const std::string& dir, std::vector<uint8_t>* copy,
                const std::string& image, const SystemDriver** driver) {
    fe_reset_registry();
    headless_reset();
    headless_audio_crc_only(true);
    host_requests = 0;
    if (!fe_set_base_dir((dir + "/exe").c_str())) return false;
    fe_register_all_cores();
    // The text after the last dot picks the driver; a name with no dot uses the whole name, since
    // npos + 1 wraps to 0.
    const std::string ext = name.substr(name.rfind('.') + 1);
    *driver = nullptr;
    // Ids 0 to 63 are searched, and the first driver whose extension matches wins.
    for (int id = 0; id < 64 && !*driver; ++id) {
        const SystemDriver* d = fe_find_driver(id);
        if (d && fe_stri_differs(d->extension, ext.c_str()) == 0) *driver = d;
    }
    if (!*driver) return false;
    const std::string path = dir + "/" + name;
    fe_set_current_game(path.c_str());
    copy->assign(image.begin(), image.end());
    // A failed load or start still closes the driver, so the next attempt begins clean.
    if ((*driver)->load_image(int(copy->size()), copy->data()) && (*driver)->start()) return true;
    (*driver)->close();
    return false;
}

std::string state_path(const std::string& dir, long frame) {
    return dir + "/replay-" + std::to_string(frame) + ".state";
}

} // namespace

std::vector<StateReplayResult> state_replay(const std::string& name, const std::string& image,
                                            long frames, const std::vector<long>& save_after,
                                            const std::string& dir) {
    std::vector<StateReplayResult> results;
    // Index 0 is left unused so that frame numbers index directly; with frames 3 there are four
    // slots and slots 1 to 3 are filled.
    std::vector<FrameRecord> plain(size_t(frames) + 1);
    std::vector<uint8_t> copy;
    const SystemDriver* d = nullptr;
    if (!start_game(name, dir, &copy, image, &d)) {
        results.push_back({0, 0, 0, 0, "cannot load or start " + name});
        return results;
    }
    // The plain run works on this copy of the driver record; each replay uses the d found by its
    // own start_game.
    const SystemDriver driver = *d;
    for (long f = 1; f <= frames; ++f) {
        plain[size_t(f)] = run_one(driver);
        // A failed save is recorded with its frame number, and the plain run goes on.
        if (std::find(save_after.begin(), save_after.end(), f) != save_after.end() &&
            !fe_run_state_file(driver.save_state, state_path(dir, f).c_str(), 1))
            results.push_back({f, 0, 0, 0, "cannot save the state"});
    }
    driver.close();
    // Each saved frame gets its own fresh start, load and result, in the order of save_after.
    for (long saved : save_after) {
        StateReplayResult r{saved, 0, 0, 0, ""};
        if (!start_game(name, dir, &copy, image, &d)) {
            r.error = "cannot load or start " + name + " again";
        } else if (!fe_run_state_file(d->load_state, state_path(dir, saved).c_str(), 0)) {
            r.error = "the state was refused";
            d->close();
        } else {
            // With frames 10 and a save after frame 4, frames 5 through 10 run and are checked
            // against plain[5] to plain[10].
            for (long f = saved + 1; f <= frames; ++f) {
                const FrameRecord got = run_one(*d);
                // Only the first picture difference is kept, while for sound both the first and
                // the last differing frame are kept.
                if (!r.first_picture_diff && got.picture != plain[size_t(f)].picture)
                    r.first_picture_diff = f;
                if (got.audio != plain[size_t(f)].audio) {
                    if (!r.first_audio_diff) r.first_audio_diff = f;
                    r.last_audio_diff = f;
                }
            }
            d->close();
        }
        results.push_back(r);
    }
    // The registry built for these runs is reset so it does not outlast the call.
    fe_reset_registry();
    return results;
}

int expect_exact_replays(const std::vector<StateReplayCase>& cases) {
    int ran = 0;
    for (const StateReplayCase& t : cases) {
        SCOPED_TRACE(t.rom);
        const std::string path = testrom_path(t.rom);
        std::string bytes;
        // A missing ROM is reported and skipped without being counted in the returned total.
        if (path.empty() || !read_whole_file(path, &bytes)) {
            std::printf("test ROM not found, left out: %s\n", t.rom);
            continue;
        }
        ++ran;
        TempDir dir("hexcart-replay");
        // Only the file name is passed, so its extension chooses the driver; the bytes themselves
        // come from the full path.
        const std::string name = path.substr(path.rfind('/') + 1);
        for (const StateReplayResult& r : state_replay(name, bytes, t.frames, t.save_after,
                                                       dir.path())) {
            SCOPED_TRACE("state saved after frame " + std::to_string(r.saved_after));
            EXPECT_EQ(r.error, "");
            EXPECT_EQ(r.first_picture_diff, 0);
            // When a row allows the first sound after the load to differ, sound may differ only up
            // to frame saved_after + 1: saved after 4, a difference at frame 5 passes and one at
            // frame 6 fails.
            if (t.first_sound_differs)
                EXPECT_LE(r.last_audio_diff, r.saved_after + 1) << t.first_sound_differs;
            else
                EXPECT_EQ(r.first_audio_diff, 0);
        }
    }
    return ran;
}

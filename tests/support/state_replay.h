// States carried into a new run: a plain run of an image records each frame's picture and sound,
// saving a state after chosen frames; then, for each of those frames F, a freshly loaded and
// started machine loads the state before its first frame and runs the frames after F, which
// must show and sound exactly as the plain run's did.
#pragma once

#include <string>
#include <vector>

// One replay's outcome: the first frame (numbered as in the plain run) whose picture or sound
// differed and the last whose sound did, 0 when every frame matched; and what went wrong before
// any frame could be compared.
struct StateReplayResult {
    long saved_after;
    long first_picture_diff;
    long first_audio_diff;
    long last_audio_diff;
    std::string error;
};

// Runs `image` (the bytes of a file named `name`, whose extension picks the driver among all
// registered cores) for `frames` frames, then replays each state saved after a frame of
// `save_after` (each below `frames`). Uses `dir` for the state files and as the base folder.
std::vector<StateReplayResult> state_replay(const std::string& name, const std::string& image,
                                            long frames, const std::vector<long>& save_after,
                                            const std::string& dir);

// A row of a console's table: an image under the test-ROM folder, the frames of the plain run,
// the frames after which states are saved, and, where the console cannot carry the sound it had
// begun to mix before the save, why the first frame after the load may sound different.
struct StateReplayCase {
    const char* rom;
    long frames;
    std::vector<long> save_after;
    const char* first_sound_differs;
};

// Replays every row whose image is present and expects every frame after the load to show and
// sound as in the plain run. Returns the rows that were run; a missing image is reported and left
// out.
int expect_exact_replays(const std::vector<StateReplayCase>& cases);

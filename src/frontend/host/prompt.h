// The two file dialogs of the design as a prompt (see PLATFORM.md): GNU readline when standard
// input is a terminal, else one plain line per question. Each answer is a path of at most 259
// characters kept in the dialog's own buffer until it is asked again, or null (cancelled).
#pragma once

#include <cstdio>

// The image dialog: an existing regular file, or null.
const char* host_choose_image();
// The state dialog: save 0 asks for an existing regular file to load, save nonzero for a path in
// an existing folder (the file may be new). The first argument is ignored.
const char* host_choose_state_file(int ignored, int save);

// Answers are read as plain lines from input (never readline, whatever it is); null restores
// standard input. For tests and scripts.
void host_prompt_set_input(std::FILE* input);

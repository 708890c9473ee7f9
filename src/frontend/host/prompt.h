// The two file dialogs (image, state) as a terminal prompt: GNU readline when standard
// input is a terminal, else one plain line per question. Each answer is a path shorter than
// PATH_MAX kept in the dialog's own buffer until it is asked again, or null (cancelled).
#pragma once

#include <cstdio>
#include <string>

// The image dialog: an existing regular file, or null.
const char* host_choose_image();
// The state dialog: save 0 asks for an existing regular file to load, save nonzero for a path in
// an existing folder (the file may be new; an existing one is replaced only when the player
// says y, and never when it is the loaded image). The first argument is ignored.
const char* host_choose_state_file(int ignored, int save);

// Play goes on: keys typed into the terminal from now on were typed during play, and the next
// question throws them away. Text typed before the first question is its answer.
void host_prompt_playing();

// Answers are read as plain lines from input (never readline, whatever it is); null restores
// standard input. For tests and scripts.
void host_prompt_set_input(std::FILE* input);

// Called again and again while a question waits for its answer on standard input (the SDL host
// takes its window events there, so a close or Ctrl-C ends the program). Null: none.
void host_prompt_set_event_hook(void (*hook)());
// Puts the terminal back as it was before readline took it (for an exit in the middle of a
// question); does nothing when no question is being asked on a terminal.
void host_prompt_restore_terminal();

// The path an answer names, as people type and paste paths: surrounding blanks removed, then one
// pair of surrounding quotes or else backslash escapes taken off, then a leading "~/" (or a lone
// "~") replaced by the home folder.
std::string host_prompt_answer_path(const std::string& answer);

// kestle and indrel: one program text for both, its run settings, and the
// archive operations that the command line and the script language share.
#pragma once

#include <cstdio>

struct vexa;

// 0 builds kestle, 1 indrel; negative decides by the program's name.
extern const int index_mode_flag;

int archiver_main(int argc, char **argv);

// Settings shared with the script language.
extern bool archiver_verbose;
extern int archiver_deterministic;  // -1 unset, 0, 1
extern const char *archiver_target;
extern bool archiver_script_interactive;

// The archive with its member chain; none only for a missing archive under
// a non-altering operation in an interactive script.
vexa *archiver_open_archive(const char *archive_name, const char *first_file);
void archiver_extract_member(vexa *member);
FILE *archiver_open_member_output(vexa *member);
void archiver_print_member(vexa *member);

// Script language (standard input): 0 success, 1 failed recovery, 2 stack exhausted.
int mri_script_parse();
// A failed command: abandoned in an interactive script, else exit status 9.
void mri_maybe_quit();

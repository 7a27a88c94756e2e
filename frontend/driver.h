// SPDX-License-Identifier: MIT
// The program driver: what the arguments ask for, and the whole job.
#pragma once

#include "support/support.h"

// The destination file name, or nullptr while there is none.
extern const char* dest_name;
// Set by -u: from then on every file name is a source.
extern bool update_mode;

// Runs the job for the argument vector; returns the exit status, or exits.
int stampdup_main(int argc, char** argv);

// Classifies all the arguments, response files included; shows the usage
// text when they name no destination.
void read_arguments(int argc, char** argv);

// Writes the usage text to standard output, in the form own_text gives, and
// exits with status 0.
[[noreturn]] void show_usage();

// Handles one argument that begins with '-'; returns only if it is accepted.
void do_option(const char* arg);

// Makes |name| a source (itself, or a copy if |copy|), the destination
// (likewise), or nothing, as the names given so far decide; shows the usage
// text for "/?" where host_slash_help says so. A source's stamp
// may be read from here on once -u has been given.
void classify_name(const char* name, bool copy);

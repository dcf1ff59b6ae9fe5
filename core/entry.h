// Process entry: self check, command line and role choice.
#pragma once

// Runs the whole program; returns the process exit status.
int program_main(int argc, char** argv);

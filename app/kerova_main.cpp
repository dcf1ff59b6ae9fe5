// The one program: its role comes from its own file name.
#include "app/entry.h"

int main(int argc, char** argv) { program_entry(argc, argv); }

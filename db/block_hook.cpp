// The block scrambler in the block hook: on disk every byte of every block,
// check value included, is scrambled by its block number.
#include "db/block_hook.h"

#include "db/db_file.h"
#include "net/crypto/scrambler.h"

void install_block_scrambler() { set_db_block_hook(scramble_block); }

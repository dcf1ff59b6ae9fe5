// Puts the block scrambler into the database engine's block hook; both mains call it.
#pragma once

void install_block_scrambler();

// The run-length codes of ITU-T T.4 (white and black terminating and
// make-up codes, the extended make-up codes shared by both colours) and the
// T.6 mode codes, as decoding trees walked one bit at a time. Used by the
// TIFF reader.
#pragma once

#include <cstdint>

// A tree entry: >= 0 the next node, otherwise a leaf ~index into fax_leaves.
struct fax_node {
  int16_t next[2];
};

enum fax_leaf_kind : uint8_t {
  FAX_TERMINATING,  // a run that ends the colour's run
  FAX_MAKEUP,       // a run of 64 or more that another code continues
  FAX_EOL,          // end of line (eleven zeros, any fill zeros, a one)
  FAX_MODE,         // a T.6 mode: value is one of fax_mode
};

enum fax_mode : uint16_t {
  FAX_PASS,
  FAX_HORIZONTAL,
  FAX_V0,
  FAX_VR1,
  FAX_VR2,
  FAX_VR3,
  FAX_VL1,
  FAX_VL2,
  FAX_VL3,
};

struct fax_leaf {
  fax_leaf_kind kind;
  uint16_t value;  // run length or mode
};

struct fax_trees {
  fax_node nodes[3][512];  // white runs, black runs, T.6 modes
  int node_count[3];
  fax_leaf leaves[256];
  int leaf_count;
};

// The trees, built once on first use (thread-safe).
const fax_trees& get_fax_trees();

// The pcode instruction set shared with the script machine.
//
// An instruction is one opcode byte followed by its inline operands, all
// little-endian and unaligned. Opcode 254 (P_EXTENDED_FUNCTION) is followed by
// a u16 sub-operation 0..66 and then that sub-operation's operands. Values on
// the int stack are 32 bits (ints, bools 0/1, float bits, counts, sizes);
// entries of the address stack are script addresses (segment * 2^24 + offset,
// segments 0 image, 1 globals, 2 work, 3 parameters).
//
// Branch distances (s16 dist) are the target minus the position of the
// distance operand itself. P_SWITCH's table is: u16 n, n s32 case values,
// then n + 1 s16 distances, each measured from its own position.
//
// Opcodes 99..253 call the built-in with declaration index opcode - 99;
// P_EXTENDED_FUNCTION sub-operation s calls the built-in with index 156 + s.
// Built-ins with optional parameters carry a count byte after the opcode (and
// after the sub-operation): 16 * (address-stack arguments) + (int-stack
// arguments), each below 16; those arguments are consumed on top of the fixed
// part. For results of string, array or struct type the caller pushes the
// result address (and for an unsized string the capacity in bytes) before
// the arguments; the fixed part below counts them.
//
// Each line: operands, then the stack effect as consumed -> produced kinds
// ('i' one int-stack entry, 'a' one address-stack entry; the letter order says
// nothing about the order of the pops), then what the machine does.
#pragma once

#include <cstdint>

// clang-format off
enum pcode : uint8_t {
  P_MIN_2,                       /* -          - -> i    push -2 */
  P_MIN_1,                       /* -          - -> i    push -1 */
  P_ZERO,                        /* -          - -> i    push 0 (also the float 0.0) */
  P_ONE,                         /* -          - -> i    push 1 */
  P_TWO,                         /* -          - -> i    push 2 */
  P_3,                           /* -          - -> i    push opcode - 2 (3..16) */
  P_4,                           /* -          - -> i    push opcode - 2 (3..16) */
  P_5,                           /* -          - -> i    push opcode - 2 (3..16) */
  P_6,                           /* -          - -> i    push opcode - 2 (3..16) */
  P_7,                           /* -          - -> i    push opcode - 2 (3..16) */
  P_8,                           /* -          - -> i    push opcode - 2 (3..16) */
  P_9,                           /* -          - -> i    push opcode - 2 (3..16) */
  P_10,                          /* -          - -> i    push opcode - 2 (3..16) */
  P_11,                          /* -          - -> i    push opcode - 2 (3..16) */
  P_12,                          /* -          - -> i    push opcode - 2 (3..16) */
  P_13,                          /* -          - -> i    push opcode - 2 (3..16) */
  P_14,                          /* -          - -> i    push opcode - 2 (3..16) */
  P_15,                          /* -          - -> i    push opcode - 2 (3..16) */
  P_16,                          /* -          - -> i    push opcode - 2 (3..16) */
  P_CTE1,                        /* s8         - -> i    push the operand, sign-extended */
  P_CTE2,                        /* s16        - -> i    as above */
  P_CTE3,                        /* s24        - -> i    as above */
  P_CTE4,                        /* s32        - -> i    push the operand */
  PF_MIN_ONE,                    /* -          - -> i    push the bits of -1.0 (0xBF800000) */
  PF_ONE,                        /* -          - -> i    push the bits of 1.0 (0x3F800000) */
  PF_TWO,                        /* -          - -> i    push the bits of 2.0 (0x40000000) */
  P_LOAD_CONST,                  /* u16 offset - -> a    push address segment 0 + operand */
  P_LOAD_GLOBAL1,                /* u8         - -> a    push address segment 1 + operand */
  P_LOAD_GLOBAL2,                /* u16        - -> a    as above */
  P_LOAD_LOCAL_I1,               /* u8         - -> a    push address segment 2 + operand */
  P_LOAD_LOCAL_I2,               /* u16        - -> a    as above */
  P_LOAD_LOCAL_I3,               /* u24        - -> a    as above */
  P_LOAD_LOCAL_A1,               /* u8         - -> a    push address segment 3 + operand */
  P_LOAD_LOCAL_A2,               /* u16        - -> a    as above */
  P_VALUE_I1,                    /* -          a -> i    pop address; push the byte there (0..255) */
  P_VALUE_I4,                    /* -          a -> i    pop address; push the 32-bit value there */
  P_VALUE_A4,                    /* -          a -> a    pop address; push the address stored there */
  P_STORE_I1,                    /* -          ai -> -   pop address, pop int; store the int's low byte */
  P_STORE_I4,                    /* -          ai -> -   pop address, pop int; store 32 bits */
  P_STORE_A4,                    /* -          aa -> -   pop target, pop value; store the address value at target */
  P_STORE_STRING,                /* -          aai -> -  pop source, target, capacity; copy 2L+2 bytes (E_STRING_TOO_LONG) */
  P_STORE_BLOCK,                 /* -          aai -> -  pop source, pop target, pop size; copy size bytes */
  P_BTRUE,                       /* s16 dist   i -> -    pop; branch when not 0 */
  P_BFALSE,                      /* s16 dist   i -> -    pop; branch when 0 */
  P_GOTO,                        /* s16 dist   - -> -    branch */
  P_CAND,                        /* s16 dist   i -> -    top int 0: branch and leave it on the stack; else pop it */
  P_COR,                         /* s16 dist   i -> -    top int not 0: branch and leave it; else pop it */
  P_CMP_4,                       /* u8 mask    ii -> i   pop b, a; push (relation(a,b) & mask) != 0; 0x80: as floats */
  P_CMP_STR,                     /* u8 mask    aa -> i   pop b, a (strings); unsigned units, then lengths; mask as above */
  P_SWITCH,                      /* table      i -> -    pop v; branch by distance of the first equal case, else the last */
  P_CALL,                        /* s16 dist   - -> -    push the position after the operand on the call stack; branch */
  P_RETURN,                      /* -          - -> -    pop the call stack and continue there; empty: the run ends */
  P_NOT_BOOL,                    /* -          i -> i    x := 1 - x */
  P_NEG4,                        /* -          i -> i    x := -x */
  P_NOT4,                        /* -          i -> i    x := bitwise not x */
  P_ADD4,                        /* -          ii -> i   pop b, a; push a + b */
  P_SUB4,                        /* -          ii -> i   a - b */
  P_MUL4,                        /* -          ii -> i   a * b */
  P_DIV4,                        /* -          ii -> i   a / b, truncated; b = 0: E_DIVISION_BY_ZERO */
  P_MOD4,                        /* -          ii -> i   remainder of a / b; b = 0: E_DIVISION_BY_ZERO */
  P_BITAND4,                     /* -          ii -> i   a AND b */
  P_BITOR4,                      /* -          ii -> i   a OR b */
  P_BITXOR4,                     /* -          ii -> i   a XOR b */
  P_ASL4,                        /* -          ii -> i   a shifted left by b */
  P_ASR4,                        /* -          ii -> i   a shifted right by b, sign kept */
  P_NEG_FLT4,                    /* -          i -> i    float negation */
  P_ADD_FLT4,                    /* -          ii -> i   pop b, a; push a + b (floats) */
  P_SUB_FLT4,                    /* -          ii -> i   pop b, a; push a - b (floats) */
  P_MUL_FLT4,                    /* -          ii -> i   pop b, a; push a * b (floats) */
  P_DIV_FLT4,                    /* -          ii -> i   pop b, a; push a / b (floats) */
  P_ADD4_TO,                     /* -          ai -> -   [addr] += value */
  P_SUB4_TO,                     /* -          ai -> -   [addr] -= value */
  P_MUL4_TO,                     /* -          ai -> -   [addr] *= value */
  P_DIV4_TO,                     /* -          ai -> -   [addr] /= value (E_DIVISION_BY_ZERO) */
  P_MOD4_TO,                     /* -          ai -> -   [addr] %= value (E_DIVISION_BY_ZERO) */
  P_BITAND4_TO,                  /* -          ai -> -   [addr] &= value */
  P_BITOR4_TO,                   /* -          ai -> -   [addr] |= value */
  P_BITXOR4_TO,                  /* -          ai -> -   [addr] ^= value */
  P_ASL4_TO,                     /* -          ai -> -   [addr] <<= value */
  P_ASR4_TO,                     /* -          ai -> -   [addr] >>= value (sign kept) */
  P_ADD_TO_FLT4,                 /* -          ai -> -   [addr] += value (floats) */
  P_SUB_TO_FLT4,                 /* -          ai -> -   [addr] -= value (floats) */
  P_MUL_TO_FLT4,                 /* -          ai -> -   [addr] *= value (floats) */
  P_DIV_TO_FLT4,                 /* -          ai -> -   [addr] /= value (floats) */
  P_INC4,                        /* -          a -> -    pop address; the int there + 1 */
  P_DEC4,                        /* -          a -> -    pop address; the int there - 1 */
  P_DUP_ADDR,                    /* -          a -> aa   duplicate the top address */
  P_INDEX,                       /* u24 u24    ai -> a   pop index; unsigned index >= count: E_ARRAY_INDEX_OUT_OF_RANGE; top += index * size */
  P_ADD_OFFSET_1,                /* u8         a -> a    top address += operand */
  P_ADD_OFFSET_2,                /* u16        a -> a    as above */
  P_ADD_OFFSET_3,                /* u24        a -> a    as above */
  P_STORE_FIELD_I1,              /* -          ai -> a   pop int; store its low byte at top; top += 1 */
  P_STORE_FIELD_I4,              /* -          ai -> a   pop int; store 32 bits there; top address += 4 */
  P_STORE_FIELD_STRING,          /* -          aai -> a  pop capacity, source; copy the string to top; top += capacity */
  P_STORE_FIELD_BLOCK,           /* -          aai -> a  pop size, source; copy size bytes to top; top += size */
  P_EXPAND_UNC_AGGREGATE,        /* u32 u32    a -> -    pop p; copy the element at p to p + k * size, k = 1 .. count - 1 */
  P_CLEAR,                       /* -          ai -> -   pop size, pop address; set size bytes to 0 */
  P_ABORT,                       /* -          - -> -    the run stops with E_ABORT_FAILED */
  P_ASSERT,                      /* -          i -> -    pop; 0 stops the run with E_ASSERT_FAILED */
  P_CONCAT,                      /* -          aiaa -> - built-in $concat */
  P_SAY,                         /* -          a -> -    built-in say */
  P_ITOS,                        /* u8 count   ai -> -   built-in itos */
  P_FTOS,                        /* u8 count   ai -> -   built-in ftos */
  P_BTOS,                        /* u8 count   ai -> -   built-in btos */
  P_STOB,                        /* -          a -> i    built-in stob */
  P_STOI,                        /* -          a -> i    built-in stoi */
  P_STOF,                        /* -          a -> i    built-in stof */
  P_ITOF,                        /* -          i -> i    built-in itof */
  P_FTOI,                        /* -          i -> i    built-in ftoi */
  P_LEN,                         /* -          a -> i    built-in len */
  P_CHR,                         /* u8 count   ai -> -   built-in chr */
  P_ASC,                         /* u8 count   - -> i    built-in asc */
  P_LEFT,                        /* -          aiai -> - built-in left */
  P_RIGHT,                       /* -          aiai -> - built-in right */
  P_MID,                         /* u8 count   ai -> -   built-in mid */
  P_POS,                         /* -          aa -> i   built-in pos */
  P_DUP,                         /* -          aiai -> - built-in dup */
  P_UPPER,                       /* -          aia -> -  built-in upper */
  P_LOWER,                       /* -          aia -> -  built-in lower */
  P_TRIM,                        /* -          aia -> -  built-in trim */
  P_LTRIM,                       /* -          aia -> -  built-in ltrim */
  P_RTRIM,                       /* -          aia -> -  built-in rtrim */
  P_NOW_OBSOLETE,                /* -          a -> -    built-in $now */
  P_WEEKDAY,                     /* -          a -> i    built-in weekday */
  P_ADD_SECONDS_OBSOLETE,        /* -          aai -> -  built-in $add_seconds */
  P_NB_DAYS_SINCE_1901,          /* -          a -> i    built-in nb_days_since_1901 */
  P_ABS,                         /* -          i -> i    built-in abs */
  P_MIN,                         /* u8 count   - -> i    built-in min */
  P_MAX,                         /* u8 count   - -> i    built-in max */
  P_RND,                         /* -          ii -> i   built-in rnd */
  P_FRND,                        /* -          - -> i    built-in frnd */
  P_FABS,                        /* -          i -> i    built-in fabs */
  P_SIN,                         /* -          i -> i    built-in sin */
  P_COS,                         /* -          i -> i    built-in cos */
  P_SQRT,                        /* -          i -> i    built-in sqrt */
  P_TRUNC,                       /* -          i -> i    built-in trunc */
  P_ROUND,                       /* -          i -> i    built-in round */
  P_FMIN,                        /* u8 count   - -> i    built-in fmin */
  P_FMAX,                        /* u8 count   - -> i    built-in fmax */
  P_ATAN2,                       /* -          ii -> i   built-in atan2 */
  P_START_TIMER,                 /* -          ii -> -   built-in start_timer */
  P_SET_MESH_ACTIVE,             /* -          ii -> -   built-in set_mesh_active */
  P_SET_MESH_POSITION,           /* -          ia -> -   built-in set_mesh_position */
  P_SET_MESH_ROTATION,           /* -          ia -> -   built-in set_mesh_rotation */
  P_SET_MESH_COLOR,              /* -          ii -> -   built-in set_mesh_color */
  P_SET_MESH_LIGHT_V1,           /* -          iiii -> - built-in $ml */
  P_SET_MESH_UV,                 /* u8 count   - -> -    built-in set_mesh_uv */
  P_SET_MESH_TRANSPARENCY,       /* -          ii -> -   built-in set_mesh_transparency */
  P_AREA_TIME_OFFSET,            /* -          - -> i    built-in area_time_offset */
  P_TOUCHED_AVATAR,              /* -          a -> -    built-in touched_avatar */
  P_TOUCHED_MESH_NR,             /* -          - -> i    built-in touched_mesh_nr */
  P_TOUCHED_WORLD_POSITION,      /* -          a -> -    built-in touched_world_position */
  P_TOUCHED_MESH_POSITION,       /* -          a -> -    built-in touched_mesh_position */
  P_AVATAR_ONLINE,               /* -          a -> i    built-in avatar_online */
  P_AVATAR_NAME,                 /* -          aia -> -  built-in avatar_name */
  P_AVATAR_RANK,                 /* -          a -> i    built-in avatar_rank */
  P_AVATAR_GENDER,               /* -          a -> i    built-in avatar_gender */
  P_AVATAR_WORLD_POSITION,       /* -          aa -> -   built-in avatar_world_position */
  P_AVATAR_Z_ROTATION,           /* -          a -> i    built-in avatar_z_rotation */
  P_SET_AVATAR_WORLD_POSITION,   /* -          aai -> -  built-in set_avatar_world_position_and_angle */
  P_SEND_MESSAGE,                /* -          ia -> -   built-in send_message */
  P_BROADCAST_MESSAGE,           /* -          aa -> -   built-in broadcast_message */
  P_START_ANIMATION,             /* -          aa -> -   built-in start_animation */
  P_STOP_ANIMATION,              /* -          aa -> -   built-in stop_animation */
  P_IS_ANIMATION_ACTIVE,         /* -          aa -> i   built-in is_animation_active */
  P_SIT,                         /* -          iaaa -> i built-in sit */
  P_UNSIT,                       /* -          a -> -    built-in unsit */
  P_IS_SITTING,                  /* -          a -> i    built-in is_sitting */
  P_OBJECT_WORLD_POSITION,       /* -          ai -> -   built-in object_world_position */
  P_DELETE_OBJECT,               /* -          - -> -    built-in delete_object */
  P_OBJECT_ID,                   /* -          - -> i    built-in object_id */
  P_OBJECT_NAME_obsolete,        /* -          ia -> -   built-in $on */
  P_DOMAIN_NAME,                 /* -          ia -> -   built-in domain_name */
  P_OBJECT_ROTATION,             /* -          ia -> -   built-in object_rotation */
  P_SET_OBJECT_WORLD_POSITION,   /* -          ia -> i   built-in set_object_world_position */
  P_SET_OBJECT_ROTATION,         /* -          ia -> -   built-in set_object_rotation */
  P_BEGIN_MOVE,                  /* -          - -> -    built-in begin_move */
  P_MOVE_JOB_OBSOLETE,           /* -          ii -> -   built-in $bm */
  P_END_MOVE,                    /* -          - -> -    built-in end_move */
  P_STOP_MOVE,                   /* -          - -> -    built-in stop_move */
  P_JOB_DURATION,                /* -          i -> -    built-in job_duration */
  P_MOVE_JOB,                    /* u8 count   - -> -    built-in move_job */
  P_CLICKING_AVATAR,             /* -          a -> -    built-in clicking_avatar */
  P_CLICKED_AVATAR,              /* -          a -> -    built-in clicked_avatar */
  P_COLLISION_AVATAR,            /* -          a -> -    built-in collision_avatar */
  P_COLLISION_MESH_NR,           /* -          - -> i    built-in collision_mesh_nr */
  P_COLLISION_NORMAL,            /* -          a -> -    built-in collision_normal */
  P_GET_SITTER,                  /* -          a -> i    built-in get_sitter */
  P_SAME_KEY,                    /* -          aa -> i   built-in same_key */
  P_OBJECT_OWNER_obsolete,       /* -          a -> -    built-in $oo */
  P_OBJECT_NB_MESHES,            /* -          - -> i    built-in object_nb_meshes */
  P_SET_LISTEN_RANGE,            /* -          i -> -    built-in set_listen_range */
  P_SET_LISTEN_FILTER,           /* -          a -> -    built-in set_listen_filter */
  P_COUNT_LINES,                 /* -          a -> i    built-in count_lines */
  P_READ_LINES,                  /* -          aiai -> - built-in read_line */
  P_STORE,                       /* -          aa -> -   built-in store */
  P_FETCH,                       /* -          aai -> -  built-in fetch */
  P_BLOCK_AVATAR,                /* -          aia -> -  built-in block_avatar */
  P_AVATAR_BLOCK_OPTIONS,        /* -          a -> i    built-in avatar_block_options */
  P_NEXT_AVATAR_BLOCKED,         /* -          aa -> -   built-in next_avatar_blocked */
  P_GENERATE_PARTICLES_obsolete, /* -          a -> -    built-in $gp */
  P_SET_MESH_LIGHT_V2,           /* u8 count   - -> -    built-in set_mesh_light */
  P_SET_MESH_GLOW,               /* -          ii -> -   built-in set_mesh_glow */
  P_SET_MESH_LIGHTNING,          /* -          iii -> -  built-in set_mesh_lightning */
  P_SET_AVATAR_RANK,             /* -          ai -> -   built-in set_avatar_rank */
  P_AVATAR_EXPERIENCE,           /* -          a -> i    built-in avatar_experience */
  P_AVATAR_TIMEZONE,             /* -          a -> i    built-in avatar_timezone */
  P_AVATAR_TITLE,                /* -          iaa -> -  built-in avatar_title */
  P_DISPLAY_MENU,                /* -          aa -> -   built-in $dm */
  P_GIVE_INVENTORY,              /* -          a -> -    built-in give_inventory */
  OBSOLETE_P_ITEM_NAME,          /* -          iaa -> -  built-in $item_name */
  P_ITEM_TYPE,                   /* -          iaa -> -  built-in item_type */
  P_REZZ_OBJECT_RELATIVE,        /* u8 count   - -> i    built-in rezz_object_relative */
  P_REZZ_OBJECT_ABSOLUTE,        /* u8 count   - -> i    built-in rezz_object_absolute */
  P_PARENT_OBJECT_ID,            /* -          - -> i    built-in parent_object_id */
  P_AVATAR_LANGUAGE,             /* -          a -> i    built-in avatar_language */
  P_OBJECT_ACCESS,               /* -          - -> i    built-in object_access */
  P_PLAY_SOUND,                  /* u8 count   - -> -    built-in play_sound */
  P_START_AMBIANT_SOUND,         /* u8 count   - -> -    built-in start_ambiant_sound */
  P_STOP_AMBIANT_SOUND,          /* -          - -> -    built-in stop_ambiant_sound */
  P_BLOCK_AVATAR_OPTIONS,        /* -          aia -> -  built-in block_avatar_options */
  P_SENDER_OBJECT_OWNER,         /* -          a -> -    built-in sender_object_owner */
  P_NEXT_OBJECT_OF_AREA,         /* -          iia -> i  built-in next_object_of_area */
  P_NEXT_AVATAR,                 /* -          aa -> -   built-in next_avatar */
  P_BLOCK_WORN_OBJECT,           /* -          a -> -    built-in block_worn_object */
  P_IS_WORN,                     /* -          - -> i    built-in is_worn */
  P_UNWEAR_OBJECT0,              /* -          - -> -    built-in $uwo */
  P_SAVE_DATA_IN_INVENTORY,      /* -          aa -> -   built-in save_data_to_inventory */
  P_LOAD_DATA_FROM_INVENTORY_obsolete, /* -          a -> -    built-in $ldfi */
  P_OBJECT_OWNER,                /* u8 count   a -> -    built-in object_owner */
  P_OBJECT_OWNER_DATE,           /* u8 count   ai -> -   built-in object_owner_date */
  P_OBJECT_NAME,                 /* u8 count   ai -> -   built-in object_name */
  P_OVERRIDE_ANIMATION,          /* -          ia -> -   built-in override_animation */
  P_WEAR_OBJECT0,                /* -          aa -> -   built-in $wo */
  P_SET_OBJECT_NAME,             /* -          a -> -    built-in set_object_name */
  P_GENERATE_PARTICLES_obsolete2, /* -          a -> -    built-in $gp2 */
  P_END_MOVE2,                   /* -          - -> i    built-in end_move2 */
  P_NB_QUEUED_MOVES,             /* -          - -> i    built-in nb_queued_moves */
  P_SAY_TO,                      /* -          aa -> -   built-in say_to */
  P_SET_MESH_TEXTURE,            /* -          ia -> -   built-in set_mesh_texture */
  P_MEDIA_PLAY,                  /* -          aa -> -   built-in media_play */
  P_MEDIA_PAUSE,                 /* -          ai -> -   built-in media_pause */
  P_MEDIA_SEEK,                  /* -          aii -> -  built-in media_seek */
  P_MEDIA_VOLUME,                /* -          ai -> -   built-in media_volume */
  P_DISPLAY_MENU_MULTIPLE,       /* u8 count   - -> -    built-in display_menu */
  P_RESOLVE_ICONS,               /* -          aia -> -  built-in resolve_icons */
  P_COMPTE_EST_BON,              /* -          aiaia -> - built-in compte_est_bon */
  P_GENERATE_PARTICLES,          /* -          a -> -    built-in generate_particles */
  P_TCP_OPEN,                    /* -          ai -> -   built-in tcp_open */
  P_TCP_CLOSE,                   /* -          - -> -    built-in tcp_close */
  P_TCP_SEND,                    /* -          a -> -    built-in tcp_send */
  P_IMAGE,                       /* -          aia -> -  built-in image */
  P_DOMAIN_ID,                   /* -          - -> i    built-in domain_id */
  P_SERVER_NAME,                 /* -          ia -> -   built-in server_name */
  P_EXTENDED_FUNCTION,           /* u16 sub    - -> -    calls extended built-in 156 + sub-operation */
};
// clang-format on

constexpr int pcode_count = 255;          // opcodes 0..254
constexpr int extended_pcode_count = 67;  // sub-operations 0..66
constexpr int first_builtin_pcode = 99;   // declaration index 0
constexpr int extended_builtin_first_index = 156;
constexpr int builtin_declaration_count = 223;

// One row of the instruction tables. operands is a list of the inline
// operand letters after the opcode (after the sub-operation for extended
// ones):
//   B u8   W u16   T u24   L u32   b s8   w s16   t s24   l s32
//   K u16 constant image offset   j s16 branch distance   m u8 relation mask
//   n u8 count byte   S switch table   x u16 sub-operation
struct pcode_entry {
  uint8_t opcode;
  const char* consumes;
  const char* produces;
  const char* operands;
};

extern const pcode_entry pcode_table[pcode_count];
extern const pcode_entry extended_pcode_table[extended_pcode_count];
extern const char* const pcode_names[pcode_count];

// Name of an opcode for messages ("?" outside the table).
const char* pcode_name(int opcode);

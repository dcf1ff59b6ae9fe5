// The predefined vocabulary: basic types, the predefined structs and arrays
// with their fixed layouts, the built-in functions and the parameter types of
// the events. Made once per process. The order of the built-in table is the
// pcode numbering the script machine dispatches on: never reorder it.
#include <cstring>
#include <string_view>
#include <vector>

#include "core/trace.h"
#include "script/builtin_list.h"
#include "script/compiler_internal.h"

const char16_t* const event_names[event_count] = {
    u"START",
    u"TIMER",
    u"TOUCH",
    u"SERVER_RESTART",
    u"MESSAGE_RECEIVED",
    u"CLICK_AVATAR",
    u"COLLISION",
    u"LISTEN",
    u"MENU_SELECTED",
    u"INVENTORY_DATA_ARRIVED",
    u"TCP_RECEIVED",
    u"TCP_DISCONNECTED",
    u"IMAGE_DROPPED",
    u"MONEY_RECEIVED",
    u"CHILD_DIED",
    u"DETACHED",
    u"VEHICLE_CHANGED",
    u"ITEMS_CHANGED",
    u"COLLISION_VEHICLE_AVATAR",
    u"COLLISION_VEHICLE_VEHICLE",
    u"OWNER_LOGIN",
    u"AVATAR_UNSITS",
    u"COLLISION_VEHICLE_OBJECT",
    u"KEROVA_MESSAGE_RECEIVED",
    u"SHOT",
    u"DAMAGE",
    u"APP_RESPONSE",
    u"APP_FRIEND",
    u"CONTROL_KEYS",
    u"CAMERA_FOCUS",
};

namespace {

// Parameter types of the events, by event number.
const char16_t* const event_parameter_types[event_count] = {
    u"",
    u"int",
    u"",
    u"",
    u"int string",
    u"",
    u"",
    u"key string",
    u"key int",
    u"string string",
    u"string",
    u"",
    u"",
    u"key int string",
    u"int",
    u"key string",
    u"vehicle_change",
    u"",
    u"",
    u"",
    u"bool",
    u"key",
    u"",
    u"pid int string",
    u"key int",
    u"key int",
    u"string key pid int",
    u"string key bool",
    u"key int int int string",
    u"bool float int int int",
};

}  // namespace

// clang-format off
const builtin_declaration builtin_declarations[builtin_declaration_count] = {
    {u"$concat", u"string", -1, u"string left, string right"},  // 0
    {u"say", u"void", -1, u"string value"},  // 1
    {u"itos", u"string", 1, u"int value, int width, string filler"},  // 2
    {u"ftos", u"string", 1, u"float value, int width, int decimals"},  // 3
    {u"btos", u"string", 1, u"bool value, int width"},  // 4
    {u"stob", u"bool", -1, u"string str"},  // 5
    {u"stoi", u"int", -1, u"string str"},  // 6
    {u"stof", u"float", -1, u"string str"},  // 7
    {u"itof", u"float", -1, u"int value"},  // 8
    {u"ftoi", u"int", -1, u"float value"},  // 9
    {u"len", u"int", -1, u"string value"},  // 10
    {u"chr", u"string", 1, u"int c1, int c2, int c3, int c4, int c5, int c6, int c7, int c8, int c9, int c10, int c11, int c12, int c13, int c14, int c15, int c16"},  // 11
    {u"asc", u"int", 1, u"string value, int index"},  // 12
    {u"left", u"string", -1, u"string value, int count"},  // 13
    {u"right", u"string", -1, u"string value, int count"},  // 14
    {u"mid", u"string", 2, u"string value, int index, int count"},  // 15
    {u"pos", u"int", -1, u"string phrase, string word"},  // 16
    {u"dup", u"string", -1, u"string value, int count"},  // 17
    {u"upper", u"string", -1, u"string value"},  // 18
    {u"lower", u"string", -1, u"string value"},  // 19
    {u"trim", u"string", -1, u"string value"},  // 20
    {u"ltrim", u"string", -1, u"string value"},  // 21
    {u"rtrim", u"string", -1, u"string value"},  // 22
    {u"$now", u"$date_time", -1, u""},  // 23
    {u"weekday", u"int", -1, u"date_time date"},  // 24
    {u"$add_seconds", u"$date_time", -1, u"$date_time date, int seconds"},  // 25
    {u"nb_days_since_1901", u"int", -1, u"date_time date"},  // 26
    {u"abs", u"int", -1, u"int value"},  // 27
    {u"min", u"int", 2, u"int a, int b, int c, int d, int e, int f, int g, int h"},  // 28
    {u"max", u"int", 2, u"int a, int b, int c, int d, int e, int f, int g, int h"},  // 29
    {u"rnd", u"int", -1, u"int a, int b"},  // 30
    {u"frnd", u"float", -1, u""},  // 31
    {u"fabs", u"float", -1, u"float value"},  // 32
    {u"sin", u"float", -1, u"float angle"},  // 33
    {u"cos", u"float", -1, u"float angle"},  // 34
    {u"sqrt", u"float", -1, u"float value"},  // 35
    {u"trunc", u"float", -1, u"float value"},  // 36
    {u"round", u"float", -1, u"float value"},  // 37
    {u"fmin", u"float", 2, u"float a, float b, float c, float d, float e, float f, float g, float h"},  // 38
    {u"fmax", u"float", 2, u"float a, float b, float c, float d, float e, float f, float g, float h"},  // 39
    {u"atan2", u"float", -1, u"float y, float x"},  // 40
    {u"start_timer", u"void", -1, u"int nr, float seconds"},  // 41
    {u"set_mesh_active", u"void", -1, u"int mesh_nr, bool enable"},  // 42
    {u"set_mesh_position", u"void", -1, u"int mesh_nr, vector position"},  // 43
    {u"set_mesh_rotation", u"void", -1, u"int mesh_nr, vector rotation"},  // 44
    {u"set_mesh_color", u"void", -1, u"int mesh_nr, int color"},  // 45
    {u"$ml", u"void", -1, u"int mesh_nr, int color, float attenuation, float range"},  // 46
    {u"set_mesh_uv", u"void", 2, u"int mesh_nr, int mode, float u, float v, bool ping_pong, bool one_shot, bool perlin"},  // 47
    {u"set_mesh_transparency", u"void", -1, u"int mesh_nr, float transparency"},  // 48
    {u"area_time_offset", u"int", -1, u""},  // 49
    {u"touched_avatar", u"key", -1, u""},  // 50
    {u"touched_mesh_nr", u"int", -1, u""},  // 51
    {u"touched_world_position", u"world_position", -1, u""},  // 52
    {u"touched_mesh_position", u"vector", -1, u""},  // 53
    {u"avatar_online", u"bool", -1, u"key k"},  // 54
    {u"avatar_name", u"string", -1, u"key k"},  // 55
    {u"avatar_rank", u"int", -1, u"key k"},  // 56
    {u"avatar_gender", u"int", -1, u"key k"},  // 57
    {u"avatar_world_position", u"world_position", -1, u"key k"},  // 58
    {u"avatar_z_rotation", u"int", -1, u"key k"},  // 59
    {u"set_avatar_world_position_and_angle", u"void", -1, u"key k, world_position position, int angle"},  // 60
    {u"send_message", u"void", -1, u"int object_id, string message"},  // 61
    {u"broadcast_message", u"void", -1, u"string script_name, string message"},  // 62
    {u"start_animation", u"void", -1, u"string animation, key avatar"},  // 63
    {u"stop_animation", u"void", -1, u"string animation, key avatar"},  // 64
    {u"is_animation_active", u"bool", -1, u"string animation, key avatar"},  // 65
    {u"sit", u"bool", -1, u"int mesh_nr, vector position, vector rotation, key avatar"},  // 66
    {u"unsit", u"void", -1, u"key avatar"},  // 67
    {u"is_sitting", u"bool", -1, u"key avatar"},  // 68
    {u"object_world_position", u"world_position", -1, u"int object_id"},  // 69
    {u"delete_object", u"void", -1, u""},  // 70
    {u"object_id", u"int", -1, u""},  // 71
    {u"$on", u"string", -1, u""},  // 72
    {u"domain_name", u"string", -1, u""},  // 73
    {u"object_rotation", u"vector", -1, u"int object_id"},  // 74
    {u"set_object_world_position", u"int", -1, u"int object_id, world_position position"},  // 75
    {u"set_object_rotation", u"void", -1, u"int object_id, vector rotation"},  // 76
    {u"begin_move", u"void", -1, u""},  // 77
    {u"$bm", u"void", -1, u""},  // 78
    {u"end_move", u"void", -1, u""},  // 79
    {u"stop_move", u"void", -1, u""},  // 80
    {u"job_duration", u"void", -1, u"int duration"},  // 81
    {u"move_job", u"void", 0, u"bool repeating, bool sync, int sync_delay"},  // 82
    {u"clicking_avatar", u"key", -1, u""},  // 83
    {u"clicked_avatar", u"key", -1, u""},  // 84
    {u"collision_avatar", u"key", -1, u""},  // 85
    {u"collision_mesh_nr", u"int", -1, u""},  // 86
    {u"collision_normal", u"vector", -1, u""},  // 87
    {u"get_sitter", u"bool", -1, u"out sitter sitter"},  // 88
    {u"same_key", u"bool", -1, u"key k1, key k2"},  // 89
    {u"$oo", u"key", -1, u""},  // 90
    {u"object_nb_meshes", u"int", -1, u""},  // 91
    {u"set_listen_range", u"void", -1, u"float range"},  // 92
    {u"set_listen_filter", u"void", -1, u"string filter"},  // 93
    {u"count_lines", u"int", -1, u"string item"},  // 94
    {u"read_line", u"string", -1, u"string item, int line"},  // 95
    {u"store", u"void", -1, u"string index, string value"},  // 96
    {u"fetch", u"string", -1, u"string index"},  // 97
    {u"block_avatar", u"void", -1, u"key avatar, int options, space space"},  // 98
    {u"avatar_block_options", u"int", -1, u"key avatar"},  // 99
    {u"next_avatar_blocked", u"key", -1, u"key avatar"},  // 100
    {u"$gp", u"void", -1, u"particule_parameters parameters"},  // 101
    {u"set_mesh_light", u"void", 4, u"int mesh_nr, int color, float attenuation, float range, int cone"},  // 102
    {u"set_mesh_glow", u"void", -1, u"int mesh_nr, int color"},  // 103
    {u"set_mesh_lightning", u"void", -1, u"int mesh_nr, bool ambiant, bool sunlight"},  // 104
    {u"set_avatar_rank", u"void", -1, u"key k, int rank"},  // 105
    {u"avatar_experience", u"int", -1, u"key k"},  // 106
    {u"avatar_timezone", u"int", -1, u"key k"},  // 107
    {u"avatar_title", u"string", -1, u"key k"},  // 108
    {u"$dm", u"void", -1, u"key avatar, string menu"},  // 109
    {u"give_inventory", u"void", -1, u"string item_name"},  // 110
    {u"$item_name", u"string", -1, u"string previous_name"},  // 111
    {u"item_type", u"string", -1, u"string item_name"},  // 112
    {u"rezz_object_relative", u"int", 1, u"string item_name, vector position, vector rotation"},  // 113
    {u"rezz_object_absolute", u"int", 2, u"string item_name, world_position position, vector rotation"},  // 114
    {u"parent_object_id", u"int", -1, u""},  // 115
    {u"avatar_language", u"int", -1, u"key k"},  // 116
    {u"object_access", u"int", -1, u""},  // 117
    {u"play_sound", u"void", 1, u"string item_name, float volume, float radius"},  // 118
    {u"start_ambiant_sound", u"void", 1, u"string item_name, float volume, float radius"},  // 119
    {u"stop_ambiant_sound", u"void", -1, u""},  // 120
    {u"block_avatar_options", u"void", -1, u"key avatar, int options, space space"},  // 121
    {u"sender_object_owner", u"key", -1, u""},  // 122
    {u"next_object_of_area", u"int", -1, u"int area_x, int area_y, ref int snr"},  // 123
    {u"next_avatar", u"key", -1, u"ref int snr"},  // 124
    {u"block_worn_object", u"void", -1, u"blocking_parameters parameters"},  // 125
    {u"is_worn", u"bool", -1, u""},  // 126
    {u"$uwo", u"void", -1, u""},  // 127
    {u"save_data_to_inventory", u"void", -1, u"string index, string value"},  // 128
    {u"$ldfi", u"void", -1, u"string index"},  // 129
    {u"object_owner", u"key", 0, u"int object_id"},  // 130
    {u"object_owner_date", u"string", 0, u"int object_id"},  // 131
    {u"object_name", u"string", 0, u"int object_id"},  // 132
    {u"override_animation", u"void", -1, u"int typ, string animation"},  // 133
    {u"$wo", u"void", -1, u"key avatar, string item_name"},  // 134
    {u"set_object_name", u"void", -1, u"string name"},  // 135
    {u"$gp2", u"void", -1, u"particule_parameters parameters"},  // 136
    {u"end_move2", u"int", -1, u""},  // 137
    {u"nb_queued_moves", u"int", -1, u""},  // 138
    {u"say_to", u"void", -1, u"key avatar, string value"},  // 139
    {u"set_mesh_texture", u"void", -1, u"int mesh_nr, string texture"},  // 140
    {u"media_play", u"void", -1, u"key avatar, string url"},  // 141
    {u"media_pause", u"void", -1, u"key avatar, bool on"},  // 142
    {u"media_seek", u"void", -1, u"key avatar, int mode, float seconds"},  // 143
    {u"media_volume", u"void", -1, u"key avatar, float volume"},  // 144
    {u"display_menu", u"void", 2, u"key avatar, string menu, string menu2, string menu3, string menu4, string menu5, string menu6, string menu7, string menu8, string menu9, string menu10"},  // 145
    {u"resolve_icons", u"string", -1, u"string value"},  // 146
    {u"compte_est_bon", u"void", -1, u"int[6] numbers, int target, out int nearest_target, out string nearest_solution"},  // 147
    {u"generate_particles", u"void", -1, u"particule_parameters parameters"},  // 148
    {u"tcp_open", u"void", -1, u"string ip, int port"},  // 149
    {u"tcp_close", u"void", -1, u""},  // 150
    {u"tcp_send", u"void", -1, u"string message"},  // 151
    {u"image", u"string", -1, u"string item_name"},  // 152
    {u"domain_id", u"int", -1, u""},  // 153
    {u"server_name", u"string", -1, u""},  // 154
    {u"$PH", u"void", -1, u""},  // 155
    {u"sudoku", u"void", -1, u"out string grid, out string solution, int nb_clues"},  // 156
    {u"money_balance", u"string", -1, u"key avatar"},  // 157
    {u"give_activity_money", u"int", -1, u"key beneficiary"},  // 158
    {u"give_money", u"int", -1, u"key beneficiary, int amount, string comment"},  // 159
    {u"ask_money_payment", u"void", -1, u"key customer, int amount, string comment"},  // 160
    {u"show_money_dialog", u"void", -1, u"key avatar"},  // 161
    {u"area_bonus", u"int", -1, u"int amount"},  // 162
    {u"chess_reset", u"string", -1, u""},  // 163
    {u"chess_status", u"int", -1, u""},  // 164
    {u"chess_compute", u"int", -1, u"int level, out string move"},  // 165
    {u"chess_play", u"int", -1, u"string move, out string message, out string moves, out int mtype, out int info"},  // 166
    {u"avatar_adult", u"int", -1, u"key k"},  // 167
    {u"is_null_key", u"bool", -1, u"key k"},  // 168
    {u"navigate", u"string", -1, u"string index, int direction"},  // 169
    {u"load_data_from_inventory", u"void", 1, u"string index, int direction"},  // 170
    {u"object_start_animation", u"void", -1, u"string animation"},  // 171
    {u"object_stop_animation", u"void", -1, u"string animation"},  // 172
    {u"object_is_animation_active", u"bool", -1, u"string animation"},  // 173
    {u"rest_move_duration", u"float", -1, u""},  // 174
    {u"server_udp_port", u"int", -1, u""},  // 175
    {u"server_tcp_port", u"int", -1, u""},  // 176
    {u"wear_object", u"void", 2, u"key avatar, string item_name, bool permanent"},  // 177
    {u"wear_texture", u"void", 2, u"key avatar, string item_name, bool permanent"},  // 178
    {u"unwear_object", u"void", 0, u"key avatar, string item_name"},  // 179
    {u"unwear_texture", u"void", 2, u"key avatar, string item_name, int body_part, int layer"},  // 180
    {u"wear_override_animation", u"void", 3, u"key avatar, int typ, string item_name, bool permanent"},  // 181
    {u"wear_shape", u"void", 2, u"key avatar, string item_name, bool permanent"},  // 182
    {u"unwear_shape", u"void", -1, u"key avatar, string item_name"},  // 183
    {u"next_worn_object", u"string", -1, u"key avatar, ref int snr"},  // 184
    {u"$cv", u"void", -1, u"vehicle_parameters p, key avatar"},  // 185
    {u"set_camera_stability", u"void", -1, u"int stability, key avatar"},  // 186
    {u"control_vehicle", u"void", -1, u"vehicle_parameters p, key avatar"},  // 187
    {u"item_name", u"string", 1, u"string previous_name, int step"},  // 188
    {u"teleport_to_kerova", u"void", -1, u"key k, string url"},  // 189
    {u"collision_force", u"float", -1, u""},  // 190
    {u"collision_object_id", u"int", -1, u""},  // 191
    {u"get_kerova_id", u"pid", -1, u""},  // 192
    {u"same_pid", u"bool", -1, u"pid a, pid b"},  // 193
    {u"teleport_to_kerova2", u"void", 2, u"key k, pid kerova, int domain"},  // 194
    {u"send_message_to_kerova", u"void", -1, u"pid kerova, int object_id, string message"},  // 195
    {u"broadcast_message_to_kerova", u"void", -1, u"pid kerova, string script_name, string message"},  // 196
    {u"domain_adult", u"bool", -1, u""},  // 197
    {u"set_arm_power", u"void", -1, u"int power"},  // 198
    {u"set_arm_range", u"void", -1, u"float distance"},  // 199
    {u"has_rank", u"bool", -1, u"key avatar"},  // 200
    {u"avatars_online_count", u"int", -1, u""},  // 201
    {u"avatar_key", u"key", -1, u"string name"},  // 202
    {u"now", u"date_time", -1, u""},  // 203
    {u"add_seconds", u"date_time", -1, u"date_time date, int seconds"},  // 204
    {u"cast_ray", u"bool", -1, u"ref ray_casting ray_casting"},  // 205
    {u"earthquake", u"void", -1, u"int intensity, float duration"},  // 206
    {u"clone_object", u"int", -1, u"bool active"},  // 207
    {u"register_app", u"void", -1, u"string app, int status, $k20 friends"},  // 208
    {u"query_app", u"void", -1, u"string app, key user"},  // 209
    {u"apply_impulse", u"int", -1, u"key avatar, vector impulse"},  // 210
    {u"object_weight", u"int", -1, u"int object_id"},  // 211
    {u"area_weight_limit", u"int", -1, u"int x, int y"},  // 212
    {u"area_weight_allocated", u"int", -1, u"int x, int y"},  // 213
    {u"area_weight_available", u"int", -1, u"int x, int y"},  // 214
    {u"area_type", u"int", -1, u"int x, int y"},  // 215
    {u"apply_impulse_to_vehicle", u"void", -1, u"int object_id, vector impulse, vector position"},  // 216
    {u"get_weather", u"void", -1, u"out weather w"},  // 217
    {u"set_weather", u"void", -1, u"weather w"},  // 218
    {u"camera_focus_check", u"void", -1, u"key avatar, int bone"},  // 219
    {u"server_ipv4", u"string", -1, u""},  // 220
    {u"server_ipv6", u"string", -1, u""},  // 221
    {u"new_teleport_invite_code", u"int", -1, u""},  // 222
};
// clang-format on

namespace {

struct type_entry {
  std::u16string_view name;
  syntax_node* node;
};

std::vector<type_entry> known_types;

name_view view_of(std::u16string_view text) {
  return {text.data(), static_cast<uint32_t>(text.size())};
}

syntax_node* find_type(std::u16string_view name) {
  for (const type_entry& entry : known_types) {
    if (entry.name == name) return entry.node;
  }
  compiler_fault("declare_builtin_functions() : unknown predefined type");
}

void remember_type(std::u16string_view name, syntax_node* node) {
  known_types.push_back({name, node});
}

// Splits "a b c, d e" into items and words.
std::vector<std::vector<std::u16string_view>> split_items(std::u16string_view text) {
  std::vector<std::vector<std::u16string_view>> items;
  std::vector<std::u16string_view> words;
  std::size_t i = 0;
  while (i < text.size()) {
    while (i < text.size() && text[i] == u' ') ++i;
    std::size_t start = i;
    while (i < text.size() && text[i] != u' ' && text[i] != u',') ++i;
    if (i > start) words.push_back(text.substr(start, i - start));
    if (i < text.size() && text[i] == u',') {
      items.push_back(words);
      words.clear();
      ++i;
    }
  }
  if (!words.empty()) items.push_back(words);
  return items;
}

syntax_node* declare_array_type(std::u16string_view name, int32_t count, syntax_node* element) {
  syntax_node* node = new_node(NODE_ARRAY_TYPE, view_of(name));
  node->type = element;
  node->length = count;
  set_array_nesting(node, {});
  declare_symbol({}, node);
  return node;
}

syntax_node* declare_string_type(std::u16string_view name, int32_t length) {
  syntax_node* node = new_node(NODE_SIZED_STRING_TYPE, view_of(name));
  node->length = length;
  declare_symbol({}, node);
  return node;
}

syntax_node* declare_struct_type(std::u16string_view name, std::u16string_view fields,
                                 int32_t expected_size) {
  syntax_node* node = new_node(NODE_STRUCT_TYPE, view_of(name));
  node->list = new_declaration_list();
  declare_symbol({}, node);
  push_scope();
  attach_declaration_list(node->list);
  layout_accumulator layout;
  for (const auto& words : split_items(fields)) {
    syntax_node* field = new_node(NODE_FIELD, view_of(words[1]));
    field->type = find_type(words[0]);
    place_struct_field({}, field, layout);
    advance_struct_field({}, field, layout);
    declare_symbol({}, field);
  }
  finish_struct_layout({}, layout);
  pop_scope();
  node->type_size = layout.size;
  node->nesting = layout.nesting + 1;
  node->type_alignment = layout.alignment;
  if (layout.size != expected_size) {
    trace_printf("error: bad struct size (actual=%d, expected=%d)\n", layout.size, expected_size);
    compiler_fault("declare_struct_type() : bad struct size");
  }
  return node;
}

bool passes_by_value(uint32_t mode, syntax_node* type) {
  syntax_node* t = resolve_named_type(type);
  return mode == MODE_IN &&
         (t->kind == NODE_BOOL_TYPE || t->kind == NODE_INT_TYPE || t->kind == NODE_FLOAT_TYPE);
}

syntax_node* declare_builtin_function(syntax_node* result, std::u16string_view name, int minimum,
                                      const std::vector<uint32_t>& modes,
                                      const std::vector<uint8_t>& by_value,
                                      const std::vector<syntax_node*>& types,
                                      const std::vector<std::u16string_view>& names) {
  if (modes.size() != by_value.size() || modes.size() != types.size() ||
      modes.size() != names.size()) {
    compiler_fault("declare_builtin_function() : parameter arrays differ in length");
  }
  syntax_node* node = new_node(NODE_FUNCTION, view_of(name));
  node->type = result;
  node->list = new_declaration_list();
  node->body = new_declaration_list();
  node->routine->minimum_arguments = minimum;
  node->routine->work_set = new_occupied_range_set();
  node->routine->address_set = new_occupied_range_set();
  declare_symbol({}, node);
  push_scope();
  attach_declaration_list(node->list);
  for (std::size_t i = 0; i < modes.size(); ++i) {
    syntax_node* parameter = new_node(NODE_PARAMETER, view_of(names[i]));
    parameter->type = types[i];
    parameter->mode = modes[i];
    parameter->position = token_position();
    parameter->by_value = by_value[i];
    parameter->offset = 0;
    parameter->length_slot = -1;
    declare_symbol({}, parameter);
  }
  pop_scope();
  return node;
}

void declare_predefined_types() {
  auto basic = [](uint32_t kind) {
    syntax_node* node = new_node(kind, {});
    enter_node(node);
    return node;
  };
  compiler.bool_type = basic(NODE_BOOL_TYPE);
  compiler.int_type = basic(NODE_INT_TYPE);
  compiler.float_type = basic(NODE_FLOAT_TYPE);
  compiler.string_type = basic(NODE_STRING_TYPE);
  compiler.void_type = basic(NODE_VOID_TYPE);
  remember_type(u"bool", compiler.bool_type);
  remember_type(u"int", compiler.int_type);
  remember_type(u"float", compiler.float_type);
  remember_type(u"string", compiler.string_type);
  remember_type(u"void", compiler.void_type);

  auto named_struct = [](std::u16string_view name, std::u16string_view fields, int32_t size) {
    remember_type(name, declare_struct_type(name, fields, size));
  };
  auto unnamed_array = [](std::u16string_view notation, int32_t count,
                          std::u16string_view element) {
    remember_type(notation, declare_array_type(u"", count, find_type(element)));
  };
  named_struct(u"vector", u"float x, float y, float z", 12);
  named_struct(u"$date_time", u"int year, int month, int day, int hour, int min, int sec", 24);
  named_struct(u"date_time", u"int year, int month, int day, int hour, int min, int sec, int msec",
               28);
  remember_type(u"key", declare_array_type(u"key", 4, compiler.int_type));
  remember_type(u"$k20", declare_array_type(u"$k20", 20, find_type(u"key")));
  remember_type(u"pid", declare_array_type(u"pid", 2, compiler.int_type));
  named_struct(u"world_position", u"int x, int y, int z", 12);
  named_struct(u"sitter", u"key avatar, int mesh_nr, vector position, vector rotation", 44);
  named_struct(u"space", u"vector min, vector max", 24);
  remember_type(u"string32", declare_string_type(u"", 32));
  unnamed_array(u"int[2]", 2, u"int");
  unnamed_array(u"int[3]", 3, u"int");
  unnamed_array(u"int[6]", 6, u"int");
  unnamed_array(u"float[2]", 2, u"float");
  unnamed_array(u"float[3]", 3, u"float");
  unnamed_array(u"float[2][2]", 2, u"float[2]");
  unnamed_array(u"vector[2]", 2, u"vector");
  named_struct(
      u"lifetime",
      u"int[2] durations, float[2] begin_speed, float[2] end_speed, vector[2] begin_velocity, "
      u"vector[2] end_velocity, vector[2] begin_acceleration, vector[2] end_acceleration, "
      u"float[2][2] begin_size, float[2][2] end_size, int[2] begin_color, int[2] end_color, "
      u"int orientation",
      172);
  unnamed_array(u"lifetime[3]", 3, u"lifetime");
  named_struct(
      u"particule_parameters",
      u"int mesh_nr, int nb_particles, int pause, int nb_bursts, vector[2] box, float[2] "
      u"direction_angle, "
      u"float[2] height_angle, float radius, bool sort, bool dont_follow_emitter, bool ambiant, "
      u"bool sunlight, int specular, int shininess, int shinysize, int emissive_color, string32 "
      u"texture, "
      u"float smooth, float metal, float translucid, bool front, bool $b2, bool $b3, bool $b4, key "
      u"$2, "
      u"key $3, key $4, lifetime[3] life, int mode_uv, float u, float v, int leash_id, int "
      u"leash_mesh_nr, "
      u"float leash_length, float leash_stretch, bool leash_physics",
      760);
  named_struct(u"rotating_mesh", u"int typ, float radius", 8);
  unnamed_array(u"rotating_mesh[33]", 33, u"rotating_mesh");
  unnamed_array(u"float[33][3]", 33, u"float[3]");
  named_struct(
      u"vehicle_parameters",
      u"bool active, bool $a1, bool $a2, bool $a3, float mass, float max_speed, float[3] "
      u"dimensions, "
      u"int nb_wheels, float tyre_radius, float left_to_right_wheel_distance, "
      u"float axis_to_axis_distance, bool $F10, bool $F11, bool $F12, bool set_z_range, float "
      u"min_z, "
      u"float max_z, rotating_mesh[33] rotating_mesh, float[33][3] mesh_rotation, "
      u"float inclination_angle_direction, float inclination_angle_height, int key_direction, "
      u"int key_yaw, int key_pitch, int key_roll, int key_climb, int key_engine, int $k1, int $k2, "
      u"int $k3, int $k4, float engine_force_on_road, float engine_force_in_air, float "
      u"climbing_force, "
      u"float yaw_force, float pitch_force, float roll_force, bool yaw_dependant_on_forward, "
      u"bool pitch_dependant_on_forward, bool roll_dependant_on_forward, bool filler2, float "
      u"direction_factor, "
      u"float direction_max_angle, float yaw_factor, float yaw_max_angle, float pitch_factor, "
      u"float pitch_max_angle, float roll_factor, float roll_max_angle, float sliding_coef, float "
      u"sliding_z, "
      u"float air_friction_coef, float air_friction_vertical_coef, float spring_force, "
      u"float spring_damping, float keel_on_road, float keel_in_air, float stability_in_air, float "
      u"yaw_z, "
      u"float forward_slowdown, float turning_slowdown, float sea_wave_amplitude, "
      u"float sea_wave_frequency, float head_up_speedboat, float $f1, float $f2, float $f3, float "
      u"$f4, "
      u"bool can_fly, bool apply_cubic_shape_in_air, bool block_fly_backwards, bool auto_unblock, "
      u"bool block_wheels_in_the_air, bool $b1, bool $b2, bool $b3, float $g1, float $g2, float "
      u"$g3, "
      u"float $g4, float $g5, float $g6, float $g7, float $g8, float $g9, float $g10",
      944);
  named_struct(
      u"vehicle_change",
      u"bool forward, bool backward, bool left, bool right, bool b5, bool b6, bool b7, bool b8", 8);
  named_struct(u"blocking_parameters",
               u"int options, float walking_speed, float camera_distance, float touch_distance, "
               u"float radar_distance, float camera_angle, int key, int fog_setting",
               32);
  named_struct(
      u"ray_casting",
      u"int mask, world_position origin, vector direction, float max_distance, float radius, int "
      u"typ, "
      u"world_position position, float distance, vector normal, int object_id, int mesh_nr, "
      u"vector mesh_position, key avatar, int $1, int $2, int $3, int $4, int $5, int $6, int $7, "
      u"int $8",
      136);
  named_struct(
      u"weather",
      u"int fog, bool set_clouds, bool $1, bool $2, bool $3, int upper_clouds, int lower_clouds, "
      u"bool set_light, bool $4, bool $5, bool $6, int[3] ambiant_light, int[3] sun_light, "
      u"int[3] moon_light, bool set_sky, bool $7, bool $8, bool $9, int[3] sky_color, "
      u"int[3] upper_cloud_color, int[3] lower_cloud_color, bool set_sea, bool $10, bool $11, bool "
      u"$12, "
      u"int[3] sea_color, float sea_distortion, float sea_swell, float sea_speed, "
      u"float[2] sea_deplacement, key $13, key $14, key $15, key $16",
      196);
  // Every predefined layout is fixed by the script machine's built-ins.
  for (const type_entry& entry : known_types) {
    if (entry.node->kind == NODE_ARRAY_TYPE) (void)size_and_alignment_of_type(entry.node, {});
  }
}

void declare_functions() {
  for (int i = 0; i < builtin_function_count; ++i) {
    const builtin_declaration& entry = builtin_declarations[i];
    std::vector<uint32_t> modes;
    std::vector<uint8_t> by_value;
    std::vector<syntax_node*> types;
    std::vector<std::u16string_view> names;
    for (const auto& words : split_items(entry.parameters)) {
      std::size_t w = 0;
      uint32_t mode = MODE_IN;
      if (words[0] == u"out") {
        mode = MODE_OUT;
        ++w;
      } else if (words[0] == u"ref") {
        mode = MODE_REF;
        ++w;
      }
      syntax_node* type = find_type(words[w]);
      modes.push_back(mode);
      types.push_back(type);
      by_value.push_back(passes_by_value(mode, type) ? 1 : 0);
      names.push_back(words[w + 1]);
    }
    syntax_node* node = declare_builtin_function(find_type(entry.result), entry.name, entry.minimum,
                                                 modes, by_value, types, names);
    node->routine->builtin_index = i;
    compiler.builtins[i] = node;
  }
}

void declare_event_signatures() {
  for (int e = 0; e < event_count; ++e) {
    compiler.event_signatures[e].clear();
    std::u16string_view text = event_parameter_types[e];
    std::size_t i = 0;
    while (i < text.size()) {
      std::size_t start = i;
      while (i < text.size() && text[i] != u' ') ++i;
      compiler.event_signatures[e].push_back(find_type(text.substr(start, i - start)));
      while (i < text.size() && text[i] == u' ') ++i;
    }
  }
}

}  // namespace

void declare_builtin_functions() {
  if (!compiler.predefined_made) {
    compiler.declaring_predefined = true;
    compiler.serial_counter = 0;
    push_scope();
    attach_declaration_list(new_declaration_list());
    declare_predefined_types();
    declare_functions();
    declare_event_signatures();
    compiler.root = new_node(NODE_ROOT, {});
    declare_symbol({}, compiler.root);
    compiler.script_first_serial = compiler.serial_counter;
    compiler.declaring_predefined = false;
    compiler.predefined_made = true;
    known_types.clear();
    known_types.shrink_to_fit();
  }
  if (compiler.root->list != nullptr)
    compiler_fault("declare_builtin_functions() : root list left over");
  if (compiler.scopes.size() != 1) compiler_fault("declare_builtin_functions() : scopes left over");
  push_scope();
  compiler.root->list = new_declaration_list();
  attach_declaration_list(compiler.root->list);
  compiler.serial_counter = compiler.script_first_serial;
  for (int e = 0; e < event_count; ++e) {
    compiler.event_declared[e] = false;
    compiler.event_entry[e] = 0;
  }
}

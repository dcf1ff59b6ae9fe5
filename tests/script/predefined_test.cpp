// The predefined vocabulary: type layouts, the built-in table in its order
// with argument modes and minimum counts, and the event signatures.
#include <gtest/gtest.h>

#include <string>

#include "script/compiler_internal.h"
#include "tests/script/script_test_util.h"

namespace {

// Declaration order = pcode numbering; it must never change.
// clang-format off
const char* const builtin_names[builtin_function_count] = {
    "$concat", "say", "itos", "ftos", "btos", "stob", "stoi", "stof", "itof", "ftoi", "len", "chr", "asc",
    "left", "right", "mid", "pos", "dup", "upper", "lower", "trim", "ltrim", "rtrim", "$now", "weekday",
    "$add_seconds", "nb_days_since_1901", "abs", "min", "max", "rnd", "frnd", "fabs", "sin", "cos", "sqrt",
    "trunc", "round", "fmin", "fmax", "atan2", "start_timer", "set_mesh_active", "set_mesh_position",
    "set_mesh_rotation", "set_mesh_color", "$ml", "set_mesh_uv", "set_mesh_transparency", "area_time_offset",
    "touched_avatar", "touched_mesh_nr", "touched_world_position", "touched_mesh_position", "avatar_online",
    "avatar_name", "avatar_rank", "avatar_gender", "avatar_world_position", "avatar_z_rotation",
    "set_avatar_world_position_and_angle", "send_message", "broadcast_message", "start_animation",
    "stop_animation", "is_animation_active", "sit", "unsit", "is_sitting", "object_world_position",
    "delete_object", "object_id", "$on", "domain_name", "object_rotation", "set_object_world_position",
    "set_object_rotation", "begin_move", "$bm", "end_move", "stop_move", "job_duration", "move_job",
    "clicking_avatar", "clicked_avatar", "collision_avatar", "collision_mesh_nr", "collision_normal",
    "get_sitter", "same_key", "$oo", "object_nb_meshes", "set_listen_range", "set_listen_filter",
    "count_lines", "read_line", "store", "fetch", "block_avatar", "avatar_block_options",
    "next_avatar_blocked", "$gp", "set_mesh_light", "set_mesh_glow", "set_mesh_lightning", "set_avatar_rank",
    "avatar_experience", "avatar_timezone", "avatar_title", "$dm", "give_inventory", "$item_name",
    "item_type", "rezz_object_relative", "rezz_object_absolute", "parent_object_id", "avatar_language",
    "object_access", "play_sound", "start_ambiant_sound", "stop_ambiant_sound", "block_avatar_options",
    "sender_object_owner", "next_object_of_area", "next_avatar", "block_worn_object", "is_worn", "$uwo",
    "save_data_to_inventory", "$ldfi", "object_owner", "object_owner_date", "object_name",
    "override_animation", "$wo", "set_object_name", "$gp2", "end_move2", "nb_queued_moves", "say_to",
    "set_mesh_texture", "media_play", "media_pause", "media_seek", "media_volume", "display_menu",
    "resolve_icons", "compte_est_bon", "generate_particles", "tcp_open", "tcp_close", "tcp_send", "image",
    "domain_id", "server_name", "$PH", "sudoku", "money_balance", "give_activity_money", "give_money",
    "ask_money_payment", "show_money_dialog", "area_bonus", "chess_reset", "chess_status", "chess_compute",
    "chess_play", "avatar_adult", "is_null_key", "navigate", "load_data_from_inventory",
    "object_start_animation", "object_stop_animation", "object_is_animation_active", "rest_move_duration",
    "server_udp_port", "server_tcp_port", "wear_object", "wear_texture", "unwear_object", "unwear_texture",
    "wear_override_animation", "wear_shape", "unwear_shape", "next_worn_object", "$cv",
    "set_camera_stability", "control_vehicle", "item_name", "teleport_to_kerova", "collision_force",
    "collision_object_id", "get_kerova_id", "same_pid", "teleport_to_kerova2", "send_message_to_kerova",
    "broadcast_message_to_kerova", "domain_adult", "set_arm_power", "set_arm_range", "has_rank",
    "avatars_online_count", "avatar_key", "now", "add_seconds", "cast_ray", "earthquake", "clone_object",
    "register_app", "query_app", "apply_impulse", "object_weight", "area_weight_limit",
    "area_weight_allocated", "area_weight_available", "area_type", "apply_impulse_to_vehicle", "get_weather",
    "set_weather", "camera_focus_check", "server_ipv4", "server_ipv6", "new_teleport_invite_code",
};
// clang-format on

const int builtin_minimums[builtin_function_count] = {
    -1, -1, 1,  1,  1,  -1, -1, -1, -1, -1, -1, 1,  1,  -1, -1, 2,  -1, -1, -1, -1, -1, -1, -1,
    -1, -1, -1, -1, -1, 2,  2,  -1, -1, -1, -1, -1, -1, -1, -1, 2,  2,  -1, -1, -1, -1, -1, -1,
    -1, 2,  -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1,
    -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, 0,  -1, -1, -1, -1, -1, -1, -1, -1, -1,
    -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, 4,  -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, 1,  2,
    -1, -1, -1, 1,  1,  -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, 0,  0,  0,  -1, -1, -1, -1, -1,
    -1, -1, -1, -1, -1, -1, -1, 2,  -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1,
    -1, -1, -1, -1, -1, -1, -1, -1, -1, 1,  -1, -1, -1, -1, -1, -1, 2,  2,  0,  2,  3,  2,  -1,
    -1, -1, -1, -1, 1,  -1, -1, -1, -1, -1, 2,  -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1,
    -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1,
};

std::string narrow(name_view name) {
  std::string out;
  for (uint32_t i = 0; i < name.length; ++i) out.push_back(static_cast<char>(name.text[i]));
  return out;
}

// Makes sure the predefined declarations exist (the first compilation makes them).
void ensure_predefined() { ASSERT_EQ(compile_text("").result, 0); }

syntax_node* predefined(const char16_t* name) {
  name_view view{name, static_cast<uint32_t>(std::char_traits<char16_t>::length(name))};
  return find_in_declaration_list(view, compiler.scopes.at(0).first);
}

}  // namespace

TEST(Predefined, TypeLayouts) {
  ensure_predefined();
  struct {
    const char16_t* name;
    int32_t size;
    int32_t alignment;
  } types[] = {
      {u"vector", 12, 4},
      {u"$date_time", 24, 4},
      {u"date_time", 28, 4},
      {u"key", 16, 4},
      {u"$k20", 320, 4},
      {u"pid", 8, 4},
      {u"world_position", 12, 4},
      {u"sitter", 44, 4},
      {u"space", 24, 4},
      {u"lifetime", 172, 4},
      {u"particule_parameters", 760, 4},
      {u"rotating_mesh", 8, 4},
      {u"vehicle_parameters", 944, 4},
      {u"vehicle_change", 8, 1},
      {u"blocking_parameters", 32, 4},
      {u"ray_casting", 136, 4},
      {u"weather", 196, 4},
  };
  for (const auto& t : types) {
    syntax_node* node = predefined(t.name);
    ASSERT_NE(node, nullptr);
    size_and_alignment sa = size_and_alignment_of_type(node, {});
    EXPECT_EQ(sa.size, t.size) << narrow(node->name);
    EXPECT_EQ(sa.alignment, t.alignment) << narrow(node->name);
  }
  // Field offsets the built-ins rely on.
  syntax_node* sitter = predefined(u"sitter");
  name_view rotation{u"rotation", 8};
  EXPECT_EQ(find_in_declaration_list(rotation, sitter->list)->offset, 32);
  syntax_node* particles = predefined(u"particule_parameters");
  name_view texture{u"texture", 7};
  EXPECT_EQ(find_in_declaration_list(texture, particles->list)->offset, 80);
}

TEST(Predefined, BuiltinTableInOrder) {
  ensure_predefined();
  for (int i = 0; i < builtin_function_count; ++i) {
    syntax_node* f = compiler.builtins[i];
    ASSERT_NE(f, nullptr);
    EXPECT_EQ(narrow(f->name), builtin_names[i]) << i;
    EXPECT_EQ(f->routine->minimum_arguments, builtin_minimums[i]) << builtin_names[i];
    EXPECT_EQ(f->routine->builtin_index, i);
    EXPECT_EQ(f->kind, static_cast<uint32_t>(NODE_FUNCTION));
  }
  // Declaration order follows the serial numbers.
  for (int i = 1; i < builtin_function_count; ++i)
    EXPECT_LT(compiler.builtins[i - 1]->serial, compiler.builtins[i]->serial);
}

TEST(Predefined, ParameterModesAndPassing) {
  ensure_predefined();
  struct expected_parameter {
    const char* name;
    uint32_t mode;
    uint8_t by_value;
  };
  auto check = [](int index, std::vector<expected_parameter> parameters) {
    syntax_node* p = compiler.builtins[index]->list->first;
    for (const expected_parameter& e : parameters) {
      ASSERT_NE(p, nullptr) << index;
      EXPECT_EQ(narrow(p->name), e.name) << index;
      EXPECT_EQ(p->mode, e.mode) << e.name;
      EXPECT_EQ(p->by_value, e.by_value) << e.name;
      p = p->next;
    }
    EXPECT_EQ(p, nullptr) << index;
  };
  check(0, {{"left", MODE_IN, 0}, {"right", MODE_IN, 0}});   // $concat
  check(41, {{"nr", MODE_IN, 1}, {"seconds", MODE_IN, 1}});  // start_timer
  check(88, {{"sitter", MODE_OUT, 0}});                      // get_sitter
  check(123, {{"area_x", MODE_IN, 1},
              {"area_y", MODE_IN, 1},
              {"snr", MODE_REF, 0}});  // next_object_of_area
  check(147, {{"numbers", MODE_IN, 0},
              {"target", MODE_IN, 1},
              {"nearest_target", MODE_OUT, 0},
              {"nearest_solution", MODE_OUT, 0}});  // compte_est_bon
  check(156,
        {{"grid", MODE_OUT, 0}, {"solution", MODE_OUT, 0}, {"nb_clues", MODE_IN, 1}});  // sudoku
  check(205, {{"ray_casting", MODE_REF, 0}});                                           // cast_ray
  check(222, {});  // new_teleport_invite_code
  EXPECT_EQ(resolve_named_type(compiler.builtins[147]->list->first->type)->length, 6);
  EXPECT_EQ(narrow(compiler.builtins[154]->name), "server_name");  // pcode 253
  EXPECT_EQ(narrow(compiler.builtins[155]->name), "$PH");          // the extended prefix 254
}

TEST(Predefined, EventSignatures) {
  ensure_predefined();
  EXPECT_TRUE(compiler.event_signatures[0].empty());
  ASSERT_EQ(compiler.event_signatures[1].size(), 1u);
  EXPECT_EQ(compiler.event_signatures[1][0], compiler.int_type);
  ASSERT_EQ(compiler.event_signatures[28].size(), 5u);
  EXPECT_EQ(compiler.event_signatures[28][4], compiler.string_type);
  EXPECT_EQ(compiler.event_signatures[16][0], predefined(u"vehicle_change"));
  struct {
    const char* source;
    int result;
    // clang-format off
  } events[] = {
      {"event start() {}", 0},
      {"event StArT() {}", 0},
      {"event timer(int n) {}", 0},
      {"event Timer(int n) {} event TIMER(int m) {}", -1},
      {"event message_received(int id, string text) {}", 0},
      {"event listen(key who, string text) {}", 0},
      {"event money_received(key who, int amount, string comment) {}", 0},
      {"event vehicle_changed(vehicle_change change) {}", 0},
      {"event kerova_message_received(pid from, int id, string text) {}", 0},
      {"event app_response(string app, key who, pid where, int status) {}", 0},
      {"event control_keys(key who, int a, int b, int c, string d) {}", 0},
      {"event camera_focus(bool on, float d, int a, int b, int c) {}", 0},
      {"event camera_focus(bool on, float d, int a, int b) {}", -1},
      {"event owner_login(int on) {}", -1},
  };
  // clang-format on
  for (const auto& e : events) EXPECT_EQ(compile_text(e.source).result, e.result) << e.source;
}

TEST(Predefined, OptionalArgumentsAndNames) {
  struct {
    const char* source;
    const char* error;
    // clang-format off
  } cases[] = {
      {"event start() { int m; m = min(1, 2); }", ""},
      {"event start() { int m; m = min(1); }", "line 1 col 33 : semantic error : too few parameters\n"},
      {"event start() { string(10) s; s = mid(\"abc\", 1); }", ""},
      {"event start() { say(); }", "line 1 col 21 : semantic error : too few parameters\n"},
      {"event start() { string(10) s; s = chr(1,2,3,4,5,6,7,8,9,10,11,12,13,14,15); }", ""},
      {"event start() { string(10) s; s = chr(1,2,3,4,5,6,7,8,9,10,11,12,13,14,15,16); }",
       "line 1 col 77 : semantic error : too many parameters\n"},
      {"event start() { say(value => \"x\"); }", ""},
      {"event start() { move_job(); }", ""},
      // A script may reuse predefined names: functions, variables and fields.
      {"void say(int n) {} event start() { say(1); }", ""},
      {"int len; struct point { int x; int y; } event start() { len = 1; }", ""},
      {"$concat", "line 1 col 1 : lexical error : illegal token\n"},
  };
  // clang-format on
  for (const auto& c : cases) EXPECT_EQ(compile_text(c.source).error, c.error) << c.source;
}

TEST(Predefined, MadeOnceAndReusedByEveryCompilation) {
  ensure_predefined();
  syntax_node* say = compiler.builtins[1];
  uint32_t first_serial = compiler.script_first_serial;
  for (int i = 0; i < 3; ++i) {
    EXPECT_EQ(compile_text("event start() { say(\"a\"); }").result, 0);
    EXPECT_EQ(compiler.builtins[1], say);
    EXPECT_EQ(compiler.script_first_serial, first_serial);
    EXPECT_EQ(compiler.scopes.size(), 1u);
    EXPECT_EQ(compiler.root->list, nullptr);
  }
}

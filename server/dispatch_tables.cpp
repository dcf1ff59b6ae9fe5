// The dispatch tables of the eight server channels: each accepted job type
// with its size rule (sizes include the 4-byte type) and its handler.
// Channel 5 accepts nothing.
#include "net/job_types.h"
#include "server/dispatch.h"
#include "server/handlers.h"

namespace {

constexpr dispatch_row channel0_rows[] = {
    {REQUEST_TYPE_MY_AVATAR_MOVE, SIZE_EXACT, 52, 0, lock_and_move_avatar, 0},
    {REQUEST_TYPE_AVATAR_MOVE_ACK, SIZE_AT_LEAST, 4, 0, treat_request_avatar_move_ack,
     DISPATCH_RESULT_IGNORED},
    {REQUEST_TYPE_MY_VEHICLE_MOVE, SIZE_BETWEEN, 8, 278, treat_request_my_vehicle_move, 0},
    {REQUEST_TYPE_VEHICLE_MOVED_ACK, SIZE_EXACT, 10, 0, treat_request_vehicle_moved_ack,
     DISPATCH_RESULT_IGNORED},
    {REQUEST_TYPE_CLIENT_DISCONNECTS_NOW, SIZE_EXACT, 21, 0, handle_disconnect_now,
     DISPATCH_ALWAYS_DISCONNECT},
    {REQUEST_TYPE_PUSH_AVATAR, SIZE_EXACT, 18, 0, treat_request_push_avatar, 0},
    {REQUEST_TYPE_PUSH_VEHICLE, SIZE_EXACT, 32, 0, treat_request_push_vehicle, 0},
    {REQUEST_TYPE_VOICE_DATA, SIZE_AT_LEAST, 12, 0, treat_request_voice_data, 0},
};
constexpr dispatch_row channel1_rows[] = {
    {REQUEST_TYPE_STATISTICS_KEEP_ALIVE, SIZE_EXACT, 12, 0, handle_statistics_keep_alive, 0},
};
// clang-format off
constexpr dispatch_row channel2_rows[] = {
    {REQUEST_TYPE_CLIENT_LOGIN, SIZE_EXACT, 22, 0, handle_client_login, 0},
    {REQUEST_TYPE_CLIENT_LOGIN_FOR_32BIT_VERSION, SIZE_EXACT, 22, 0, handle_client_login, 0},
    {REQUEST_TYPE_PUBLIC_KEY, SIZE_EXACT, 269, 0, handle_public_key, 0},
    {REQUEST_TYPE_RESPONSE, SIZE_EXACT, 592, 0, handle_login_response, 0},
    {REQUEST_TYPE_GET_AREA_INFO, SIZE_EXACT, 6, 0, treat_request_get_area_info, 0},
    {REQUEST_TYPE_GET_MY_DOMAINS, SIZE_EXACT, 12, 0, treat_request_get_my_domains, 0},
    {REQUEST_TYPE_RENT_AREA, SIZE_EXACT, 10, 0, treat_request_rent_area, 0},
    {REQUEST_TYPE_GET_DOMAIN_INFO, SIZE_EXACT, 12, 0, treat_request_get_domain_info, 0},
    {REQUEST_TYPE_PUT_DOMAIN_INFO, SIZE_EXACT, 376, 0, treat_request_put_domain_info, 0},
    {REQUEST_TYPE_CHANGE_MEMBER_RANK, SIZE_EXACT, 25, 0, treat_request_change_member_rank, 0},
    {REQUEST_TYPE_ADD_MEMBER, SIZE_EXACT, 28, 0, treat_request_add_member, 0},
    {REQUEST_TYPE_DELETE_MEMBER, SIZE_EXACT, 28, 0, treat_request_delete_member, 0},
    {REQUEST_TYPE_PAY_RENT, SIZE_EXACT, 12, 0, treat_request_pay_rent, 0},
    {REQUEST_TYPE_CHEATOUT, SIZE_EXACT, 7, 0, treat_request_cheatout, 0},
    {REQUEST_TYPE_CANCEL_BLOCKING, SIZE_EXACT, 8, 0, treat_request_cancel_blocking, 0},
    {REQUEST_TYPE_PUT_PHOTO2, SIZE_ANY, 0, 0, treat_request_put_photo2, 0},
    {REQUEST_TYPE_VOICE_VOLUME, SIZE_EXACT, 8, 0, treat_request_voice_volume, 0},
    {REQUEST_TYPE_SET_VOICE_BROADCASTER_VOLUME, SIZE_EXACT, 10, 0, treat_request_set_voice_broadcaster_volume, 0},
    {REQUEST_TYPE_EVENT_TOUCH, SIZE_EXACT, 33, 0, treat_request_event_touch, DISPATCH_TRIGGERS_SCRIPTS},
    {REQUEST_TYPE_EVENT_CLICK_AVATAR, SIZE_EXACT, 9, 0, treat_request_event_click_avatar, DISPATCH_TRIGGERS_SCRIPTS},
    {REQUEST_TYPE_EVENT_COLLISION, SIZE_EXACT, 21, 0, treat_request_event_collision, DISPATCH_TRIGGERS_SCRIPTS},
    {REQUEST_TYPE_MENU_SELECTED, SIZE_EXACT, 16, 0, treat_request_menu_selected, DISPATCH_TRIGGERS_SCRIPTS},
    {REQUEST_TYPE_CONTROL_KEYS, SIZE_EXACT, 28, 0, treat_request_control_keys, DISPATCH_TRIGGERS_SCRIPTS},
    {REQUEST_TYPE_CAMERA_FOCUS, SIZE_EXACT, 32, 0, treat_request_camera_focus, DISPATCH_TRIGGERS_SCRIPTS},
};
// clang-format on
constexpr dispatch_row channel3_rows[] = {
    {REQUEST_TYPE_SEND_PUBLIC_CHAT_LINE, SIZE_ANY, 0, 0, treat_request_send_public_chat_line, 0},
};
// clang-format off
constexpr dispatch_row channel4_rows[] = {
    {REQUEST_TYPE_GET_AVATAR_BASIC_INFO, SIZE_EXACT, 6, 0, treat_request_get_avatar_basic_info, 0},
    {REQUEST_TYPE_GET_USER_BASIC_INFO, SIZE_EXACT, 20, 0, treat_request_get_user_basic_info, 0},
    {REQUEST_TYPE_GET_MEMBERS, SIZE_EXACT, 28, 0, treat_request_get_members, 0},
    {REQUEST_TYPE_GET_AREAS, SIZE_EXACT, 14, 0, treat_request_get_areas, 0},
    {REQUEST_TYPE_GET_NEARBY_MEMBERS, SIZE_EXACT, 12, 0, treat_request_get_nearby_members, 0},
    {REQUEST_TYPE_SEARCH_DOMAINS, SIZE_AT_MOST, 166, 0, treat_request_search_domains, 0},
    {REQUEST_TYPE_GET_DOMAINS_SHORT_INFO, SIZE_BETWEEN, 4, 1548, treat_request_get_domains_short_info, 0},
    {REQUEST_TYPE_GET_DOMAIN_INFORMATION, SIZE_EXACT, 20, 0, treat_request_get_domain_information, 0},
    {REQUEST_TYPE_EXTERN_ACTION, SIZE_EXACT, 20, 0, treat_request_extern_action, 0},
    {REQUEST_TYPE_PUT_PHOTO4, SIZE_ANY, 0, 0, treat_request_put_photo4, 0},
    {REQUEST_TYPE_PUT_PROFILE_INFO, SIZE_EXACT, 581, 0, treat_request_put_profile_info, 0},
    {REQUEST_TYPE_GET_DISPLAY_PROFILE, SIZE_EXACT, 20, 0, treat_request_get_display_profile, 0},
    {REQUEST_TYPE_SET_BAN_AND_NB_AREAS_ALLOWED, SIZE_EXACT, 34, 0, treat_request_set_ban_and_nb_areas_allowed, 0},
    {REQUEST_TYPE_GET_PHOTO, SIZE_EXACT, 24, 0, treat_request_get_photo, 0},
    {REPLY_TYPE_GET_PHOTO, SIZE_ANY, 0, 0, treat_reply_get_photo, 0},
    {REQUEST_TYPE_SENDME_PHOTO, SIZE_ANY, 0, 0, treat_request_sendme_photo, 0},
    {REQUEST_TYPE_GET_MY_ROLES, SIZE_EXACT, 8, 0, treat_request_get_my_roles, 0},
    {REQUEST_TYPE_SET_TELEPORT_POSITION, SIZE_EXACT, 8, 0, treat_request_set_teleport_position, 0},
    {REQUEST_TYPE_GET_BLOCKINGS, SIZE_EXACT, 12, 0, treat_request_get_blockings, 0},
    {REQUEST_TYPE_START_STOP_WEBCAM, SIZE_EXACT, 5, 0, treat_request_start_stop_webcam, 0},
    {REQUEST_TYPE_VIEW_WEBCAM, SIZE_EXACT, 7, 0, treat_request_view_webcam, 0},
    {REQUEST_TYPE_CLIENT_ACTIVITY, SIZE_EXACT, 8, 0, handle_client_activity, 0},
    {REQUEST_TYPE_GET_FREE_AREA_LIST, SIZE_EXACT, 4, 0, treat_request_get_free_area_list, 0},
};
// clang-format on
// clang-format off
constexpr dispatch_row channel6_rows[] = {
    {REQUEST_TYPE_ENTER_AREA, SIZE_EXACT, 14, 0, treat_request_enter_area, 0},
    {REQUEST_TYPE_ENTER_MULTIPLE_AREAS, SIZE_AT_LEAST, 8, 0, treat_request_enter_multiple_areas, 0},
    {REQUEST_TYPE_AREA_SHORT_INFO_CHANGED, SIZE_EXACT, 6, 0, treat_request_area_short_info_changed, 0},
    {REQUEST_TYPE_LEAVE_AREAS, SIZE_AT_LEAST, 4, 0, treat_request_leave_areas, 0},
    {REQUEST_TYPE_GET_AREA_ALL_OBJECT_ATTRIBUTES, SIZE_EXACT, 14, 0, treat_request_get_area_all_object_attributes, 0},
    {REQUEST_TYPE_LOAD_CONTAINERS, SIZE_AT_LEAST, 5, 0, treat_request_load_containers, 0},
    {REQUEST_TYPE_WAIT_THEN_LOAD_CONTAINER, SIZE_EXACT, 23, 0, treat_request_wait_then_load_container, 0},
    {REQUEST_TYPE_CREATE_OBJECT, SIZE_EXACT, 21, 0, treat_request_create_object, 0},
    {REQUEST_TYPE_OPEN_OBJECT, SIZE_EXACT, 8, 0, treat_request_open_object, 0},
    {REQUEST_TYPE_DELETE_OBJECT, SIZE_EXACT, 8, 0, treat_request_delete_object, 0},
    {REQUEST_TYPE_MOVE_OBJECT, SIZE_EXACT, 28, 0, treat_request_move_object, 0},
    {REQUEST_TYPE_SET_OBJECT_NAME, SIZE_EXACT, 40, 0, treat_request_set_object_name, 0},
    {REQUEST_TYPE_SET_OBJECT_ATTRIBUTES, SIZE_EXACT, 14, 0, treat_request_set_object_attributes, 0},
    {REQUEST_TYPE_LOCK_MESH, SIZE_EXACT, 9, 0, treat_request_lock_mesh, 0},
    {REQUEST_TYPE_UNLOCK_MESH, SIZE_EXACT, 9, 0, treat_request_unlock_mesh, 0},
    {REQUEST_TYPE_TEST_CONTAINERS_EXIST, SIZE_AT_LEAST, 9, 0, treat_request_test_containers_exist, 0},
    {REQUEST_TYPE_PUT_CONTAINER, SIZE_AT_LEAST, 5, 0, treat_request_put_container, 0},
    {REQUEST_TYPE_SET_OBJECT_MESH, SIZE_EXACT, 26, 0, treat_request_set_object_mesh, 0},
    {REQUEST_TYPE_UPDATE_OBJECT_MESH_POSITION, SIZE_EXACT, 23, 0, treat_request_update_object_mesh_position, 0},
    {REQUEST_TYPE_UPDATE_OBJECT_MESH_OPTION, SIZE_EXACT, 41, 0, treat_request_update_object_mesh_option, 0},
    {REQUEST_TYPE_ENTER_DOMAIN, SIZE_EXACT, 8, 0, treat_request_enter_domain, 0},
    {REQUEST_TYPE_LEAVE_DOMAIN, SIZE_EXACT, 8, 0, treat_request_leave_domain, 0},
    {REQUEST_TYPE_GET_OBJECT_CONTAINER_AND_ITEMS, SIZE_EXACT, 13, 0, treat_request_get_object_container_and_items, 0},
    {REQUEST_TYPE_REZZ_OBJECT_FROM_CONTAINER, SIZE_ANY, 0, 0, treat_request_rezz_object_from_container, 0},
    {REQUEST_TYPE_LOAD_OBJECT_ITEMS, SIZE_EXACT, 12, 0, treat_request_load_object_items, 0},
    {REQUEST_TYPE_ADD_OBJECT_ITEM, SIZE_EXACT, 77, 0, treat_request_add_object_item, 0},
    {REQUEST_TYPE_UPDATE_OBJECT_ITEM, SIZE_EXACT, 81, 0, treat_request_update_object_item, 0},
    {REQUEST_TYPE_DELETE_OBJECT_ITEM, SIZE_EXACT, 12, 0, treat_request_delete_object_item, 0},
    {REQUEST_TYPE_SCRIPT_LOCK, SIZE_EXACT, 16, 0, treat_request_script_lock, 0},
    {REQUEST_TYPE_GET_LISTING, SIZE_EXACT, 12, 0, treat_request_get_listing, 0},
    {REQUEST_TYPE_VEHICLE_AVATAR_COLLISION, SIZE_EXACT, 16, 0, treat_request_vehicle_avatar_collision, 0},
    {REQUEST_TYPE_VEHICLE_VEHICLE_COLLISION, SIZE_EXACT, 16, 0, treat_request_vehicle_vehicle_collision, 0},
    {REQUEST_TYPE_VEHICLE_OBJECT_COLLISION, SIZE_EXACT, 16, 0, treat_request_vehicle_object_collision, 0},
    {REQUEST_TYPE_SET_SKIN, SIZE_EXACT, 24, 0, treat_request_set_skin, 0},
    {REQUEST_TYPE_SET_SHAPE, SIZE_EXACT, 20, 0, treat_request_set_shape, 0},
    {REQUEST_TYPE_SET_ANIMATION_OVERRIDE, SIZE_EXACT, 24, 0, treat_request_set_animation_override, 0},
    {REQUEST_TYPE_SET_PERSONAL_ANIMATION, SIZE_EXACT, 39, 0, treat_request_set_personal_animation, 0},
    {REQUEST_TYPE_AUTHORIZATION_PERSONAL_ANIMATION_GRANTED, SIZE_EXACT, 6, 0, treat_request_authorization_personal_animation_granted, DISPATCH_EVENTS_PENDING},
    {REQUEST_TYPE_ABANDON_AREA, SIZE_EXACT, 6, 0, treat_request_abandon_area, 0},
    {REQUEST_TYPE_REASSIGN_AREA, SIZE_EXACT, 10, 0, treat_request_reassign_area, 0},
    {REQUEST_TYPE_ATTACH_OBJECT, SIZE_EXACT, 60, 0, treat_request_attach_object, DISPATCH_EVENTS_PENDING},
    {EVENT_TYPE_GET_CRASH_REPORT, SIZE_ANY, 0, 0, treat_event_get_crash_report, 0},
    {REQUEST_TYPE_STOP_ALL_ANIMATIONS_AFTER_TELEPORT, SIZE_EXACT, 4, 0, treat_request_stop_all_animations_after_teleport, 0},
    {REQUEST_TYPE_DATA_FROM_INVENTORY, SIZE_EXACT, 2164, 0, treat_request_data_from_inventory, DISPATCH_EVENTS_PENDING},
    {REQUEST_TYPE_GET_LOD_CHALLENGE, SIZE_EXACT, 4, 0, treat_request_get_lod_challenge, 0},
    {REQUEST_TYPE_GET_LODS, SIZE_EXACT, 16, 0, treat_request_get_lods, 0},
    {REQUEST_TYPE_USER_PAYS, SIZE_EXACT, 48, 0, treat_request_user_pays, DISPATCH_EVENTS_PENDING},
    {REQUEST_TYPE_EVENT_DROP_IMAGE, SIZE_EXACT, 49, 0, treat_request_event_drop_image, DISPATCH_EVENTS_PENDING},
    {REQUEST_TYPE_INTERKEROVA_MESSAGE, SIZE_ANY, 0, 0, treat_request_interkerova_message, DISPATCH_EVENTS_PENDING},
    {REQUEST_TYPE_SHOT, SIZE_EXACT, 7, 0, treat_request_shot, DISPATCH_EVENTS_PENDING},
    {REQUEST_TYPE_ALL_CLOTHES_SENT, SIZE_ANY, 0, 0, treat_request_all_clothes_sent, 0},
    {REQUEST_TYPE_GET_KEROVA_COLORS, SIZE_EXACT, 4, 0, treat_request_get_kerova_colors, 0},
    {REQUEST_TYPE_PUT_KEROVA_COLORS, SIZE_EXACT, 168, 0, treat_request_put_kerova_colors, 0},
    {REQUEST_TYPE_GET_DOMAIN_COLORS, SIZE_EXACT, 12, 0, treat_request_get_domain_colors, 0},
    {REQUEST_TYPE_PUT_DOMAIN_COLORS, SIZE_EXACT, 175, 0, treat_request_put_domain_colors, 0},
    {REQUEST_TYPE_CHANGE_SETTINGS, SIZE_EXACT, 17, 0, handle_change_settings, 0},
};
// clang-format on
// clang-format off
constexpr dispatch_row channel7_rows[] = {
    {REQUEST_TYPE_GET_CLIENT_EXECUTABLE, SIZE_EXACT, 8, 0, treat_request_get_client_executable, 0},
    {REQUEST_TYPE_GET_CLIENT_EXECUTABLE2, SIZE_EXACT, 8, 0, treat_request_get_client_executable2, 0},
    {REQUEST_TYPE_PUT_CLIENT_EXECUTABLE, SIZE_ANY, 0, 0, treat_request_put_client_executable, 0},
    {REQUEST_TYPE_LOAD_CONTAINERS_SLOW, SIZE_AT_LEAST, 5, 0, treat_request_load_containers_slow, 0},
    {REQUEST_TYPE_URL_LIST, SIZE_ANY, 0, 0, treat_request_url_list, 0},
    {REQUEST_TYPE_ASK_RELAY_IMAGE, SIZE_EXACT, 10, 0, treat_request_ask_relay_image, 0},
    {REPLY_TYPE_RELAY_IMAGE, SIZE_ANY, 0, 0, treat_reply_relay_image, 0},
    {REQUEST_TYPE_GET_SERVER_BACKUP, SIZE_EXACT, 520, 0, treat_request_get_server_backup, 0},
    {REQUEST_TYPE_MONEY_TRIM1, SIZE_BETWEEN, 8, 2808, treat_request_money_trim1, 0},
    {REQUEST_TYPE_MONEY_TRANS2, SIZE_BETWEEN, 8, 800008, treat_request_money_trans2, 0},
    {REQUEST_TYPE_MONEY_TRANS_ACK1, SIZE_EXACT, 12, 0, treat_request_money_trans_ack1, 0},
    {REQUEST_TYPE_OBTAIN_EXPORT_DOMAIN_LIST, SIZE_EXACT, 24, 0, treat_request_obtain_export_domain_list, 0},
    {EVENT_TYPE_OBTAIN_EXPORT_DOMAIN_LIST, SIZE_ANY, 0, 0, treat_event_obtain_export_domain_list, 0},
    {REQUEST_TYPE_GET_WEBSITE_PAGE_INFO, SIZE_EXACT, 84, 0, reply_website_page_info, 0},
    {REQUEST_TYPE_PUT_WEBSITE_PAGE, SIZE_BETWEEN, 112, 15728752, store_website_page, 0},
    {REQUEST_TYPE_GET_WEBSITE_UPDATE, SIZE_EXACT, 12, 0, reply_website_update, 0},
    {EVENT_TYPE_GET_WEBSITE_UPDATE, SIZE_BETWEEN, 120, 15728760, store_website_update, 0},
    {REQUEST_TYPE_SEND_BAN_LIST, SIZE_ANY, 0, 0, treat_request_send_ban_list, 0},
    {REQUEST_TYPE_ASK_CHANGED_HOME_SERVERS, SIZE_EXACT, 12, 0, treat_request_ask_changed_home_servers, 0},
    {REPLY_TYPE_CHANGED_HOME_SERVERS, SIZE_ANY, 0, 0, treat_reply_changed_home_servers, 0},
    {REQUEST_TYPE_GET_LAG_INFO, SIZE_EXACT, 7, 0, treat_request_get_lag_info, 0},
};
// clang-format on

static_assert(dispatch_rows_ascending(channel0_rows) && dispatch_rows_ascending(channel1_rows) &&
              dispatch_rows_ascending(channel2_rows) && dispatch_rows_ascending(channel3_rows) &&
              dispatch_rows_ascending(channel4_rows) && dispatch_rows_ascending(channel6_rows) &&
              dispatch_rows_ascending(channel7_rows));

const dispatch_table tables[CHANNEL_COUNT] = {
    {channel0_rows}, {channel1_rows}, {channel2_rows}, {channel3_rows}, {channel4_rows}, {},
    {channel6_rows}, {channel7_rows},
};

}  // namespace

const dispatch_table& channel_dispatch_table(uint8_t channel) {
  if (channel >= CHANNEL_COUNT) fatal_check_failed("channel_dispatch_table: channel");
  return tables[channel];
}

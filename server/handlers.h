// Every handler named by the dispatch tables. All take the job from its type
// field on, the session and the channel, and return 0 or more, or a negative
// value to have the session disconnected.
//
// Requests whose service is not part of this server yet have no handler of
// their own: their rows in server/dispatch_tables.cpp name the shared
// refusal, refuse_job_not_served (server/dispatch.h).
#pragma once

#include <cstdint>
#include <span>

// The handlers of chat, members, blockings, bans, profiles and photos.
#include "server/bans.h"
#include "server/blocking.h"
#include "server/members.h"
#include "server/photos.h"
#include "server/profiles.h"
#include "server/public_chat.h"
#include "server/ban_lists.h"
#include "server/domain_lists.h"
#include "server/executable_requests.h"
#include "server/server_lists.h"
#include "server/server_messages.h"
#include "server/website_pages.h"
#include "server/backup_stream.h"
#include "server/webcam.h"
#include "server/appearance_requests.h"
#include "server/avatar_world_requests.h"
#include "server/personal_animations.h"
#include "server/worn_attachments.h"

using job_bytes = std::span<const uint8_t>;

int lock_and_move_avatar(job_bytes job, int32_t session, uint8_t channel);
int treat_request_avatar_move_ack(job_bytes job, int32_t session, uint8_t channel);
int handle_disconnect_now(job_bytes job, int32_t session, uint8_t channel);
int treat_request_push_avatar(job_bytes job, int32_t session, uint8_t channel);
int treat_request_my_vehicle_move(job_bytes job, int32_t session, uint8_t channel);
int treat_request_vehicle_moved_ack(job_bytes job, int32_t session, uint8_t channel);
int treat_request_push_vehicle(job_bytes job, int32_t session, uint8_t channel);
int treat_request_voice_data(job_bytes job, int32_t session, uint8_t channel);
int treat_request_voice_volume(job_bytes job, int32_t session, uint8_t channel);
int treat_request_set_voice_broadcaster_volume(job_bytes job, int32_t session, uint8_t channel);
int handle_statistics_keep_alive(job_bytes job, int32_t session, uint8_t channel);
int handle_client_login(job_bytes job, int32_t session, uint8_t channel);
int handle_public_key(job_bytes job, int32_t session, uint8_t channel);
int handle_login_response(job_bytes job, int32_t session, uint8_t channel);
int handle_client_activity(job_bytes job, int32_t session, uint8_t channel);
int treat_event_get_crash_report(job_bytes job, int32_t session, uint8_t channel);
int handle_change_settings(job_bytes job, int32_t session, uint8_t channel);
int treat_request_user_pays(job_bytes job, int32_t session, uint8_t channel);
int treat_request_money_trim1(job_bytes job, int32_t session, uint8_t channel);
int treat_request_money_trans_ack1(job_bytes job, int32_t session, uint8_t channel);
int treat_request_money_trans2(job_bytes job, int32_t session, uint8_t channel);
int treat_request_rent_area(job_bytes job, int32_t session, uint8_t channel);
int treat_request_pay_rent(job_bytes job, int32_t session, uint8_t channel);
int treat_request_abandon_area(job_bytes job, int32_t session, uint8_t channel);
int treat_request_reassign_area(job_bytes job, int32_t session, uint8_t channel);
int treat_request_enter_area(job_bytes job, int32_t session, uint8_t channel);
int treat_request_enter_multiple_areas(job_bytes job, int32_t session, uint8_t channel);
int treat_request_leave_areas(job_bytes job, int32_t session, uint8_t channel);
int treat_request_create_object(job_bytes job, int32_t session, uint8_t channel);
int treat_request_load_object_items(job_bytes job, int32_t session, uint8_t channel);
int treat_request_add_object_item(job_bytes job, int32_t session, uint8_t channel);
int treat_request_update_object_item(job_bytes job, int32_t session, uint8_t channel);
int treat_request_delete_object_item(job_bytes job, int32_t session, uint8_t channel);
int treat_request_get_listing(job_bytes job, int32_t session, uint8_t channel);
int treat_request_get_object_container_and_items(job_bytes job, int32_t session, uint8_t channel);
int treat_request_rezz_object_from_container(job_bytes job, int32_t session, uint8_t channel);
int treat_request_put_kerova_colors(job_bytes job, int32_t session, uint8_t channel);
int treat_request_get_domain_colors(job_bytes job, int32_t session, uint8_t channel);
int treat_request_put_domain_colors(job_bytes job, int32_t session, uint8_t channel);
// The domain's environment and settings blocks rewritten (references
// moved, entered sessions told): 0, or 1 when the domain has no row.
int write_domain_colors(uint32_t domain, const uint8_t block[167], const uint8_t settings[11]);
int treat_request_open_object(job_bytes job, int32_t session, uint8_t channel);
int treat_request_move_object(job_bytes job, int32_t session, uint8_t channel);
int treat_request_set_object_name(job_bytes job, int32_t session, uint8_t channel);
int treat_request_set_object_attributes(job_bytes job, int32_t session, uint8_t channel);
int treat_request_delete_object(job_bytes job, int32_t session, uint8_t channel);
int treat_request_set_object_mesh(job_bytes job, int32_t session, uint8_t channel);
int treat_request_update_object_mesh_position(job_bytes job, int32_t session, uint8_t channel);
int treat_request_update_object_mesh_option(job_bytes job, int32_t session, uint8_t channel);
int treat_request_area_short_info_changed(job_bytes job, int32_t session, uint8_t channel);
int treat_request_get_area_all_object_attributes(job_bytes job, int32_t session, uint8_t channel);
int treat_request_load_containers(job_bytes job, int32_t session, uint8_t channel);
int treat_request_load_containers_slow(job_bytes job, int32_t session, uint8_t channel);
int treat_request_wait_then_load_container(job_bytes job, int32_t session, uint8_t channel);
int treat_request_test_containers_exist(job_bytes job, int32_t session, uint8_t channel);
int treat_request_put_container(job_bytes job, int32_t session, uint8_t channel);

// Land and domain requests (server/land_domain_requests.cpp).
int treat_request_get_area_info(job_bytes job, int32_t session, uint8_t channel);
int treat_request_get_my_domains(job_bytes job, int32_t session, uint8_t channel);
int treat_request_get_domain_info(job_bytes job, int32_t session, uint8_t channel);
int treat_request_put_domain_info(job_bytes job, int32_t session, uint8_t channel);
int treat_request_get_areas(job_bytes job, int32_t session, uint8_t channel);
int treat_request_get_free_area_list(job_bytes job, int32_t session, uint8_t channel);
int treat_request_search_domains(job_bytes job, int32_t session, uint8_t channel);
int treat_request_get_domains_short_info(job_bytes job, int32_t session, uint8_t channel);
int treat_request_get_domain_information(job_bytes job, int32_t session, uint8_t channel);
int treat_request_extern_action(job_bytes job, int32_t session, uint8_t channel);
int treat_request_set_teleport_position(job_bytes job, int32_t session, uint8_t channel);
int treat_request_enter_domain(job_bytes job, int32_t session, uint8_t channel);
int treat_request_leave_domain(job_bytes job, int32_t session, uint8_t channel);
int treat_request_lock_mesh(job_bytes job, int32_t session, uint8_t channel);
int treat_request_unlock_mesh(job_bytes job, int32_t session, uint8_t channel);
// Script-triggering requests, the script lock and lag information.
int treat_request_event_touch(job_bytes job, int32_t session, uint8_t channel);
int treat_request_event_click_avatar(job_bytes job, int32_t session, uint8_t channel);
int treat_request_event_collision(job_bytes job, int32_t session, uint8_t channel);
int treat_request_menu_selected(job_bytes job, int32_t session, uint8_t channel);
int treat_request_control_keys(job_bytes job, int32_t session, uint8_t channel);
int treat_request_camera_focus(job_bytes job, int32_t session, uint8_t channel);
int treat_request_vehicle_avatar_collision(job_bytes job, int32_t session, uint8_t channel);
int treat_request_vehicle_vehicle_collision(job_bytes job, int32_t session, uint8_t channel);
int treat_request_vehicle_object_collision(job_bytes job, int32_t session, uint8_t channel);
int treat_request_script_lock(job_bytes job, int32_t session, uint8_t channel);
int treat_request_get_lag_info(job_bytes job, int32_t session, uint8_t channel);

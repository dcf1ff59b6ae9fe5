// The move built-ins: a description opened by begin_move, jobs started by
// move_job and separated by job_duration waits, queued by end_move; the
// queue itself belongs to the server world.
#include <cstring>

#include "core/little_endian.h"
#include "script/builtin_call.h"
#include "script/move_jobs.h"

namespace {

constexpr uint32_t header_size = 32;

void close_move_buffer(script_run_context& c) {
  c.move_buffer.clear();
  c.move_buffer.shrink_to_fit();
  c.move_buffer_open = false;
}

int missing_begin(script_run_context& c) {
  set_builtin_error(c, "error: missing begin_job()\n");
  return E_BAD_SEQUENCE;
}

int cmd_begin_move(pcode_machine& m) {
  script_run_context& c = *m.context;
  if (refuse_for_worn_object(c) < 0) return E_MISSING_END_MOVE;
  if (c.move_buffer_open) {
    set_builtin_error(c, "error: begin_move() called twice\n");
    return E_MISSING_END_MOVE;
  }
  uint8_t header[header_size] = {};
  store_u32(header, 2);
  c.move_buffer.assign(header, header + header_size);
  c.move_buffer_open = true;
  return 0;
}

int cmd_move_job(pcode_machine& m) {
  int32_t sync_delay = m.count_ints >= 3 ? m.pop_int() : 0;
  int32_t sync = m.count_ints >= 2 ? m.pop_int() : 0;
  int32_t repeating = m.count_ints >= 1 ? m.pop_int() : 0;
  if (m.fault != nullptr) return 0;
  script_run_context& c = *m.context;
  if (refuse_for_worn_object(c) < 0) return E_BAD_SEQUENCE;
  if (!c.move_buffer_open) return missing_begin(c);
  if (c.move_buffer.size() > move_buffer_limit) {
    set_builtin_error(c, "error: move job is too large\n");
    return E_BAD_SEQUENCE;
  }
  if (sync != 0 && repeating == 0) {
    set_builtin_error(c, "error: option sync only allowed for repeating\n");
    return E_BAD_SEQUENCE;
  }
  if (sync_delay != 0 && sync == 0) {
    set_builtin_error(c, "error: option sync_delay only allowed if sync\n");
    return E_BAD_SEQUENCE;
  }
  if (c.move_buffer.size() > header_size) {
    uint8_t end[4] = {};
    append_to_move_buffer(c, end, 4);
  }
  uint8_t job[6] = {uint8_t(repeating != 0), uint8_t(sync != 0)};
  store_u32(job + 2, uint32_t(sync_delay));
  append_to_move_buffer(c, job, 6);
  return 0;
}

int cmd_job_duration(pcode_machine& m) {
  int32_t duration = m.pop_int();
  if (m.fault != nullptr) return 0;
  script_run_context& c = *m.context;
  if (refuse_for_worn_object(c) < 0) return E_BAD_SEQUENCE;
  if (!c.move_buffer_open) return missing_begin(c);
  if (check_move_buffer(c) < 0) return E_BAD_SEQUENCE;
  if (duration < 16) {
    set_builtin_error(c, "error: minimum duration is 16 msec\n");
    return E_BAD_SEQUENCE;
  }
  uint8_t command[8];
  store_u32(command, 1);
  store_u32(command + 4, uint32_t(duration));
  append_to_move_buffer(c, command, 8);
  return 0;
}

// end_move and end_move2: queued or refused, the buffer is closed.
int finish_move(pcode_machine& m, int& result) {
  script_run_context& c = *m.context;
  if (refuse_for_worn_object(c) < 0) return E_BAD_SEQUENCE;
  if (!c.move_buffer_open) return missing_begin(c);
  const script_world_services* w = c.world;
  if (w == nullptr || w->queue_object_move == nullptr) {
    close_move_buffer(c);
    return E_INTERN_ERROR;
  }
  std::vector<uint8_t> buffer = std::move(c.move_buffer);
  close_move_buffer(c);
  result = w->queue_object_move(w->user, c, buffer, true);
  return 0;
}

int cmd_end_move(pcode_machine& m) {
  int result = 0;
  int r = finish_move(m, result);
  if (r != 0) return r;
  return result < 0 ? E_BAD_SEQUENCE : 0;
}

int cmd_end_move2(pcode_machine& m) {
  int result = 0;
  int r = finish_move(m, result);
  if (r != 0) return r;
  if (result == move_rule_broken) return E_BAD_ARGUMENT;
  m.push_int(result < 0 ? -1 : 0);
  return 0;
}

int cmd_stop_move(pcode_machine& m) {
  script_run_context& c = *m.context;
  if (refuse_for_worn_object(c) < 0) return E_BAD_SEQUENCE;
  if (c.move_buffer_open) {
    set_builtin_error(c, "error: stop_move() not allowed between begin_job() and end_job()\n");
    return E_BAD_SEQUENCE;
  }
  const script_world_services* w = c.world;
  if (w == nullptr || w->stop_object_move == nullptr) return E_INTERN_ERROR;
  w->stop_object_move(w->user, c);
  return 0;
}

int cmd_nb_queued_moves(pcode_machine& m) {
  const script_world_services* w = m.context->world;
  if (w == nullptr || w->nb_queued_moves == nullptr) return E_INTERN_ERROR;
  m.push_int(w->nb_queued_moves(w->user, m.context->object_id));
  return 0;
}

int cmd_rest_move_duration(pcode_machine& m) {
  if (m.context->object_id >= attachment_id_first) {
    m.push_float(0.0f);
    return 0;
  }
  const script_world_services* w = m.context->world;
  if (w == nullptr || w->rest_move_duration == nullptr) return E_INTERN_ERROR;
  m.push_float(w->rest_move_duration(w->user, m.context->object_id));
  return 0;
}

const builtin_binding moves[] = {
    {u"begin_move", cmd_begin_move},
    {u"move_job", cmd_move_job},
    {u"job_duration", cmd_job_duration},
    {u"end_move", cmd_end_move},
    {u"end_move2", cmd_end_move2},
    {u"stop_move", cmd_stop_move},
    {u"nb_queued_moves", cmd_nb_queued_moves},
    {u"rest_move_duration", cmd_rest_move_duration},
};

}  // namespace

std::span<const builtin_binding> move_builtin_bindings() { return moves; }

// The export queue: the objects whose containers have all been gathered
// (client/cache/object_copies.h), waiting for the export worker that writes
// their files. The cnet6 thread appends and starts a worker; a worker takes
// requests until the queue is empty.
#pragma once

#include <cstdint>
#include <optional>
#include <vector>

#include "core/locked_queue.h"

// One gathered container: kind, signature and its whole content.
struct gathered_container {
  uint8_t kind = 0;
  uint8_t sign[16] = {};
  std::vector<uint8_t> content;
};

// What the worker needs of one object: the signature of its object
// container, its 32-byte name and every container it names.
struct export_request {
  uint8_t object_sign[16] = {};
  uint8_t name[32] = {};
  std::vector<gathered_container> containers;
};

using export_queue = locked_queue<export_request>;
extern export_queue ready_exports;

// Starts one export worker, which drains ready_exports and ends (null
// until the exporter is built: the requests then wait in the queue).
extern void (*start_export_worker)();

// Appends at the end (the queue grows by one element).
void append_export_request(export_queue& queue, export_request request);
// The oldest request, or none when the queue is empty (the worker's step).
std::optional<export_request> take_export_request(export_queue& queue);
size_t export_queue_size(export_queue& queue);
void clear_export_queue(export_queue& queue);

// The export queue between the cnet6 thread and the export workers.
#include "client/cache/export_queue.h"

#include <utility>

export_queue ready_exports;

void append_export_request(export_queue& queue, export_request request) {
  (void)queue.push(std::move(request));
}

std::optional<export_request> take_export_request(export_queue& queue) { return queue.try_take(); }

size_t export_queue_size(export_queue& queue) { return queue.size(); }

void clear_export_queue(export_queue& queue) { queue.clear(); }

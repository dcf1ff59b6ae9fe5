// Environment textures and transitions.
#include "render/environment.h"

#include "core/resources.h"
#include "core/trace.h"
#include "image/image.h"
#include "net/job_types.h"
#include "render/render_ops.h"

namespace {

bool zero(const uint8_t* p, size_t n) {
  for (size_t i = 0; i < n; ++i) {
    if (p[i]) return false;
  }
  return true;
}

// The decoded picture of one slot, or an empty image. A cached blob that
// does not decode is the server's bad data: traced, the slot stays empty.
pixel_image load_slot(const uint8_t* signature, int slot, const environment_hooks& h) {
  pixel_image out;
  if (zero(signature, 16)) {
    if (slot == 0) {
      const embedded_resource* r = find_resource(2000, RESOURCE_TYPE_OWN);
      if (r && decode_image_file_to_pixels({r->data, r->size}, out) < 0) out = {};
    }
    return out;
  }
  std::vector<uint8_t> blob;
  if (!h.read_cached || !h.read_cached(signature, blob) || decode_image_blob(blob, out) < 0) {
    trace_printf("error: environment texture %d does not decode\n", slot);
    out = {};
  }
  return out;
}

void environment_loader(environment_state* s, environment_hooks h) {
  for (int i = 0; i < 2; ++i) s->loader_images[i] = load_slot(s->loader_signatures + 16 * i, i, h);
  s->loader_state = 2;
  s->change = true;
}

void build_target(environment_state& s, const environment_source& d,
                  const environment_source& o) {
  environment_record& t = s.target;
  std::memcpy(t.blended, (o.present_colours ? o : d).colours, sizeof d.colours);
  std::memcpy(t.blended + 18, (o.present_vector ? o : d).vector, 12);
  t.blended[21] = float((o.present_byte_value ? o : d).byte_value);
  t.blended[22] = t.blended[23] = 0;
  t.blended[24] = (o.present_value32 ? o : d).value32;
  const environment_source& p = o.present_parameters ? o : d;
  std::memcpy(t.parameter_vector, p.parameter_vector, 12);
  std::memcpy(t.parameters, p.parameters, sizeof t.parameters);
  std::memcpy(t.bytes, (o.present_bytes ? o : d).bytes, 2);
}

}  // namespace

environment_state::~environment_state() {
  if (loader.joinable()) loader.join();
}

bool request_missing_textures(const uint8_t* signatures, uint32_t count,
                              const environment_hooks& h) {
  std::vector<uint8_t> job(5);
  uint32_t type = REQUEST_TYPE_LOAD_CONTAINERS;
  std::memcpy(job.data(), &type, 4);
  job[4] = 15;
  size_t entries = 0;
  for (uint32_t i = 0; i < count && entries < LOAD_CONTAINERS_MAX; ++i) {
    const uint8_t* sig = signatures + 16 * i;
    if (h.in_cache && h.in_cache(sig)) continue;
    job.push_back(1);
    job.push_back(0xFF);
    job.insert(job.end(), sig, sig + 16);
    ++entries;
  }
  if (entries == 0) return true;
  if (h.send_job) h.send_job(job);
  return false;
}

void render_environment_textures(environment_state& s, const environment_hooks& h,
                                 uint32_t frame_tick) {
  if (!s.transition_active && s.change.exchange(false)) {
    environment_source d{}, o{};
    if (h.read_sources) h.read_sources(d, o);
    std::memcpy(s.wanted, (o.present_signatures ? o : d).signatures, 32);
    bool begin = true;
    s.swapped_this_change = false;
    // Before the first swap nothing is current, not even the built-in sky
    // that zero signatures stand for.
    if (!s.swapped_once || std::memcmp(s.wanted, s.current, 32) != 0) {
      begin = false;
      // All-zero signatures are the built-in sky: nothing to fetch.
      uint8_t fetch[32] = {};
      uint32_t n = 0;
      for (int i = 0; i < 2; ++i) {
        if (!zero(s.wanted + 16 * i, 16)) std::memcpy(fetch + 16 * n++, s.wanted + 16 * i, 16);
      }
      if (!request_missing_textures(fetch, n, h)) {
      } else if (s.loader_state == 1) {
        // The loader raises the change flag when it is done.
      } else if (s.loader_state == 2 && std::memcmp(s.loader_signatures, s.wanted, 32) == 0) {
        if (s.loader.joinable()) s.loader.join();
        std::memcpy(s.previous, s.current, 32);
        std::memcpy(s.current, s.wanted, 32);
        for (uint64_t& t : s.retired) {
          if (t) render_release_texture(t);
          t = 0;
        }
        for (int i = 0; i < 3; ++i) s.retired[i] = s.previous_textures[i] = s.textures[i];
        for (int i = 0; i < 2; ++i) {
          pixel_image& img = s.loader_images[i];
          s.textures[i] = img.empty() ? 0 : render_create_texture(img, 0, 1, i == 0 ? 1 : 0);
          img = {};
        }
        s.loader_state = 0;
        s.texture_fade = true;
        s.swapped_this_change = true;
        s.swapped_once = true;
        begin = true;
      } else {
        if (s.loader.joinable()) s.loader.join();
        s.loader_images[0] = s.loader_images[1] = {};
        std::memcpy(s.loader_signatures, s.wanted, 32);
        s.loader_state = 1;
        s.loader = std::thread(environment_loader, &s, h);
      }
    }
    if (begin) {
      environment_record before = s.target;
      build_target(s, d, o);
      if (h.derive) h.derive(s.target);
      s.start = s.now;
      s.transition_active = true;
      if (!s.swapped_this_change &&
          (std::memcmp(before.parameter_vector, s.target.parameter_vector, 12) != 0 ||
           std::memcmp(before.parameters, s.target.parameters, sizeof before.parameters) != 0)) {
        s.texture_fade = true;
        std::memcpy(s.previous_textures, s.textures, sizeof s.textures);
      }
      s.transition_end = frame_tick - 1;
      if (s.areas_loaded > 1 && !s.no_fade) s.transition_end += ENVIRONMENT_FADE_MS;
    }
  }
  if (s.transition_active) {
    int32_t remaining = int32_t(s.transition_end - frame_tick);
    if (remaining <= 0) {
      s.now = s.target;
      s.transition_active = false;
      s.texture_fade = false;
      s.fade = 1;
    } else {
      float t = float(remaining) / float(ENVIRONMENT_FADE_MS);
      s.fade = 1 - t;
      for (int i = 0; i < ENVIRONMENT_BLENDED; ++i) {
        s.now.blended[i] = s.start.blended[i] * t + s.target.blended[i] * (1 - t);
      }
      std::memcpy(s.now.parameter_vector, s.target.parameter_vector, 12);
      std::memcpy(s.now.parameters, s.target.parameters, sizeof s.now.parameters);
      std::memcpy(s.now.bytes, s.target.bytes, 2);
      if (h.derive) h.derive(s.now);
    }
  }
}

void release_environment_textures(environment_state& s) {
  if (s.loader.joinable()) s.loader.join();
  for (uint64_t* list : {s.textures, s.retired}) {
    for (int i = 0; i < 3; ++i) {
      if (list[i]) render_release_texture(list[i]);
      list[i] = 0;
    }
  }
  std::memset(s.previous_textures, 0, sizeof s.previous_textures);
}

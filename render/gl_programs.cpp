// Our GLSL programs: static and skinned vertex programs for the main and
// the shadow pass, the shadow geometry program that sends each instance to
// its slice, the main pixel program, and the program that copies sample 0
// of the id target.
#include <cstdio>
#include <string>

#include "render/gl_device.h"

namespace {

const char* const BLOCKS = R"(
struct light_record {
  vec3 color; float range; vec3 position; float attenuation; vec3 direction; float cone;
};
layout(std140, binding = 0) uniform ConstantBuffer0 {
  mat4 viewMatrix;
  mat4 projectionMatrix;
  mat4 shadowMatrix;
  vec3 eyePosition; float fogInvRange;
  vec3 fogColor; float fogStart;
  vec3 CameraOffset; float FogInvExponent;
  float filler1; int test_indexing; int nb_of_shadow_maps; int indexes_supported;
  vec3 AmbiantLightColor; float filler3;
  vec3 SunLightColor; float filler2;
  vec3 toSun; int NbLights;
  light_record Light[128];
};
layout(std140, binding = 1) uniform ConstantBuffer1 {
  mat4 worldMatrix;
  vec4 MaterialColor;
  vec3 EmissiveLightColor; float in_metallic;
  float fact_u_min_1; float fact_v_min_1; float fact_u; float fact_v;
  float ofs_u; float ofs_v; float tclock; float in_smooth;
  int is_ambiantlight_on; int is_sunlight_on; int is_ambiant_downwards;
  int disable_ambiant_sun_underground;
  float ddummy1; float ddummy2; float ddummy3; float parallax_factor;
  float perlin_amplitude; float translucid; int has_bump_texture; int has_mro_texture;
  vec4 object_id;
};
// Each further shadow slice covers four times the width of the one before.
vec4 shadow_position(vec4 world, int slice) {
  vec4 c = world * shadowMatrix;
  c.xy *= pow(0.25, float(slice));
  return c;
}
)";

const char* const VERTEX = R"(
#ifdef SKINNED
layout(std140, binding = 2) uniform ConstantBuffer2 { mat4 g_bone[192]; };
layout(location = 0) in vec3 in_position;
layout(location = 1) in vec3 in_normal;
layout(location = 2) in vec3 in_tangent;
layout(location = 4) in vec2 in_texture;
layout(location = 5) in uint in_bones;
layout(location = 6) in vec4 in_weights;
#else
layout(location = 0) in vec3 in_position;
layout(location = 1) in vec3 in_normal;
layout(location = 2) in vec3 in_tangent;
layout(location = 3) in vec4 in_color;
layout(location = 4) in vec2 in_texture;
#endif
#ifdef SHADOW
layout(location = 0) flat out int v_slice;
#else
layout(location = 0) out vec4 v_color;
layout(location = 1) out vec2 v_texture;
layout(location = 2) out vec3 v_world;
layout(location = 3) out vec3 v_normal;
layout(location = 4) out vec3 v_tangent;
layout(location = 5) out vec3 v_view;
#endif
void main() {
  vec4 p = vec4(in_position, 1.0);
  vec3 n = in_normal;
  vec3 t = in_tangent;
#ifdef SKINNED
  // Bone matrices arrive untransposed: bone * column is the row-vector
  // product of the client's matrices.
  mat4 s = mat4(0.0);
  for (int i = 0; i < 4; ++i) s += g_bone[(in_bones >> (8 * i)) & 0xFFu] * in_weights[i];
  p = s * p;
  n = (s * vec4(n, 0.0)).xyz;
  t = (s * vec4(t, 0.0)).xyz;
  vec4 colour = vec4(1.0);
#else
  vec4 colour = in_color;
#endif
  vec4 world = p * worldMatrix;
#ifdef SHADOW
  v_slice = gl_InstanceID;
  gl_Position = shadow_position(world, gl_InstanceID);
#else
  vec4 view = world * viewMatrix;
  gl_Position = view * projectionMatrix;
  v_color = colour;
  v_texture = in_texture;
  v_world = world.xyz;
  v_normal = (vec4(n, 0.0) * worldMatrix).xyz;
  v_tangent = (vec4(t, 0.0) * worldMatrix).xyz;
  v_view = eyePosition - world.xyz;
#endif
}
)";

const char* const GEOMETRY = R"(
layout(triangles) in;
layout(triangle_strip, max_vertices = 3) out;
layout(location = 0) flat in int v_slice[];
void main() {
  for (int i = 0; i < 3; ++i) {
    gl_Position = gl_in[i].gl_Position;
    gl_Layer = v_slice[0];
    EmitVertex();
  }
  EndPrimitive();
}
)";

const char* const PIXEL = R"(
layout(binding = 0) uniform sampler2D shaderTexture0;
layout(binding = 1) uniform sampler2D shaderTexture1;
layout(binding = 2) uniform sampler2D shaderTexture2;
layout(binding = 3) uniform sampler2DArrayShadow shadowTexture;
layout(location = 0) in vec4 v_color;
layout(location = 1) in vec2 v_texture;
layout(location = 2) in vec3 v_world;
layout(location = 3) in vec3 v_normal;
layout(location = 4) in vec3 v_tangent;
layout(location = 5) in vec3 v_view;
layout(location = 0) out vec4 out_colour;
layout(location = 1) out vec4 out_id;

float sun_visibility() {
  for (int i = 0; i < nb_of_shadow_maps; ++i) {
    vec4 c = shadow_position(vec4(v_world, 1.0), i);
    if (abs(c.x) < 0.98 && abs(c.y) < 0.98 && c.z > 0.0 && c.z < 1.0) {
      // Reversed depth: a caster nearer the sun stored a larger depth.
      vec4 lookup = vec4(0.5 + 0.5 * c.x, 0.5 - 0.5 * c.y, float(i), c.z + 0.002);
      return 1.0 - texture(shadowTexture, lookup);
    }
  }
  return 1.0;
}

void main() {
  vec2 uv = v_texture;
  uv = vec2(uv.x * (1.0 + fact_u_min_1) + uv.y * fact_u + ofs_u,
            uv.y * (1.0 + fact_v_min_1) + uv.x * fact_v + ofs_v);
  vec3 n = normalize(v_normal);
  vec3 t = v_tangent - n * dot(n, v_tangent);
  t = dot(t, t) > 1e-12 ? normalize(t) : vec3(0.0);
  vec3 b = cross(n, t);
  vec3 to_eye = normalize(v_view);
  if (tclock != 0.0) {
    uv += 0.01 * perlin_amplitude * vec2(sin(tclock * 0.0013232121 + v_world.x * 0.001),
                                         cos(tclock * 0.0016712120 + v_world.y * 0.001));
  }
  if (has_bump_texture != 0 && parallax_factor != 0.0) {
    float h = texture(shaderTexture1, uv).a;
    vec2 eye_t = vec2(dot(to_eye, t), dot(to_eye, b));
    uv += eye_t * (h - 0.5) * parallax_factor;
  }
  vec4 texel = texture(shaderTexture0, uv);
  if (test_indexing != 0) {
    out_colour = texel;
    out_id = texel;
    return;
  }
  if (has_bump_texture != 0) {
    vec3 m = texture(shaderTexture1, uv).xyz * 2.0 - 1.0;
    n = normalize(m.x * t + m.y * b + m.z * n);
  }
  float metal = in_metallic, smooth_ = in_smooth, occlusion = 1.0;
  if (has_mro_texture != 0) {
    vec3 mro = texture(shaderTexture2, uv).xyz;
    metal *= mro.r;
    smooth_ *= 1.0 - mro.g;
    occlusion = mro.b;
  }
  vec4 base = texel * v_color * MaterialColor;
  vec3 diffuse = vec3(0.0), specular = vec3(0.0);
  float shininess = exp2(1.0 + 10.0 * smooth_);
  bool outdoor_light = disable_ambiant_sun_underground == 0;
  if (is_ambiantlight_on != 0 && outdoor_light) {
    float k = is_ambiant_downwards != 0 ? 0.75 + 0.25 * n.z : 1.0;
    diffuse += AmbiantLightColor * k * occlusion;
  }
  if (is_sunlight_on != 0 && outdoor_light) {
    float d = dot(n, toSun);
    float lit = max(d, 0.0) + translucid * max(-d, 0.0);
    if (lit > 0.0) {
      float v = sun_visibility();
      diffuse += SunLightColor * lit * v;
      vec3 h = normalize(toSun + to_eye);
      specular += SunLightColor * pow(max(dot(n, h), 0.0), shininess) * smooth_ * v;
    }
  }
  for (int i = 0; i < NbLights; ++i) {
    vec3 l = Light[i].position - v_world;
    float dist = length(l);
    if (dist >= Light[i].range || dist <= 0.0) continue;
    l /= dist;
    float fall = 1.0 - dist / Light[i].range;
    float k = Light[i].attenuation * fall * fall;
    if (Light[i].cone > 0.0) {
      float c = dot(-l, normalize(Light[i].direction));
      float edge = cos(min(Light[i].cone, 3.1415926));
      if (c <= edge) continue;
      k *= smoothstep(edge, min(edge + 0.1, 1.0), c);
    }
    float d = dot(n, l);
    float lit = max(d, 0.0) + translucid * max(-d, 0.0);
    diffuse += Light[i].color * k * lit;
    vec3 h = normalize(l + to_eye);
    specular += Light[i].color * k * pow(max(dot(n, h), 0.0), shininess) * smooth_;
  }
  vec3 albedo = base.rgb * (1.0 - metal);
  vec3 tint = mix(vec3(1.0), base.rgb, metal);
  vec3 colour = albedo * diffuse + tint * specular + EmissiveLightColor * base.rgb;
  if (fogInvRange > 0.0) {
    float f = clamp((length(v_view) - fogStart) * fogInvRange, 0.0, 1.0);
    f = pow(f, FogInvExponent > 0.0 ? FogInvExponent : 1.0);
    colour = mix(colour, fogColor, f);
  }
  out_colour = vec4(colour, base.a);
  out_id = object_id;
}
)";

// A triangle over the whole target; the pixel program copies sample 0.
const char* const RESOLVE_VERTEX = R"(
void main() {
  vec2 p = vec2((gl_VertexID & 1) * 4.0 - 1.0, (gl_VertexID & 2) * 2.0 - 1.0);
  gl_Position = vec4(p, 0.0, 1.0);
}
)";
const char* const RESOLVE_PIXEL = R"(
layout(binding = 0) uniform sampler2DMS ids;
layout(location = 0) out vec4 out_id;
void main() { out_id = texelFetch(ids, ivec2(gl_FragCoord.xy), 0); }
)";

GLuint compile(GLenum stage, const std::string& defines, const char* body, bool blocks) {
  std::string text = "#version 450 core\n" + defines + (blocks ? BLOCKS : "") + body;
  const char* p = text.c_str();
  GLuint s = glCreateShader(stage);
  glShaderSource(s, 1, &p, nullptr);
  glCompileShader(s);
  GLint ok = 0;
  glGetShaderiv(s, GL_COMPILE_STATUS, &ok);
  if (!ok) {
    char log[2048] = {};
    glGetShaderInfoLog(s, sizeof log - 1, nullptr, log);
    std::fprintf(stderr, "%s\n", log);
    glDeleteShader(s);
    return 0;
  }
  return s;
}

GLuint link(std::initializer_list<GLuint> shaders) {
  GLuint p = glCreateProgram();
  for (GLuint s : shaders) glAttachShader(p, s);
  glLinkProgram(p);
  for (GLuint s : shaders) glDeleteShader(s);
  GLint ok = 0;
  glGetProgramiv(p, GL_LINK_STATUS, &ok);
  if (!ok) {
    char log[2048] = {};
    glGetProgramInfoLog(p, sizeof log - 1, nullptr, log);
    std::fprintf(stderr, "%s\n", log);
    glDeleteProgram(p);
    return 0;
  }
  return p;
}

}  // namespace

bool create_programs() {
  const char* vertex_notes[2] = {"create_vertex_shader(1)", "create_vertex_shader(2)"};
  for (int skinned = 0; skinned < 2; ++skinned) {
    for (int pass = 0; pass < 2; ++pass) {
      std::string defines = std::string(skinned ? "#define SKINNED\n" : "") +
                            (pass ? "#define SHADOW\n" : "");
      GLuint v = compile(GL_VERTEX_SHADER, defines, VERTEX, true);
      if (!v) {
        note_d3d_failure("CreateVertexShader()", -1);
        note_d3d_failure(vertex_notes[skinned], -1);
        return false;
      }
      GLuint second = 0;
      if (pass == 1) {
        second = compile(GL_GEOMETRY_SHADER, defines, GEOMETRY, false);
        if (!second) {
          glDeleteShader(v);
          note_d3d_failure("CreateGeometryShader()", -1);
          note_d3d_failure("create_geometry_shader()", -1);
          return false;
        }
      } else {
        second = compile(GL_FRAGMENT_SHADER, defines, PIXEL, true);
        if (!second) {
          glDeleteShader(v);
          note_d3d_failure("CreatePixelShader()", -1);
          note_d3d_failure("create_pixel_shader(1)", -1);
          return false;
        }
      }
      GLuint p = link({v, second});
      if (!p) {
        note_d3d_failure("CreateInputLayout()", -1);
        note_d3d_failure(vertex_notes[skinned], -1);
        return false;
      }
      gl->programs[2 * skinned + pass] = p;
    }
  }
  GLuint v = compile(GL_VERTEX_SHADER, "", RESOLVE_VERTEX, false);
  GLuint f = compile(GL_FRAGMENT_SHADER, "", RESOLVE_PIXEL, false);
  if (!v || !f) return false;
  gl->id_resolve_program = link({v, f});
  return gl->id_resolve_program != 0;
}

int gl_uniform_offset(int program, const char* name) {
  GLuint p = gl->programs[program];
  GLuint index = glGetProgramResourceIndex(p, GL_UNIFORM, name);
  if (index == GL_INVALID_INDEX) return -1;
  GLenum prop = GL_OFFSET;
  GLint offset = -1;
  glGetProgramResourceiv(p, GL_UNIFORM, index, 1, &prop, 1, nullptr, &offset);
  return offset;
}

int gl_uniform_block_size(int program, const char* block) {
  GLuint p = gl->programs[program];
  GLuint index = glGetProgramResourceIndex(p, GL_UNIFORM_BLOCK, block);
  if (index == GL_INVALID_INDEX) return -1;
  GLenum prop = GL_BUFFER_DATA_SIZE;
  GLint size = -1;
  glGetProgramResourceiv(p, GL_UNIFORM_BLOCK, index, 1, &prop, 1, nullptr, &size);
  return size;
}

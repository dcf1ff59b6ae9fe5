// The collision code's vector operations against GLM in double precision.
#include "scene/vector_ops.h"

#include <gtest/gtest.h>

#include <cmath>
#include <glm/glm.hpp>

namespace {

glm::dvec3 wide(const vector3& v) { return {v.x, v.y, v.z}; }

struct edge_pair {
  vector3 a, b;
};

const edge_pair edges[] = {
    {{1, 0, 0}, {0, 1, 0}},
    {{0, 0, 1}, {1, 0, 0}},
    {{3, -2, 5}, {-1, 4, 0.5f}},
    {{1500.25f, 0.125f, -320}, {-2.5f, 900, 77}},
    {{1e-3f, 2e-3f, -1e-3f}, {4e-3f, -1e-3f, 3e-3f}},
    {{65536, 12, -3}, {-7, 65000, 41}},
};

TEST(vector_ops, unit_normal_matches_the_normalised_cross_product) {
  for (const edge_pair& e : edges) {
    vector3 n;
    unit_normal(e.a, e.b, n);
    glm::dvec3 want = glm::normalize(glm::cross(wide(e.a), wide(e.b)));
    EXPECT_FLOAT_EQ(n.x, float(want.x));
    EXPECT_FLOAT_EQ(n.y, float(want.y));
    EXPECT_FLOAT_EQ(n.z, float(want.z));
    EXPECT_NEAR(glm::length(wide(n)), 1.0, 1e-6);
  }
}

TEST(vector_ops, unit_normal_follows_the_edge_order) {
  vector3 up, down;
  unit_normal({1, 0, 0}, {0, 0, 1}, down);
  unit_normal({0, 0, 1}, {1, 0, 0}, up);
  EXPECT_EQ(down.y, -1.0f);
  EXPECT_EQ(up.y, 1.0f);
}

TEST(vector_ops, parallel_edges_give_no_normal_and_no_nan) {
  vector3 n{9, 9, 9};
  unit_normal({2, 4, 6}, {1, 2, 3}, n);
  EXPECT_EQ(n.x, 0.0f);
  EXPECT_EQ(n.y, 0.0f);
  EXPECT_EQ(n.z, 0.0f);
}

TEST(vector_ops, scale_to_length_keeps_the_direction) {
  struct scale_case {
    vector3 v;
    float length;
  } cases[] = {{{3, 4, 0}, 10}, {{-1, 2, -2}, 0.5f}, {{1e-4f, 0, 0}, 3000}, {{120, -45, 8}, -2}};
  for (const scale_case& c : cases) {
    vector3 v = c.v;
    scale_to_length(v, c.length);
    glm::dvec3 want = glm::normalize(wide(c.v)) * double(c.length);
    EXPECT_FLOAT_EQ(v.x, float(want.x));
    EXPECT_FLOAT_EQ(v.y, float(want.y));
    EXPECT_FLOAT_EQ(v.z, float(want.z));
  }
  vector3 zero{0, 0, 0};
  scale_to_length(zero, 5);
  EXPECT_EQ(zero.x, 0.0f);
  EXPECT_FALSE(std::isnan(zero.y));
}

TEST(vector_ops, offset_along_is_the_signed_distance_from_q) {
  struct offset_case {
    vector3 n, q, p;
  } cases[] = {
      {{0, 1, 0}, {0, 100, 0}, {5, 130, -7}},
      {{0, 1, 0}, {0, 100, 0}, {5, 70, -7}},
      {{0.6f, 0, 0.8f}, {10, 20, 30}, {-40, 5, 90}},
      {{0.267261f, 0.534522f, 0.801784f}, {1000, -2000, 500}, {1000, -2000, 500}},
  };
  for (const offset_case& c : cases) {
    double want = glm::dot(wide(c.p) - wide(c.q), wide(c.n));
    EXPECT_FLOAT_EQ(offset_along(c.n, c.q, c.p), float(want));
  }
  EXPECT_EQ(offset_along({0, 1, 0}, {0, 100, 0}, {0, 70, 0}), -30.0f);
}

}  // namespace

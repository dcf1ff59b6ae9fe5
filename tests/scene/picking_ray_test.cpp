// Picking rays against an independent model in doubles (Eigen): the ray's
// end projected back through view and projection lands on the pixel it was
// made from; the centre pixel looks along the camera's forward axis; the
// corners lean by the projection's scales.
#include <gtest/gtest.h>

#include <Eigen/Dense>
#include <Eigen/Geometry>
#include <cmath>

#include "scene/picking_ray.h"

namespace {

using Eigen::Matrix4d;
using Eigen::RowVector4d;
using Eigen::Vector3d;

struct camera_case {
  Vector3d eye;
  Vector3d axis;
  double angle;
};

// The view of a camera at eye whose axes (rows of its world matrix) are
// the rotated x, y, z: row vectors, translation in the fourth row.
Matrix4d world_of(const camera_case& c) {
  Eigen::Matrix3d r = Eigen::AngleAxisd(c.angle, c.axis.normalized()).toRotationMatrix();
  Matrix4d k = Matrix4d::Identity();
  k.topLeftCorner<3, 3>() = r.transpose();  // row i = rotated axis i
  k.block<1, 3>(3, 0) = c.eye.transpose();
  return k;
}

matrix4 to_float(const Matrix4d& m) {
  matrix4 out;
  for (int i = 0; i < 4; ++i) {
    for (int j = 0; j < 4; ++j) out.m[i][j] = float(m(i, j));
  }
  return out;
}

Vector3d to_vector(const vector3& v) { return {v.x, v.y, v.z}; }

const camera_case CAMERAS[] = {
    {{0, 0, 0}, {0, 1, 0}, 0},
    {{1000, 2000, -3000}, {0, 1, 0}, 0.7},
    {{-50000, 120, 64000}, {1, 2, -0.5}, 2.1},
    {{5, -7, 11}, {-0.3, 0.2, 1}, -1.3},
};

TEST(PickingRay, EndProjectsBackOntoThePixel) {
  const uint32_t w = 640, h = 480;
  const double near = 62.5, far = 1024000;
  const double t = std::tan(M_PI / 8), aspect = double(w) / h;
  Matrix4d p = Matrix4d::Identity();
  p(0, 0) = 1 / (aspect * t);
  p(1, 1) = 1 / t;
  p(2, 2) = near / (near - far);
  p(2, 3) = 1;
  p(3, 2) = near * far / (far - near);
  p(3, 3) = 0;
  const picking_viewport v{w, h, float(p(0, 0)), float(p(1, 1)), float(far)};
  const int pixels[][2] = {{320, 240}, {0, 0}, {640, 480}, {0, 480}, {640, 0}, {17, 401}, {600, 3}};
  for (const camera_case& c : CAMERAS) {
    Matrix4d k = world_of(c);
    Matrix4d view = k.inverse();
    for (const auto& px : pixels) {
      picking_ray r;
      picking_ray_from_screen_point(px[0], px[1], to_float(view), v, r);
      SCOPED_TRACE(testing::Message() << "eye " << c.eye.transpose() << " pixel " << px[0] << ","
                                      << px[1]);
      EXPECT_NEAR(to_vector(r.direction).norm(), 1.0, 1e-6);
      EXPECT_NEAR((to_vector(r.start) - c.eye).norm(), 0, 1e-2 + 1e-6 * c.eye.norm());
      Vector3d span = to_vector(r.end) - to_vector(r.start);
      EXPECT_NEAR(r.length, span.norm(), 1e-6 * far);
      // Expected: the camera-space direction (nx, ny, 1) on the camera's axes.
      double nx = (2.0 * px[0] / w - 1) / p(0, 0), ny = -(2.0 * px[1] / h - 1) / p(1, 1);
      Vector3d d = (nx * k.block<1, 3>(0, 0) + ny * k.block<1, 3>(1, 0) + k.block<1, 3>(2, 0))
                       .transpose()
                       .normalized();
      EXPECT_NEAR((to_vector(r.direction) - d).norm(), 0, 1e-6);
      EXPECT_NEAR(r.length, std::sqrt(far * far + nx * nx + ny * ny), 1e-6 * far);
      // The end seen through view and projection is at the pixel.
      RowVector4d e(r.end.x, r.end.y, r.end.z, 1);
      RowVector4d clip = e * view * p;
      double sx = (clip(0) / clip(3) + 1) / 2 * w, sy = (1 - clip(1) / clip(3)) / 2 * h;
      EXPECT_NEAR(sx, px[0], 0.05);
      EXPECT_NEAR(sy, px[1], 0.05);
    }
  }
}

TEST(PickingRay, CentreLooksForwardAndCornersLeanByTheScales) {
  // The identity view: camera space itself.
  matrix4 identity{};
  for (int i = 0; i < 4; ++i) identity.m[i][i] = 1;
  const picking_viewport v{200, 100, 0.5f, 2.0f, 1000};
  struct expected {
    int32_t x, y;
    vector3 direction;
  } cases[] = {
      {100, 50, {0, 0, 1}},
      {0, 0, {-2, 0.5f, 1}},     // left edge: -1 / 0.5; top: +1 / 2
      {200, 100, {2, -0.5f, 1}},
      {200, 0, {2, 0.5f, 1}},
      {0, 100, {-2, -0.5f, 1}},
      {150, 50, {1, 0, 1}},
  };
  for (const expected& c : cases) {
    picking_ray r;
    picking_ray_from_screen_point(c.x, c.y, identity, v, r);
    Vector3d want = to_vector(c.direction).normalized();
    SCOPED_TRACE(testing::Message() << c.x << "," << c.y);
    EXPECT_NEAR((to_vector(r.direction) - want).norm(), 0, 1e-6);
    EXPECT_EQ(r.start.x, 0.0f);
    EXPECT_EQ(r.start.y, 0.0f);
    EXPECT_EQ(r.start.z, 0.0f);
    double n = c.direction.x, m = c.direction.y;
    EXPECT_NEAR(r.length, std::sqrt(1000.0 * 1000 + n * n + m * m), 1e-3);
  }
}

TEST(PickingRay, NormalizeVectorToDividesByTheLength) {
  vector3 out;
  normalize_vector_to({3, 0, -4}, out);
  EXPECT_FLOAT_EQ(out.x, 0.6f);
  EXPECT_FLOAT_EQ(out.y, 0.0f);
  EXPECT_FLOAT_EQ(out.z, -0.8f);
  normalize_vector_to({0, 1e-20f, 0}, out);
  EXPECT_FLOAT_EQ(out.y, 1.0f);
}

}  // namespace

// The vehicle record's checks and the two vehicle jobs on raw bytes: values
// no bound admits (NaN) are refused under their field's name, an inactive
// record passes whatever it holds, and the jobs' bytes.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <vector>

#include "core/little_endian.h"
#include "net/job_types.h"
#include "script/vehicle_parameters.h"

namespace {

std::vector<uint8_t> valid() {
  std::vector<uint8_t> p(vehicle_parameters_size, 0);
  p[vehicle_field::active] = 1;
  store_f32(p.data() + vehicle_field::mass, 1);
  for (int k = 0; k < 3; ++k) store_f32(p.data() + vehicle_field::dimensions + 4 * k, 1);
  store_f32(p.data() + vehicle_field::tyre_radius, 0.5f);
  return p;
}

const char* check(const std::vector<uint8_t>& p) {
  return check_vehicle_parameters(std::span<const uint8_t, vehicle_parameters_size>(p.data(), p.size()));
}

TEST(VehicleParameters, NotANumberIsOutsideEveryRange) {
  const float nan = std::numeric_limits<float>::quiet_NaN();
  EXPECT_EQ(check(valid()), nullptr);
  const std::pair<uint32_t, const char*> cases[] = {
      {vehicle_field::mass, "error: bad .mass\n"},
      {vehicle_field::dimensions + 8, "error: bad .dimensions\n"},
      {vehicle_field::min_z, "error: bad .min_z\n"},
      {vehicle_field::inclination_angle_height, "error: bad .inclination_angle_height\n"},
      {vehicle_field::sea_wave_amplitude + 8, "error: bad .head_up_speedboat\n"},
  };
  for (const auto& [offset, text] : cases) {
    std::vector<uint8_t> p = valid();
    store_f32(p.data() + offset, nan);
    const char* got = check(p);
    ASSERT_NE(got, nullptr) << offset;
    EXPECT_STREQ(got, text);
  }
  // Unchecked fields may hold anything.
  std::vector<uint8_t> p = valid();
  store_f32(p.data() + vehicle_field::rotating_mesh + 4, nan);
  store_f32(p.data() + vehicle_field::reserved_floats, -1e30f);
  EXPECT_EQ(check(p), nullptr);
  p[vehicle_field::active] = 0;
  store_f32(p.data() + vehicle_field::mass, nan);
  EXPECT_EQ(check(p), nullptr);
}

TEST(VehicleParameters, ControlAndPushJobs) {
  std::vector<uint8_t> p = valid();
  p[vehicle_parameters_size - 1] = 0x5A;
  std::vector<uint8_t> job = make_control_vehicle_job(p.data());
  ASSERT_EQ(job.size(), 948u);
  EXPECT_EQ(load_u32(job.data()), EVENT_TYPE_CONTROL_VEHICLE);
  EXPECT_EQ(std::vector<uint8_t>(job.begin() + 4, job.end()), p);
  std::vector<uint8_t> ended = make_control_vehicle_job(nullptr);
  ASSERT_EQ(ended.size(), 948u);
  EXPECT_TRUE(std::all_of(ended.begin() + 4, ended.end(), [](uint8_t b) { return b == 0; }));

  const float nan = std::numeric_limits<float>::quiet_NaN();
  const float impulse[3] = {2e8f, nan, -1}, point[3] = {-5000, 7, nan};
  uint8_t push[push_vehicle_job_size];
  make_push_vehicle_job(push, impulse, point);
  EXPECT_EQ(load_u32(push), EVENT_TYPE_PUSH_VEHICLE);
  // Second and third components exchanged; NaN takes the low bound.
  const float want[6] = {1e8f, 0, 0, -1000, -1000, 7};
  for (int k = 0; k < 6; ++k) EXPECT_EQ(load_f32(push + 4 + 4 * k), want[k]) << k;
}

}  // namespace

// Setting a ray's direction: the tolerance, the refusal and its text.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "../common/capture.h"
#include "KeLP.h"

namespace {

// Swaps the global warning stream for a capture and puts the saved one back before the text is
// read, so later tests see the stream they started with.
std::string capture_warnings(double x, double y, double z, Ray &ray) {
    kelp_test::Capture stream;
    FILE *saved = KeLP_WARNING;
    KeLP_WARNING = stream.file();
    KeLP_set_ray_direction(&ray, x, y, z);
    KeLP_WARNING = saved;
    return stream.text();
}

// An empty warning text is part of what each row checks: rescaling a direction is not reported.
TEST(RayDirection, StoredNormalisedOrWithinTolerance) {
    struct Case {
        double in[3], out[3];
    } cases[] = {
        {{3, 0, 0}, {1, 0, 0}},
        {{0, 0, -2}, {0, 0, -1}},
        {{1.00004, 0, 0}, {1.00004, 0, 0}},  // squared length within 0.0001 of 1: unchanged
        {{1e-9, 0, 0}, {1, 0, 0}},
        {{3, 4, 0}, {0.6, 0.8, 0}},
        // The square would overflow or underflow: measured relative to the largest part.
        {{3e200, 4e200, 0}, {0.6, 0.8, 0}},
        {{0, 3e-170, -4e-170}, {0, 0.6, -0.8}},
        {{5e-324, 0, 0}, {1, 0, 0}},
    };
    for (const Case &c : cases) {
        Ray ray{};
        EXPECT_EQ(capture_warnings(c.in[0], c.in[1], c.in[2], ray), "");
        // The 1e-15 margin is tight enough to tell an untouched 1.00004 from one rescaled to 1.
        for (int a = 0; a < 3; ++a)
            EXPECT_NEAR(ray.direction[a], c.out[a], 1e-15) << c.in[0] << " " << a;
    }
}

TEST(RayDirection, ZeroAndNonFiniteVectorsAreRefused) {
    // The comparison is exact: both lines, the final newline and the name KeLPRAY_set_direction,
    // which differs from the function called.
    const std::string expected =
        "WARNING : in KeLPRAY_set_direction:\n"
        "   improper x, y, z value. Changes not taken into account...\n";
    double cases[][3] = {{0, 0, 0}, {-0.0, 0, 0}, {NAN, 1, 0}, {INFINITY, 0, 0}, {1, -INFINITY, 1}};
    for (const auto &c : cases) {
        Ray ray{};
        // Starting from (0, 1, 0) makes a refusal that clears or partly writes the direction
        // visible.
        ray.direction[1] = 1;
        EXPECT_EQ(capture_warnings(c[0], c[1], c[2], ray), expected);
        EXPECT_EQ(ray.direction[0], 0);
        EXPECT_EQ(ray.direction[1], 1);
    }
    // With the warning stream null: nothing printed, nothing changed.
    FILE *saved = KeLP_WARNING;
    // The warning is switched off by a null stream, so the refusal must work without printing.
    KeLP_WARNING = nullptr;
    Ray ray{};
    ray.direction[2] = 1;
    KeLP_set_ray_direction(&ray, 0, 0, 0);
    KeLP_WARNING = saved;
    EXPECT_EQ(ray.direction[2], 1);
}

}  // namespace

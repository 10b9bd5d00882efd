// Setting a ray's direction, normalised within a tolerance.
#include <cmath>
#include <cstdio>

#include "KeLP.h"

void KeLP_set_ray_direction(Ray *ray, double x, double y, double z) {
    double s = x * x + y * y + z * z;
    bool finite = std::isfinite(x) && std::isfinite(y) && std::isfinite(z);
    bool zero = x == 0.0 && y == 0.0 && z == 0.0;
    if (!finite || zero) {
        if (KeLP_WARNING) {
            std::fputs("WARNING : in KeLPRAY_set_direction:\n", KeLP_WARNING);
            std::fputs("   improper x, y, z value. Changes not taken into account...\n",
                       KeLP_WARNING);
        }
        return;
    }
    if (!std::isnormal(s)) {
        // The square underflowed (a very short vector) or overflowed (a very
        // long one): measure the length relative to the largest component.
        double m = std::fmax(std::fabs(x), std::fmax(std::fabs(y), std::fabs(z)));
        double sx = x / m, sy = y / m, sz = z / m;
        double len = std::sqrt(sx * sx + sy * sy + sz * sz);
        x = sx / len;
        y = sy / len;
        z = sz / len;
    } else if (std::fabs(s - 1.0) > 0.0001) {
        double len = std::sqrt(s);
        x /= len;
        y /= len;
        z /= len;
    }
    ray->direction[0] = x;
    ray->direction[1] = y;
    ray->direction[2] = z;
}

/* The Ray and Image records as hosts declare them: field order, sizes and
 * offsets pinned at compile time for the two targets, 64-bit Linux (and any
 * other LP64 system) and 32-bit Windows, where pointers take 4 bytes and
 * doubles are aligned to 8 as Windows compilers align them. A change that
 * moves a field breaks the build of the tests. Other targets check the
 * order of the fields only. */
#include <stddef.h>

#include "KeLP.h"

/* C99 has no static assertion: an array of negative size fails instead,
 * and the compiler names the array. */
#define PIN(name, condition) typedef char pinned_##name[(condition) ? 1 : -1]

#if defined(_WIN32) && !defined(_WIN64)
#define AT(lp64, win32) (win32)
#elif defined(__LP64__) || defined(_WIN64)
#define AT(lp64, win32) (lp64)
#endif

#ifdef AT
PIN(ray_origin, offsetof(Ray, origin) == 0);
PIN(ray_direction, offsetof(Ray, direction) == 24);
PIN(ray_hit_normal, offsetof(Ray, hit_normal) == 48);
PIN(ray_hit_barycentric, offsetof(Ray, hit_barycentric) == 72);
PIN(ray_min_distance, offsetof(Ray, min_distance) == 96);
PIN(ray_max_distance, offsetof(Ray, max_distance) == 104);
PIN(ray_hit_distance, offsetof(Ray, hit_distance) == 112);
PIN(ray_ignored_surface, offsetof(Ray, ignored_surface) == 120);
PIN(ray_hit_surface, offsetof(Ray, hit_surface) == 124);
PIN(ray_octree, offsetof(Ray, octree) == 128);
PIN(ray_cell, offsetof(Ray, cell) == AT(136, 132));
PIN(ray_cell_digits, offsetof(Ray, cell_digits) == AT(148, 144));
PIN(ray_cell_state, offsetof(Ray, cell_state) == AT(160, 156));
PIN(ray_hits, offsetof(Ray, hits) == AT(164, 160));
PIN(ray_cell_fraction, offsetof(Ray, cell_fraction) == 168);
PIN(ray_size, sizeof(Ray) == 192);

PIN(image_width, offsetof(Image, width) == 0);
PIN(image_height, offsetof(Image, height) == 4);
PIN(image_reserved, offsetof(Image, reserved) == 8);
PIN(image_pixels, offsetof(Image, pixels) == AT(16, 12));
PIN(image_size, sizeof(Image) == AT(24, 16));
#else
#define FOLLOWS(record, field, before) \
    PIN(record##_##field, offsetof(record, field) > offsetof(record, before))
FOLLOWS(Ray, direction, origin);
FOLLOWS(Ray, hit_normal, direction);
FOLLOWS(Ray, hit_barycentric, hit_normal);
FOLLOWS(Ray, min_distance, hit_barycentric);
FOLLOWS(Ray, max_distance, min_distance);
FOLLOWS(Ray, hit_distance, max_distance);
FOLLOWS(Ray, ignored_surface, hit_distance);
FOLLOWS(Ray, hit_surface, ignored_surface);
FOLLOWS(Ray, octree, hit_surface);
FOLLOWS(Ray, cell, octree);
FOLLOWS(Ray, cell_digits, cell);
FOLLOWS(Ray, cell_state, cell_digits);
FOLLOWS(Ray, hits, cell_state);
FOLLOWS(Ray, cell_fraction, hits);
FOLLOWS(Image, height, width);
FOLLOWS(Image, reserved, height);
FOLLOWS(Image, pixels, reserved);
#endif

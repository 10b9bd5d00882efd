/*
 * KeLP.h - the public interface of libKeLP, a CPU ray-tracing kernel.
 *
 * The host keeps its triangles and declares them through a vertex callback;
 * the library builds an octree lazily, where rays go, holds its memory under
 * a limit and answers ray queries: nearest hit, successive hits along one
 * ray, shadow and visibility. It also triangulates planar polygons and reads
 * and writes BMP images.
 *
 * Conventions: the Octree handle is the last argument of every octree call;
 * the trace calls find it in their Ray. A refused call writes two lines
 * ("WARNING : in <call>" and an indented reason) on KeLP_WARNING, or
 * ("ERROR : in <call>") on KeLP_ERROR for a null handle, and changes nothing.
 *
 * Threads: the library starts none. Calls on one octree must never overlap.
 * Calls on different octrees may run on different threads at the same time,
 * except KeLP_initialize_octree (it clears KeLP_SPY) and KeLP_lock_octree
 * (it draws from the standard rand), which must run one at a time in the
 * process. The image calls share no state at all. The work area of node
 * subdivision and the list of free memory chunks are per thread: a host
 * with one thread sees one list, and the "free" line of the size report is
 * the calling thread's. Chunks given back during a call stay on the
 * calling thread's list until that thread unlocks or frees an octree, or
 * ends, each of which returns its list to the system. Set the three streams
 * before other threads call in, and let shared user data be safe to read from
 * several threads: callbacks run on the calling thread. Octrees of the same
 * surfaces and parameters, locked for the first time after the same srand
 * seed, get the same grid and answer every ray alike.
 *
 * This header compiles as C99 and as C++.
 */
#ifndef KELP_H
#define KELP_H

#include <stdio.h>

#define KELP_VERSION_MAJOR 1
#define KELP_VERSION_MINOR 0
#define KELP_VERSION_PATCH 0

/* KELP_API marks the exported calls and variables. On Windows a host
 * imports them from KeLP.dll: the variables can only be reached through the
 * DLL's import table, so they must be declared __declspec(dllimport). The
 * library's own build defines KELP_BUILDING_DLL; code linked with the
 * library's objects directly (no DLL) defines KELP_STATIC. */
#if defined(_WIN32)
#if defined(KELP_BUILDING_DLL)
#define KELP_API __declspec(dllexport)
#elif defined(KELP_STATIC)
#define KELP_API
#else
#define KELP_API __declspec(dllimport)
#endif
#elif defined(__GNUC__) || defined(__clang__)
#define KELP_API __attribute__((visibility("default")))
#else
#define KELP_API
#endif

#ifdef __cplusplus
extern "C" {
#endif

/* ------------------------------------------------------------------ types */

/* Opaque context of one octree. */
typedef struct Octree Octree;

/* The record of every ray query. The host writes origin, direction (through
 * KeLP_set_ray_direction), max_distance, ignored_surface (-1 for none),
 * octree and cell_state = -1 before the first trace; the rest are outputs
 * and a cache of the origin's grid cell. Reset cell_state to -1 whenever
 * origin or octree changes, or the octree is locked again. */
typedef struct Ray {
    double origin[3];
    double direction[3];
    double hit_normal[3];
    double hit_barycentric[3];
    double min_distance;
    double max_distance;
    double hit_distance;
    int ignored_surface;
    int hit_surface;
    Octree *octree;
    int cell[3];
    int cell_digits[3];
    int cell_state;
    int hits;
    double cell_fraction[3];
} Ray;

/* A true-colour image: width x height pixels of red, green, blue bytes,
 * row 0 first (the bottom row of a bitmap file), rows without gaps. */
typedef struct Image {
    int width;
    int height;
    int reserved;
    unsigned char *pixels;
} Image;

/* Writes the three vertices of surface `surface` into p0, p1, p2. Must give
 * the same vertices every time and must not call back into the library at
 * all: it runs inside the declaration, the lock and the traces, while nodes
 * are split and records built, and a trace started from it crashes. */
typedef void (*KeLP_vertex_fn)(int surface, void *user_data, double p0[3],
                               double p1[3], double p2[3]);
/* Returns 0 to leave `surface` out of the current ray's tests. May trace
 * further rays (the four trace calls and KeLP_set_ray_direction, on any
 * octree) but must make no other call into the library: unlocking or
 * freeing the octree from here frees the nodes and records that the running
 * trace is using. */
typedef int (*KeLP_surface_filter_fn)(int surface, void *user_data);
/* Multi-hit callback: 0 stops the ray at this hit, 2 ignores it, any other
 * value lets the ray pass through. `hit` is valid during the call only.
 * Like the filter, it may trace further rays but must make no other call
 * into the library (unlock or free of the octree uses freed memory). */
typedef int (*KeLP_classify_fn)(Ray *hit);
/* Receives each facet of KeLP_add_facet and KeLP_add_polygon, with the
 * caller's own vertex pointers (valid as long as the caller keeps them) and
 * tag. Must not call back into the library. */
typedef void (*KeLP_facet_fn)(const double p0[3], const double p1[3],
                              const double p2[3], int tag, void *user_data);

/* ----------------------------------------------------------- diagnostics */

/* Streams for reports, refusals and null-handle errors. All start as
 * standard output; set one to NULL to silence that channel. */
extern KELP_API FILE *KeLP_VERBOSE;
extern KELP_API FILE *KeLP_WARNING;
extern KELP_API FILE *KeLP_ERROR;
/* 128 bytes for the host; cleared by every KeLP_initialize_octree. */
extern KELP_API unsigned char KeLP_SPY[128];

/* ---------------------------------------------------------------- octree */

/* Creates an unlocked octree with the default parameters (size limit
 * 30000000 bytes, max depth 13, automatic surface threshold, no culling)
 * and clears KeLP_SPY. Never returns NULL: ends the process if the system
 * has no memory. */
KELP_API Octree *KeLP_initialize_octree(void);
/* Releases everything the octree holds, locked or not; the handle is then
 * invalid. Requires a valid handle. */
KELP_API void KeLP_free(Octree *octree);
/* Builds the first levels of the octree from the declared surfaces and
 * writes the size and lock reports on KeLP_VERBOSE. Refused when locked.
 * With no declared surface it does nothing and the octree stays unlocked. */
KELP_API void KeLP_lock_octree(Octree *octree);
/* Drops the whole node tree and every surface record; keeps the surfaces and
 * the parameters, but resets the surface threshold to automatic. The bounding
 * box stays as the lock widened it, so the next lock widens it again: an
 * octree locked a second time gets a slightly larger grid than a fresh octree
 * of the same surfaces locked after the same srand seed. A host that needs
 * the same grid again declares its surfaces in a new octree. */
KELP_API void KeLP_unlock_octree(Octree *octree);
/* Sets the surface threshold (>= 5) for the next lock. Refused when locked. */
KELP_API void KeLP_set_surface_threshold(int threshold, Octree *octree);
/* Sets the maximum depth (5 to 28) for the next lock. Refused when locked. */
KELP_API void KeLP_set_max_depth(int depth, Octree *octree);
/* Sets the culling viewpoint and tangent (> 0); nodes built afterwards whose
 * half edge squared is below tangent x distance squared are culled. */
KELP_API void KeLP_set_centre(double x, double y, double z, double tangent,
                              Octree *octree);
/* size_limit <= 0: no limit; > 5000000: the limit in bytes; 1 to 5000000 is
 * ignored silently. cost_weight <= 0 is 0. Refused when locked.
 * Every 1000 rays an octree over its limit gives back what rays rebuild; no
 * answer changes. Normal mode drops only the surface records (when above
 * 5000000 bytes): nodes stay until unlock and the total is not bounded
 * (20,000,000 rays over 1,000,000 triangles: 99.5 MB under a 30 MB limit).
 * Memory-saving mode also empties the least recently used sub-trees and
 * stays near the limit (32.3 MB in the same run), at the cost of a
 * compression at each check and 6 times fewer rays per second: a host that
 * needs its memory bounded chooses it. There the part of the tree that is
 * never emptied (memblock 0) can outgrow a limit that could then never be
 * met: a compression that finds it less than 10000000 bytes below the limit
 * raises the limit to it plus 11000000, with a "New size limit" report on
 * KeLP_VERBOSE, until this call sets another. */
KELP_API void KeLP_set_parameters(int size_limit, int cost_weight,
                                  Octree *octree);
/* Switches on the memory-saving mode from the next lock, in which the size
 * limit holds the whole octree near it (see KeLP_set_parameters). Refused
 * when locked (the cells already built belong to the other mode). */
KELP_API void KeLPMEMORY_set(Octree *octree);
/* on != 0: leaves tested through packed blocks of their triangles, several
 * at a time with the widest vector instructions the CPU has, for speed;
 * 0 (the default): the records one by one. Every answer, callback and
 * record is the same in both; the blocks count toward the size, take only
 * the room the size limit leaves and are dropped with the surface records.
 * The tables of sub-cells also carry a mask (8 bytes each) of the sub-cells
 * that may hold anything, so that rays pass over empty ones; the masks count
 * toward the size and the size report shows them. Refused when locked. */
KELP_API void KeLP_set_packed_leaves(int on, Octree *octree);
/* Takes `size` bytes, 8-byte aligned, that live until KeLP_free. Returns
 * NULL for a null handle, a size of 0 or less, or when the system refuses. */
KELP_API void *KeLP_alloc(int size, Octree *octree);
/* box = grid origin x, y, z then grid extent x, y, z. Refused when unlocked. */
KELP_API void KeLP_get_bounding_box(double box[6], Octree *octree);
/* Recounts and returns the bytes the octree holds (saturated at INT_MAX);
 * writes the size report on KeLP_VERBOSE when `report` is not NULL. */
KELP_API int KeLP_print_size(FILE *report, Octree *octree);
/* The figures of the size report in bytes, not rounded or saturated. */
typedef struct KeLP_SizeReport {
    long long total;          /* everything the octree holds */
    long long incompressible; /* never dropped: the surface table, KeLP_alloc
                                 blocks, the tree down to the top-level cells */
    long long records;        /* surface records, packed blocks included */
    long long packed;         /* of the records: the packed leaves' blocks */
    long long nodes;          /* the node tree (every memory block) */
    long long masks;          /* of the nodes: the sub-cell masks */
    long long free_chunks;    /* kept for reuse by the calling thread */
    long long size_limit;     /* the limit in force now (0: none); the library
                                 may have raised it (see KeLP_set_parameters) */
    int memblocks;            /* memory blocks in use */
    int locked;               /* 1 while the octree is locked */
} KeLP_SizeReport;
/* Fills *report with the figures of the size report, counted now, without
 * writing anything or changing the octree. total equals what
 * KeLP_print_size returns, unsaturated. A null report does nothing. */
KELP_API void KeLP_get_size_report(KeLP_SizeReport *report, Octree *octree);
/* Does nothing; returns 0. */
KELP_API int KeLP_remove_textured_objects(Octree *octree);

/* ----------------------------------------------------------------- scene */

/* Declares surfaces 0 to n-1; vertex_fn is asked once per surface now (to
 * fix the bounding box) and later on demand; surface_filter may be NULL.
 * Refused when locked, for a null handle, for n outside 0 to 134217728 and
 * for a null vertex_fn with n > 0. A coordinate that is NaN, infinite or
 * beyond 1e100 in magnitude stays out of the box, and its triangle is
 * degenerate: never hit. Coordinates are used as given, not relative to the
 * scene, so a scene far from 0 keeps fewer digits of its own size: from
 * about 1e13 times its size away it may lose hits. Move such a scene near 0
 * before declaring it. */
KELP_API void KeLPX_define_external_data(KeLP_vertex_fn vertex_fn,
                                         KeLP_surface_filter_fn surface_filter,
                                         void *user_data, int n,
                                         Octree *octree);
/* Number of blocs of 8192 surface slots. */
KELP_API int KeLP_number_of_blocs(Octree *octree);
/* Stores the address of bloc `bloc`'s slot array in *slots (when slots is
 * not NULL) and returns its slot count; 0 and *slots untouched for a bloc
 * out of range. A slot holds 0 (no record), 1 (degenerate) or a pointer to
 * twelve doubles: normal[3], offset, edge_u[3], edge_u const, edge_v[3],
 * edge_v const. Read only. */
KELP_API int KeLP_get_bloc(int bloc, void ***slots, Octree *octree);
/* Sets the octree's facet callback: from now on every facet that
 * KeLP_add_facet or KeLP_add_polygon passes to the facet input is also
 * handed to fn, in order, with user_data. NULL unsets it. Works locked or
 * unlocked; only a null handle is refused. */
KELP_API void KeLP_set_facet_callback(KeLP_facet_fn fn, void *user_data,
                                      Octree *octree);
/* Hands one triangle to the facet input: it goes to the facet callback,
 * widens the bounding box over its coordinates (those up to 1e100 in
 * magnitude, as for surfaces) and takes part in no
 * ray query. Works locked or unlocked; a null point or handle does
 * nothing. */
KELP_API void KeLP_add_facet(double p0[3], double p1[3], double p2[3], int tag,
                             Octree *octree);
/* Triangulates a planar polygon by ear clipping into facets (as
 * KeLP_add_facet), wound alike, with the caller's vertex pointers. A point
 * equal to the one before it, or a last point equal to the first, is left
 * out. Returns 0 for count < 3 or > 4194304, fewer than 3 points left, a
 * null `vertices`, a null entry in it, a null handle or no memory (nothing
 * happens); 1 for count 3 (the facet as given), 3 points left, or when no
 * ear can be cut (facets cut before that stay); 2 when the polygon was cut
 * completely. Time grows with count squared. */
KELP_API int KeLP_add_polygon(int count, double **vertices, int tag,
                              Octree *octree);

/* ------------------------------------------------------------------ rays */

/* Stores (x, y, z) as the ray's direction, normalised unless its squared
 * length is within 0.0001 of 1. A zero or non-finite vector is refused. */
KELP_API void KeLP_set_ray_direction(Ray *ray, double x, double y, double z);
/* Nearest hit of `ray` in ray->octree within max_distance; writes it into
 * `result` (may be NULL: then returns at the first accepted surface).
 * Returns 1 on a hit, 0 otherwise (also for an unlocked octree, a non-finite
 * origin, a direction with a non-finite component or with no component
 * beyond 1e-6, as for every trace call, which then sets ray->hits to 0).
 * Smaller components are followed exactly. Checks no pointer: trusts its
 * Ray. */
KELP_API int KeLP_ray_trace(Ray *ray, Ray *result);
/* Collects the surfaces along `ray`, nearest first, into results[0..n-1];
 * `classify` decides for each whether it stops the ray, passes or is
 * ignored. Returns the number of final hits. Checks no pointer. */
KELP_API int KeLP_multiray_trace(Ray *ray, Ray *results, int n,
                                 KeLP_classify_fn classify);
/* 1 when any surface lies on `ray` up to `distance`, else 0. */
KELP_API int KeLP_shadow_trace(Ray *ray, double distance);
/* 1 when a surface lies between `from` and `to`, 0 when none does or the
 * points coincide. The two reserved ints are never read. */
KELP_API int KeLP_visibility(double from[3], int reserved1, double to[3],
                             int reserved2, Octree *octree);

/* ---------------------------------------------------------------- images */

/* A new black image (0 x 0 is valid, but cannot be written); NULL for
 * negative sizes, more than INT_MAX pixel bytes or when memory runs out.
 * Free it with KeLPIMAGE_deallocate. */
KELP_API Image *KeLPIMAGE_allocate(int width, int height);
/* Releases the pixels, then the record; NULL is ignored. */
KELP_API void KeLPIMAGE_deallocate(Image *image);
/* Reads a BMP file (1, 4, 8 bits with palettes, RLE4, RLE8, 16, 24, 32
 * bits); row 0 is the bottom row, top-down files included. NULL when the
 * name is not a regular file (a FIFO is refused, not waited on), the file
 * is malformed or cut short, or it has over 2^28 pixels (16384 x 16384).
 * Reads only the headers and the pixel data they announce. Other depths
 * give a black image. */
KELP_API Image *KeLPIMAGE_read(const char *name);
/* Writes a 24-bit BMP file. Returns 0 on success, -1 when the file cannot
 * be created or written, or for a null, empty (width or height 0) or
 * impossible record; no file is created for a refused record. */
KELP_API int KeLPIMAGE_write(Image *image, const char *name);

#ifdef __cplusplus
}
#endif

#endif /* KELP_H */

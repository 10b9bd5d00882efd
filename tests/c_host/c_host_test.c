/* A host written in plain C99 that loads libKeLP.so through its public
 * header only: create, parameters with their refusals, declaration through a
 * vertex callback, the blocs of slots, KeLP_alloc, the size report and free.
 * Every wrong result is printed and makes the program exit with 1. */
#include <limits.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#ifdef _WIN32
#include <process.h>
#endif

#include "KeLP.h"

/* Takes one octree through its life from C: main creates it, then runs the parameter, declaration,
   size report and silent-stream checks on it, frees it and starts a second one. Diagnostics are
   checked by pointing a stream variable of the library at a temporary file with capture(), making
   the call, and comparing what collected() reads back with the exact expected text. A failed check
   is counted here and the run goes on, so one run can report several failures. The order in main
   matters, since later steps rely on the blocs that declaration() leaves behind. */
static int failures = 0;

/* The do/while wrapper makes the macro a single statement, so it can stand in an unbraced loop
   body. It writes to stderr, which stays visible while the library's own streams are redirected. */
#define CHECK(cond)                                                          \
    do {                                                                     \
        if (!(cond)) {                                                       \
            fprintf(stderr, "%s:%d: check failed: %s\n", __FILE__, __LINE__, \
                    #cond);                                                  \
            ++failures;                                                      \
        }                                                                    \
    } while (0)

/* The line is a parameter because __LINE__ used in here would name this function, not the failing
   check; CHECK_TEXT passes the caller's. */
static void check_text(const char *got, const char *expected, int line) {
    if (strcmp(got, expected) != 0) {
        fprintf(stderr,
                "%s:%d: wrong text\n--- expected ---\n%s--- got ---\n%s---\n",
                __FILE__, line, expected, got);
        ++failures;
    }
}
#define CHECK_TEXT(got, expected) check_text((got), (expected), __LINE__)

/* Points a stream variable of the library at a new temporary file. msvcrt's
 * tmpfile() picks names that another process may take at the same moment, so
 * on Windows the name is this process's own ("D": deleted when closed). */
static void capture(FILE **stream) {
#ifdef _WIN32
    static int count = 0;
    char name[64];
    /* The counter separates the files of one process, as the process id separates processes. */
    sprintf(name, "c_host_%d_%d.txt", _getpid(), count++);
    *stream = fopen(name, "w+bD");
#else
    *stream = tmpfile();
#endif
    /* Without a stream no text can be checked, so the run stops at once, with status 2 to tell
       this from failed checks. */
    if (!*stream) {
        perror("tmpfile");
        exit(2);
    }
}

/* Reads back what the library wrote since capture(), and closes the file. */
static const char *collected(FILE **stream) {
    /* The buffer is shared by successive calls, so a returned text holds only until the next
       collected(). Text beyond 4095 bytes is cut off. */
    static char text[4096];
    size_t n;
    /* The stream was last written to, and C requires a flush or a reposition before it may be
       read. */
    fflush(*stream);
    rewind(*stream);
    n = fread(text, 1, sizeof text - 1, *stream);
    text[n] = '\0';
    fclose(*stream);
    *stream = NULL;
    /* The stream variable is now NULL, so it must be captured again or set back to stdout before
       output on it is wanted. */
    return text;
}

/* The host's scene: a strip of triangles, surface i over x = i to i + 1, and
 * a log of the surfaces the library asked for. */
struct Scene {
    int count;
    int calls;
    /* Starts at 1 and stays 0 after the first surface asked for out of turn. */
    int in_order;
};

static void strip_vertices(int surface, void *user_data, double p0[3],
                           double p1[3], double p2[3]) {
    struct Scene *scene = (struct Scene *)user_data;
    /* The calls made so far are also the index expected next: the third call must ask for surface
       2. */
    if (surface != scene->calls) scene->in_order = 0;
    ++scene->calls;
    p0[0] = surface;
    p0[1] = 0;
    p0[2] = -1;
    p1[0] = surface + 1;
    p1[1] = 0;
    p1[2] = 0;
    p2[0] = surface;
    p2[1] = 2;
    p2[2] = 0.5;
}

static int keep_all(int surface, void *user_data) {
    (void)surface;
    (void)user_data;
    return 1;
}

static void parameters(Octree *octree) {
    /* The nines are a marker: a refused KeLP_get_bounding_box must leave all six in place. */
    double box[6] = {9, 9, 9, 9, 9, 9};
    int i;

    capture(&KeLP_WARNING);
    KeLP_set_surface_threshold(4, octree);
    CHECK_TEXT(
        collected(&KeLP_WARNING),
        "WARNING : in KeLP_set_surface_threshold\n"
        "    Improper value. Must be >= 5. Changes not taken into account.\n");
    capture(&KeLP_WARNING);
    /* 29 and, below, 4 lie just outside the two ends of the accepted range; 5 and 28 are tried
       further down. */
    KeLP_set_max_depth(29, octree);
    CHECK_TEXT(collected(&KeLP_WARNING),
               "WARNING : in KeLP_set_max_depth\n"
               "    Improper value. Must be between 5 and 28. Changes not "
               "taken into account.\n");
    capture(&KeLP_WARNING);
    KeLP_set_max_depth(4, octree);
    CHECK_TEXT(collected(&KeLP_WARNING),
               "WARNING : in KeLP_set_max_depth\n"
               "    Improper value. Must be between 5 and 28. Changes not "
               "taken into account.\n");
    capture(&KeLP_WARNING);
    /* A tangent of exactly 0 is the edge case, as the bound is strict. */
    KeLP_set_centre(1, 2, 3, 0, octree);
    CHECK_TEXT(collected(&KeLP_WARNING),
               "WARNING : in KeLP_set_centre\n"
               "    Improper tangent value. Must be >0. Changes not taken into "
               "account.\n");
    capture(&KeLP_WARNING);
    KeLP_get_bounding_box(box, octree);
    CHECK_TEXT(collected(&KeLP_WARNING),
               "WARNING : in KeLP_get_bounding_box\n    Octree not locked.\n");
    for (i = 0; i < 6; ++i) CHECK(box[i] == 9);

    /* Accepted values write nothing; size limits up to 5000000 are ignored
     * silently. */
    capture(&KeLP_WARNING);
    KeLP_set_surface_threshold(5, octree);
    KeLP_set_surface_threshold(1000, octree);
    KeLP_set_max_depth(5, octree);
    KeLP_set_max_depth(28, octree);
    KeLP_set_centre(1, 2, 3, 0.01, octree);
    KeLP_set_parameters(5000000, -1, octree);
    KeLP_set_parameters(0, 3, octree);
    KeLP_set_parameters(50000000, 0, octree);
    CHECK_TEXT(collected(&KeLP_WARNING), "");

    capture(&KeLP_ERROR);
    /* A null octree is reported on the error stream, unlike a bad value, which goes to the warning
       stream. */
    KeLP_set_max_depth(10, NULL);
    CHECK_TEXT(collected(&KeLP_ERROR),
               "ERROR : in KeLP_set_max_depth\n    Octree not initialized.\n");
    capture(&KeLP_ERROR);
    CHECK(KeLP_alloc(8, NULL) == NULL);
    CHECK_TEXT(collected(&KeLP_ERROR),
               "ERROR : in KeLP_alloc\n    Octree not initialized.\n");
    /* collected() left both variables NULL, which would silence whatever is reported next. */
    KeLP_WARNING = KeLP_ERROR = stdout;
}

static void declaration(Octree *octree) {
    struct Scene scene = {20000, 0, 1};
    /* untouched starts as an address that is no slot array, so the last check can tell whether a
       refused KeLP_get_bloc wrote to it. */
    void **slots = NULL, **untouched = (void **)&scene;
    /* 20000 surfaces fill two blocs of 8192 and leave 3616 for the third. */
    const int expected[3] = {8192, 8192, 3616};
    int b, i, built;

    capture(&KeLP_WARNING);
    KeLPX_define_external_data(strip_vertices, keep_all, &scene, -1, octree);
    CHECK_TEXT(
        collected(&KeLP_WARNING),
        "WARNING : in KeLPX_define_external_data\n"
        "    Improper number of surfaces. Must be between 0 and 134217728. "
        "Changes not taken into account.\n");
    capture(&KeLP_WARNING);
    KeLPX_define_external_data(NULL, NULL, NULL, 3, octree);
    CHECK_TEXT(collected(&KeLP_WARNING),
               "WARNING : in KeLPX_define_external_data\n"
               "    No vertex callback. Changes not taken into account.\n");
    /* The first refusal came with a working callback, so zero calls shows that the count is
       checked before any vertex is asked for. */
    CHECK(scene.calls == 0);
    CHECK(KeLP_number_of_blocs(octree) == 0);

    KeLPX_define_external_data(strip_vertices, keep_all, &scene, scene.count,
                               octree);
    /* One call per surface, all made during the declaration itself. */
    CHECK(scene.calls == scene.count);
    CHECK(scene.in_order);
    CHECK(KeLP_number_of_blocs(octree) == 3);
    for (b = 0; b < 3; ++b) {
        CHECK(KeLP_get_bloc(b, &slots, octree) == expected[b]);
        /* The slots argument is optional; the count comes back without it. */
        CHECK(KeLP_get_bloc(b, NULL, octree) == expected[b]);
        CHECK(slots != NULL);
        built = 0;
        /* The test of slots makes a missing array a reported failure instead of a crash. */
        for (i = 0; slots && i < expected[b]; ++i) built += slots[i] != NULL;
        CHECK(built == 0); /* no record before the first lock */
    }
    CHECK(KeLP_get_bloc(-1, &untouched, octree) == 0);
    CHECK(KeLP_get_bloc(3, &untouched, octree) == 0);
    CHECK(KeLP_get_bloc(INT_MAX, &untouched, octree) == 0);
    CHECK(untouched == (void **)&scene);
}

/* Reads one "<label> : <figure> MB" line of the size report. */
static double figure(const char **text, const char *label) {
    char line[128], expected_label[64];
    double mb = -1;
    size_t n = strcspn(*text, "\n");
    /* Refuses a line too long for the buffer, or one without its newline. The -1 returned then
       fails the caller's check on that figure. */
    if (n >= sizeof line || n == strlen(*text)) return -1;
    memcpy(line, *text, n);
    line[n] = '\0';
    *text += n + 1;
    /* The cursor has already moved on, so a bad line spoils its own figure and not the next.
       %63[^:] fits the 64-byte buffer and keeps the padding spaces, so the column layout is
       compared too. */
    if (sscanf(line, "%63[^:]: %lf MB", expected_label, &mb) != 2) return -1;
    if (strcmp(expected_label, label) != 0) return -1;
    return mb;
}

static void size_report(Octree *octree) {
    static const char head[] = "############################\n1 memblocs\n";
    const char *text;
    char total_text[32];
    double incompressible, compressible1, compressible2, total, free_mb;
    int bytes, again;
    char *block;

    CHECK(KeLP_alloc(0, octree) == NULL);
    CHECK(KeLP_alloc(-4, octree) == NULL);
    block = (char *)KeLP_alloc(1000, octree);
    CHECK(block != NULL);
    /* The low three bits must be clear: blocks are aligned to 8 bytes. */
    CHECK(((uintptr_t)block & 7) == 0);
    if (block) memset(block, 0x5a, 1000);

    capture(&KeLP_VERBOSE);
    /* The report is expected on KeLP_VERBOSE although stdout is passed; the call with NULL further
       down must print nothing and return the same count. */
    bytes = KeLP_print_size(stdout, octree);
    text = collected(&KeLP_VERBOSE);
    CHECK(bytes > 65536);
    CHECK(strncmp(text, head, strlen(head)) == 0);
    text += strlen(head);
    /* Each call consumes one line, so the five labels must be read in printed order; only the
       closing rule is left after them. */
    incompressible = figure(&text, "  incompressible data   ");
    compressible1 = figure(&text, "    compressible data 1 ");
    compressible2 = figure(&text, "    compressible data 2 ");
    total = figure(&text, "                  total ");
    free_mb = figure(&text, "                   free ");
    CHECK_TEXT(text, "############################\n");
    CHECK(incompressible > 0);
    CHECK(compressible1 >= 0);
    CHECK(compressible2 == 0);
    CHECK(free_mb >= 0);
    /* The report shows two decimals, so both sides are compared as rounded text: 1234567 bytes
       would have to appear as 1.23. */
    sprintf(total_text, "%.2f", total);
    {
        char from_bytes[32];
        sprintf(from_bytes, "%.2f", bytes * 1e-6);
        CHECK_TEXT(total_text, from_bytes);
    }

    capture(&KeLP_VERBOSE);
    again = KeLP_print_size(NULL, octree);
    CHECK_TEXT(collected(&KeLP_VERBOSE), "");
    CHECK(again == bytes);
    KeLP_VERBOSE = stdout;
}

/* Null streams: the same calls, nothing written anywhere, nothing broken. */
static void silence(Octree *octree) {
    KeLP_VERBOSE = KeLP_WARNING = KeLP_ERROR = NULL;
    KeLP_set_max_depth(99, octree);
    KeLP_set_surface_threshold(0, octree);
    KeLP_set_centre(0, 0, 0, -1, octree);
    KeLP_set_max_depth(10, NULL);
    CHECK(KeLP_alloc(8, NULL) == NULL);
    CHECK(KeLP_alloc(8, octree) != NULL);
    CHECK(KeLP_print_size(stdout, octree) == KeLP_print_size(NULL, octree));
    KeLPX_define_external_data(NULL, NULL, NULL, 5, octree);
    /* The three blocs come from declaration(); the refused call above must not have replaced them. */
    CHECK(KeLP_number_of_blocs(octree) == 3);
    KeLP_VERBOSE = KeLP_WARNING = KeLP_ERROR = stdout;
}

int main(void) {
    Octree *octree, *second;
    size_t i;

    /* Checked before the first capture(), while the streams still have their initial values. */
    CHECK(KeLP_VERBOSE == stdout);
    CHECK(KeLP_WARNING == stdout);
    CHECK(KeLP_ERROR == stdout);
    CHECK(KELP_VERSION_MAJOR >= 1);

    /* Filled with ones first, so that the zeros found below must have been written by the
       initialization. */
    memset(KeLP_SPY, 0xff, sizeof KeLP_SPY);
    octree = KeLP_initialize_octree();
    CHECK(octree != NULL);
    for (i = 0; i < sizeof KeLP_SPY; ++i) CHECK(KeLP_SPY[i] == 0);
    if (!octree) return 1;

    parameters(octree);
    declaration(octree);
    size_report(octree);
    silence(octree);
    CHECK(KeLP_remove_textured_objects(octree) == 0);
    KeLPMEMORY_set(octree);
    KeLP_free(octree);

    /* A second octree after the first is gone starts afresh. */
    second = KeLP_initialize_octree();
    CHECK(KeLP_number_of_blocs(second) == 0);
    KeLP_free(second);

    if (failures) {
        fprintf(stderr, "c_host_test: %d check(s) failed\n", failures);
        return 1;
    }
    printf("c_host_test: all checks passed\n");
    return 0;
}

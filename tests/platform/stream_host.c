/* The library's stream variables as a host uses them across the library's
 * boundary (KeLP.dll on Windows): they start as the host's own standard
 * output, since host and library share one C runtime; a file that the host
 * opens receives the size and lock reports and the refusals; a null stream
 * silences its channel. Standard output must show no refusal (the test
 * fails on one). Argument: the file for the reports. */
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "KeLP.h"
#include "host_check.h"

static const double corners[3][3][3] = {
    {{0, 0, 0}, {4, 0, 0}, {0, 3, 0}},
    {{4, 0, 0}, {4, 3, 0}, {0, 3, 0}},
    {{1, 1, 2}, {2, 1, 2}, {1, 2, 2.5}},
};

static void vertices(int surface, void *user_data, double p0[3], double p1[3], double p2[3]) {
    int a;
    (void)user_data;
    for (a = 0; a < 3; ++a) {
        p0[a] = corners[surface][0][a];
        p1[a] = corners[surface][1][a];
        p2[a] = corners[surface][2][a];
    }
}

/* The next line of `*text` (without its newline) into `line`. */
static int next_line(const char **text, char *line, size_t size) {
    size_t n = strcspn(*text, "\n");
    if (**text == '\0' || n >= size) return 0;
    memcpy(line, *text, n);
    line[n] = '\0';
    *text += (*text)[n] ? n + 1 : n;
    return 1;
}

/* Checks that the next line is `expected`, or starts with it when
 * `prefix_only`. */
static void expect_line(const char **text, const char *expected, int prefix_only) {
    char line[256];
    if (!next_line(text, line, sizeof line)) {
        fprintf(stderr, "missing line: %s\n", expected);
        ++host_failures;
        return;
    }
    if (prefix_only ? strncmp(line, expected, strlen(expected)) != 0
                    : strcmp(line, expected) != 0) {
        fprintf(stderr, "line '%s', expected %s'%s'\n", line, prefix_only ? "a start of " : "",
                expected);
        ++host_failures;
    }
}

/* What the host's file holds, read back in the host's own text mode. */
static char *read_text(const char *path) {
    static char text[8192];
    size_t n;
    FILE *file = fopen(path, "r");
    if (!file) {
        perror(path);
        exit(2);
    }
    n = fread(text, 1, sizeof text - 1, file);
    text[n] = '\0';
    fclose(file);
    return text;
}

int main(int argc, char **argv) {
    static const char axes[3] = {'x', 'y', 'z'};
    char line[256];
    double box[6];
    const char *text;
    FILE *reports;
    Octree *octree;
    size_t i;
    int a, total;

    if (argc != 2) {
        fprintf(stderr, "usage: stream_host <reports file>\n");
        return 2;
    }
    CHECK(KeLP_VERBOSE == stdout);
    CHECK(KeLP_WARNING == stdout);
    CHECK(KeLP_ERROR == stdout);
    /* The host writes the library's own block; the library clears it. */
    memset(KeLP_SPY, 0x5a, sizeof KeLP_SPY);
    octree = KeLP_initialize_octree();
    for (i = 0; i < sizeof KeLP_SPY; ++i) CHECK(KeLP_SPY[i] == 0);

    reports = fopen(argv[1], "w");
    if (!reports) {
        perror(argv[1]);
        return 2;
    }
    KeLP_VERBOSE = reports;
    KeLP_WARNING = NULL;
    KeLP_ERROR = NULL;
    KeLPX_define_external_data(vertices, NULL, NULL, 3, octree);
    KeLP_lock_octree(octree);
    total = KeLP_print_size(NULL, octree);
    KeLP_get_bounding_box(box, octree);
    /* Refused in silence: nothing on the file, nothing on standard output. */
    KeLP_lock_octree(octree);
    KeLP_set_max_depth(99, octree);
    CHECK(KeLP_alloc(8, NULL) == NULL);
    /* The same refusals with the host's file as their streams. */
    KeLP_WARNING = reports;
    KeLP_lock_octree(octree);
    KeLP_ERROR = reports;
    CHECK(KeLP_alloc(8, NULL) == NULL);
    KeLP_VERBOSE = KeLP_WARNING = KeLP_ERROR = stdout;
    fclose(reports);
    KeLP_free(octree);

    text = read_text(argv[1]);
    expect_line(&text, "############################", 0);
    expect_line(&text, "1 memblocs", 0);
    expect_line(&text, "  incompressible data   : ", 1);
    expect_line(&text, "    compressible data 1 : ", 1);
    expect_line(&text, "    compressible data 2 : ", 1);
    expect_line(&text, "                  total : ", 1);
    expect_line(&text, "                   free : ", 1);
    expect_line(&text, "############################", 0);
    expect_line(&text, "##octree locked...####################", 0);
    expect_line(&text, "    3 surfaces read", 0);
    sprintf(line, "    %.2f MB used ", total * 1e-6);
    expect_line(&text, line, 0);
    for (a = 0; a < 3; ++a) {
        sprintf(line, "    bounding %c : %.4f %.4f (%.4f)", axes[a], box[a], box[a] + box[3 + a],
                box[3 + a]);
        expect_line(&text, line, 0);
    }
    expect_line(&text, "       virtual octree : ", 1);
    expect_line(&text, "    surface threshold : ", 1);
    expect_line(&text, "######################################", 0);
    expect_line(&text, "WARNING : in KeLP_lock_octree", 0);
    expect_line(&text, "    Octree already locked.", 0);
    expect_line(&text, "ERROR : in KeLP_alloc", 0);
    expect_line(&text, "    Octree not initialized.", 0);
    CHECK_TEXT(text, "");
    return host_result("stream_host");
}

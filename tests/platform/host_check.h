/* Checks for the plain C hosts of this folder: a failed check is printed
 * on standard error and counted; the host ends with host_result(). */
#ifndef KELP_HOST_CHECK_H
#define KELP_HOST_CHECK_H

#include <stdio.h>
#include <string.h>

static int host_failures = 0;

#define CHECK(cond)                                                                  \
    do {                                                                             \
        if (!(cond)) {                                                               \
            fprintf(stderr, "%s:%d: check failed: %s\n", __FILE__, __LINE__, #cond); \
            ++host_failures;                                                         \
        }                                                                            \
    } while (0)

static inline void check_text_at(const char *got, const char *expected, const char *file,
                                 int line) {
    if (strcmp(got, expected) != 0) {
        fprintf(stderr, "%s:%d: wrong text\n--- expected ---\n%s--- got ---\n%s---\n", file, line,
                expected, got);
        ++host_failures;
    }
}
#define CHECK_TEXT(got, expected) check_text_at((got), (expected), __FILE__, __LINE__)

/* The exit status of a host: 0 when every check held. */
static inline int host_result(const char *host) {
    if (host_failures) {
        fprintf(stderr, "%s: %d check(s) failed\n", host, host_failures);
        return 1;
    }
    printf("%s: all checks passed\n", host);
    return 0;
}

#endif

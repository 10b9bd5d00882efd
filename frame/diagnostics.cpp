/*
 * Null-handle and out-of-memory errors go to KeLP_ERROR and refusals to KeLP_WARNING; a null
 * stream silences its messages without changing a return value or keeping the process alive.
 */
#include "frame/diagnostics.h"

#include <cstdio>
#include <cstdlib>

#include "KeLP.h"
#include "frame/octree.h"

FILE *KeLP_VERBOSE = stdout;
FILE *KeLP_WARNING = stdout;
FILE *KeLP_ERROR = stdout;
unsigned char KeLP_SPY[128];

namespace kelp {

int check_state(const Octree *octree, int refused_state, const char *call_name) {
    if (!octree) {
        if (KeLP_ERROR) {
            std::fprintf(KeLP_ERROR, "ERROR : in %s\n", call_name);
            std::fprintf(KeLP_ERROR, "    Octree not initialized.\n");
        }
        return 1;
    }
    // With -1 the lock is not looked at; otherwise the octree is refused when its state equals the
    // argument, so 1 turns away a locked one.
    if (refused_state != -1 && octree->locked == refused_state) {
        warn(call_name,
             octree->locked == 1 ? "    Octree already locked.\n" : "    Octree not locked.\n");
        return 1;
    }
    return 0;
}

void warn(const char *call_name, const char *reason) {
    if (!KeLP_WARNING) return;
    std::fprintf(KeLP_WARNING, "WARNING : in %s\n", call_name);
    std::fputs(reason, KeLP_WARNING);
}

void fatal_out_of_memory(size_t bytes) {
    if (KeLP_ERROR) {
        std::fprintf(KeLP_ERROR,
                     "ERROR : libKeLP could not obtain %zu bytes from the system; "
                     "ending the process.\n",
                     bytes);
        // abort need not flush stdio buffers, so without this the message could be lost.
        std::fflush(KeLP_ERROR);
    }
    std::abort();
}

}  // namespace kelp

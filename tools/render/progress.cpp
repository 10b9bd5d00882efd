/*
 * Turns a count of finished steps into a percentage and prints only when it has moved on far
 * enough. The last printed values are kept without a lock, so calls must not overlap.
 */
#include "progress.h"

#include <unistd.h>

namespace render {

Progress::Progress(bool enabled, int total)
    : enabled_(enabled),
      terminal_(enabled && isatty(fileno(stderr))),
      total_(total > 0 ? total : 1) {}

void Progress::update(int done, double seconds) {
    if (!enabled_) return;
    int percent = static_cast<int>(100.0 * done / total_);
    if (terminal_) {
        if (percent == last_percent_) return;
        last_percent_ = percent;
        const int width = 40;
        int filled = width * done / total_;
        char bar[width + 1];
        for (int i = 0; i < width; ++i) bar[i] = i < filled ? '#' : '.';
        bar[width] = '\0';
        std::fprintf(stderr, "\rrendering [%s] %3d%%  %.1f s", bar, percent, seconds);
        std::fflush(stderr);
    } else {
        int tenth = percent / 10;
        // A jump from 9% to 35% prints only the 30% line. The 100% line is left to finish, which
        // prints it itself.
        if (tenth <= last_tenth_ || tenth >= 10) return;
        last_tenth_ = tenth;
        std::fprintf(stderr, "rendering: %d%% after %.1f s\n", tenth * 10, seconds);
    }
}

void Progress::finish(double seconds) {
    if (!enabled_) return;
    // Forgets the last percentage so that update redraws the full bar with the final time even if
    // 100% was already shown.
    last_percent_ = -1;
    if (terminal_) {
        update(total_, seconds);
        std::fprintf(stderr, "\n");
    } else {
        std::fprintf(stderr, "rendering: 100%% after %.1f s\n", seconds);
    }
}

}  // namespace render

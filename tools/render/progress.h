// Progress of the render on standard error: a bar redrawn in place on a
// terminal, a line per tenth otherwise (logs, pipes).
#pragma once

#include <cstdio>

namespace render {

class Progress {
  public:
    Progress(bool enabled, int total);
    void update(int done, double seconds);
    void finish(double seconds);

  private:
    bool enabled_;
    bool terminal_;
    int total_;
    int last_tenth_ = 0;
    int last_percent_ = -1;
};

}  // namespace render

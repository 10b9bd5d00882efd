// load_mesh: the mesh file is read by assimp in a child process, so that a
// file that crashes the reader ends in an error message, not in a crash,
// and one that makes it allocate without end fails when its budget is spent.
#include <fcntl.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <new>

#include "mesh_loader.h"

namespace render {
namespace {

// Moves n bytes through `call` (a read or a write on a pipe), going on
// after partial transfers and interruptions. False when the pipe fails.
template <class Byte, class Call>
bool transfer_all(Byte *c, size_t n, Call call) {
    while (n > 0) {
        ssize_t k = call(c, n);
        if (k < 0 && errno == EINTR) continue;
        if (k <= 0) return false;
        c += k;
        n -= static_cast<size_t>(k);
    }
    return true;
}

class PipeWriter {
  public:
    explicit PipeWriter(int fd) : fd_(fd) {}
    bool ok() const { return ok_; }

    void bytes(const void *p, size_t n) {
        if (ok_)
            ok_ = transfer_all(static_cast<const char *>(p), n,
                               [&](const char *c, size_t m) { return ::write(fd_, c, m); });
    }
    template <class T>
    void value(const T &v) {
        bytes(&v, sizeof v);
    }
    template <class T>
    void array(const std::vector<T> &v) {
        value<uint64_t>(v.size());
        bytes(v.data(), v.size() * sizeof(T));
    }
    void text(const std::string &s) {
        value<uint64_t>(s.size());
        bytes(s.data(), s.size());
    }

  private:
    int fd_;
    bool ok_ = true;
};

class PipeReader {
  public:
    explicit PipeReader(int fd) : fd_(fd) {}
    bool ok() const { return ok_; }

    void bytes(void *p, size_t n) {
        if (ok_)
            ok_ = transfer_all(static_cast<char *>(p), n,
                               [&](char *c, size_t m) { return ::read(fd_, c, m); });
    }
    template <class T>
    void value(T &v) {
        bytes(&v, sizeof v);
    }
    // The count comes from our own child, but a torn pipe must not make it
    // allocate without bound: no scene holds more than 2^31 entries.
    template <class T>
    void array(std::vector<T> &v) {
        uint64_t n = 0;
        value(n);
        if (!ok_ || n > (uint64_t(1) << 31)) {
            ok_ = false;
            return;
        }
        v.resize(n);
        bytes(v.data(), n * sizeof(T));
    }
    void text(std::string &s) {
        uint64_t n = 0;
        value(n);
        if (!ok_ || n > (uint64_t(1) << 20)) {
            ok_ = false;
            return;
        }
        s.resize(n);
        bytes(&s[0], n);
    }

  private:
    int fd_;
    bool ok_ = true;
};

void send_scene(PipeWriter &w, const Scene &s) {
    w.text(s.description);
    w.array(s.positions);
    w.array(s.normals);
    w.array(s.colours);
    w.array(s.corners);
    w.array(s.material_of);
    w.value<uint64_t>(s.materials.size());
    for (const Material &m : s.materials) {
        w.text(m.name);
        w.value(m.colour);
        w.value(m.opacity);
        w.value(m.specular);
        w.value(m.shininess);
    }
    w.value(s.up_axis);
    w.value(s.bounds);
}

void receive_scene(PipeReader &r, Scene &s) {
    r.text(s.description);
    r.array(s.positions);
    r.array(s.normals);
    r.array(s.colours);
    r.array(s.corners);
    r.array(s.material_of);
    uint64_t n = 0;
    r.value(n);
    if (!r.ok() || n > 65536) return;
    s.materials.resize(n);
    for (Material &m : s.materials) {
        r.text(m.name);
        r.value(m.colour);
        r.value(m.opacity);
        r.value(m.specular);
        r.value(m.shininess);
    }
    r.value(s.up_axis);
    r.value(s.bounds);
}

// Bytes of address space the process maps now, or -1.
int64_t mapped_bytes() {
    std::FILE *f = std::fopen("/proc/self/statm", "r");
    if (!f) return -1;
    long pages = -1;
    int read = std::fscanf(f, "%ld", &pages);
    std::fclose(f);
    long page = sysconf(_SC_PAGESIZE);
    return read == 1 && pages >= 0 && page > 0 ? int64_t(pages) * page : -1;
}

// Lets the address space grow by `budget` bytes from here on: what the
// process maps already (libraries, the parent's heap) is not the reader's.
// An allocation beyond it fails with std::bad_alloc (a null pointer from
// malloc) instead of taking the machine's memory.
void limit_address_space(int64_t budget) {
    if (!kReaderHasBudget || budget <= 0) return;
    int64_t now = mapped_bytes();
    struct rlimit limit {};
    if (now < 0 || getrlimit(RLIMIT_AS, &limit) != 0) return;
    rlim_t wanted = static_cast<rlim_t>(now) + static_cast<rlim_t>(budget);
    if (limit.rlim_cur != RLIM_INFINITY && limit.rlim_cur <= wanted) return;
    limit.rlim_cur = wanted;
    setrlimit(RLIMIT_AS, &limit);
}

std::string out_of_budget(const std::string &path, int64_t budget) {
    if (budget <= 0)
        return "cannot read mesh file '" + path + "': the mesh reader ran out of memory";
    return "cannot read mesh file '" + path + "': it needs more than the " +
           std::to_string((budget + 500000) / 1000000) +
           " MB of memory the mesh reader may take (see --mesh-memory); a header that claims "
           "more than the file holds does this";
}

}  // namespace

int64_t default_reader_budget(const std::string &path) {
    std::error_code ec;
    auto size = std::filesystem::file_size(path, ec);
    int64_t bytes = ec ? 0 : static_cast<int64_t>(std::min<uintmax_t>(size, uintmax_t(1) << 50));
    return 2000000000 + 128 * bytes;
}

bool load_mesh(const std::string &path, const std::vector<std::string> &transparent_words,
               int64_t memory_budget, Scene &scene, std::string &error) {
    int fds[2];
    if (pipe(fds) != 0) return load_mesh_here(path, transparent_words, scene, error);
    pid_t child = fork();
    if (child < 0) {
        close(fds[0]);
        close(fds[1]);
        return load_mesh_here(path, transparent_words, scene, error);
    }
    if (child == 0) {
        close(fds[0]);
        // The parent reports a crash in one line; a sanitizer's account of
        // it, or anything else the reader might print, would only add noise.
        int quiet = open("/dev/null", O_WRONLY);
        if (quiet >= 0) dup2(quiet, STDERR_FILENO);
        limit_address_space(memory_budget);
        Scene s;
        std::string why;
        uint8_t ok = 0;
        try {
            ok = load_mesh_here(path, transparent_words, s, why) ? 1 : 0;
        } catch (const std::bad_alloc &) {
            s = Scene();
            why = out_of_budget(path, memory_budget);
        }
        PipeWriter w(fds[1]);
        w.value(ok);
        if (ok)
            send_scene(w, s);
        else
            w.text(why);
        close(fds[1]);
        _exit(w.ok() ? 0 : 3);
    }

    close(fds[1]);
    PipeReader r(fds[0]);
    uint8_t ok = 0;
    std::string why;
    r.value(ok);
    if (r.ok()) {
        if (ok)
            receive_scene(r, scene);
        else
            r.text(why);
    }
    close(fds[0]);
    int status = 0;
    while (waitpid(child, &status, 0) < 0 && errno == EINTR) {}
    if (r.ok()) {
        error = why;
        return ok != 0;
    }
    if (WIFSIGNALED(status))
        error = "cannot read mesh file '" + path + "': the mesh reader crashed on it (" +
                strsignal(WTERMSIG(status)) + ")";
    else
        error = "cannot read mesh file '" + path + "': the mesh reader ended without an answer";
    scene = Scene();
    return false;
}

}  // namespace render

/*
 * Runs ImageMagick's convert through the shell and turns its results into strings that are empty
 * on success and hold the reason otherwise. magick_decode has convert write a PPM to a pipe and
 * parses it into a Picture, which compare then checks against an Image. The two store their rows
 * in opposite order, so compare flips one of them. Tests check magick_problem first, since the
 * other calls need a working convert.
 */
#include "magick.h"

#ifndef _WIN32
#include <sys/wait.h>
#endif

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>

namespace kelp_test {

namespace {

const char kConvert[] = "/usr/bin/convert";

std::string quote(const std::string &path) {
    std::string out = "'";
    // Nothing can be escaped inside single quotes, so a quote in the path closes the string, adds
    // an escaped quote and opens it again.
    for (char c : path) out += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return out + "'";
}

// Runs a command and collects its standard output.
bool capture(const std::string &command, std::string &output) {
#ifdef _WIN32
    (void)command, (void)output;
    return false;  // no Linux program runs from here (see REQUIRE_MAGICK)
#else
    FILE *pipe = popen(command.c_str(), "r");
    if (!pipe) return false;
    char buffer[65536];
    size_t n;
    while ((n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0) output.append(buffer, n);
    int status = pclose(pipe);
    // A command that was killed by a signal counts as failed, as does one with a nonzero exit
    // code; output keeps what arrived before that.
    return status != -1 && WIFEXITED(status) && WEXITSTATUS(status) == 0;
#endif
}

}  // namespace

std::string magick_problem() {
    // The check runs once per process, and later calls return the stored answer.
    static const std::string problem = [] {
        std::string version;
        if (!capture(std::string(kConvert) + " -version 2>/dev/null", version))
            return std::string(kConvert) + " is missing or does not run";
        if (version.find("ImageMagick") == std::string::npos)
            return std::string(kConvert) + " is not ImageMagick";
        return std::string();
    }();
    return problem;
}

std::string magick_run(const std::string &arguments) {
    // Error messages join the standard output, because capture collects nothing else and the
    // failure text should show them.
    std::string command = std::string(kConvert) + " " + arguments + " 2>&1";
    std::string output;
    if (!capture(command, output)) return "convert " + arguments + " failed: " + output;
    return "";
}

std::string magick_decode(const std::string &path, Picture &picture) {
    std::string ppm;
    if (!capture(std::string(kConvert) + " " + quote(path) + " -depth 8 ppm:- 2>/dev/null", ppm))
        return "ImageMagick cannot decode " + path;
    std::istringstream in(ppm);
    std::string magic;
    int max = 0;
    in >> magic >> picture.width >> picture.height >> max;
    // Exactly one whitespace byte ends the header. Skipping more would eat pixels whose value
    // happens to be that of a space or newline.
    in.get();
    if (magic != "P6" || max != 255 || picture.width <= 0 || picture.height <= 0)
        return "unexpected PPM from ImageMagick for " + path;
    size_t bytes = static_cast<size_t>(picture.width) * picture.height * 3;
    size_t start = static_cast<size_t>(in.tellg());
    if (ppm.size() < start + bytes) return "short PPM from ImageMagick for " + path;
    picture.rgb.assign(ppm.begin() + start, ppm.begin() + start + bytes);
    return "";
}

void write_ppm(const std::string &path, int width, int height, const std::vector<uint8_t> &rgb) {
    std::ofstream out(path, std::ios::binary);
    out << "P6\n" << width << " " << height << "\n255\n";
    out.write(reinterpret_cast<const char *>(rgb.data()), static_cast<std::streamsize>(rgb.size()));
}

std::string compare(const Image &image, const Picture &picture, int tolerance) {
    std::ostringstream out;
    // Must come first: the row offsets below use the image's size for both buffers.
    if (image.width != picture.width || image.height != picture.height) {
        out << "size " << image.width << "x" << image.height << ", ImageMagick " << picture.width
            << "x" << picture.height;
        return out.str();
    }
    size_t differing = 0;
    for (int row = 0; row < image.height; ++row) {
        const uint8_t *ours = image.pixels + static_cast<size_t>(row) * image.width * 3;
        // With 37 rows, row 0 of the image meets row 36 of the picture.
        const uint8_t *theirs =
            picture.rgb.data() + static_cast<size_t>(image.height - 1 - row) * image.width * 3;
        for (int p = 0; p < image.width; ++p) {
            for (int c = 0; c < 3; ++c) {
                if (std::abs(ours[3 * p + c] - theirs[3 * p + c]) <= tolerance) continue;
                if (differing++ == 0)
                    out << "first difference at pixel " << p << " of row " << row
                        << " (from the bottom): ours " << int(ours[3 * p]) << ","
                        << int(ours[3 * p + 1]) << "," << int(ours[3 * p + 2]) << ", ImageMagick "
                        << int(theirs[3 * p]) << "," << int(theirs[3 * p + 1]) << ","
                        << int(theirs[3 * p + 2]);
                // One channel is enough, so differing counts pixels and not channels.
                break;
            }
        }
    }
    if (differing) out << "; " << differing << " pixels differ";
    return out.str();
}

}  // namespace kelp_test

// The public BMP Suite: every good file decodes as ImageMagick decodes it,
// every bad file is refused or decoded without harm, and a file that is not
// a bitmap is refused.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "image_files.h"
#include "magick.h"

using namespace kelp_test;

namespace {

// The suite lies outside the repository: KELP_BMPSUITE_DIR (a CMake cache
// variable) names it, and its tests skip, saying so, when it is not there.
std::string suite_dir(const std::string &folder) {
    return std::string(KELP_BMPSUITE_DIR) + "/" + folder;
}

bool suite_present() { return std::filesystem::is_directory(suite_dir("g")); }

#define REQUIRE_SUITE()                                                    \
    do {                                                                   \
        if (!suite_present())                                              \
            GTEST_SKIP() << "BMP Suite not found at " << KELP_BMPSUITE_DIR \
                         << " (set KELP_BMPSUITE_DIR)";                    \
    } while (0)

std::vector<std::string> suite_files(const std::string &folder) {
    std::vector<std::string> names;
    std::error_code error;
    for (const auto &entry : std::filesystem::directory_iterator(suite_dir(folder), error))
        if (entry.path().extension() == ".bmp") names.push_back(entry.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

std::string test_name(const testing::TestParamInfo<std::string> &info) {
    std::string name = info.param.substr(0, info.param.size() - 4);
    for (char &c : name)
        if (!std::isalnum(static_cast<unsigned char>(c))) c = '_';
    return name;
}

class GoodFile : public testing::TestWithParam<std::string> {};
class BadFile : public testing::TestWithParam<std::string> {};
class QuestionableFile : public testing::TestWithParam<std::string> {};

// Reads a suite file and checks that the buffer is whole: the sanitizers
// see every byte.
ImagePtr read_suite_file(const std::string &folder, const std::string &name) {
    std::string path = suite_dir(folder) + "/" + name;
    ImagePtr image(KeLPIMAGE_read(path.c_str()));
    if (image) {
        EXPECT_GT(image->width, 0);
        EXPECT_GT(image->height, 0);
        volatile unsigned sum = 0;
        for (size_t i = 0; i < size_t(image->width) * image->height * 3; ++i)
            sum += image->pixels[i];
    }
    return image;
}

bool same_pixels(const Image &a, const Image &b) {
    return a.width == b.width && a.height == b.height &&
           std::equal(a.pixels, a.pixels + size_t(a.width) * a.height * 3, b.pixels);
}

// What each suite file gives beside refusal: the good file showing the same
// picture, or "magick" where ImageMagick's decode is the reference. Files
// not listed must be refused (bad) or may give anything harmless
// (questionable).
const std::map<std::string, std::string> &expected_pictures() {
    static const std::map<std::string, std::string> pictures = {
        // Bad files whose fault lies in fields the reader skips or copes with.
        {"b/baddens1.bmp", "g/pal1.bmp"},  // absurd resolutions
        {"b/baddens2.bmp", "g/pal1.bmp"},
        {"b/badfilesize.bmp", "g/pal1.bmp"},    // file size unused: image size is set
        {"b/badheadersize.bmp", "g/pal1.bmp"},  // a 66-byte header is still >= 40
        {"b/badplanes.bmp", "g/pal1.bmp"},      // planes are skipped
        {"b/rletopdown.bmp", "g/pal8rle.bmp"},  // top-down run-length data, read upright
        {"b/rgb16-880.bmp", "magick"},          // masks without blue
        // Questionable files read as the picture they carry. ImageMagick
        // garbles pal8os2v2.bmp (an OS/2 2.x header with 4-byte palette
        // entries), so the good 8-bit file is the reference there.
        {"q/pal8offs.bmp", "g/pal8.bmp"},
        {"q/pal8os2sp.bmp", "g/pal8.bmp"},
        {"q/pal8os2v2.bmp", "g/pal8.bmp"},
        {"q/pal8os2v2-40sz.bmp", "g/pal8.bmp"},
        {"q/pal8os2v2-sz.bmp", "g/pal8.bmp"},
        {"q/rgb16faketrns.bmp", "g/rgb16.bmp"},
        {"q/rgba16-5551.bmp", "g/rgb16.bmp"},
        {"q/rgb24lprof.bmp", "g/rgb24.bmp"},
        {"q/rgb24prof.bmp", "g/rgb24.bmp"},
        {"q/rgb32-xbgr.bmp", "g/rgb24.bmp"},
        {"q/rgb32fakealpha.bmp", "g/rgb24.bmp"},
        {"q/rgb32h52.bmp", "g/rgb24.bmp"},
        {"q/pal1p1.bmp", "magick"},
    };
    return pictures;
}

// Questionable files that must be refused: a colours-used count above 256,
// information headers shorter than 40 bytes other than OS/2's 12, and
// announced data the file does not hold.
const char *const kRefusedQuestionable[] = {
    "pal8os2-hs.bmp",      "pal8os2-sz.bmp",    "pal8os2v2-16.bmp",
    "pal8oversizepal.bmp", "rgb24largepal.bmp", "rgb24rle24.bmp",
};

void check_expected_picture(const std::string &key, const Image &image) {
    const std::string &reference = expected_pictures().at(key);
    if (reference == "magick") {
        REQUIRE_MAGICK();
        Picture picture;
        std::string problem = magick_decode(suite_dir("") + key, picture);
        ASSERT_EQ(problem, "");
        EXPECT_EQ(compare(image, picture), "") << key;
        return;
    }
    ImagePtr expected(KeLPIMAGE_read((suite_dir("") + reference).c_str()));
    ASSERT_TRUE(expected) << reference;
    EXPECT_TRUE(same_pixels(image, *expected)) << key << " should show " << reference;
}

}  // namespace

// ImageMagick's decode shows the intended picture of every good file (the
// 16-bit ones included: it widens 5 and 6 bits by repeating them, as we do).
TEST_P(GoodFile, DecodesAsImageMagickDoes) {
    REQUIRE_MAGICK();
    std::string path = suite_dir("g") + "/" + GetParam();
    ImagePtr image(KeLPIMAGE_read(path.c_str()));
    ASSERT_TRUE(image) << path;
    Picture picture;
    std::string problem = magick_decode(path, picture);
    ASSERT_TRUE(problem.empty()) << problem;
    EXPECT_EQ(compare(*image, picture), "") << path;
}
INSTANTIATE_TEST_SUITE_P(BmpSuite, GoodFile, testing::ValuesIn(suite_files("g")), test_name);
GTEST_ALLOW_UNINSTANTIATED_PARAMETERIZED_TEST(GoodFile);  // no suite: BmpSuite.* say so

TEST_P(BadFile, RefusedOrHarmless) {
    const std::string key = "b/" + GetParam();
    ImagePtr image = read_suite_file("b", GetParam());
    if (!expected_pictures().count(key)) {
        EXPECT_FALSE(image) << key << " should be refused";
        return;
    }
    ASSERT_TRUE(image) << key;
    check_expected_picture(key, *image);
}
INSTANTIATE_TEST_SUITE_P(BmpSuite, BadFile, testing::ValuesIn(suite_files("b")), test_name);
GTEST_ALLOW_UNINSTANTIATED_PARAMETERIZED_TEST(BadFile);

TEST_P(QuestionableFile, RefusedOrHarmless) {
    const std::string key = "q/" + GetParam();
    ImagePtr image = read_suite_file("q", GetParam());
    bool must_refuse = std::any_of(std::begin(kRefusedQuestionable), std::end(kRefusedQuestionable),
                                   [&](const char *name) { return GetParam() == name; });
    if (must_refuse) {
        EXPECT_FALSE(image) << key << " should be refused";
    }
    if (expected_pictures().count(key)) {
        ASSERT_TRUE(image) << key;
        check_expected_picture(key, *image);
    }
}
INSTANTIATE_TEST_SUITE_P(BmpSuite, QuestionableFile, testing::ValuesIn(suite_files("q")),
                         test_name);
GTEST_ALLOW_UNINSTANTIATED_PARAMETERIZED_TEST(QuestionableFile);

TEST(BmpSuite, NotABitmapIsRefused) {
    REQUIRE_SUITE();
    std::vector<std::string> names = suite_files("x");
    ASSERT_FALSE(names.empty()) << "no files in " << suite_dir("x");
    for (const std::string &name : names) {
        std::string path = suite_dir("x") + "/" + name;
        EXPECT_FALSE(ImagePtr(KeLPIMAGE_read(path.c_str()))) << path;
    }
}

TEST(BmpSuite, EveryFolderIsThere) {
    REQUIRE_SUITE();
    for (const char *folder : {"g", "b", "q", "x"})
        EXPECT_FALSE(suite_files(folder).empty()) << "no files in " << suite_dir(folder);
}

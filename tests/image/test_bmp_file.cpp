// The file behind KeLPIMAGE_read: only regular files are opened, and of a
// file only the headers and the pixel data they announce are read, however
// large it is. The large files here are sparse: they take no disk space, and
// a reader that loaded them whole would show in the peak resident memory.
#include <gtest/gtest.h>

#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

#include "bmp_builder.h"
#include "image_files.h"

using namespace kelp_test;

namespace {

constexpr long long kMiB = 1LL << 20;
constexpr long long kGiB = 1LL << 30;
// Far below the gigabytes that a reader holding the whole file would touch,
// far above what the headers and a few pixels take.
constexpr long long kMemoryAllowance = 256 * kMiB;

// The bytes, then a hole up to `total` bytes.
void write_sparse(const std::string &path, const std::vector<uint8_t> &bytes, long long total) {
    write_file(path, bytes);
    ASSERT_EQ(truncate(path.c_str(), static_cast<off_t>(total)), 0) << path;
}

// The bitmap's headers and palette, its pixel data at `data_at` (0: right
// after the palette) and holes for the rest of `total` bytes.
void write_sparse_bitmap(const std::string &path, const BmpBuilder &b, long long data_at,
                         long long total) {
    std::vector<uint8_t> bytes = b.bytes();
    const long long headers = static_cast<long long>(bytes.size() - b.data.size());
    bytes.resize(static_cast<size_t>(headers));
    if (data_at == 0) data_at = headers;
    put_u32(bytes, 10, static_cast<uint32_t>(data_at));
    const long long data_end = data_at + static_cast<long long>(b.data.size());
    write_sparse(path, bytes, std::max(total, data_end));
    FILE *file = std::fopen(path.c_str(), "r+b");
    ASSERT_NE(file, nullptr) << path;
    ASSERT_EQ(fseeko(file, static_cast<off_t>(data_at), SEEK_SET), 0);
    ASSERT_EQ(std::fwrite(b.data.data(), 1, b.data.size(), file), b.data.size());
    ASSERT_EQ(std::fclose(file), 0);
}

long long peak_resident_bytes() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return static_cast<long long>(usage.ru_maxrss) * 1024;  // kilobytes on Linux
}

// 2 x 2 at 24 bits: (1,2,3) (4,5,6) on row 0, (7,8,9) (10,11,12) on row 1.
BmpBuilder two_by_two() {
    BmpBuilder b;
    b.width = 2;
    b.height = 2;
    b.data = {3, 2, 1, 6, 5, 4, 0, 0, 9, 8, 7, 12, 11, 10, 0, 0};
    return b;
}

void expect_two_by_two(const Image &image) {
    ASSERT_EQ(image.width, 2);
    ASSERT_EQ(image.height, 2);
    const std::vector<uint8_t> rgb(image.pixels, image.pixels + 12);
    EXPECT_EQ(rgb, (std::vector<uint8_t>{1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12}));
}

}  // namespace

TEST(BmpFile, ReadsOnlyTheDataTheHeadersAnnounce) {
    BmpBuilder with_gap = two_by_two();
    with_gap.colours_used = 1;  // one palette entry, then room before the pixels
    with_gap.palette = {{0, 0, 0}};
    const struct {
        const char *what;
        BmpBuilder file;
        long long data_at;  // 0: right after the headers
        long long total;
    } cases[] = {
        {"2.5 GB after the pixel data", two_by_two(), 0, 5 * kGiB / 2},
        {"5 GiB after the pixel data, beyond any 32-bit size", two_by_two(), 0, 5 * kGiB},
        {"pixel data 2.5 GB into the file", with_gap, 5 * kGiB / 2, 0},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        TempFile file("sparse");
        write_sparse_bitmap(file.path(), c.file, c.data_at, c.total);
        const long long peak_before = peak_resident_bytes();
        ImagePtr image(KeLPIMAGE_read(file.path().c_str()));
        EXPECT_LT(peak_resident_bytes(), peak_before + kMemoryAllowance);
        ASSERT_TRUE(image);
        expect_two_by_two(*image);
    }
}

TEST(BmpFile, LargeFilesThatAreNotBitmapsAreRefusedFromTheirFirstBytes) {
    const std::vector<uint8_t> starts[] = {
        {'G', 'I', 'F', '8', '9', 'a', 1, 0, 1, 0}, {'B', 'N'}, {},  // nothing but the hole
    };
    for (const auto &start : starts) {
        SCOPED_TRACE(testing::Message() << start.size() << " bytes before a 1 GiB hole");
        TempFile file("notbmp");
        write_sparse(file.path(), start, kGiB);
        const long long peak_before = peak_resident_bytes();
        EXPECT_FALSE(ImagePtr(KeLPIMAGE_read(file.path().c_str())));
        EXPECT_LT(peak_resident_bytes(), peak_before + kMemoryAllowance);
    }
}

// A 1-bit file of 16384 x 16385 pixels, one past the documented cap, holds
// its 33 MB of rows: it is refused by its headers, before any row is read
// or a pixel buffer of 800 MB is made.
TEST(BmpFile, ImageBeyondThePixelCapIsRefusedBeforeItsData) {
    BmpBuilder b;
    b.bits = 1;
    b.width = 16384;
    b.height = 16385;
    b.palette = {{0, 0, 0}, {255, 255, 255}};
    b.colours_used = 2;
    const long long rows = 2048LL * b.height;
    b.image_size = static_cast<uint32_t>(rows);
    TempFile file("cap");
    std::vector<uint8_t> headers = b.bytes();  // no data: the rows are a hole
    write_sparse(file.path(), headers, static_cast<long long>(headers.size()) + rows);
    const long long peak_before = peak_resident_bytes();
    EXPECT_FALSE(ImagePtr(KeLPIMAGE_read(file.path().c_str())));
    EXPECT_LT(peak_resident_bytes(), peak_before + kMemoryAllowance);
}

// Opening a FIFO that has no writer waits for one; a reader that did so
// would hang here until the test's time limit fails it.
TEST(BmpFile, OnlyRegularFilesAreOpened) {
    TempFile fifo("fifo");
    ASSERT_EQ(mkfifo(fifo.path().c_str(), 0600), 0) << fifo.path();
    EXPECT_FALSE(ImagePtr(KeLPIMAGE_read(fifo.path().c_str()))) << "a FIFO";
    EXPECT_FALSE(ImagePtr(KeLPIMAGE_read(KELP_SOURCE_DIR))) << "a folder";
    EXPECT_FALSE(ImagePtr(KeLPIMAGE_read("/dev/zero"))) << "a device";
}

// A name that leads to a regular file through a symbolic link is read.
TEST(BmpFile, LinksToRegularFilesAreRead) {
    TempFile target("target"), link("link");
    write_file(target.path(), two_by_two().bytes());
    ASSERT_EQ(symlink(target.path().c_str(), link.path().c_str()), 0);
    ImagePtr image(KeLPIMAGE_read(link.path().c_str()));
    ASSERT_TRUE(image);
    expect_two_by_two(*image);
}

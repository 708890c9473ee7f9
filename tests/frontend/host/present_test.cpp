// Presentation: window sizing, the zoomed and the turned copy into an in-memory surface, colour
// packing, and the picture the headless host keeps.
#include <gtest/gtest.h>

#include <vector>
#include <zlib.h>

#include "frontend/host/headless.h"
#include "frontend/host/host_shared.h"

namespace {

constexpr uint16_t BORDER_MARK = 0xBEEF;

// A surface filled with a mark, so that every pixel the copy writes (or must not write) shows.
struct TestSurface {
    std::vector<uint16_t> pixels;
    HostSurface surface;
    TestSurface(int w, int h, int pitch) : pixels(static_cast<size_t>(pitch) * h, BORDER_MARK) {
        surface = {pixels.data(), w, h, pitch};
    }
    uint16_t at(int x, int y) const { return pixels[static_cast<size_t>(y) * surface.pitch + x]; }
};

// A value for every frame-buffer place (x, y at pitch 512), different for neighbours.
uint16_t mark_of(int x, int y) {
    return static_cast<uint16_t>((y * 512 + x) * 2654435761u >> 16);
}

void fill_frame_buffer() {
    for (int y = 0; y < HOST_FB_HEIGHT; y++)
        for (int x = 0; x < HOST_FB_WIDTH; x++)
            host_frame_buffer[y * 512 + x] = mark_of(x, y);
}

class PresentTest : public ::testing::Test {
  protected:
    void SetUp() override {
        host_window_w = host_window_h = host_window_scale = 0;
        host_scale = 0;
        fill_frame_buffer();
        host_init_frame_desc(256, 256, &desc, CONSOLE_NES);
    }
    FrameDesc desc{};
};

TEST_F(PresentTest, InitFrameDescFillsEveryFieldButRotate) {
    FrameDesc d{};
    d.rotate = 7;
    EXPECT_EQ(host_init_frame_desc(512, 256, &d, CONSOLE_PCE), 1);
    EXPECT_EQ(d.pitch, 512);
    EXPECT_EQ(d.width, 512);
    EXPECT_EQ(d.buffer_height, 256);
    EXPECT_EQ(d.height, 256);
    EXPECT_EQ(d.bytes_per_pixel, 2);
    EXPECT_EQ(d.x_offset, 0);
    EXPECT_EQ(d.y_offset, 0);
    EXPECT_EQ(d.rotate, 7);
    EXPECT_EQ(d.pixels, host_frame_buffer);
    EXPECT_EQ(d.pixels_copy, host_frame_buffer);
    EXPECT_EQ(d.console_kind, CONSOLE_PCE);
}

TEST_F(PresentTest, WindowSizeFollowsPictureAndZoomAndChangesOnlyOnAChange) {
    desc.width = 256;
    desc.height = 224;
    int pw, ph, ww, wh;
    EXPECT_EQ(host_present_layout(&desc, &pw, &ph, &ww, &wh), 1); // first frame always sizes
    EXPECT_EQ(ww, 276);
    EXPECT_EQ(wh, 244);
    host_present_remember(pw, ph);
    EXPECT_EQ(host_present_layout(&desc, &pw, &ph, &ww, &wh), 0); // nothing changed

    host_scale = 4; // zoom 5
    EXPECT_EQ(host_present_layout(&desc, &pw, &ph, &ww, &wh), 1);
    EXPECT_EQ(ww, 1300);
    EXPECT_EQ(wh, 1140);
    host_present_remember(pw, ph);
    EXPECT_EQ(host_present_layout(&desc, &pw, &ph, &ww, &wh), 0);

    desc.height = 240; // only the picture size changes
    EXPECT_EQ(host_present_layout(&desc, &pw, &ph, &ww, &wh), 1);
}

TEST_F(PresentTest, TurnedWonderSwanPictureSizesTheWindowUpright) {
    desc.width = 224;
    desc.height = 144;
    desc.rotate = 1;
    desc.console_kind = CONSOLE_NGP; // the rotate flag as presentation would have set it
    int pw, ph, ww, wh;
    host_present_layout(&desc, &pw, &ph, &ww, &wh);
    EXPECT_EQ(ww, 164);
    EXPECT_EQ(wh, 244);
    host_scale = 1;
    host_present_layout(&desc, &pw, &ph, &ww, &wh);
    EXPECT_EQ(ww, 308);
    EXPECT_EQ(wh, 468);

    // A WonderSwan picture takes the core's answer (the horizontal stub) over a stale flag.
    desc.console_kind = CONSOLE_WS;
    host_present_layout(&desc, &pw, &ph, &ww, &wh);
    EXPECT_EQ(desc.rotate, 0);
    EXPECT_EQ(pw, 224);
}

TEST_F(PresentTest, ZoomedCopyHonoursOffsetsAndNeverWritesTheBorder) {
    desc.pitch = 256;
    desc.x_offset = 8;
    desc.y_offset = 3;
    desc.width = 20;
    desc.height = 12;
    for (int zoom : {1, 2, 5}) {
        const int w = zoom * 20 + 20, h = zoom * 12 + 20;
        TestSurface t(w, h, w + 6); // a pitch wider than the surface
        host_present_copy(&desc, zoom, HOST_WINDOW_BORDER, &t.surface);
        for (int y = 0; y < h; y++) {
            for (int x = 0; x < t.surface.pitch; x++) {
                bool inside = x >= 10 && x < w - 10 && y >= 10 && y < h - 10;
                uint16_t want =
                    inside ? host_frame_buffer[((y - 10) / zoom + 3) * 256 + (x - 10) / zoom + 8]
                           : BORDER_MARK;
                ASSERT_EQ(t.at(x, y), want) << "zoom " << zoom << " at " << x << "," << y;
            }
        }
    }
}

TEST_F(PresentTest, TurnedCopyShowsEveryColumnOnceAtZoomOneInTheTopLeft) {
    host_init_frame_desc(256, 256, &desc, CONSOLE_WS);
    desc.width = 224;
    desc.height = 144;
    desc.rotate = 1;
    desc.x_offset = 5; // the turned copy applies no offsets
    desc.y_offset = 5;
    TestSurface t(308, 468, 308); // the window at zoom 2
    host_present_copy(&desc, 2, HOST_WINDOW_BORDER, &t.surface);
    for (int y = 0; y < 468; y++) {
        for (int x = 0; x < 308; x++) {
            int i = y - 10, j = x - 10;
            uint16_t want = (i >= 0 && i < 224 && j >= 0 && j < 144)
                                ? host_frame_buffer[j * 256 + (223 - i)]
                                : BORDER_MARK;
            ASSERT_EQ(t.at(x, y), want) << x << "," << y;
        }
    }
    // First output line: the rightmost visible column; last: the leftmost.
    EXPECT_EQ(t.at(10, 10), mark_of(223, 0));
    EXPECT_EQ(t.at(10, 233), mark_of(0, 0));
}

TEST_F(PresentTest, CopyStaysInsideASmallerSurfaceAndTheFrameBuffer) {
    // A surface left from a failed mode change is smaller than the picture.
    desc.width = 256;
    desc.height = 224;
    TestSurface small(100, 50, 100);
    host_present_copy(&desc, 3, HOST_WINDOW_BORDER, &small.surface);
    EXPECT_EQ(small.at(10, 10), host_frame_buffer[0]);
    EXPECT_EQ(small.at(89, 39), host_frame_buffer[(29 / 3) * 256 + 79 / 3]);
    EXPECT_EQ(small.at(90, 39), BORDER_MARK);
    EXPECT_EQ(small.at(89, 40), BORDER_MARK);

    // A rectangle reaching past the frame buffer's end copies only what lies inside it.
    desc.pitch = 512;
    desc.y_offset = 500;
    desc.x_offset = 500;
    desc.width = 40;
    desc.height = 40;
    TestSurface t(60, 60, 60);
    host_present_copy(&desc, 1, HOST_WINDOW_BORDER, &t.surface);
    EXPECT_EQ(t.at(10, 10), host_frame_buffer[500 * 512 + 500]);
    EXPECT_EQ(t.at(10, 22), BORDER_MARK); // line 512 does not exist
    desc.y_offset = 0;
    desc.x_offset = -600; // before the buffer's start
    TestSurface n(60, 60, 60);
    host_present_copy(&desc, 1, HOST_WINDOW_BORDER, &n.surface);
    EXPECT_EQ(n.at(10, 10), BORDER_MARK);
}

// CRC-32 of values stored little-endian in bytes bytes each.
template <typename T> uint32_t crc_of(const std::vector<T>& values, int bytes) {
    std::vector<uint8_t> out;
    for (T v : values)
        for (int i = 0; i < bytes; i++)
            out.push_back(uint8_t(uint64_t(v) >> (8 * i)));
    return uint32_t(crc32(0, out.data(), uInt(out.size())));
}

// The window's pixels on a 24-bit and a 16-bit display, as they were when a 15-bit window was
// converted whole by SDL at each flip: the CRC-32 of every RGB555 colour's display value, and of
// a 61 x 47 picture (turned or not) presented at zoom 1-5 with its black border, recorded from
// that conversion. Presentation straight into the display's format must give the same pixels.
TEST_F(PresentTest, DisplayFormatsShowThePixelsOfTheFifteenBitWindow) {
    struct Display {
        uint32_t masks[3]; // red, green, blue
        int bytes;
        uint32_t all_colours;
        uint32_t pictures[2][5]; // [turned][zoom - 1]
    };
    const Display displays[] = {
        {{0xFF0000, 0x00FF00, 0x0000FF},
         4,
         0x56e9019c,
         {{0xc4c3ca2a, 0xea091015, 0x34805eeb, 0x4a72be5b, 0x349304cb},
          {0x8f1bcd4c, 0x0d8658f0, 0x0eea6e46, 0x8752c788, 0x2494073d}}},
        {{0xF800, 0x07E0, 0x001F},
         2,
         0x8b4a88a4,
         {{0xfcb39fde, 0x31900b7d, 0x9c706d33, 0xe5413799, 0x97eb04a8},
          {0x351df24a, 0x557d80c3, 0x13f585ec, 0x9f4cff6a, 0x3623f4c2}}},
    };
    for (int i = 0; i < HOST_FB_PIXELS; i++)
        host_frame_buffer[i] = uint16_t(i * 40503u >> 3); // bit 15 set in half of them
    for (const Display& d : displays) {
        std::vector<uint32_t> table(32768);
        host_pixel_table(d.masks[0], d.masks[1], d.masks[2], table.data());
        EXPECT_EQ(crc_of(table, d.bytes), d.all_colours) << d.bytes;
        std::vector<uint16_t> narrow(table.begin(), table.end());
        for (int turned = 0; turned < 2; turned++) {
            for (int zoom = 1; zoom <= 5; zoom++) {
                host_init_frame_desc(256, 256, &desc, CONSOLE_NES);
                desc.x_offset = 3;
                desc.y_offset = 2;
                desc.width = 61;
                desc.height = 47;
                desc.rotate = turned;
                const int w = zoom * (turned ? 47 : 61) + 20, h = zoom * (turned ? 61 : 47) + 20;
                uint32_t crc;
                if (d.bytes == 4) {
                    std::vector<uint32_t> px(size_t(w) * h, 0);
                    HostSurface32 surface = {px.data(), w, h, w};
                    host_present_copy_mapped(&desc, zoom, HOST_WINDOW_BORDER, &surface,
                                             table.data());
                    crc = crc_of(px, 4);
                } else {
                    std::vector<uint16_t> px(size_t(w) * h, 0);
                    HostSurface surface = {px.data(), w, h, w};
                    host_present_copy_mapped(&desc, zoom, HOST_WINDOW_BORDER, &surface,
                                             narrow.data());
                    crc = crc_of(px, 2);
                }
                EXPECT_EQ(crc, d.pictures[turned][zoom - 1])
                    << d.bytes << " bytes, turned " << turned << ", zoom " << zoom;
            }
        }
    }
}

TEST(PackRgb, ThreeFormatsAndTheUnmaskedOne) {
    struct Case {
        int r, g, b, format;
        uint16_t want;
    } cases[] = {
        {31, 31, 31, 0, 0x7FFF},
        {0x3F, 0x21, 0x20, 0, 0x7C20}, // only the low 5 bits
        {15, 15, 15, 1, 0x7BDE},
        {0x1F, 0, 1, 1, 0x7802}, // only the low 4 bits, doubled
        {255, 0, 8, 2, 0x7C01},
        {255, 255, 255, 0x102, 0x7FFF}, // the format's low byte counts
        {1, 2, 3, 3, 1 << 10 | 2 << 5 | 3},
    };
    for (const Case& c : cases)
        EXPECT_EQ(host_pack_rgb(c.r, c.g, c.b, c.format), c.want)
            << c.r << "," << c.g << "," << c.b << " format " << c.format;
}

TEST_F(PresentTest, HeadlessKeepsTheVisibleRectangle) {
    headless_reset();
    int w = 0, h = 0;
    std::vector<uint16_t> pixels;
    EXPECT_FALSE(headless_last_picture(&w, &h, &pixels));
    desc.x_offset = 2;
    desc.y_offset = 1;
    desc.width = 4;
    desc.height = 3;
    EXPECT_EQ(host_present_frame(&desc), 1);
    ASSERT_TRUE(headless_last_picture(&w, &h, &pixels));
    ASSERT_EQ(w, 4);
    ASSERT_EQ(h, 3);
    for (int y = 0; y < 3; y++)
        for (int x = 0; x < 4; x++)
            EXPECT_EQ(pixels[y * 4 + x], host_frame_buffer[(y + 1) * 256 + x + 2]);

    desc.rotate = 1; // turned: 3 wide, 4 high
    host_present_frame(&desc);
    ASSERT_TRUE(headless_last_picture(&w, &h, &pixels));
    EXPECT_EQ(w, 3);
    EXPECT_EQ(h, 4);
    EXPECT_EQ(pixels[0], mark_of(3, 0));
    EXPECT_EQ(headless_frames_presented(), 2u);
}

} // namespace

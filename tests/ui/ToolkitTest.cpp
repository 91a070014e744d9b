// The window toolkit's pieces that can be checked on their own: anchors, premultiplied
// pictures, window regions, BMP writing, the skinned progress line and texts, and the forms
// and controls on a real window of this process.
#include "UiTestSupport.h"

#include "foundation/Exception.h"
#include "foundation/PendingException.h"
#include "pack/PackFile.h"
#include "streams/MemoryStream.h"
#include "streams/Stream.h"
#include "support/ScratchFolder.h"
#include "ui/Anchors.h"
#include "ui/BitmapPixels.h"
#include "ui/ContentRevision.h"
#include "ui/Controls.h"
#include "ui/GraphicControls.h"
#include "ui/Graphics.h"
#include "ui/ProgressForm.h"
#include "ui/Window.h"
#include "updater/UpdaterProgress.h"

#include <gtest/gtest.h>

#include <windows.h>

#include <cstring>
#include <fstream>

using slib::string;

namespace {

// A 32-bit top-down DIB section whose pixels the test writes directly.
struct Dib {
    // Builds a top-down DIB section of the given depth; the header buffer has room for 256 palette
    // entries, which is enough for any depth up to 8 bits. Pixel and Fill assume four bytes per
    // pixel, so at other depths the tests draw through a DC with SetPixel instead.
    Dib(int width, int height, int bits = 32) : width(width), height(height) {
        std::vector<uint8_t> header(sizeof(BITMAPINFOHEADER) + 256 * sizeof(RGBQUAD), 0);
        BITMAPINFO* info = reinterpret_cast<BITMAPINFO*>(header.data());
        info->bmiHeader.biSize = sizeof(BITMAPINFOHEADER);
        info->bmiHeader.biWidth = width;
        // A negative height makes the rows top-down, so row 0 is the top of the picture and
        // Pixel's y counts down from there.
        info->bmiHeader.biHeight = -height;
        info->bmiHeader.biPlanes = 1;
        info->bmiHeader.biBitCount = static_cast<WORD>(bits);
        info->bmiHeader.biCompression = BI_RGB;
        // A palette that tells entries apart: entry i is (i, 255 - i, i * 7).
        const int colors = bits < 16 ? 1 << bits : 0;
        // Only depths below 16 get a table: 2 entries at 1 bit, 16 at 4 bits and 256 at 8 bits;
        // 16, 24 and 32 bits give colors = 0 and write none.
        for (int i = 0; i < colors; ++i)
            info->bmiColors[i] = RGBQUAD{static_cast<BYTE>(i * 7), static_cast<BYTE>(255 - i),
                                         static_cast<BYTE>(i), 0};
        // With DIB_RGB_COLORS the table holds literal colours. bits_ receives the section's own
        // pixel memory, which lives as long as bitmap does. On failure bitmap stays null, which
        // WriteBitmapTest asserts against.
        bitmap = CreateDIBSection(nullptr, info, DIB_RGB_COLORS, &bits_, nullptr, 0);
    }
    // The bitmap must not still be selected into a DC when this runs, which is why Render and
    // WriteBitmapTest select the previous object back first.
    ~Dib() { DeleteObject(bitmap); }
    // Byte offset of a 32-bit pixel, stored in the order B, G, R, A. Rows need no padding because
    // width * 4 is always a multiple of four; for example, (3, 2) in an 8-wide picture starts at
    // (2 * 8 + 3) * 4 = 76.
    uint8_t* Pixel(int x, int y) {
        return static_cast<uint8_t*>(bits_) + (static_cast<size_t>(y) * width + x) * 4;
    }
    // Arguments come in memory order (blue first). Alpha defaults to opaque, so Fill(255, 255,
    // 255) gives an opaque white canvas.
    void Fill(uint8_t b, uint8_t g, uint8_t r, uint8_t a = 255) {
        for (int y = 0; y < height; ++y)
            for (int x = 0; x < width; ++x) {
                uint8_t* p = Pixel(x, y);
                p[0] = b, p[1] = g, p[2] = r, p[3] = a;
            }
    }

    // Kept so that Pixel and Fill know the row length and the number of rows.
    int width, height;
    HBITMAP bitmap = nullptr;
    // Points into the section's memory; it is not separately owned.
    void* bits_ = nullptr;
};

// Pumps this thread's messages for a while, as a message loop would.
void PumpFor(DWORD milliseconds) {
    // Unsigned subtraction of tick counts keeps the elapsed time right even when GetTickCount
    // wraps.
    const DWORD start = GetTickCount();
    while (GetTickCount() - start < milliseconds) {
        MSG message;
        while (PeekMessageW(&message, nullptr, 0, 0, PM_REMOVE)) {
            TranslateMessage(&message);
            DispatchMessageW(&message);
            // Called after every dispatch, so any exception left pending by a handler is thrown
            // here, on the test's own stack.
            slib::RethrowPendingException();
        }
        // Waits between drains so the loop does not spin while no messages are queued.
        Sleep(10);
    }
}

// The pixels a paint call leaves on a white canvas.
ui_test::Picture Render(int width, int height, const std::function<void(HDC)>& paint) {
    // The canvas is compatible with the screen, but painting lands in the Dib's own memory, so the
    // pixels can be read back directly.
    HDC screen = GetDC(nullptr);
    HDC canvas = CreateCompatibleDC(screen);
    Dib target(width, height);
    target.Fill(255, 255, 255);
    HGDIOBJ previous = SelectObject(canvas, target.bitmap);
    paint(canvas);
    // GDI may batch drawing calls, so it is flushed before the DIB memory is read.
    GdiFlush();
    // The bitmap is selected out before the DC is deleted and before target is destroyed when the
    // function returns.
    SelectObject(canvas, previous);
    DeleteDC(canvas);
    ReleaseDC(nullptr, screen);
    ui_test::Picture picture;
    picture.width = width;
    picture.height = height;
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) {
            const uint8_t* p = target.Pixel(x, y);
            // Converts the B, G, R, A memory order into RGB triples row by row, dropping alpha,
            // because Picture compares RGB values.
            picture.rgb.insert(picture.rgb.end(), {p[2], p[1], p[0]});
        }
    return picture;
}

// Shared by TestForm and by the child control in WinControlTest, so both register and look up the
// same class.
const char* const TestFormClass = "ToolkitTestForm";

class TestForm : public WinForm {
public:
    TestForm() {
        // Runs again for every TestForm constructed; the tests create many forms, so repeating the
        // registration has to work.
        RegisterToolkitClass(TestFormClass);
        x = 100;
        y = 100;
        width = 300;
        height = 120;
    }
    string ClassName() override { return TestFormClass; }
    // Counts its calls. ControlsLiveWithTheWindowAndKeepTheirValues expects 1 after two Create
    // calls, so controls are built once per object, not once per window.
    void CreateControls() override {
        ++createControlsCalls;
        edit = AddControl(new Edit(this));
        edit->x = 10, edit->y = 10, edit->width = 200, edit->height = 20;
        edit->SetValue("first value");
        check = AddControl(new CheckBox(this));
        check->x = 10, check->y = 50;
        check->text = "Save data";
        // The state is copied from checkState, which is Indeterminate by default.
        // CheckBoxOutsideItsStatesFailsTheCreation sets it to 3 to make Create throw.
        check->state = checkState;
    }

    int createControlsCalls = 0;
    int checkState = CheckBox::Indeterminate;
    Edit* edit = nullptr;
    CheckBox* check = nullptr;
};

} // namespace

// ---- anchors ----

TEST(ParseAnchorsTest, NamesAreExactCaseSensitiveAndNotTrimmed) {
    // Matching is exact: " top" with its leading space and "Right" both fail to count. An empty
    // name between two commas is skipped without spoiling the others, and the four names together
    // give 15.
    struct Case {
        const char* text;
        int anchors;
    } cases[] = {{"right,top", AnchorRight | AnchorTop},
                 {"left,top,right,bottom", 15},
                 {"right, top", AnchorRight},
                 {"Right,TOP", 0},
                 {"", 0},
                 {"bottom,,left", AnchorBottom | AnchorLeft},
                 {"topleft", 0}};
    for (const Case& c : cases)
        EXPECT_EQ(c.anchors, ParseAnchors(c.text)) << c.text;
}

// ---- pictures ----

TEST(PremultiplyTest, OpaqueColoursStayAndClearOnesVanish) {
    // Each colour channel becomes channel * alpha / 255, rounded to nearest, and alpha itself is
    // kept. For example, 7 * 128 / 255 = 3.51 gives 4, and 50 * 64 / 255 = 12.55 gives 13.
    struct Case {
        uint8_t in[4];
        uint8_t out[4];
    } cases[] = {{{255, 255, 255, 255}, {255, 255, 255, 255}},
                 {{10, 200, 99, 255}, {10, 200, 99, 255}},
                 {{255, 128, 7, 0}, {0, 0, 0, 0}},
                 {{255, 128, 7, 128}, {128, 64, 4, 128}},
                 {{200, 100, 50, 64}, {50, 25, 13, 64}}};
    for (const Case& c : cases) {
        uint8_t pixel[4];
        memcpy(pixel, c.in, 4);
        PremultiplyPixels(pixel, 1);
        // All four bytes are compared, so a changed alpha also fails the case.
        EXPECT_EQ(0, memcmp(pixel, c.out, 4)) << int(pixel[0]) << "," << int(pixel[1]) << ","
                                              << int(pixel[2]) << " from alpha " << int(c.in[3]);
    }
}

// Only pixels whose three colour bytes are all 0xFF are left out. Alpha is never set here, and the
// white pixels sit at corners, on an edge, in the middle and across the whole of row 2.
TEST(RegionFromBitmapTest, PureWhitePixelsAreLeftOutWhereverTheyAre) {
    Dib dib(8, 4);
    dib.Fill(30, 20, 10);
    const POINT white[] = {{0, 0}, {1, 0}, {7, 1}, {3, 3}};
    for (const POINT& p : white)
        memset(dib.Pixel(p.x, p.y), 0xFF, 3);
    for (int x = 0; x < 8; ++x)
        memset(dib.Pixel(x, 2), 0xFF, 3);
    // Nearly white is a colour of the picture.
    uint8_t* nearly = dib.Pixel(5, 0);
    // Blue at 0xFE is enough for the pixel to stay inside the region.
    nearly[0] = 0xFE, nearly[1] = 0xFF, nearly[2] = 0xFF;

    slib::ScopedRegion region = RegionFromBitmap(dib.bitmap);
    for (int y = 0; y < 4; ++y) {
        for (int x = 0; x < 8; ++x) {
            const uint8_t* p = dib.Pixel(x, y);
            const bool isWhite = p[0] == 0xFF && p[1] == 0xFF && p[2] == 0xFF;
            // The expectation is worked out again from each pixel's bytes, so every pixel is
            // checked both ways: inside when it is not white, outside when it is.
            EXPECT_EQ(!isWhite, PtInRegion(region.Get(), x, y) != FALSE) << x << "," << y;
        }
    }
}

TEST(RegionFromBitmapTest, PictureWithoutWhiteGivesItsWholeRectangle) {
    Dib dib(13, 7);
    // Blue and green at 0xFF with red at 0 gives cyan, which is not white, so the region is
    // exactly the 13 by 7 rectangle.
    dib.Fill(0xFF, 0xFF, 0x00);
    slib::ScopedRegion region = RegionFromBitmap(dib.bitmap);
    slib::ScopedRegion rectangle(CreateRectRgn(0, 0, 13, 7));
    EXPECT_TRUE(EqualRgn(region.Get(), rectangle.Get()));
}

// Bitmap 1013 is the window background that SkipUpdateOffersStartAtOnceInAShapedWindow checks on
// the screen: its corner pixels fall outside the region and its inside is kept.
TEST(RegionFromBitmapTest, SkinBackgroundCutsItsCornersAndKeepsItsInside) {
    BitmapSlot background;
    background.Load(1013, false);
    ASSERT_TRUE(background.IsSet());
    slib::ScopedRegion region = RegionFromBitmap(background.Get());
    EXPECT_FALSE(PtInRegion(region.Get(), 0, 0));
    EXPECT_FALSE(PtInRegion(region.Get(), background.Width() - 1, background.Height() - 1));
    EXPECT_TRUE(PtInRegion(region.Get(), 100, 100));
    EXPECT_TRUE(PtInRegion(region.Get(), 400, 300));
}

// Written, then loaded back by the system: the same colours at every pixel, whatever the
// depth, with rows padded and the colour table written below 16 bits.
TEST(WriteBitmapTest, SystemReadsBackWhatWasWritten) {
    testing_support::ScratchFolder folder("write_bitmap");
    for (int bits : {1, 4, 8, 24, 32}) {
        const int width = 5, height = 3;
        std::vector<uint8_t> header(sizeof(BITMAPINFOHEADER) + 256 * sizeof(RGBQUAD), 0);
        Dib dib(width, height, bits);
        ASSERT_NE(nullptr, dib.bitmap) << bits;
        HDC screen = GetDC(nullptr);
        HDC dc = CreateCompatibleDC(screen);
        HGDIOBJ previous = SelectObject(dc, dib.bitmap);
        for (int y = 0; y < height; ++y)
            for (int x = 0; x < width; ++x)
                SetPixel(dc, x, y, RGB(x * 50, y * 100, (x + y) * 30));

        slib::CMemoryStream stream;
        WriteBitmap(dib.bitmap, stream);
        const char* bytes = stream.Memory();
        const uint32_t colors = bits < 16 ? 1u << bits : 0;
        // Each row is rounded up to a multiple of 32 bits. With width 5 that gives 4 bytes at 1
        // and 4 bits, 8 at 8 bits, 16 at 24 bits and 20 at 32 bits.
        const uint32_t rowBytes = ((width * bits + 31) / 32) * 4;
        EXPECT_EQ('B', bytes[0]);
        EXPECT_EQ('M', bytes[1]);
        // The header is the 14-byte file header followed by a 40-byte info header, hence 54. The
        // file size sits at offset 2, the pixel offset at 10 and the bit count at 28. At 8 bits,
        // for example, the file is 54 + 1024 + 8 * 3 = 1102 bytes.
        EXPECT_EQ(static_cast<uint32_t>(stream.size()),
                  *reinterpret_cast<const uint32_t*>(bytes + 2));
        EXPECT_EQ(54 + 4 * colors, *reinterpret_cast<const uint32_t*>(bytes + 10)) << bits;
        EXPECT_EQ(bits, *reinterpret_cast<const uint16_t*>(bytes + 28));
        EXPECT_EQ(54 + 4 * colors + rowBytes * height, static_cast<uint32_t>(stream.size()))
            << bits;

        const std::string path = folder.Path() + "b" + std::to_string(bits) + ".bmp";
        // The temporary stream is closed at the end of this statement, so the file is complete
        // before LoadImageA reads it.
        std::ofstream(path, std::ios::binary).write(bytes, stream.size());
        // LR_CREATEDIBSECTION keeps the file's own depth rather than converting it to the screen's
        // format.
        HBITMAP loaded = static_cast<HBITMAP>(LoadImageA(nullptr, path.c_str(), IMAGE_BITMAP, 0, 0,
                                                         LR_LOADFROMFILE | LR_CREATEDIBSECTION));
        ASSERT_NE(nullptr, loaded) << bits;
        HDC other = CreateCompatibleDC(screen);
        HGDIOBJ otherPrevious = SelectObject(other, loaded);
        for (int y = 0; y < height; ++y)
            for (int x = 0; x < width; ++x)
                EXPECT_EQ(GetPixel(dc, x, y), GetPixel(other, x, y))
                    << bits << " bits at " << x << "," << y;
        // Both bitmaps are deselected and their DCs deleted before dib and loaded are freed.
        SelectObject(other, otherPrevious);
        DeleteDC(other);
        DeleteObject(loaded);
        SelectObject(dc, previous);
        DeleteDC(dc);
        ReleaseDC(nullptr, screen);
    }
}

// ---- graphic controls ----

TEST(ProgressLineTest, FillFollowsThePositionWithinItsRange) {
    ProgressLine line(nullptr);
    line.fill.Load(1030, false);
    // The case numbers below assume a fill 264 pixels wide.
    ASSERT_EQ(264, line.fill.Width());
    struct Case {
        int minimum, maximum, position, fill, percent;
    } cases[] = {{0, 100, 0, 0, 0},   {0, 100, 50, 132, 50},   {0, 100, 100, 264, 100},
                 {0, 100, -5, 0, -5}, {0, 100, 150, 264, 150}, {10, 20, 15, 132, 50},
                 {7, 7, 7, 0, 0}};
    // The fill is (position - minimum) / (maximum - minimum) of 264, clamped to 0..264, while
    // Percent is not clamped: 150 gives 150. For 10..20 at position 15 the line shows 50 per cent
    // and 132 pixels, and an empty range (7, 7, 7) gives 0 for both.
    for (const Case& c : cases) {
        line.minimum = c.minimum, line.maximum = c.maximum, line.position = c.position;
        EXPECT_EQ(c.fill, line.FillWidth()) << c.position;
        EXPECT_EQ(c.percent, line.Percent()) << c.position;
    }
}

// Drawn only from 1 to 99 per cent, and only with both a format and a font.
TEST(ProgressLineTest, PercentageTextOnlyBetweenOneAndNinetyNine) {
    ProgressLine line(nullptr);
    line.back.Load(1029, false);
    line.fill.Load(1030, false);
    const int width = line.back.Width(), height = line.back.Height();
    // An empty format or a default, empty font means no text is drawn; each call builds a new
    // font.
    auto draw = [&](int position, bool format, bool font) {
        line.position = position;
        line.percentFormat = format ? "%d%%" : "";
        line.font = font ? CreateSkinFont(12, FontBold) : slib::ScopedFont();
        line.textColor = RGB(255, 0, 0);
        return Render(width, height, [&](HDC dc) { line.Paint(dc); });
    };
    struct Case {
        int position;
        bool format, font, text;
    } cases[] = {{0, true, true, false},  {1, true, true, true},    {50, true, true, true},
                 {99, true, true, true},  {100, true, true, false}, {50, false, true, false},
                 {50, true, false, false}};
    for (const Case& c : cases) {
        // The reference is drawn at the same position with neither a format nor a font, so any
        // difference between the two pictures can only be the percentage text.
        const ui_test::Picture plain = draw(c.position, false, false);
        const ui_test::Picture shown = draw(c.position, c.format, c.font);
        EXPECT_EQ(c.text, plain.rgb != shown.rgb)
            << c.position << (c.format ? " format" : "") << (c.font ? " font" : "");
    }
}

// "Готово" is stored in Windows-1251; on the screen it reads as the same word in Unicode.
TEST(TextTest, RussianCaptionIsDrawnFromTheProgramsCodePage) {
    Text text(nullptr);
    text.caption = "Готово";
    text.transparent = true;
    text.font = CreateSkinFont(16, FontBold);
    const ui_test::Picture drawn = Render(80, 20, [&](HDC dc) { text.Paint(dc); });
    const ui_test::Picture wide = Render(80, 20, [&](HDC dc) {
        SetBkMode(dc, TRANSPARENT);
        HGDIOBJ previous = SelectObject(dc, text.font.Get());
        TextOutW(dc, 0, 0, L"\u0413\u043e\u0442\u043e\u0432\u043e", 6);
        SelectObject(dc, previous);
    });
    EXPECT_EQ(wide.rgb, drawn.rgb);
    // Guards against both pictures being blank, which would make the comparison above pass without
    // any drawing.
    EXPECT_NE(Render(80, 20, [](HDC) {}).rgb, drawn.rgb) << "nothing was drawn";
}

// A disabled button shows disabledPicture whatever its state, and an unknown state such as 7 falls
// back to normalPicture.
TEST(ImageButtonTest, PictureFollowsStateAndEnabledFlag) {
    ImageButton button(nullptr);
    button.normalPicture.Load(1026, true);
    button.hoverPicture.Load(1046, true);
    button.pressedPicture.Load(1028, true);
    button.disabledPicture.Load(1027, true);
    struct Case {
        int state;
        bool enabled;
        const BitmapSlot* picture;
    } cases[] = {{ImageButton::Normal, true, &button.normalPicture},
                 {ImageButton::Hover, true, &button.hoverPicture},
                 {ImageButton::Pressed, true, &button.pressedPicture},
                 {ImageButton::Pressed, false, &button.disabledPicture},
                 {7, true, &button.normalPicture}};
    for (const Case& c : cases) {
        button.state = c.state;
        button.enabled = c.enabled;
        EXPECT_EQ(c.picture, button.CurrentPicture()) << c.state << c.enabled;
    }
    // An empty slot draws nothing rather than another state's picture.
    button.disabledPicture.Reset();
    button.enabled = false;
    EXPECT_EQ(nullptr, button.CurrentPicture());
}

// ---- the status line ----

TEST(StatusWithTransferTest, FiguresFollowTheTextInTheirUnits) {
    // Sizes are in 1024 steps with one decimal: 245760 is 240.0KB and 1572864 is 1.5MB. The
    // current figure's unit is dropped when it matches the total's. A speed of 0 is left out, and
    // a total of 0 leaves only the name.
    struct Case {
        uint32_t total, current, speed;
        const char* status;
    } cases[] = {{0, 0, 0, "slow.bin"},
                 {1572864, 245760, 0, "slow.bin - 240.0KB of 1.5MB"},
                 {1572864, 1572864, 388506, "slow.bin - 1.5 of 1.5MB 379.4KB/s"},
                 {900, 450, 100, "slow.bin - 450.0 of 900.0B 100.0B/s"}};
    for (const Case& c : cases) {
        TransferStats stats;
        stats.total = c.total, stats.current = c.current, stats.speed = c.speed;
        EXPECT_STREQ(c.status, StatusWithTransfer("slow.bin", FiguresFromStats(stats)).CStr());
    }
}

TEST(ContentRevisionTextTest, RevisionComesFromTheVersionEntry) {
    testing_support::ScratchFolder folder("revision");
    CPackFile pack(string((folder.Path() + "pack.dat").c_str()), false);
    EXPECT_STREQ("", ContentRevisionText(&pack).CStr());
    slib::CMemoryStream entry;
    const char text[] = "host=http://127.0.0.1/master.cgi\r\nrevision=12\r\n";
    // sizeof - 1 leaves the terminating zero out of the entry.
    slib::Write(entry, text, sizeof(text) - 1);
    // The stream is rewound after writing, so the pack receives the text from its first byte.
    entry.set_position(0);
    pack.Write("version.ini", &entry);
    EXPECT_STREQ("12", ContentRevisionText(&pack).CStr());
}

// ---- forms and controls ----

TEST(WinFormTest, CentredFormLargerThanTheScreenGetsNegativeCoordinates) {
    // Centring computes (screen - form) / 2, so a form 400 pixels wider and 300 taller than the
    // screen lands at (-200, -150).
    TestForm form;
    form.width = GetSystemMetrics(SM_CXSCREEN) + 400;
    form.height = GetSystemMetrics(SM_CYSCREEN) + 300;
    form.position = 1;
    form.Create();
    RECT rect = {};
    GetWindowRect(form.Handle(), &rect);
    EXPECT_EQ(-200, rect.left);
    EXPECT_EQ(-150, rect.top);
    form.Destroy();
}

TEST(WinFormTest, ControlsLiveWithTheWindowAndKeepTheirValues) {
    TestForm form;
    form.Create();
    ASSERT_NE(nullptr, form.edit->Handle());
    EXPECT_EQ(L"first value", ui_test::WindowTextOf(form.edit->Handle()));
    EXPECT_EQ(BST_INDETERMINATE, SendMessageW(form.check->Handle(), BM_GETCHECK, 0, 0));

    // The text is set on the window directly rather than through SetValue, so Destroy has to take
    // the value from the window itself.
    SetWindowTextW(form.edit->Handle(), L"\u0422\u0435\u0441\u0442");
    form.Destroy();
    EXPECT_EQ(nullptr, form.edit->Handle());
    // The wide window text comes back as the narrow string the program uses, and it is put back in
    // the window on the next Create.
    EXPECT_STREQ("Тест", form.edit->Value().CStr());

    form.Create();
    EXPECT_EQ(1, form.createControlsCalls);
    EXPECT_EQ(L"\u0422\u0435\u0441\u0442", ui_test::WindowTextOf(form.edit->Handle()));
    form.Destroy();
}

TEST(WinFormTest, CheckBoxOutsideItsStatesFailsTheCreation) {
    TestForm form;
    form.checkState = 3;
    try {
        form.Create();
        FAIL() << "created";
    } catch (const slib::exception& error) {
        EXPECT_STREQ("Invalid parameter", error.Message().CStr());
    }
    // A failed Create leaves the form without a window handle.
    EXPECT_EQ(nullptr, form.Handle());
}

// Start-up may have registered the class name before (with the system's default procedure):
// the toolkit's forms of that class still reach their objects.
TEST(RegisterToolkitClassTest, ClassOfTheNameWithAnotherProcedureIsReplaced) {
    class TakenForm : public TestForm {
    public:
        string ClassName() override { return "ToolkitTestTaken"; }
    };
    WNDCLASSW plain = {};
    plain.lpfnWndProc = DefWindowProcW;
    plain.hInstance = GetModuleHandleW(nullptr);
    plain.lpszClassName = L"ToolkitTestTaken";
    // RegisterClassW returns a nonzero atom on success.
    ASSERT_NE(0, RegisterClassW(&plain));
    // Called twice: once over the plain class with DefWindowProcW, and again after the toolkit's
    // own class is registered. Both forms must still reach their objects.
    RegisterToolkitClass("ToolkitTestTaken");
    TakenForm form;
    form.Create();
    EXPECT_EQ(1, form.createControlsCalls);
    EXPECT_NE(nullptr, form.edit->Handle());
    form.Destroy();
    RegisterToolkitClass("ToolkitTestTaken");
    form.Create();
    EXPECT_NE(nullptr, form.edit->Handle());
    form.Destroy();
}

// A control whose window runs the toolkit's procedure already carries its object.
TEST(WinControlTest, WindowThatCarriesAnObjectIsNotAttached) {
    class ToolkitChild : public WinControl {
    public:
        using WinControl::WinControl;
        string ClassName() override { return TestFormClass; }
    };
    TestForm form;
    form.Create();
    ToolkitChild child(&form);
    child.x = 0, child.y = 0, child.width = 10, child.height = 10;
    try {
        // Attaching a window whose user data already holds an object throws "USERDATA is used"
        // rather than taking the window over.
        child.Attach();
        FAIL() << "attached";
    } catch (const slib::exception& error) {
        EXPECT_STREQ("USERDATA is used", error.Message().CStr());
    }
    form.Destroy();
}

// Real clicks on a check box of this process's window: indeterminate, checked, unchecked.
TEST(CheckBoxTest, ClicksGoFromIndeterminateToCheckedToUnchecked) {
    testing_support::RealInputTurn turn;
    TestForm form;
    form.Create();
    // The window is shown, brought to the front and given 300 ms of pumped messages, so it is on
    // screen and can take the real clicks below.
    ShowWindow(form.Handle(), SW_SHOWNORMAL);
    SetForegroundWindow(form.Handle());
    PumpFor(300);
    int clicks = 0;
    struct Expected {
        int state;
        LRESULT check;
    } after[] = {{CheckBox::Checked, BST_CHECKED}, {CheckBox::Unchecked, BST_UNCHECKED}};
    for (const Expected& e : after) {
        RECT rect = {};
        GetWindowRect(form.check->Handle(), &rect);
        // Clicks 6 pixels in from the left edge at mid height, which is on the box itself.
        ui_test::Click(rect.left + 6, (rect.top + rect.bottom) / 2);
        const DWORD start = GetTickCount();
        // The click only changes the state once this thread dispatches it, so the wait has to pump
        // messages rather than just sleep.
        while (form.check->state != e.state && GetTickCount() - start < 5000)
            PumpFor(50);
        ++clicks;
        EXPECT_EQ(e.state, form.check->state) << "after click " << clicks;
        EXPECT_EQ(e.check, SendMessageW(form.check->Handle(), BM_GETCHECK, 0, 0));
    }
    form.Destroy();
}

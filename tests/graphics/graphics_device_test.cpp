// GraphicsDevice and EndFrame on the recording doubles: what reaches
// Direct3D and D3DX during construction, destruction and lost-device
// recovery, and that nothing does when an object is missing.
#include <cstring>
#include <ostream>
#include <sstream>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "fake_graphics_fixture.h"
#include "graphics/scene.h"
#include "tests/support/expected.h"

namespace graphics_test {
namespace {

using ::testing::ElementsAre;
using ::testing::ElementsAreArray;
using ::testing::IsEmpty;

// Writes every field of the presentation parameters into one string, so that an EXPECT_EQ between
// two of them names the field that differs. Unscoped enums such as the formats print as integers,
// and the window handle prints as a pointer.
std::string DescribePresentParams(const D3DPRESENT_PARAMETERS& p)
{
    std::ostringstream text;
    text << p.BackBufferWidth << "x" << p.BackBufferHeight << " format " << p.BackBufferFormat << " count "
         << p.BackBufferCount << " multisample " << p.MultiSampleType << "/" << p.MultiSampleQuality << " swap "
         << p.SwapEffect << " window " << p.hDeviceWindow << " windowed " << p.Windowed << " auto depth "
         << p.EnableAutoDepthStencil << " format " << p.AutoDepthStencilFormat << " flags " << p.Flags
         << " refresh " << p.FullScreen_RefreshRateInHz << " interval " << p.PresentationInterval;
    return text.str();
}

// Leaves garbage where the next calls' locals will be, so that a local the
// code forgets to initialise is not zero by luck.
__attribute__((noinline)) void FillStackWithGarbage()
{
    // volatile keeps the stores from being dropped as dead, and noinline gives the array a frame
    // of its own that the next call's frame lies over. Every byte of the 32 KiB becomes 0xA5.
    volatile unsigned char area[32 * 1024];
    for (size_t i = 0; i < sizeof(area); ++i)
        area[i] = 0xA5;
}

// Every entry point of the module that touches Direct3D or the font.
void RunEveryEntryPoint()
{
    // After a failed construction, each of these must find the device or sprite missing and log
    // nothing. DrawTextAt still reaches the font if one exists, as
    // WithoutGraphicsNothingButTheFontIsCalled shows.
    BeginFrame(100.0f, 10000.0f, 10.0f);
    SetDirectionalLight(D3DXVECTOR3(-2000.0f, -380.0f, -2000.0f));
    SetCamera(D3DXVECTOR3(2000.0f, 500.0f, 2000.0f), D3DXVECTOR3(0.0f, 120.0f, 0.0f));
    BeginSprite();
    DrawTextAt("text", 1, 2, 3, 4, 0, 0xFFFFFFFF);
    EndSprite();
    EndFrame();
}

// Adapter 0 and device type 1 on the fake window from FakeMainWindow. The flag 0x40 asks for
// hardware vertex processing; the software variant differs only in its flag, 0x20.
const std::string kCreateHardware = "direct3d.CreateDevice(0, 1, 0x5150, 0x40)";
const std::string kCreateSoftware = "direct3d.CreateDevice(0, 1, 0x5150, 0x20)";

struct ModeCase {
    bool windowed;
    int width;
    int height;
};

// gtest finds this overload by argument-dependent lookup and prints the mode instead of the
// struct's bytes when a case fails.
void PrintTo(const ModeCase& c, std::ostream* out)
{
    *out << (c.windowed ? "windowed " : "full-screen ") << c.width << "x" << c.height;
}

class Construction : public FakeGraphicsTest, public ::testing::WithParamInterface<ModeCase> {};

TEST_P(Construction, CreatesDeviceAndSpriteFromTheDisplayModeAndArguments)
{
    const ModeCase mode = GetParam();
    // Not the usual desktop format, so that a hard-coded one shows.
    fakes.displayMode.Format = D3DFMT_R5G6B5;

    Construct(mode.windowed, mode.width, mode.height);

    // Direct3D comes first, then the display mode, which supplies the back buffer format. Then one
    // hardware CreateDevice and no fallback, and last the sprite on the new device.
    EXPECT_THAT(Calls(), ElementsAre("Direct3DCreate9(32)", "direct3d.GetAdapterDisplayMode(0)", kCreateHardware,
                                     "D3DXCreateSprite(device)"));
    ASSERT_EQ(fakes.direct3d->createParams.size(), 1u);
    // The expected block is built with R5G6B5, so it matches only if the format was taken from
    // GetAdapterDisplayMode.
    EXPECT_EQ(DescribePresentParams(fakes.direct3d->createParams[0]),
              DescribePresentParams(PresentParameters(mode.windowed, mode.width, mode.height, D3DFMT_R5G6B5)));
    // Reset later sends the kept copy; it must be the one the device was made with.
    EXPECT_EQ(DescribePresentParams(g_graphics->presentParams),
              DescribePresentParams(fakes.direct3d->createParams[0]));

    EXPECT_EQ(g_graphics->direct3d, fakes.direct3d.get());
    EXPECT_EQ(g_graphics->device, fakes.device.get());
    EXPECT_EQ(g_graphics->sprite, fakes.sprite.get());
    EXPECT_EQ(g_graphics->adapter, 0u);
    EXPECT_EQ(fakes::Hex(g_graphics->clearColor), fakes::Hex(expected::kClearColor));
    EXPECT_EQ(g_graphics->width, static_cast<float>(mode.width));
    EXPECT_EQ(g_graphics->height, static_cast<float>(mode.height));
    // Each count is 1: construction added no reference beyond the one each creation call returned,
    // and released none.
    EXPECT_EQ(fakes.direct3d->Refs(), 1);
    EXPECT_EQ(fakes.device->Refs(), 1);
    EXPECT_EQ(fakes.sprite->Refs(), 1);
}

// One windowed case at the client size and one full-screen case at 800x600. The name generator
// uses only the windowed flag, which is enough because the two cases differ in it.
INSTANTIATE_TEST_SUITE_P(Modes, Construction,
                         ::testing::Values(ModeCase{true, kClientWidth, kClientHeight}, ModeCase{false, 800, 600}),
                         [](const ::testing::TestParamInfo<ModeCase>& info) {
                             return std::string(info.param.windowed ? "Windowed" : "FullScreen");
                         });

TEST_F(FakeGraphicsTest, FallsBackToSoftwareVertexProcessingWithTheSameParameters)
{
    // The count 1 makes only the first CreateDevice fail, so the software retry succeeds.
    fakes.failures.Fail("direct3d.CreateDevice", D3DERR_NOTAVAILABLE, 1);

    Construct();

    EXPECT_THAT(Calls(), ElementsAre("Direct3DCreate9(32)", "direct3d.GetAdapterDisplayMode(0)",
                                     Failed(kCreateHardware, D3DERR_NOTAVAILABLE), kCreateSoftware,
                                     "D3DXCreateSprite(device)"));
    // The fake keeps a copy of each parameter block it is passed. The retry must send a block
    // equal to the first, not one rebuilt or changed.
    ASSERT_EQ(fakes.direct3d->createParams.size(), 2u);
    EXPECT_EQ(DescribePresentParams(fakes.direct3d->createParams[1]),
              DescribePresentParams(fakes.direct3d->createParams[0]));
    EXPECT_EQ(g_graphics->device, fakes.device.get());
    EXPECT_EQ(g_graphics->sprite, fakes.sprite.get());
    EXPECT_EQ(fakes::Hex(g_graphics->clearColor), fakes::Hex(expected::kClearColor));
}

TEST_F(FakeGraphicsTest, FailedDisplayModeQueryLeavesTheBackBufferFormatUnknown)
{
    fakes.failures.Fail("direct3d.GetAdapterDisplayMode", D3DERR_INVALIDCALL);

    // A display mode left unset after the failed query then holds 0xA5 bytes instead of zeros.
    // D3DFMT_UNKNOWN can only come from the code setting the format itself.
    FillStackWithGarbage();
    Construct();

    ASSERT_EQ(fakes.direct3d->createParams.size(), 1u);
    EXPECT_EQ(fakes.direct3d->createParams[0].BackBufferFormat, D3DFMT_UNKNOWN);
    // The result is not checked: the device is still created.
    EXPECT_EQ(g_graphics->device, fakes.device.get());
}

// failingCall is the name the fakes fail on every call. construction is the log the constructor
// must leave, and releases is the log the destructor must leave.
struct NoDeviceCase {
    const char* name;
    const char* failingCall;
    std::vector<std::string> construction;
    std::vector<std::string> releases;
};

void PrintTo(const NoDeviceCase& c, std::ostream* out)
{
    *out << c.name;
}

class WithoutDevice : public FakeGraphicsTest, public ::testing::WithParamInterface<NoDeviceCase> {};

TEST_P(WithoutDevice, NothingReachesDirect3DAndOnlyWhatExistsIsReleased)
{
    const NoDeviceCase& c = GetParam();
    fakes.failures.Fail(c.failingCall, D3DERR_NOTAVAILABLE);

    Construct();
    EXPECT_THAT(Calls(), ElementsAreArray(c.construction));
    EXPECT_EQ(g_graphics->device, nullptr);
    EXPECT_EQ(g_graphics->sprite, nullptr);
    // With no device the clear colour stays 0. Every case that has a device expects kClearColor.
    EXPECT_EQ(g_graphics->clearColor, 0u);
    fakes.log.Clear();

    EXPECT_FALSE(CreateFont());
    EXPECT_EQ(g_font, nullptr);
    // The font is null here as well, so even DrawTextAt has nothing to reach.
    RunEveryEntryPoint();
    EXPECT_THAT(Calls(), IsEmpty());

    // Deleted here rather than in the fixture's destructor, so that its releases can be checked.
    // The fixture then sees nullptr and deletes nothing.
    delete g_graphics;
    g_graphics = nullptr;
    EXPECT_THAT(Calls(), ElementsAreArray(c.releases));
    // Every object the fakes handed out has been released: nothing leaks when construction stops
    // early.
    EXPECT_THAT(session.Unreleased(), IsEmpty());
}

// With no Direct3D, nothing else is tried and there is nothing to release. When both CreateDevice
// calls fail, only the Direct3D object is released.
INSTANTIATE_TEST_SUITE_P(
    Cases, WithoutDevice,
    ::testing::Values(
        NoDeviceCase{"NoDirect3D", "Direct3DCreate9", {"Direct3DCreate9(32) -> null"}, {}},
        NoDeviceCase{"NoDeviceEitherWay",
                     "direct3d.CreateDevice",
                     {"Direct3DCreate9(32)", "direct3d.GetAdapterDisplayMode(0)",
                      Failed(kCreateHardware, D3DERR_NOTAVAILABLE), Failed(kCreateSoftware, D3DERR_NOTAVAILABLE)},
                     {"direct3d.Release()"}}),
    [](const ::testing::TestParamInfo<NoDeviceCase>& info) { return std::string(info.param.name); });

TEST_F(FakeGraphicsTest, WithoutSpriteTextIsDrawnWithoutOneAndOnlyDeviceAndDirect3DAreReleased)
{
    fakes.failures.Fail("D3DXCreateSprite", E_OUTOFMEMORY);

    Construct();
    ASSERT_TRUE(CreateFont());
    EXPECT_EQ(g_graphics->sprite, nullptr);
    EXPECT_EQ(g_graphics->device, fakes.device.get());
    EXPECT_EQ(fakes::Hex(g_graphics->clearColor), fakes::Hex(expected::kClearColor));
    fakes.log.Clear();

    // Without a sprite, BeginSprite and EndSprite call nothing. DrawTextAt passes a null sprite to
    // DrawTextA, which the log shows as its first argument.
    BeginSprite();
    DrawTextAt("abc", 1, 2, 3, 4, 0, 0xFF00FF00);
    EndSprite();
    EXPECT_THAT(Calls(), ElementsAre("font.DrawTextA(null, \"abc\", -1, {1, 2, 3, 4}, 0x0, 0xff00ff00)"));
    fakes.log.Clear();

    delete g_graphics;
    g_graphics = nullptr;
    // No sprite.Release: the destructor releases only what exists.
    EXPECT_THAT(Calls(), ElementsAre("device.Release()", "direct3d.Release()"));
}

TEST_F(FakeGraphicsTest, WithoutGraphicsNothingButTheFontIsCalled)
{
    // The font is made directly on a null device, which the fake accepts. g_font therefore exists
    // while g_graphics stays null.
    ASSERT_EQ(D3DXCreateFontA(nullptr, 24, 12, FW_NORMAL, 0, FALSE, SHIFTJIS_CHARSET, OUT_DEFAULT_PRECIS,
                              DEFAULT_QUALITY, DEFAULT_PITCH | FF_DONTCARE, kGothicFace.c_str(), &g_font),
              S_OK);
    fakes.log.Clear();
    ID3DXFont* font = nullptr;

    // CreateTextFont must fail without a graphics device and leave its out pointer null.
    EXPECT_FALSE(CreateTextFont(24, 12, false, kGothicFace, &font));
    EXPECT_EQ(font, nullptr);
    RunEveryEntryPoint();

    EXPECT_THAT(Calls(), ElementsAre("font.DrawTextA(null, \"text\", -1, {1, 2, 3, 4}, 0x0, 0xffffffff)"));
}

TEST_F(FakeGraphicsTest, DestructorReleasesSpriteDeviceDirect3DOnceInThatOrder)
{
    Construct();
    // The font is not the graphics device's to release.
    ASSERT_TRUE(CreateFont());
    fakes.log.Clear();

    delete g_graphics;
    g_graphics = nullptr;

    EXPECT_THAT(Calls(), ElementsAre("sprite.Release()", "device.Release()", "direct3d.Release()"));
    EXPECT_EQ(fakes.sprite->Refs(), 0);
    EXPECT_EQ(fakes.device->Refs(), 0);
    EXPECT_EQ(fakes.direct3d->Refs(), 0);
    // The font keeps its one reference. The graphics device's destructor leaves it to the
    // fixture's destructor.
    EXPECT_EQ(fakes.font->Refs(), 1);
}

// ---- EndFrame ----

const std::string kEndScene = "device.EndScene()";
// All four arguments are null: the whole back buffer goes to the device window.
const std::string kPresent = "device.Present(null, null, null, null)";

TEST_F(FakeGraphicsTest, EndFrameEndsTheSceneAndPresents)
{
    ConstructWithFont();

    EndFrame();

    EXPECT_THAT(Calls(), ElementsAre(kEndScene, kPresent));
}

// Recovery from a failed present with every object there, and a device that
// stays lost for frames, are rows of the whole program's fault table
// (tests/app/program_faults_test.cpp); here, recovery without one of them.
struct RecoveryCase {
    // sprite and font say whether that object exists. calls is the log EndFrame must leave.
    const char* name;
    bool sprite;
    bool font;
    std::vector<std::string> calls;
};

void PrintTo(const RecoveryCase& c, std::ostream* out)
{
    *out << c.name;
}

class RecoveryWithoutOne : public FakeGraphicsTest, public ::testing::WithParamInterface<RecoveryCase> {};

TEST_P(RecoveryWithoutOne, SkipsTheMissingObject)
{
    const RecoveryCase& c = GetParam();
    if (!c.sprite)
        fakes.failures.Fail("D3DXCreateSprite", E_OUTOFMEMORY);
    Construct();
    if (c.font) {
        ASSERT_TRUE(CreateFont());
    }
    fakes.log.Clear();
    // The failure is set after the log is cleared and fails only one Present. The log then holds
    // EndFrame's calls alone, with one recovery.
    fakes.failures.Fail("device.Present", D3DERR_DEVICELOST, 1);

    EndFrame();

    EXPECT_THAT(Calls(), ElementsAreArray(c.calls));
}

// After the lost Present, each existing D3DX object gets OnLostDevice before Reset and
// OnResetDevice after it. The missing object is skipped on both sides.
INSTANTIATE_TEST_SUITE_P(
    Cases, RecoveryWithoutOne,
    ::testing::Values(RecoveryCase{"NoSprite",
                                   false,
                                   true,
                                   {kEndScene, Failed(kPresent, D3DERR_DEVICELOST), "font.OnLostDevice()",
                                    "device.Reset()", "font.OnResetDevice()"}},
                      RecoveryCase{"NoFont",
                                   true,
                                   false,
                                   {kEndScene, Failed(kPresent, D3DERR_DEVICELOST), "sprite.OnLostDevice()",
                                    "device.Reset()", "sprite.OnResetDevice()"}}),
    [](const ::testing::TestParamInfo<RecoveryCase>& info) { return std::string(info.param.name); });

} // namespace
} // namespace graphics_test

// BeginFrame on the recording doubles, for what the real device does not
// show: the depth buffer is cleared with the target, before the scene
// begins. The state, light, camera and projection a frame leaves on the
// device are read back from Wine's Direct3D (wine_d3d_test.cpp).
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "fake_graphics_fixture.h"
#include "graphics/scene.h"
#include "tests/support/expected.h"

namespace graphics_test {
namespace {

TEST_F(FakeGraphicsTest, BeginFrameClearsTargetAndDepthBeforeBeginningTheScene)
{
    ConstructWithFont();

    BeginFrame(100.0f, 10000.0f, 10.0f);

    ASSERT_GE(Calls().size(), 2u);
    EXPECT_EQ(Calls()[0], "device.Clear(0, null, 0x3, " + fakes::Hex(expected::kClearColor) + ", 1, 0)");
    EXPECT_EQ(Calls()[1], "device.BeginScene()");
}

} // namespace
} // namespace graphics_test

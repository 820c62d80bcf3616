// The sound module against recording doubles of DirectSound 8: the order
// and arguments of its calls, with the records it passes compared byte for
// byte, what each failing step does, and the destructor's order.
#include <cstring>
#include <new>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "app/main_window.h"
#include "sound/sound_device.h"
#include "tests/support/dsound_fakes.h"
#include "tests/support/hresult.h"

// Defined by the test program; each fixture points it at a fresh SoundDevice and nulls it again
// afterwards, so no test sees another's object.
SoundDevice* g_sound = nullptr;

namespace {

using dsound_fakes::DSoundFakes;
using CallLog = std::vector<std::string>;
using ::testing::Each;
using ::testing::IsEmpty;
using ::testing::IsNull;

// Call names as the doubles write them into the session log: the DirectSound object logs as
// "directsound" and the primary buffer as "primary".
const std::string kCreate = "DirectSoundCreate8";
const std::string kSetCooperativeLevel = "directsound.SetCooperativeLevel";
const std::string kCreateSoundBuffer = "directsound.CreateSoundBuffer";
const std::string kSetFormat = "primary.SetFormat";
const std::string kReleasePrimary = "primary.Release";
const std::string kReleaseDirectSound = "directsound.Release";

// The whole log of a successful InitSound, in the order the calls must come.
const CallLog kFullInit = {kCreate, kSetCooperativeLevel, kCreateSoundBuffer, kSetFormat};

// A handle value that names no real window; the doubles only record it, so the test can check that
// SetCooperativeLevel received exactly g_mainWindow.
const HWND kMainWindow = reinterpret_cast<HWND>(static_cast<UINT_PTR>(0x5A1C));

// Slot 3 gives "slot3", used both as the fake buffer's log name and to build the expected
// "slot3.Release".
std::string SlotBufferName(int slot)
{
    return "slot" + std::to_string(slot);
}

class SoundTest : public ::testing::Test {
protected:
    // The window is set before the SoundDevice exists, so any InitSound the test makes finds it in
    // place.
    SoundTest()
    {
        g_mainWindow = kMainWindow;
        g_sound = new SoundDevice;
    }

    // Also runs after DestroySound, which has already nulled g_sound, so that delete does nothing.
    ~SoundTest() override
    {
        delete g_sound;
        g_sound = nullptr;
        g_mainWindow = nullptr;
    }

    // Deletes g_sound and returns the calls its destructor made.
    CallLog DestroySound()
    {
        // The count taken first lets Names(before) return only the calls the destructor made, not
        // those of InitSound.
        const size_t before = session.log.Calls().size();
        delete g_sound;
        g_sound = nullptr;
        return session.log.Names(before);
    }

    // Declared before fakes, so the session is built first and destroyed last, outliving the
    // DSoundFakes that holds a reference to it.
    fakes::Session session;
    DSoundFakes fakes{session};
};

// --- Construction and the never-initialised object ---------------------------

TEST_F(SoundTest, NeverInitialisedObjectNullsAllItsPointersAndMakesNoCall)
{
    // Built over garbage, so that a pointer left uninitialised shows.
    alignas(SoundDevice) unsigned char storage[sizeof(SoundDevice)];
    // A nonzero fill makes any pointer member the constructor leaves alone read as non-null.
    std::memset(storage, 0xCD, sizeof(storage));
    // Placement new on stack storage, so the object is ended with an explicit destructor call,
    // never delete.
    SoundDevice* sound = new (storage) SoundDevice;
    // Destroying garbage would crash rather than fail.
    ASSERT_EQ(sound->directSound, nullptr);
    ASSERT_EQ(sound->primaryBuffer, nullptr);
    ASSERT_THAT(sound->secondaryBuffers, Each(IsNull()));

    // With all three kinds of pointer null, the destructor must leave the log empty.
    sound->~SoundDevice();
    EXPECT_THAT(session.log.Names(), IsEmpty());
}

// --- InitSound ---------------------------------------------------------------

TEST_F(SoundTest, InitSoundCreatesTheDeviceAndSetsThePrimaryBufferFormat)
{
    EXPECT_EQ(InitSound(), TRUE);

    EXPECT_EQ(session.log.Names(), kFullInit);
    ASSERT_EQ(fakes.directSounds.Count(), 1u);
    ASSERT_EQ(fakes.buffers.Count(), 1u);
    EXPECT_EQ(g_sound->directSound, fakes.directSounds.Last());
    EXPECT_EQ(g_sound->primaryBuffer, fakes.buffers.Last());
    EXPECT_THAT(g_sound->secondaryBuffers, Each(IsNull()));
    // One reference each: InitSound neither added a reference nor released one early.
    EXPECT_EQ(fakes.directSounds.Last()->Refs(), 1);
    EXPECT_EQ(fakes.buffers.Last()->Refs(), 1);
}

TEST_F(SoundTest, InitSoundPassesTheExactArgumentsAndRecords)
{
    ASSERT_EQ(InitSound(), TRUE);

    ASSERT_EQ(fakes.createCalls.size(), 1u);
    EXPECT_EQ(fakes.createCalls[0].device, nullptr);
    // The out pointer is the object's own member, so the device lands directly in
    // g_sound->directSound.
    EXPECT_EQ(fakes.createCalls[0].out, &g_sound->directSound);
    EXPECT_EQ(fakes.createCalls[0].outer, nullptr);

    const dsound_fakes::FakeDirectSound* directSound = fakes.directSounds.Last();
    ASSERT_EQ(directSound->cooperativeLevels.size(), 1u);
    EXPECT_EQ(directSound->cooperativeLevels[0].window, kMainWindow);
    EXPECT_EQ(directSound->cooperativeLevels[0].level, static_cast<DWORD>(DSSCL_EXCLUSIVE));

    // All zero but the size and the primary-buffer flag: no format, no
    // length, no 3D algorithm.
    DSBUFFERDESC description;
    // Zeroing the whole record, padding included, lets the byte comparison pass only if every byte
    // the program passed is zero except these two fields.
    std::memset(&description, 0, sizeof(description));
    description.dwSize = sizeof(DSBUFFERDESC);
    description.dwFlags = DSBCAPS_PRIMARYBUFFER;
    const auto* descriptionBytes = reinterpret_cast<const unsigned char*>(&description);
    ASSERT_EQ(directSound->createSoundBufferCalls.size(), 1u);
    const auto& create = directSound->createSoundBufferCalls[0];
    EXPECT_EQ(create.description,
              std::vector<unsigned char>(descriptionBytes, descriptionBytes + sizeof(description)));
    EXPECT_EQ(create.out, &g_sound->primaryBuffer);
    EXPECT_EQ(create.outer, nullptr);

    // PCM, 2 channels, 44,100 Hz, 176,400 bytes/s, block 4, 16 bits, cbSize 18,
    // little-endian as the WAVEFORMATEX record lays them out.
    const std::vector<unsigned char> format = {0x01, 0x00, 0x02, 0x00, 0x44, 0xAC, 0x00, 0x00, 0x10,
                                               0xB1, 0x02, 0x00, 0x04, 0x00, 0x10, 0x00, 0x12, 0x00};
    ASSERT_EQ(fakes.buffers.Last()->formats.size(), 1u);
    // Worked check: 44,100 × block 4 = 176,400 = 0x0002B110, which is 10 B1 02 00 little-endian;
    // 44,100 = 0xAC44 gives 44 AC 00 00.
    EXPECT_EQ(fakes.buffers.Last()->formats[0], format);
}

// One case of InitSound failing: call is the key the failures table matches, callsMade the
// expected log, and the two flags say which objects exist when it stops.
struct FailingStep {
    const char* name;
    const char* call;
    HRESULT result;
    CallLog callsMade;  // InitSound stops after the failing call
    bool keepsDirectSound;
    bool keepsPrimaryBuffer;
};

void PrintTo(const FailingStep& step, std::ostream* out)
{
    *out << step.name << " answering " << FormatHResult(step.result);
}

std::string FailingStepName(const ::testing::TestParamInfo<FailingStep>& info)
{
    return std::string(info.param.name) + "_" + FormatHResult(info.param.result).substr(2);
}

class SoundFailingStepTest : public SoundTest, public ::testing::WithParamInterface<FailingStep> {};

TEST_P(SoundFailingStepTest, InitSoundReturnsFalseAndKeepsWhatWasCreatedUntilTheDestructor)
{
    const FailingStep& step = GetParam();
    // Set before InitSound so the named call answers step.result the first time it is made.
    session.failures.Fail(step.call, step.result);

    EXPECT_EQ(InitSound(), FALSE);

    EXPECT_EQ(session.log.Names(), step.callsMade);
    // When creation itself fails, no double was handed out, so the member must stay null.
    EXPECT_EQ(g_sound->directSound, step.keepsDirectSound ? fakes.directSounds.Last() : nullptr);
    EXPECT_EQ(g_sound->primaryBuffer, step.keepsPrimaryBuffer ? fakes.buffers.Last() : nullptr);

    // The expected release order is the primary buffer first, then the device, each only if it was
    // kept.
    CallLog released;
    if (step.keepsPrimaryBuffer)
        released.push_back(kReleasePrimary);
    if (step.keepsDirectSound)
        released.push_back(kReleaseDirectSound);
    EXPECT_EQ(DestroySound(), released);
    // Every reference the doubles handed out has been given back.
    EXPECT_THAT(session.Unreleased(), IsEmpty());
}

const CallLog kUpToCreate = {kCreate};
const CallLog kUpToSetCooperativeLevel = {kCreate, kSetCooperativeLevel};
const CallLog kUpToCreateSoundBuffer = {kCreate, kSetCooperativeLevel, kCreateSoundBuffer};

INSTANTIATE_TEST_SUITE_P(
    EachStep, SoundFailingStepTest,
    ::testing::Values(
        FailingStep{"DirectSoundCreate8", "DirectSoundCreate8", DSERR_NODRIVER, kUpToCreate, false, false},
        FailingStep{"SetCooperativeLevel", "directsound.SetCooperativeLevel", DSERR_INVALIDPARAM, kUpToSetCooperativeLevel,
                    true, false},
        FailingStep{"CreateSoundBuffer", "directsound.CreateSoundBuffer", DSERR_OUTOFMEMORY, kUpToCreateSoundBuffer, true,
                    false},
        FailingStep{"SetFormat", "primary.SetFormat", DSERR_BADFORMAT, kFullInit, true, true}),
    FailingStepName);

TEST_F(SoundTest, SuccessCodesOtherThanZeroCountAsSuccessAndInitSoundReturnsTrue)
{
    // Each of these answers is a nonzero success code, so no step counts as failed and the full
    // sequence still runs.
    session.failures.Fail("DirectSoundCreate8", S_FALSE);
    session.failures.Fail("directsound.SetCooperativeLevel", S_FALSE);
    session.failures.Fail("directsound.CreateSoundBuffer", DS_NO_VIRTUALIZATION);
    session.failures.Fail("primary.SetFormat", S_FALSE);

    EXPECT_EQ(InitSound(), TRUE);
    EXPECT_EQ(session.log.Names(), kFullInit);
}

// --- The destructor ----------------------------------------------------------

struct DestructorCase {
    const char* name;
    // Whether InitSound runs first, giving the destructor a device and primary buffer to release.
    bool initialise;
    std::vector<int> filledSlots;
};

void PrintTo(const DestructorCase& c, std::ostream* out)
{
    *out << c.name;
}

std::string DestructorCaseName(const ::testing::TestParamInfo<DestructorCase>& info)
{
    return info.param.name;
}

class SoundDestructorTest : public SoundTest, public ::testing::WithParamInterface<DestructorCase> {};

TEST_P(SoundDestructorTest, ReleasesSlotsFirstToLastThenThePrimaryBufferThenTheDevice)
{
    const DestructorCase& c = GetParam();
    if (c.initialise) {
        ASSERT_EQ(InitSound(), TRUE);
    }
    // Nothing in the program fills the slots; the test does, so that the
    // destructor's part in releasing them shows.
    for (int slot : c.filledSlots)
        g_sound->secondaryBuffers[slot] = fakes.buffers.Add(session, SlotBufferName(slot));

    CallLog expected;
    // Slots are expected in the listed order, which is ascending in every case, followed by the
    // primary buffer and then the device.
    for (int slot : c.filledSlots)
        expected.push_back(SlotBufferName(slot) + ".Release");
    if (c.initialise) {
        expected.push_back(kReleasePrimary);
        expected.push_back(kReleaseDirectSound);
    }
    EXPECT_EQ(DestroySound(), expected);
    EXPECT_THAT(session.Unreleased(), IsEmpty());
}

// SlotsOnly shows that the slots are released even when directSound and primaryBuffer are still
// null.
INSTANTIATE_TEST_SUITE_P(
    Cases, SoundDestructorTest,
    ::testing::Values(DestructorCase{"InitialisedNoSlots", true, {}},
                      DestructorCase{"InitialisedAllSlots", true, {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15}},
                      DestructorCase{"InitialisedFirstMiddleLastSlots", true, {0, 7, 15}},
                      DestructorCase{"SlotsOnly", false, {3, 4, 12}}),
    DestructorCaseName);

} // namespace

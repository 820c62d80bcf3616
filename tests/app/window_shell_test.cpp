// The main window, its procedure and the About box against Wine's real
// user32. Start-up, shutdown and the frame routine are replaced by recording
// doubles, so what is seen here is the shell alone.
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <windows.h>

#include "app/config.h"
#include "app/main_window.h"
#include "app/window_proc.h"
#include "res/resource.h"
#include "tests/support/dialog_watcher.h"
#include "tests/support/expected.h"
#include "tests/support/message_pump.h"

namespace {

// Counters and the activation log, filled by the doubles below and emptied in SetUp, so each test
// sees only the calls it caused.
int g_renderFrameCalls = 0;
int g_shutdownCalls = 0;
std::vector<WPARAM> g_activations;

} // namespace

// Doubles of the program's frame routine, shutdown and activation hook: the window procedure calls
// these, so the tests see what it did without drawing or releasing anything.
void RenderFrame() { ++g_renderFrameCalls; }
void ShutdownSubsystems() { ++g_shutdownCalls; }
// Keeps the whole wParam, high word included, so a test can compare the exact values the procedure
// passed on.
void OnActivate(WPARAM wParam) { g_activations.push_back(wParam); }

namespace {

HINSTANCE Instance() { return GetModuleHandleA(nullptr); }

// Reads the title as UTF-16, so it can be compared with the wide expected title; a longer title is
// cut to 255 characters.
std::wstring WindowTextW(HWND window)
{
    wchar_t text[256] = {};
    GetWindowTextW(window, text, 256);
    return text;
}

class WindowShell : public ::testing::Test {
protected:
    // Loads the title and class name into the program's buffers once per suite, then registers the
    // class; every test after this reads these same buffers.
    static void SetUpTestSuite()
    {
        LoadStringA(Instance(), RES_TITLE, g_titleText, sizeof(g_titleText));
        LoadStringA(Instance(), RES_MAIN, g_windowClassName, sizeof(g_windowClassName));
        ASSERT_NE(RegisterMainWindowClass(Instance()), 0);
    }

    // Clearing g_mainWindow keeps a handle from an earlier test out of TearDown and out of the
    // check that failed creation leaves it null.
    void SetUp() override
    {
        g_renderFrameCalls = 0;
        g_shutdownCalls = 0;
        g_activations.clear();
        g_mainWindow = nullptr;
    }

    // Several tests have already destroyed the window, through the exit command or WM_CLOSE, so
    // IsWindow decides whether anything is left to destroy.
    void TearDown() override
    {
        if (g_mainWindow != nullptr && IsWindow(g_mainWindow))
            DestroyWindow(g_mainWindow);
        // Drop the WM_QUIT that the destruction posts, so the next test
        // starts with an empty queue.
        DiscardMessages();
    }

    // The last argument true asks for the windowed mode; the full-screen test passes false. The
    // result is null if creation failed, and each test's own ASSERT stops there.
    HWND CreateShownWindow(int showCommand = SW_SHOWNORMAL)
    {
        EXPECT_TRUE(CreateMainWindow(Instance(), showCommand, true));
        return g_mainWindow;
    }
};

TEST_F(WindowShell, StringsComeFromTheStringTable)
{
    EXPECT_STREQ(g_titleText, TITLE_TEXT);
    EXPECT_STREQ(g_windowClassName, WINDOW_CLASS_TEXT);
}

TEST_F(WindowShell, ClassIsRegisteredWithItsIconsMenuCursorAndBackground)
{
    WNDCLASSEXA windowClass = {};
    windowClass.cbSize = sizeof(windowClass);
    ASSERT_TRUE(GetClassInfoExA(Instance(), WINDOW_CLASS_TEXT, &windowClass));
    EXPECT_EQ(windowClass.style, static_cast<UINT>(CS_HREDRAW | CS_VREDRAW));
    EXPECT_EQ(windowClass.lpfnWndProc, MainWindowProc);
    EXPECT_EQ(windowClass.cbClsExtra, 0);
    EXPECT_EQ(windowClass.cbWndExtra, 0);
    EXPECT_EQ(windowClass.hCursor, LoadCursorA(nullptr, IDC_ARROW));
    EXPECT_EQ(windowClass.hbrBackground, reinterpret_cast<HBRUSH>(static_cast<INT_PTR>(COLOR_WINDOW + 1)));
    EXPECT_EQ(windowClass.lpszMenuName, MAKEINTRESOURCEA(RES_MAIN));
    // LoadIconA hands out one shared handle per resource and size.
    EXPECT_EQ(windowClass.hIcon, LoadIconA(Instance(), MAKEINTRESOURCEA(RES_ICON)));
    EXPECT_EQ(windowClass.hIconSm, LoadIconA(Instance(), MAKEINTRESOURCEA(RES_ICON_SMALL)));
    ASSERT_NE(windowClass.hIcon, nullptr);
    ASSERT_NE(windowClass.hIconSm, nullptr);
}

TEST_F(WindowShell, WindowHasItsTitleStylePositionAndExactClientArea)
{
    HWND window = CreateShownWindow();
    ASSERT_NE(window, nullptr);
    EXPECT_EQ(WindowTextW(window), expected::kTitle);
    EXPECT_EQ(ClassNameOf(window), WINDOW_CLASS_TEXT);

    const LONG_PTR style = GetWindowLongPtrA(window, GWL_STYLE);
    // The caption and frame bits are checked under one mask, and the resizing border and maximise
    // box separately below.
    EXPECT_EQ(style & 0x00CF0000, 0x00CA0000) << std::hex << style;
    EXPECT_EQ(style & WS_THICKFRAME, 0) << "the border must not resize the window";
    EXPECT_EQ(style & WS_MAXIMIZEBOX, 0);
    EXPECT_NE(style & WS_VISIBLE, 0);
    // Every extended style bit other than WS_EX_WINDOWEDGE must be clear.
    EXPECT_EQ(GetWindowLongPtrA(window, GWL_EXSTYLE) & ~WS_EX_WINDOWEDGE, 0);

    RECT windowRect;
    GetWindowRect(window, &windowRect);
    EXPECT_EQ(windowRect.left, 0);
    EXPECT_EQ(windowRect.top, 0);
    RECT client;
    GetClientRect(window, &client);
    EXPECT_EQ(client.right - client.left, expected::kClientWidth);
    EXPECT_EQ(client.bottom - client.top, expected::kClientHeight);

    HMENU menu = GetMenu(window);
    ASSERT_NE(menu, nullptr);
    // Two top-level items on the menu bar.
    EXPECT_EQ(GetMenuItemCount(menu), 2);
}

TEST_F(WindowShell, ShowCommandIsPassedThrough)
{
    // A minimised start shows that the show command reaches the window unchanged.
    HWND window = CreateShownWindow(SW_SHOWMINNOACTIVE);
    ASSERT_NE(window, nullptr);
    EXPECT_TRUE(IsIconic(window));
}

// Ticks of the yardstick timer, counted by the callback below.
int g_referenceTicks = 0;

void CALLBACK CountReferenceTick(HWND, UINT, UINT_PTR, DWORD)
{
    ++g_referenceTicks;
}

TEST_F(WindowShell, FrameTimerTicksEveryFrameInterval)
{
    ASSERT_NE(CreateShownWindow(), nullptr);
    // A timer of the test's own with the frame's period, dispatched by the
    // same loop, is the yardstick: on a slow or loaded machine both slow
    // down alike.
    g_renderFrameCalls = 0;
    g_referenceTicks = 0;
    // A thread timer with no window: its callback runs when the same pump dispatches its WM_TIMER,
    // just as the frame timer's messages are dispatched.
    const UINT_PTR reference = SetTimer(nullptr, 0, kFrameIntervalMs, CountReferenceTick);
    const DWORD start = GetTickCount();
    PumpMessagesUntil(20000, [] { return g_renderFrameCalls >= 20; });
    const DWORD elapsed = GetTickCount() - start;
    KillTimer(nullptr, reference);
    ASSERT_GE(g_renderFrameCalls, 20);
    // Twenty frames span at least nineteen intervals, the first tick coming one interval after
    // creation at the earliest.
    EXPECT_GE(elapsed, 19u * kFrameIntervalMs) << "twenty ticks came faster than the frame interval apart";
    // With twenty frames the yardstick must show between 15 and 25 ticks, which allows a quarter
    // of drift either way.
    EXPECT_GE(g_referenceTicks, g_renderFrameCalls * 3 / 4) << "the frame timer ticks faster than its interval";
    EXPECT_LE(g_referenceTicks, g_renderFrameCalls * 5 / 4) << "the frame timer ticks slower than its interval";
}

TEST_F(WindowShell, FullScreenModeCreatesAVisiblePopupWithoutSizeCorrection)
{
    // false selects full screen: a visible popup whose window rectangle is exactly the client size
    // at the origin, since no frame is added.
    ASSERT_TRUE(CreateMainWindow(Instance(), SW_SHOWNORMAL, false));
    HWND window = g_mainWindow;
    const LONG_PTR style = GetWindowLongPtrA(window, GWL_STYLE);
    EXPECT_EQ(style & (WS_POPUP | WS_VISIBLE | WS_CAPTION | WS_SYSMENU),
              static_cast<LONG_PTR>(WS_POPUP | WS_VISIBLE));
    RECT rect;
    GetWindowRect(window, &rect);
    EXPECT_EQ(rect.left, 0);
    EXPECT_EQ(rect.top, 0);
    EXPECT_EQ(rect.right, expected::kClientWidth);
    EXPECT_EQ(rect.bottom, expected::kClientHeight);
}

TEST_F(WindowShell, FailedCreationTellsTheUserInCodePage932AndReturnsFalse)
{
    // The byte comparison below depends on the ANSI code page.
    ASSERT_EQ(GetACP(), 932u) << "Wine's code page must be 932, as scripts/wine-core.sh gives it";
    std::string defaultCaption;
    {
        // What user32 puts in the caption when it is given none.
        DialogWatcher reference;
        // A null caption makes user32 use its default, recorded here to compare with the failure
        // box's caption.
        MessageBoxA(nullptr, "reference", nullptr, MB_OK);
        ASSERT_EQ(reference.Shown().size(), 1u);
        defaultCaption = reference.Shown()[0].captionBytes;
    }

    BOOL created;
    std::vector<SeenDialog> boxes;
    {
        DialogWatcher watcher;
        // The watcher's predicate answers false only for windows of the main class, so the main
        // window's creation fails while the message box can still appear.
        watcher.FilterCreation([](HWND window) { return ClassNameOf(window) != WINDOW_CLASS_TEXT; });
        created = CreateMainWindow(Instance(), SW_SHOWNORMAL, true);
        boxes = watcher.Shown();
    }
    EXPECT_FALSE(created);
    EXPECT_EQ(g_mainWindow, nullptr);
    ASSERT_EQ(boxes.size(), 1u);
    const SeenDialog& box = boxes[0];
    EXPECT_FALSE(box.closedByDeadline);
    EXPECT_EQ(box.owner, nullptr);
    EXPECT_EQ(box.texts, std::vector<std::wstring>{L"ウィンドウの作成に失敗しました"});
    // The same text as the bytes passed to the ANSI call, which checks the encoding and not only
    // what is shown.
    EXPECT_EQ(box.textBytes, std::vector<std::string>{"\x83\x45\x83\x42\x83\x93\x83\x68\x83\x45\x82\xcc\x8d\xec"
                                                      "\x90\xac\x82\xc9\x8e\xb8\x94\x73\x82\xb5\x82\xdc\x82\xb5"
                                                      "\x82\xbd"});
    // The failure box passes no caption of its own.
    EXPECT_EQ(box.captionBytes, defaultCaption);
    EXPECT_EQ(box.buttonIds, std::vector<int>{IDOK});
    EXPECT_FALSE(box.showsIcon);
}

// The window procedure's table: what each message does and answers.
TEST_F(WindowShell, TimerMessagesDrawOneFrameWhateverTheirId)
{
    HWND window = CreateShownWindow();
    // Killing the frame timer stops real ticks, so only the three sent messages are counted.
    KillTimer(window, kFrameTimerId);
    g_renderFrameCalls = 0;
    // Each id draws a frame and the procedure answers 0, so no id is checked.
    for (WPARAM id : {WPARAM(1), WPARAM(7), WPARAM(0xBEEF)})
        EXPECT_EQ(SendMessageA(window, WM_TIMER, id, 0), 0);
    EXPECT_EQ(g_renderFrameCalls, 3);
}

TEST_F(WindowShell, ActivationPassesTheWholeWParamAndKeepsTheFocusAlone)
{
    HWND window = CreateShownWindow();
    g_activations.clear();
    // With the focus cleared, a window that took the focus during activation would show up in the
    // check below.
    SetFocus(nullptr);
    const WPARAM values[] = {WA_ACTIVE, WA_CLICKACTIVE, WA_INACTIVE, MAKEWPARAM(WA_INACTIVE, 1)};
    for (WPARAM value : values)
        EXPECT_EQ(SendMessageA(window, WM_ACTIVATE, value, 0), 0);
    EXPECT_EQ(g_activations, std::vector<WPARAM>(std::begin(values), std::end(values)));
    // The default handling would have given the window the focus.
    EXPECT_EQ(GetFocus(), nullptr);
}

TEST_F(WindowShell, PaintValidatesTheWindowWithoutDrawing)
{
    HWND window = CreateShownWindow();
    // The whole client area is marked invalid; UpdateWindow then sends WM_PAINT at once, and an
    // empty update region afterwards means the handler validated it.
    InvalidateRect(window, nullptr, FALSE);
    EXPECT_TRUE(GetUpdateRect(window, nullptr, FALSE));
    UpdateWindow(window);
    EXPECT_FALSE(GetUpdateRect(window, nullptr, FALSE));
}

TEST_F(WindowShell, ExitCommandDestroysTheWindowShutsDownAndPostsQuitZero)
{
    HWND window = CreateShownWindow();
    // Exit goes through destruction: the window is gone, shutdown ran once and WM_QUIT with code 0
    // is queued.
    EXPECT_EQ(SendMessageA(window, WM_COMMAND, MAKEWPARAM(CMD_EXIT, 0), 0), 0);
    EXPECT_FALSE(IsWindow(window));
    EXPECT_EQ(g_shutdownCalls, 1);
    MSG quit;
    ASSERT_TRUE(PeekMessageA(&quit, nullptr, WM_QUIT, WM_QUIT, PM_REMOVE));
    EXPECT_EQ(quit.wParam, 0u);
}

TEST_F(WindowShell, CloseMessageEndsInOneDestroyAndOneShutdown)
{
    HWND window = CreateShownWindow();
    // WM_CLOSE reaches WM_DESTROY through the default handling, and shutdown still runs only once.
    SendMessageA(window, WM_CLOSE, 0, 0);
    EXPECT_FALSE(IsWindow(window));
    EXPECT_EQ(g_shutdownCalls, 1);
}

TEST_F(WindowShell, OtherCommandsGoToTheDefaultHandling)
{
    HWND window = CreateShownWindow();
    DialogWatcher watcher;
    // Command ids the procedure does not handle, including IDOK; none may open a dialog, close the
    // window or shut down.
    for (WORD command : {WORD(0), WORD(IDOK), WORD(103), WORD(106), WORD(0xFFFF)})
        EXPECT_EQ(SendMessageA(window, WM_COMMAND, MAKEWPARAM(command, 0), 0), 0);
    EXPECT_TRUE(watcher.Shown().empty());
    EXPECT_TRUE(IsWindow(window));
    EXPECT_EQ(g_shutdownCalls, 0);
    // The default handling still answers what it knows.
    EXPECT_EQ(SendMessageA(window, WM_GETTEXTLENGTH, 0, 0), static_cast<LRESULT>(sizeof(TITLE_TEXT) - 1));
}

// The About box, opened as the menu and both accelerators open it.
TEST_F(WindowShell, AboutCommandShowsTheModalBoxAndReturnsOnlyOnceItIsClosed)
{
    HWND window = CreateShownWindow();
    // The high word of wParam is 0 for a menu command and 1 for an accelerator; both must open the
    // box.
    for (WORD source : {WORD(0), WORD(1)}) { // menu, accelerator
        DialogWatcher watcher;
        EXPECT_EQ(SendMessageA(window, WM_COMMAND, MAKEWPARAM(CMD_ABOUT, source), 0), 0);
        ASSERT_EQ(watcher.Shown().size(), 1u);
        const SeenDialog& box = watcher.Shown()[0];
        EXPECT_FALSE(box.closedByDeadline);
        // The box is modal: SendMessage comes back only after it has closed.
        EXPECT_FALSE(IsWindow(box.window)) << "closed before the command returned";
        EXPECT_EQ(box.caption, L"バージョン情報");
    }
}

TEST_F(WindowShell, AboutBoxShowsIconTextsAndOkButton)
{
    HWND window = CreateShownWindow();
    std::vector<SeenDialog> seen;
    {
        // The watcher closes the box with IDCANCEL, as Esc would.
        DialogWatcher watcher(DialogWatcher::Answer(IDCANCEL));
        SendMessageA(window, WM_COMMAND, MAKEWPARAM(CMD_ABOUT, 0), 0);
        seen = watcher.Shown();
    }

    ASSERT_EQ(seen.size(), 1u);
    const SeenDialog& box = seen[0];
    EXPECT_FALSE(box.closedByDeadline);
    EXPECT_EQ(box.owner, window);
    // Seen while the box was open; the next check looks after it has closed.
    EXPECT_FALSE(box.ownerEnabled) << "the owner is disabled while the box is open";
    EXPECT_TRUE(IsWindowEnabled(window)) << "and enabled again afterwards";
    EXPECT_EQ(box.texts, (std::vector<std::wstring>{L"Vexalune Version 1.0", L"Moonlit Direct3D 9 demo"}));
    EXPECT_TRUE(box.showsIcon);
    EXPECT_EQ(box.buttonIds, std::vector<int>{IDOK});
}

TEST_F(WindowShell, AboutBoxClosesWithOkAndCancelOnly)
{
    CreateShownWindow();
    struct Case {
        WORD command;
        INT_PTR result;
    };
    // Each closing command becomes the result of DialogBoxParamA.
    for (const Case& c : {Case{IDOK, IDOK}, Case{IDCANCEL, IDCANCEL}}) {
        DialogWatcher watcher(DialogWatcher::Answer(c.command));
        EXPECT_EQ(DialogBoxParamA(Instance(), MAKEINTRESOURCEA(RES_ABOUT_DIALOG), g_mainWindow, AboutDialogProc, 0),
                  c.result);
    }

    // Any other command leaves the box open; the dialog procedure says it
    // did not handle it. (The icon's id, 2, is IDCANCEL's: statics send no
    // commands, so the two never meet.)
    HWND dialog = CreateDialogParamA(Instance(), MAKEINTRESOURCEA(RES_ABOUT_DIALOG), g_mainWindow, AboutDialogProc, 0);
    // Created modeless, so the dialog procedure can be called directly while the box stays open.
    ASSERT_NE(dialog, nullptr);
    for (WORD command : {WORD(0), WORD(3), WORD(CMD_ABOUT), WORD(0xFFFF)}) {
        EXPECT_EQ(AboutDialogProc(dialog, WM_COMMAND, MAKEWPARAM(command, 0), 0), FALSE);
        EXPECT_TRUE(IsWindow(dialog));
    }
    // TRUE from WM_INITDIALOG lets the dialog manager set the default focus; other messages answer
    // FALSE and go to default handling.
    EXPECT_EQ(AboutDialogProc(dialog, WM_INITDIALOG, 0, 0), TRUE);
    EXPECT_EQ(AboutDialogProc(dialog, WM_MOUSEMOVE, 0, 0), FALSE);
    DestroyWindow(dialog);
}

// Shared between the test and the timer callback, which runs inside the box's modal loop.
int g_framesWhileOpen = 0;
DWORD g_boxOpenedAt = 0;
DWORD g_boxOpenMs = 0;
DWORD g_firstFrameInBoxAt = 0;
DWORD g_framesInBoxMs = 0;
const int kFramesToSeeWhileOpen = 10;

// Runs in the box's own modal loop: closes the box with Esc's command once
// ten frames were drawn behind it, or after 5 s if frames stopped.
void CALLBACK CloseAfterTenFrames(HWND box, UINT, UINT_PTR id, DWORD)
{
    const DWORD now = GetTickCount();
    // The first tick after the first frame: a time with the 20 ms resolution of this timer.
    if (g_renderFrameCalls > 0 && g_firstFrameInBoxAt == 0)
        g_firstFrameInBoxAt = now;
    // Keeps waiting until ten frames or five seconds have passed, whichever comes first.
    if (g_renderFrameCalls < kFramesToSeeWhileOpen && now - g_boxOpenedAt < 5000)
        return;
    // The timer is killed before the box is asked to close, so it cannot fire again while the box
    // ends.
    KillTimer(box, id);
    g_framesWhileOpen = g_renderFrameCalls;
    g_boxOpenMs = now - g_boxOpenedAt;
    g_framesInBoxMs = now - g_firstFrameInBoxAt;
    // Posted, not sent, so the box closes from its own modal loop after this callback returns.
    PostMessageA(box, WM_COMMAND, MAKEWPARAM(IDCANCEL, 0), 0);
}

TEST_F(WindowShell, FramesGoOnWhileTheAboutBoxIsOpen)
{
    HWND window = CreateShownWindow();
    // The pace of the main loop in this run: under an emulator, or on a
    // loaded machine, ticks come slower than the frame interval, in the box
    // too.
    g_renderFrameCalls = 0;
    const DWORD loopStart = GetTickCount();
    // Times ten frames in the plain main loop as this run's pace, up to five seconds.
    PumpMessagesUntil(5000, [] { return g_renderFrameCalls >= 10; });
    ASSERT_GE(g_renderFrameCalls, 10);
    // Milliseconds per frame in the main loop, e.g. 200 ms for ten frames gives 20.
    const double loopMsPerFrame = double(GetTickCount() - loopStart) / g_renderFrameCalls;

    g_framesWhileOpen = 0;
    // Runs when the box is created: it notes the time and starts a 20 ms timer on the box, which
    // the box's modal loop dispatches.
    DialogWatcher watcher([](HWND box) {
        g_boxOpenedAt = GetTickCount();
        g_firstFrameInBoxAt = 0;
        SetTimer(box, 1, 20, CloseAfterTenFrames);
    });
    // From here on, only frames drawn while the box is open are counted.
    g_renderFrameCalls = 0;
    SendMessageA(window, WM_COMMAND, MAKEWPARAM(CMD_ABOUT, 0), 0);
    ASSERT_EQ(watcher.Shown().size(), 1u);
    // Ten frames in the box, from the first to the tenth at not much below
    // the main loop's pace (natively nine frame intervals).
    EXPECT_GE(g_framesWhileOpen, kFramesToSeeWhileOpen)
        << "in " << g_boxOpenMs << " ms; the main loop took " << loopMsPerFrame << " ms a frame";
    // Nine intervals at twice the main loop's pace plus 100 ms: at 20 ms a frame, 2 × 9 × 20 + 100
    // = 460 ms.
    EXPECT_LE(g_framesInBoxMs, 2 * (kFramesToSeeWhileOpen - 1) * loopMsPerFrame + 100)
        << g_framesWhileOpen << " frames, the box open " << g_boxOpenMs << " ms; the main loop took "
        << loopMsPerFrame << " ms a frame";
}

} // namespace

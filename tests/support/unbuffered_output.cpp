// Linked into every Windows test program. Its standard output goes to a
// file or a pipe (tests/support/harness/wine_run.py), which the C runtime
// buffers in whole blocks: a program that crashed took with it everything
// GoogleTest had printed, and its run showed no output at all. Unbuffered,
// what was printed before a crash is there to say how far it got.
#include <cstdio>

namespace {

const bool kUnbuffered = [] {
    std::setvbuf(stdout, nullptr, _IONBF, 0);
    return true;
}();

} // namespace

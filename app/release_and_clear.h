// In app/, beside main_window.h, because every folder of the program
// includes from here already; a template, so it needs no library of its own.
#pragma once

// Releases an interface the program owns through `object`, if there is one,
// and nulls the pointer, which is how the rest of the program sees it gone.
template <typename Interface>
void ReleaseAndClear(Interface*& object)
{
    if (object != nullptr) {
        object->Release();
        object = nullptr;
    }
}

#include "sound/sound_device.h"

// The program's sound object, which the test programs own.
SoundDevice* g_sound = nullptr;

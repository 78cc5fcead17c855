/* The audio library tavaudio-1.0: raw audio formats and the audio meta. */
#pragma once

#include <tav/audio/audio-format.h>
#include <tav/audio/audio-meta.h>

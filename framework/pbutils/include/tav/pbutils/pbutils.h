/* tavpbutils-1.0: encoding profiles, their text form, encodebin and the
 * choice of elements by caps. */
#pragma once

#include <tav/pbutils/element-choice.h>
#include <tav/pbutils/encode-bin.h>
#include <tav/pbutils/encoding-profile.h>

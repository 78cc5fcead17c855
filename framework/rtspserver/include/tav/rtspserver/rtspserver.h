/* tavrtspserver-1.0: the RTSP server library. Includes every header. */
#pragma once

#include <tav/rtspserver/rtsp-server.h>

/* The app library tavapp-1.0: appsrc and appsink, through which an
 * application pushes data into a pipeline and takes it out again. */
#pragma once

#include <tav/app/app-sink.h>
#include <tav/app/app-src.h>

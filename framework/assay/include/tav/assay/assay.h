/* The assay library: monitors that check what flows through a pipeline,
 * scenarios that drive it, media descriptors that say what it should
 * carry, and the runner that collects what was found. */
#pragma once

#include <tav/assay/issue.h>
#include <tav/assay/report.h>
#include <tav/assay/runner.h>
#include <tav/assay/utils.h>
#include <tav/assay/scenario.h>
#include <tav/assay/monitor.h>
#include <tav/assay/media-descriptor.h>
#include <tav/assay/media-descriptor-writer.h>

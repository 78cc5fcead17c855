/* Small faulty elements that make each monitor check fire. */
#pragma once

#include <tav/tav.h>

G_BEGIN_DECLS

/* Registers "assayfaultysrc", "assayeosdropper" and "assayflowsink". */
gboolean assay_test_elements_register (void);

G_END_DECLS

/* TavClock: a source of time for synchronisation. The system clock counts
 * monotonic nanoseconds; pipelines use it unless told otherwise. */
#pragma once

#include <tav/tavobject.h>
#include <tav/tavtypes.h>

G_BEGIN_DECLS

#define TAV_TYPE_CLOCK (tav_clock_get_type ())
TAV_API TAV_DECLARE_CLASS (TavClock, tav_clock, TAV, CLOCK, TavObject)

struct _TavClock {
  TavObject object;
  /*< private >*/
  gpointer _tav_priv;
};

struct _TavClockClass {
  TavObjectClass parent_class;
  /* The clock's own time, in nanoseconds. */
  TavClockTime (*get_internal_time) (TavClock *clock);
  gpointer _tav_reserved[8];
};

typedef enum {
  TAV_CLOCK_OK = 0,
  TAV_CLOCK_EARLY = 1,
  TAV_CLOCK_UNSCHEDULED = 2,
  TAV_CLOCK_BUSY = 3,
  TAV_CLOCK_BADTIME = 4,
  TAV_CLOCK_ERROR = 5,
  TAV_CLOCK_UNSUPPORTED = 6,
  TAV_CLOCK_DONE = 7
} TavClockReturn;

/* A pending wait on a clock; reference-counted. */
typedef gpointer TavClockID;

#define TAV_TYPE_SYSTEM_CLOCK (tav_system_clock_get_type ())
TAV_API G_DECLARE_FINAL_TYPE (TavSystemClock, tav_system_clock, TAV, SYSTEM_CLOCK, TavClock)

/* The process-wide system clock, with a new reference. */
TAV_API TavClock *tav_system_clock_obtain (void);

TAV_API TavClockTime tav_clock_get_time (TavClock *clock);
TAV_API TavClockTime tav_clock_get_internal_time (TavClock *clock);

TAV_API TavClockID tav_clock_new_single_shot_id (TavClock *clock, TavClockTime time);
TAV_API TavClockID tav_clock_id_ref (TavClockID id);
TAV_API void tav_clock_id_unref (TavClockID id);
TAV_API TavClockTime tav_clock_id_get_time (TavClockID id);
/* Blocks until the time is reached or the id is unscheduled; @jitter (may be
 * NULL) receives how late (positive) or early the wake-up was. */
TAV_API TavClockReturn tav_clock_id_wait (TavClockID id, TavClockTimeDiff *jitter);
TAV_API void tav_clock_id_unschedule (TavClockID id);

G_END_DECLS

/* Comparing two media descriptions: each kind of difference is its own
 * issue on the expected descriptor, and every difference of that kind is a
 * line of its message, naming the stream, the field, the expected and the
 * found value. */
#include "assay-private.h"

#include <string.h>

/* Compares two caps texts by meaning, not spelling. NULL equals NULL only. */
static gboolean
caps_text_equal (const gchar *a, const gchar *b)
{
  /* A NULL text matches only another NULL, so caps known on one side and missing on the other
     always count as a difference. */
  if (a == NULL || b == NULL)
    return a == b;
  /* Identical text needs no parsing; otherwise both texts are parsed and compared as caps, so they
     can match even when spelled differently. */
  if (strcmp (a, b) == 0)
    return TRUE;
  TavCaps *ca = tav_caps_from_string (a);
  TavCaps *cb = tav_caps_from_string (b);
  /* If either text fails to parse, the two count as unequal, even when the other side parsed. */
  gboolean equal = ca != NULL && cb != NULL && tav_caps_is_equal (ca, cb);
  if (ca != NULL)
    tav_mini_object_unref (TAV_MINI_OBJECT (ca));
  if (cb != NULL)
    tav_mini_object_unref (TAV_MINI_OBJECT (cb));
  return equal;
}

/* Collects the differences of one comparison by issue kind, so that each kind is filed as a single
   report rather than one per difference. */
typedef struct {
  /* The expected descriptor's reporter; every issue of the comparison is filed on it. */
  TavAssayReporter *reporter;
  /* issue name -> GString of the differences found, one per line */
  GHashTable *found;
  /* Kept because hash table iteration does not follow insertion order. Its entries and the table
     keys are the same borrowed pointers, not copies. */
  GPtrArray *order; /* issue names in the order first found */
} Differences;

static void
free_lines (GString *lines)
{
  g_string_free (lines, TRUE);
}

/* Formats one difference line. The first line of an issue creates its entry; later lines are
   appended after a newline. For example, two caps differences give the single message "stream a
   caps: ...\nstream b caps: ...". */
static void G_GNUC_PRINTF (3, 4)
add_difference (Differences *diff, const gchar *issue, const gchar *format, ...)
{
  va_list args;
  va_start (args, format);
  gchar *line = g_strdup_vprintf (format, args);
  va_end (args);
  GString *lines = g_hash_table_lookup (diff->found, issue);
  if (lines == NULL) {
    lines = g_string_new (line);
    /* The issue pointer is stored without a copy and the table has no key destroy function, so it
       must outlive the table; every caller here passes a string literal. */
    g_hash_table_insert (diff->found, (gpointer) issue, lines);
    g_ptr_array_add (diff->order, (gpointer) issue);
  } else {
    g_string_append_printf (lines, "\n%s", line);
  }
  g_free (line);
}

static void
file_differences (Differences *diff)
{
  /* One report per issue kind, in the order first found, identified by the quark of its name. "%s"
     keeps any '%' in the collected values from being read as a format. */
  for (guint i = 0; i < diff->order->len; i++) {
    const gchar *issue = g_ptr_array_index (diff->order, i);
    GString *lines = g_hash_table_lookup (diff->found, issue);
    tav_assay_report (diff->reporter, g_quark_from_string (issue), "%s", lines->str);
  }
}

static const gchar *
text_or_none (const gchar *text)
{
  /* NULL is shown as "none", the same word used for unknown times. */
  return text != NULL ? text : "none";
}

static void
compare_duration (Differences *diff, const gchar *what, guint64 expected, guint64 found)
{
  /* An exact match, including both unknown, is never a difference. */
  if (expected == found)
    return;
  /* A known time against an unknown one is always reported; the gap is only consulted when both
     are known, since it means nothing against TAV_ASSAY_MEDIA_TIME_NONE. */
  gboolean both_known = expected != TAV_ASSAY_MEDIA_TIME_NONE && found != TAV_ASSAY_MEDIA_TIME_NONE;
  guint64 gap = expected > found ? expected - found : found - expected;
  /* The tolerance is inclusive: a gap of exactly TAV_ASSAY_MEDIA_DURATION_TOLERANCE still passes. */
  if (both_known && gap <= TAV_ASSAY_MEDIA_DURATION_TOLERANCE)
    return;
  gchar *e = _tav_assay_format_media_time (expected);
  gchar *f = _tav_assay_format_media_time (found);
  add_difference (diff, "media-info::duration-different", "%s duration: expected %s, found %s",
                  what, e, f);
  g_free (e);
  g_free (f);
}

static gsize
media_type_length (const gchar *caps)
{
  /* The length of the leading media type, up to the first comma, space or semicolon. "audio/mpeg,
     mpegversion=1" gives 10, and NULL gives 0. */
  return caps != NULL ? strcspn (caps, ", ;") : 0;
}

static gboolean
same_media_type (const TavAssayMediaStream *a, const TavAssayMediaStream *b)
{
  gsize len = media_type_length (a->caps);
  /* A zero length never matches, so a stream with no or empty caps can pair only by id. */
  return len > 0 && len == media_type_length (b->caps) && strncmp (a->caps, b->caps, len) == 0;
}

/* The first field in which two frames differ, with both values as text, or
 * FALSE when they agree. Keyframes, sizes and checksums count only when both
 * sides know them. */
static gboolean
frame_difference (const TavAssayMediaFrame *e, const TavAssayMediaFrame *f, const gchar **field,
                  gchar **expected, gchar **found)
{
  /* Times are compared exactly and in this order, so a pts mismatch is named before a dts one.
     Unlike keyframe, size and checksum, an unknown time against a known one is a difference. */
  struct {
    const gchar *name;
    guint64 e, f;
  } times[] = { { "pts", e->pts, f->pts }, { "dts", e->dts, f->dts },
                { "duration", e->duration, f->duration } };
  for (guint i = 0; i < G_N_ELEMENTS (times); i++)
    if (times[i].e != times[i].f) {
      *field = times[i].name;
      *expected = _tav_assay_format_media_time (times[i].e);
      *found = _tav_assay_format_media_time (times[i].f);
      return TRUE;
    }
  if (e->has_keyframe && f->has_keyframe && e->keyframe != f->keyframe) {
    *field = "keyframe";
    *expected = g_strdup (e->keyframe ? "true" : "false");
    *found = g_strdup (f->keyframe ? "true" : "false");
    return TRUE;
  }
  /* A size of 0 stands for unknown here, so it never differs from anything. */
  if (e->size != 0 && f->size != 0 && e->size != f->size) {
    *field = "size";
    *expected = g_strdup_printf ("%" G_GUINT64_FORMAT, e->size);
    *found = g_strdup_printf ("%" G_GUINT64_FORMAT, f->size);
    return TRUE;
  }
  if (e->checksum != NULL && f->checksum != NULL && strcmp (e->checksum, f->checksum) != 0) {
    *field = "checksum";
    *expected = g_strdup (e->checksum);
    *found = g_strdup (f->checksum);
    return TRUE;
  }
  return FALSE;
}

static void
compare_frames (Differences *diff, const gchar *label, const TavAssayMediaStream *e,
                const TavAssayMediaStream *f)
{
  /* Frames count only when both sides were analysed frame by frame. */
  if (e->frames->len == 0 || f->frames->len == 0)
    return;
  /* A count mismatch is reported, and the frames both sides have are still compared below. */
  if (e->frames->len != f->frames->len)
    add_difference (diff, "media-info::frame-count-different",
                    "%s frames: expected %u, found %u", label, e->frames->len, f->frames->len);
  guint n = MIN (e->frames->len, f->frames->len);
  for (guint i = 0; i < n; i++) {
    const gchar *field = NULL;
    gchar *expected = NULL, *found = NULL;
    if (frame_difference (g_ptr_array_index (e->frames, i), g_ptr_array_index (f->frames, i),
                          &field, &expected, &found)) {
      add_difference (diff, "media-info::frame-different", "%s frame %u %s: expected %s, found %s",
                      label, i, field, expected, found);
      g_free (expected);
      g_free (found);
      /* Only the first differing frame of a stream is reported; later frames are not examined. */
      return;
    }
  }
}

static void
compare_streams (Differences *diff, const TavAssayMediaStream *e, const TavAssayMediaStream *f)
{
  /* The label uses the expected stream's id, since the paired found stream may carry another id. */
  gchar *label = g_strdup_printf ("stream %s", e->id);
  if (!caps_text_equal (e->caps, f->caps))
    add_difference (diff, "media-info::caps-different", "%s caps: expected %s, found %s", label,
                    text_or_none (e->caps), text_or_none (f->caps));
  /* Language is compared as exact text, NULL matching only NULL, and is filed under the general
     media-info::different issue. */
  if (g_strcmp0 (e->language, f->language) != 0)
    add_difference (diff, "media-info::different", "%s language: expected %s, found %s", label,
                    text_or_none (e->language), text_or_none (f->language));
  compare_duration (diff, label, e->duration, f->duration);
  compare_frames (diff, label, e, f);
  g_free (label);
}

/* Pairs each expected stream with a found one: the same id first, else the
 * first unpaired stream of the same media type, so that a file analysed
 * under another name (whose stream ids differ) still pairs up. */
static gint *
pair_streams (const TavAssayMediaInfo *expected, const TavAssayMediaInfo *found)
{
  /* Each entry holds the index of the paired found stream, or -1. The extra element keeps the
     allocation non-empty when there are no streams. */
  gint *pairs = g_new (gint, expected->streams->len + 1);
  gboolean *taken = g_new0 (gboolean, found->streams->len + 1);
  /* First pass: exact id matches. The taken flags stop two expected streams with the same id from
     pairing with one found stream. */
  for (guint i = 0; i < expected->streams->len; i++) {
    const TavAssayMediaStream *e = g_ptr_array_index (expected->streams, i);
    pairs[i] = -1;
    for (guint j = 0; j < found->streams->len && pairs[i] < 0; j++)
      if (!taken[j]
          && g_strcmp0 (e->id, ((TavAssayMediaStream *) g_ptr_array_index (found->streams, j))->id) == 0)
        pairs[i] = (gint) j;
    if (pairs[i] >= 0)
      taken[pairs[i]] = TRUE;
  }
  /* Second pass: only after every id match is settled, so that a type match cannot take a stream
     that another expected stream claims by id. For example, with expected a and b (both video) and
     found b and c, b pairs with b and then a pairs with c. */
  for (guint i = 0; i < expected->streams->len; i++) {
    if (pairs[i] >= 0)
      continue;
    const TavAssayMediaStream *e = g_ptr_array_index (expected->streams, i);
    for (guint j = 0; j < found->streams->len && pairs[i] < 0; j++)
      if (!taken[j] && same_media_type (e, g_ptr_array_index (found->streams, j)))
        pairs[i] = (gint) j;
    if (pairs[i] >= 0)
      taken[pairs[i]] = TRUE;
  }
  g_free (taken);
  return pairs;
}

/* Returns TRUE only when no difference was recorded. Every difference is filed on the reference's
   reporter; the other descriptor is only read. */
gboolean
tav_assay_media_descriptors_compare (TavAssayMediaDescriptor *reference,
                                     TavAssayMediaDescriptor *other)
{
  g_return_val_if_fail (TAV_ASSAY_IS_MEDIA_DESCRIPTOR (reference), FALSE);
  g_return_val_if_fail (TAV_ASSAY_IS_MEDIA_DESCRIPTOR (other), FALSE);
  TavAssayMediaInfo *e = tav_assay_media_descriptor_get_info (reference);
  TavAssayMediaInfo *f = tav_assay_media_descriptor_get_info (other);
  Differences diff = { TAV_ASSAY_REPORTER (reference),
                       g_hash_table_new_full (g_str_hash, g_str_equal, NULL,
                                              (GDestroyNotify) free_lines),
                       g_ptr_array_new () };

  /* Container-level fields are checked before streams, so their issue kinds are filed first. */
  if (!caps_text_equal (e->container_caps, f->container_caps))
    add_difference (&diff, "media-info::caps-different", "container caps: expected %s, found %s",
                    text_or_none (e->container_caps), text_or_none (f->container_caps));
  compare_duration (&diff, "media", e->duration, f->duration);
  if (e->seekable != f->seekable)
    add_difference (&diff, "media-info::different", "seekable: expected %s, found %s",
                    e->seekable ? "true" : "false", f->seekable ? "true" : "false");

  gint *pairs = pair_streams (e, f);
  /* Marks the found streams that were paired, so those left over can be reported as extra. */
  gboolean *paired = g_new0 (gboolean, f->streams->len + 1);
  for (guint i = 0; i < e->streams->len; i++) {
    const TavAssayMediaStream *es = g_ptr_array_index (e->streams, i);
    /* An expected stream with no pair is reported as missing, with its caps, and is not compared
       further. */
    if (pairs[i] < 0) {
      add_difference (&diff, "media-info::stream-missing", "stream %s (%s): expected, not found",
                      es->id, text_or_none (es->caps));
      continue;
    }
    paired[pairs[i]] = TRUE;
    compare_streams (&diff, es, g_ptr_array_index (f->streams, pairs[i]));
  }
  for (guint j = 0; j < f->streams->len; j++) {
    const TavAssayMediaStream *fs = g_ptr_array_index (f->streams, j);
    if (!paired[j])
      add_difference (&diff, "media-info::stream-extra", "stream %s (%s): found, not expected",
                      fs->id, text_or_none (fs->caps));
  }
  g_free (paired);
  g_free (pairs);

  /* Computed before the reports are filed. Durations within tolerance recorded nothing, so they do
     not count. */
  gboolean same = diff.order->len == 0;
  file_differences (&diff);
  g_hash_table_unref (diff.found);
  g_ptr_array_unref (diff.order);
  return same;
}

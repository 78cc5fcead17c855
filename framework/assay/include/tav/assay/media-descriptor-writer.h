/* The media descriptor writer: a media description found by analysing the
 * media with the engine (discovery), written out in the media-info format.
 *
 * Discovery plays the URI through `urisourcebin ! parsebin` into fake sinks
 * and records what each elementary stream carries: its stream id, caps,
 * language and tags, the container's caps, the duration and whether the
 * media is seekable; with TAV_ASSAY_MEDIA_DESCRIPTOR_FULL also every frame
 * (pts, dts, duration, size, keyframe flag and the MD5 of its bytes). */
#pragma once

#include <tav/assay/media-descriptor.h>
#include <tav/assay/runner.h>

G_BEGIN_DECLS

typedef enum {
  TAV_ASSAY_MEDIA_DESCRIPTOR_NONE = 0,
  /* Plug no parser after the demuxer: frames as the container stores them. */
  TAV_ASSAY_MEDIA_DESCRIPTOR_SKIP_PARSERS = 1 << 1,
  /* Analyse to the end, frame by frame. */
  TAV_ASSAY_MEDIA_DESCRIPTOR_FULL = 1 << 2,
  /* Run the analysis under a pipeline monitor of the runner, so that faults
   * of the elements that handle the media are reported as issues. */
  TAV_ASSAY_MEDIA_DESCRIPTOR_MONITOR = 1 << 3,
} TavAssayMediaDescriptorFlags;

#define TAV_ASSAY_TYPE_MEDIA_DESCRIPTOR_WRITER (tav_assay_media_descriptor_writer_get_type ())
TAV_API G_DECLARE_FINAL_TYPE (TavAssayMediaDescriptorWriter, tav_assay_media_descriptor_writer, TAV_ASSAY,
                      MEDIA_DESCRIPTOR_WRITER, TavAssayMediaDescriptor)

/* An empty description of `uri`, for callers that fill it themselves. The
 * caller releases it. `runner` may be NULL. */
TAV_API TavAssayMediaDescriptorWriter *tav_assay_media_descriptor_writer_new (TavAssayRunner *runner,
                                                                      const gchar *uri);

/* Analyses the media at `uri` (or a file name) on the engine, on the calling
 * thread (it turns the default main context while it runs). NULL with
 * `error` set when the media cannot be analysed; the reason is also
 * reported to `runner`. An
 * analysis cut short after the streams were found still gives a writer,
 * with the fault reported. The caller releases the writer. */
TAV_API TavAssayMediaDescriptorWriter *tav_assay_media_descriptor_writer_new_discover (TavAssayRunner *runner,
                                                                               const gchar *uri,
                                                                               TavAssayMediaDescriptorFlags flags,
                                                                               GError **error);

/* Writes the description to `filename`; FALSE, with the reason reported as
 * "media-info::write-failed", when it cannot. */
TAV_API gboolean tav_assay_media_descriptor_writer_write (TavAssayMediaDescriptorWriter *writer,
                                                  const gchar *filename);

/* The description in the media-info format; free it. */
TAV_API gchar *tav_assay_media_descriptor_writer_serialize (TavAssayMediaDescriptorWriter *writer);

G_END_DECLS

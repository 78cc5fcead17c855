/* Media descriptors: what a media file holds (container, streams with
 * caps and duration, optionally every frame), read from and written to a
 * small XML format:
 *
 *   <media-info uri="file:///m/clip.mkv" file-size="1234" duration="5000000000"
 *               seekable="true" frame-detection="true" skip-parsers="false">
 *     <container caps="video/x-matroska"/>
 *     <stream id="0" caps="video/x-raw, format=(string)I420" duration="5000000000"
 *             language="en">
 *       <tag name="codec" value="H.264"/>
 *       <frame pts="0" dts="0" duration="40000000" keyframe="true" size="115200"
 *              checksum="..."/>
 *     </stream>
 *   </media-info>
 *
 * Times are nanoseconds or "none". Every attribute but a stream's caps is
 * optional; a stream without <frame> children has no frame information. */
#pragma once

#include <glib-object.h>
#include <tav/assay/report.h>

G_BEGIN_DECLS

#define TAV_ASSAY_MEDIA_TIME_NONE G_MAXUINT64

typedef struct {
  guint64 pts;
  guint64 dts;
  guint64 duration;
  gboolean keyframe;
  guint64 size;     /* bytes, 0 when not known */
  gchar *checksum;  /* or NULL */
  gboolean has_keyframe; /* FALSE when the description does not say */
} TavAssayMediaFrame;

typedef struct {
  gchar *name;
  gchar *value;     /* the value in the core's text form */
} TavAssayMediaTag;

typedef struct {
  gchar *id;
  gchar *caps;      /* the caps in the core's text form */
  guint64 duration;
  GPtrArray *frames; /* TavAssayMediaFrame*; empty without frame information */
  gchar *language;  /* ISO 639 code, or NULL */
  GPtrArray *tags;  /* TavAssayMediaTag*, in the order found */
} TavAssayMediaStream;

typedef struct {
  gchar *uri;
  guint64 file_size;
  guint64 duration;
  gboolean seekable;
  gboolean frame_detection;
  gboolean skip_parsers;
  gchar *container_caps; /* or NULL for a bare stream */
  GPtrArray *streams;    /* TavAssayMediaStream* */
} TavAssayMediaInfo;

TAV_API TavAssayMediaStream *tav_assay_media_info_add_stream (TavAssayMediaInfo *info,
                                                      const gchar *id, const gchar *caps);
/* Sets tag `name` to `value`, replacing an earlier value of the same name. */
TAV_API void tav_assay_media_stream_set_tag (TavAssayMediaStream *stream, const gchar *name,
                                     const gchar *value);
TAV_API TavAssayMediaFrame *tav_assay_media_stream_add_frame (TavAssayMediaStream *stream,
                                                      guint64 pts, guint64 dts,
                                                      guint64 duration, gboolean keyframe);

#define TAV_ASSAY_MEDIA_DESCRIPTOR_ERROR (tav_assay_media_descriptor_error_quark ())
TAV_API GQuark tav_assay_media_descriptor_error_quark (void);
typedef enum {
  TAV_ASSAY_MEDIA_DESCRIPTOR_ERROR_READ,     /* the file could not be read */
  TAV_ASSAY_MEDIA_DESCRIPTOR_ERROR_SYNTAX,   /* not well-formed XML */
  TAV_ASSAY_MEDIA_DESCRIPTOR_ERROR_CONTENT,  /* well-formed, but not a media info */
  TAV_ASSAY_MEDIA_DESCRIPTOR_ERROR_DISCOVER, /* the media could not be analysed */
} TavAssayMediaDescriptorError;

#define TAV_ASSAY_TYPE_MEDIA_DESCRIPTOR (tav_assay_media_descriptor_get_type ())
TAV_API G_DECLARE_DERIVABLE_TYPE (TavAssayMediaDescriptor, tav_assay_media_descriptor, TAV_ASSAY,
                          MEDIA_DESCRIPTOR, GObject)

struct _TavAssayMediaDescriptorClass {
  GObjectClass parent_class;
  gpointer padding[8];
};

/* The description, owned by the descriptor; subclasses fill it. */
TAV_API TavAssayMediaInfo *tav_assay_media_descriptor_get_info (TavAssayMediaDescriptor *descriptor);
TAV_API gboolean tav_assay_media_descriptor_has_frame_info (TavAssayMediaDescriptor *descriptor);

/* Durations closer than this (nanoseconds) count as the same. */
#define TAV_ASSAY_MEDIA_DURATION_TOLERANCE G_GUINT64_CONSTANT (20000000)

/* TRUE when `other` describes the media that `reference` expects. Each
 * difference is reported on `reference`, one issue per kind
 * ("media-info::stream-missing", "stream-extra", "caps-different",
 * "duration-different", "frame-count-different", "frame-different", and
 * "different" for the rest), each line naming the stream, the field, the
 * expected and the found value. Streams pair up by id, else by media type;
 * only the first differing frame of a stream is named. */
TAV_API gboolean tav_assay_media_descriptors_compare (TavAssayMediaDescriptor *reference,
                                              TavAssayMediaDescriptor *other);

/* The description in the XML format above; free it. */
TAV_API gchar *tav_assay_media_descriptor_to_xml (TavAssayMediaDescriptor *descriptor);

#define TAV_ASSAY_TYPE_MEDIA_DESCRIPTOR_PARSER (tav_assay_media_descriptor_parser_get_type ())
TAV_API G_DECLARE_FINAL_TYPE (TavAssayMediaDescriptorParser, tav_assay_media_descriptor_parser,
                      TAV_ASSAY, MEDIA_DESCRIPTOR_PARSER, TavAssayMediaDescriptor)

/* Reads a media-info file. NULL with `error` set when the file cannot be read
 * or is not a media info; the message names the place of the fault. The
 * caller releases the descriptor. `runner` may be NULL. */
TAV_API TavAssayMediaDescriptor *tav_assay_media_descriptor_parser_new (TavAssayRunner *runner,
                                                                const gchar *path,
                                                                GError **error);
TAV_API TavAssayMediaDescriptor *tav_assay_media_descriptor_parser_new_from_xml (TavAssayRunner *runner,
                                                                         const gchar *xml,
                                                                         GError **error);

G_END_DECLS

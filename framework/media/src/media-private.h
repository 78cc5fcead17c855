// Shared by the media elements: FFmpeg headers, the debug category and the
// small helpers every element uses.
#pragma once

// Before the core's headers, which fall back to the default category.
#define TAV_CAT_DEFAULT tav_media_debug
#include <tav/tav.h>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/audio_fifo.h>
#include <libavutil/avutil.h>
#include <libavutil/channel_layout.h>
#include <libavutil/imgutils.h>
#include <libavutil/opt.h>
#include <libavutil/pixdesc.h>
#include <libswresample/swresample.h>
#include <libswscale/swscale.h>
}

#include <string>

TAV_DEBUG_CATEGORY_EXTERN (tav_media_debug);

namespace media {

// Element types, registered by the plug-in.
GType avsrc_get_type ();
GType urisourcebin_get_type ();
GType parsebin_get_type ();
GType typefind_get_type ();
GType decodebin_get_type ();
GType uridecodebin_get_type ();
GType playbin_get_type ();
GType videoconvert_get_type ();
GType audioconvert_get_type ();
GType urisink_get_type ();
// Registers every demuxer, parser and decoder of the tables.
gboolean demuxers_register (TavPlugin *plugin);
gboolean parsers_register (TavPlugin *plugin);
gboolean decoders_register (TavPlugin *plugin);
// Registers every encoder and muxer of their tables that libavcodec and libavformat have.
gboolean encoders_register (TavPlugin *plugin);
gboolean muxers_register (TavPlugin *plugin);

// FFmpeg's message for an error code.
std::string av_error_text (int code);

// Nanoseconds of @ts in @tb, TAV_CLOCK_TIME_NONE for AV_NOPTS_VALUE or a negative result.
TavClockTime to_clock_time (int64_t ts, AVRational tb, int64_t offset_ns = 0);

// Whether the element @factory_name exists in the registry.
gboolean have_element (const gchar *factory_name);

// A string property kept in @field, set and read under the object's lock.
void set_locked_string (TavObject *object, gchar **field, const GValue *value);
void get_locked_string (TavObject *object, gchar *const *field, GValue *value);

// Runs @func (@element) on a short-lived thread of its own, holding a reference.
void run_detached (TavElement *element, void (*func) (TavElement *element));

// A subtype of @parent named @type_name (or the one already registered), whose
// class_init receives @class_data; the data must live as long as the process.
// @instance_init runs with the subtype's class (the parent's own init sees
// the parent's class, without the subtype's pad templates).
GType register_subtype (GType parent, const gchar *type_name, GClassInitFunc class_init, gpointer class_data,
    GInstanceInitFunc instance_init);
} // namespace media

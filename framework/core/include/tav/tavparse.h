/* The textual pipeline syntax:
 *   fakesrc num-buffers=10 ! identity name=id ! "video/x-raw, width=(int)320" ! fakesink
 *   tee name=t ! queue ! fakesink  t. ! queue ! fakesink
 *   filesrc location="a file.txt" ! ( identity ! identity ) ! fakesink
 * Elements take property=value pairs; "!" links; a word with a slash between
 * links is caps (a capsfilter); "name." refers to a named element (and
 * "name.pad" to one of its pads); parentheses make a bin; double quotes and
 * backslashes quote. */
#pragma once

#include <tav/tavelement.h>

G_BEGIN_DECLS

#define TAV_PARSE_ERROR (tav_parse_error_quark ())
TAV_API GQuark tav_parse_error_quark (void);

typedef enum {
  /* the text cannot be read: nothing is returned */
  TAV_PARSE_ERROR_SYNTAX = 0,
  /* no plug-in provides a named element: the rest is returned */
  TAV_PARSE_ERROR_NO_SUCH_ELEMENT = 1,
  TAV_PARSE_ERROR_NO_SUCH_PROPERTY = 2,
  /* two elements cannot be linked: the pipeline is returned */
  TAV_PARSE_ERROR_LINK = 3,
  TAV_PARSE_ERROR_COULD_NOT_SET_PROPERTY = 4,
  TAV_PARSE_ERROR_EMPTY_BIN = 5,
  TAV_PARSE_ERROR_EMPTY = 6
} TavParseError;

typedef enum {
  TAV_PARSE_FLAG_NONE = 0,
  /* any error returns NULL */
  TAV_PARSE_FLAG_FATAL_ERRORS = (1 << 1),
  /* a lone element comes back inside a bin */
  TAV_PARSE_FLAG_NO_SINGLE_ELEMENT_BINS = (1 << 2),
  /* the top level is a bin, not a pipeline */
  TAV_PARSE_FLAG_PLACE_IN_BIN = (1 << 3)
} TavParseFlags;

/* An element (a lone element, else a pipeline holding the description), or
 * NULL with @error set. An element can come back with @error set too: the
 * description was built as far as it could be. Floating reference. */
TAV_API TavElement *tav_parse_launch (const gchar *pipeline_description, GError **error);
TAV_API TavElement *tav_parse_launch_full (const gchar *pipeline_description, TavParseFlags flags, GError **error);
/* @argv: the description's words, NULL-terminated; each word is one token. */
TAV_API TavElement *tav_parse_launchv (const gchar **argv, GError **error);
TAV_API TavElement *tav_parse_launchv_full (const gchar **argv, TavParseFlags flags, GError **error);
/* A bin; with @ghost_unlinked_pads its first unlinked pads become ghost pads "sink" and "src". */
TAV_API TavElement *tav_parse_bin_from_description (const gchar *bin_description, gboolean ghost_unlinked_pads, GError **error);

G_END_DECLS

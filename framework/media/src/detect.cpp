// Type detection: which container the first bytes of a stream belong to.
#include "codec-map.h"
#include "codec-table.h"
#include "demux.h"

#include <cstring>

namespace media {

// Returns NULL for empty input before allocating anything. Otherwise it copies the bytes into a
// zero-padded buffer for the prober, takes the best matching format and its score, and maps that
// format to caps.
TavCaps *detect_container (const guint8 *data, gsize size)
{
  if (size == 0)
    return NULL;
  // The prober reads past the end; it wants zeroed padding.
  auto *padded = (guint8 *) g_malloc0 (size + AVPROBE_PADDING_SIZE);
  memcpy (padded, data, size);
  AVProbeData pd = {};
  pd.filename = "";
  pd.buf = padded;
  pd.buf_size = (int) size;
  int score = 0;
  const AVInputFormat *format = av_probe_input_format3 (&pd, 1, &score);
  TavCaps *caps = NULL;
  // A format that scores below half of AVPROBE_SCORE_RETRY counts as unknown, so the caller gets
  // NULL rather than a weak guess.
  if (format && score >= AVPROBE_SCORE_RETRY / 2)
    caps = caps_from_input_format (format);
  // WebM is Matroska with its own document type in the header.
  if (caps && tav_structure_has_name (tav_caps_get_structure (caps, 0), "video/x-matroska")
      && g_strstr_len ((const gchar *) padded, MIN (size, (gsize) 64), "webm")) {
    // Only the first 64 bytes are searched for "webm"; on a match the Matroska caps are dropped
    // and replaced.
    tav_caps_unref (caps);
    caps = tav_caps_from_string ("video/webm");
  }
  g_free (padded);
  return caps;
}

TavCaps *detect_from_pad (TavPad *sinkpad)
{
  const guint sizes[] = { 4096, 65536, 1 << 20 };
  // Pulls growing prefixes from offset 0: 4096 bytes, then 65536, then 1 MiB. For a 10000-byte
  // stream, the first pull fails to detect and the second returns 10000 < 65536, so that result,
  // caps or NULL, is final.
  for (guint size : sizes) {
    TavBuffer *buf = NULL;
    TavFlowReturn ret = tav_pad_pull_range (sinkpad, 0, size, &buf);
    // Any flow other than OK, end of stream included, gives up with NULL.
    if (ret != TAV_FLOW_OK)
      return NULL;
    TavMapInfo map = TAV_MAP_INFO_INIT;
    tav_buffer_map (buf, &map, TAV_MAP_READ);
    TavCaps *caps = detect_container (map.data, map.size);
    gsize got = map.size;
    tav_buffer_unmap (buf, &map);
    tav_buffer_unref (buf);
    if (caps || got < size)
      return caps;
  }
  return NULL;
}

TavCaps *demuxer_sink_caps ()
{
  TavCaps *caps = tav_caps_new_empty ();
  // The table ends at the entry whose short_name is NULL. Each entry's caps string is parsed and
  // merged into the result.
  for (const ContainerEntry *c = container_table; c->short_name; c++)
    caps = tav_caps_merge (caps, tav_caps_from_string (c->caps));
  return caps;
}

const gchar *demuxer_for_caps (const TavCaps *caps)
{
  const ContainerEntry *c = container_entry_for_caps (caps);
  // NULL when no table entry matches the caps.
  return c ? c->demuxer : NULL;
}

} // namespace media

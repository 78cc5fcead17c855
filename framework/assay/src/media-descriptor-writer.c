/* The media descriptor writer: a description that this process made, and
 * its writing. Discovery, which fills it from the media, is in
 * media-discovery.c. */
#include "assay-private.h"

/* Adds no fields; everything written lives in the parent descriptor's media info. */
struct _TavAssayMediaDescriptorWriter {
  TavAssayMediaDescriptor parent;
};

G_DEFINE_TYPE (TavAssayMediaDescriptorWriter, tav_assay_media_descriptor_writer,
               TAV_ASSAY_TYPE_MEDIA_DESCRIPTOR)

static void
tav_assay_media_descriptor_writer_class_init (TavAssayMediaDescriptorWriterClass *klass)
{
}

static void
tav_assay_media_descriptor_writer_init (TavAssayMediaDescriptorWriter *writer)
{
}

TavAssayMediaDescriptorWriter *
tav_assay_media_descriptor_writer_new (TavAssayRunner *runner, const gchar *uri)
{
  /* The new writer's media info starts with no streams and no file size, and its duration is
     unknown. */
  TavAssayMediaDescriptorWriter *writer = g_object_new (TAV_ASSAY_TYPE_MEDIA_DESCRIPTOR_WRITER, NULL);
  TavAssayMediaInfo *info = tav_assay_media_descriptor_get_info (TAV_ASSAY_MEDIA_DESCRIPTOR (writer));
  /* The uri is copied into the descriptor's info; NULL stays NULL, and the XML then has no uri
     attribute. */
  info->uri = g_strdup (uri);
  tav_assay_reporter_set_name (TAV_ASSAY_REPORTER (writer), "media-descriptor-writer");
  /* The runner is optional; without one, only the reporter name is set. */
  if (runner != NULL)
    tav_assay_reporter_set_runner (TAV_ASSAY_REPORTER (writer), runner);
  return writer;
}

gchar *
tav_assay_media_descriptor_writer_serialize (TavAssayMediaDescriptorWriter *writer)
{
  g_return_val_if_fail (TAV_ASSAY_IS_MEDIA_DESCRIPTOR_WRITER (writer), NULL);
  /* Returns a newly allocated XML document that the caller frees. */
  return tav_assay_media_descriptor_to_xml (TAV_ASSAY_MEDIA_DESCRIPTOR (writer));
}

gboolean
tav_assay_media_descriptor_writer_write (TavAssayMediaDescriptorWriter *writer, const gchar *filename)
{
  g_return_val_if_fail (TAV_ASSAY_IS_MEDIA_DESCRIPTOR_WRITER (writer), FALSE);
  g_return_val_if_fail (filename != NULL, FALSE);
  gchar *xml = tav_assay_media_descriptor_writer_serialize (writer);
  GError *error = NULL;
  /* g_file_set_contents replaces the whole file; a length of -1 writes the string up to its
     terminator. */
  gboolean ok = g_file_set_contents (filename, xml, -1, &error);
  if (!ok) {
    /* A failure is filed as an issue on the writer itself and also shows in the FALSE result. The
       XML is freed on both paths. */
    tav_assay_report (TAV_ASSAY_REPORTER (writer), TAV_ASSAY_ISSUE_ID ("media-info::write-failed"),
                      "%s", error->message);
    g_error_free (error);
  }
  g_free (xml);
  return ok;
}

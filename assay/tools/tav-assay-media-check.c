/* tav-assay-media-check-1.0: analyses one media file under the assay
 * monitors and prints its media description, writes it to a file, or
 * compares it with an expected description to find regressions. */
#include <locale.h>
#include <stdlib.h>

#include <tav/tav.h>
#include <tav/assay/assay.h>

int
main (int argc, gchar **argv)
{
  GOptionContext *ctx;
  TavAssayMediaDescriptorWriter *writer = NULL;
  TavAssayRunner *runner = NULL;
  TavAssayMediaDescriptor *expected = NULL;
  gboolean full = FALSE, skip_parsers = FALSE;
  gchar *output_file = NULL, *expected_file = NULL;
  GError *err = NULL;
  gint ret = 0;

  GOptionEntry options[] = {
    { "output-file", 'o', 0, G_OPTION_ARG_FILENAME, &output_file,
      "The output file to store the results", NULL },
    { "full", 'f', 0, G_OPTION_ARG_NONE, &full,
      "Fully analyze the file frame by frame", NULL },
    { "expected-results", 'e', 0, G_OPTION_ARG_FILENAME, &expected_file,
      "Path to file containing the expected results (or the last results found) for"
      " comparison with new results", NULL },
    { "skip-parsers", 's', 0, G_OPTION_ARG_NONE, &skip_parsers,
      "Do not plug a parser after demuxer.", NULL },
    { NULL }
  };

  setlocale (LC_ALL, "");
  g_set_prgname ("tav-assay-media-check-1.0");
  ctx = g_option_context_new ("[URI]");
  g_option_context_set_summary (ctx,
      "Analyzes a media file and writes the results to stdout or a file. Can also compare"
      " the results found with another results file for identifying regressions. The"
      " monitoring lib from tav-assay will be enabled during the tests to identify issues"
      " with the tavaro elements involved with the media file's container and codec types");
  g_option_context_add_main_entries (ctx, options, NULL);

  /* Parsing takes the tool's own options out of argc/argv before tav_init sees them; on failure
     only the context is held, so the process exits directly. */
  if (!g_option_context_parse (ctx, &argc, &argv, &err)) {
    g_printerr ("Error initializing: %s\n", err->message);
    g_option_context_free (ctx);
    g_clear_error (&err);
    exit (1);
  }

  tav_init (&argc, &argv);
  tav_assay_init ();

  /* Exactly one positional argument, the URI, must remain, otherwise help is printed. This path
     jumps to exit, past the out block, so the option strings and the context are released here. */
  if (argc != 2) {
    gchar *msg = g_option_context_get_help (ctx, TRUE, NULL);
    g_printerr ("%s\n", msg);
    g_free (msg);
    g_option_context_free (ctx);
    g_free (output_file);
    g_free (expected_file);
    ret = 1;
    goto exit;
  }
  g_option_context_free (ctx);

  tav_assay_spin_on_fault_signals ();
  runner = tav_assay_runner_new ();

  if (expected_file) {
    expected = tav_assay_media_descriptor_parser_new (runner, expected_file, &err);
    if (expected == NULL) {
      tav_assay_printf (NULL, "Could not parse file: %s: %s\n", expected_file, err->message);
      g_clear_error (&err);
      ret = 1;
      goto out;
    }
    /* An expected description that carries frame information can only be matched by a
       frame-by-frame analysis, so full mode is switched on even without --full. */
    if (!full && tav_assay_media_descriptor_has_frame_info (expected))
      full = TRUE;
  }

  /* Monitoring is always requested, and FULL and SKIP_PARSERS are added from the options, e.g. -f
     -s gives MONITOR|FULL|SKIP_PARSERS. */
  TavAssayMediaDescriptorFlags flags = TAV_ASSAY_MEDIA_DESCRIPTOR_MONITOR;
  if (full)
    flags |= TAV_ASSAY_MEDIA_DESCRIPTOR_FULL;
  if (skip_parsers)
    flags |= TAV_ASSAY_MEDIA_DESCRIPTOR_SKIP_PARSERS;
  writer = tav_assay_media_descriptor_writer_new_discover (runner, argv[1], flags, &err);
  if (writer == NULL) {
    tav_assay_printf (NULL, "Could not discover file: %s: %s\n", argv[1], err->message);
    g_clear_error (&err);
    ret = 1;
    goto out;
  }

  /* The file is written only when -o was given; a failed write ends the run with 1 and skips both
     the comparison and the printout. */
  if (output_file && !tav_assay_media_descriptor_writer_write (writer, output_file)) {
    ret = 1;
    goto out;
  }

  /* With expected results, the new description is compared against them and a mismatch gives 1;
     without them, the serialized description is printed instead. */
  if (expected) {
    if (!tav_assay_media_descriptors_compare (expected, TAV_ASSAY_MEDIA_DESCRIPTOR (writer)))
      ret = 1;
  } else {
    gchar *desc = tav_assay_media_descriptor_writer_serialize (writer);
    tav_assay_printf (NULL, "Media info:\n%s\n", desc);
    g_free (desc);
  }

out:
  /* The runner's code says what failed when it found something; the tool's
   * own failure stands otherwise. Codes are never added together. */
  if (runner) {
    gint runner_code = tav_assay_runner_exit (runner, TRUE);

    if (runner_code != 0)
      ret = runner_code;
  }
  g_free (output_file);
  g_free (expected_file);
  /* Each descriptor has its reports purged before its local reference is dropped. */
  if (expected) {
    tav_assay_reporter_purge_reports (TAV_ASSAY_REPORTER (expected));
    g_object_unref (expected);
  }
  if (writer) {
    tav_assay_reporter_purge_reports (TAV_ASSAY_REPORTER (writer));
    g_object_unref (writer);
  }
  if (runner)
    g_object_unref (runner);

exit:
  /* Every path ends here, the usage error included, so a PASSED or FAILED line is printed with the
     final code. */
  tav_assay_printf (NULL, "\n=======> Test %s (Return value: %i)\n\n", ret == 0 ? "PASSED" : "FAILED", ret);
  tav_assay_deinit ();
  tav_deinit ();
  return ret;
}

/* Test files: a "meta" structure (the tool's arguments, configs, a
 * scenario) and actions, which become the scenario of the run. */
#include "assay-private.h"

static TavStructure *test_meta;
static gchar *test_path;
static gboolean use_fakesinks;

gboolean
_tav_assay_use_fakesinks (void)
{
  return use_fakesinks;
}

/* Display sinks become fakesinks: any element name ending in "videosink" or
 * "audiosink" other than the fake ones. */
static gchar *
replace_display_sinks (const gchar *arg)
{
  static GRegex *regex;
  if (regex == NULL)
    regex = g_regex_new ("\\b(?!fake)[a-z0-9]*(video|audio)sink\\b", G_REGEX_OPTIMIZE, 0, NULL);
  return g_regex_replace_literal (regex, arg, -1, 0, "fakesink", 0, NULL);
}

TavStructure *
_tav_assay_load_test_file (const gchar *testfile, gboolean fakesinks, GError **error)
{
  GError *read_error = NULL;
  GPtrArray *structures = _tav_assay_parse_structures_file (testfile, &read_error);
  if (structures == NULL) {
    g_set_error (error, G_FILE_ERROR, G_FILE_ERROR_INVAL, "Could not read test file %s: %s",
                 testfile, read_error->message);
    g_error_free (read_error);
    return NULL;
  }
  if (structures->len == 0 || !tav_structure_has_name (g_ptr_array_index (structures, 0), "meta")) {
    g_set_error (error, G_FILE_ERROR, G_FILE_ERROR_INVAL,
                 "Test file %s does not start with a 'meta' structure", testfile);
    g_ptr_array_unref (structures);
    return NULL;
  }

  if (test_meta != NULL)
    tav_structure_free (test_meta);
  test_meta = tav_structure_copy (g_ptr_array_index (structures, 0));
  g_ptr_array_unref (structures);
  g_free (test_path);
  test_path = g_canonicalize_filename (testfile, NULL);
  use_fakesinks = fakesinks;

  if (fakesinks) {
    gchar **args = tav_assay_utils_get_strv (test_meta, "args");
    if (args != NULL) {
      GValue list = G_VALUE_INIT;
      g_value_init (&list, TAV_TYPE_LIST);
      for (gchar **a = args; *a != NULL; a++) {
        GValue item = G_VALUE_INIT;
        g_value_init (&item, G_TYPE_STRING);
        g_value_take_string (&item, replace_display_sinks (*a));
        tav_value_list_append_value (&list, &item);
        g_value_unset (&item);
      }
      tav_structure_take_value (test_meta, "args", &list);
      g_strfreev (args);
    }
  }

  /* The test file itself is the scenario of the run (its "meta" describes it,
   * its other structures are its actions), followed by the one it names. */
  const gchar *scenario = tav_structure_get_string (test_meta, "scenario");
  gchar *value = scenario != NULL ? g_strjoin (G_SEARCHPATH_SEPARATOR_S, test_path, scenario, NULL)
                                  : g_strdup (test_path);
  g_setenv ("TAV_ASSAY_SCENARIO", value, TRUE);
  g_free (value);
  return test_meta;
}

TavStructure *
tav_assay_setup_test_file (const gchar *testfile, gboolean fakesinks, GError **error)
{
  g_return_val_if_fail (testfile != NULL, NULL);
  return _tav_assay_load_test_file (testfile, fakesinks, error);
}

/* Scenario files: the search path, finding one by name or path, and listing
 * them with their descriptions. */
#include "assay-private.h"

#include <string.h>

/* Order: entries of the environment variable as given, skipping empty ones (so "a::b" on Unix
   yields a and b), then the user data directory, then the shipped directory. The caller frees the
   NULL-terminated result with g_strfreev. */
gchar **
_tav_assay_scenario_dirs (void)
{
  GPtrArray *dirs = g_ptr_array_new ();
  const gchar *env = g_getenv (TAV_ASSAY_SCENARIOS_PATH_ENV);
  if (env != NULL) {
    gchar **parts = g_strsplit (env, G_SEARCHPATH_SEPARATOR_S, -1);
    for (gchar **p = parts; *p != NULL; p++)
      if (**p != '\0')
        g_ptr_array_add (dirs, g_strdup (*p));
    g_strfreev (parts);
  }
  g_ptr_array_add (dirs, g_build_filename (g_get_user_data_dir (), "tavassay-1.0", "scenarios", NULL));
  g_ptr_array_add (dirs, _tav_assay_shipped_scenarios_dir ());
  g_ptr_array_add (dirs, NULL);
  return (gchar **) g_ptr_array_free (dirs, FALSE);
}

/* An existing regular file is taken as a path and canonicalised against the current directory. Any
   other name containing a separator gives NULL without searching. A bare name gets the suffix if
   missing and is looked up in the search directories, where the first match wins. */
gchar *
_tav_assay_find_scenario (const gchar *name)
{
  if (g_file_test (name, G_FILE_TEST_IS_REGULAR))
    return g_canonicalize_filename (name, NULL);
  if (strchr (name, G_DIR_SEPARATOR) != NULL)
    return NULL;
  gchar *file = g_str_has_suffix (name, TAV_ASSAY_SCENARIO_SUFFIX)
                    ? g_strdup (name)
                    : g_strconcat (name, TAV_ASSAY_SCENARIO_SUFFIX, NULL);
  gchar **dirs = _tav_assay_scenario_dirs ();
  gchar *found = NULL;
  /* Stops at the first directory holding the file, so earlier directories shadow later ones. */
  for (gchar **d = dirs; *d != NULL && found == NULL; d++) {
    gchar *path = g_build_filename (*d, file, NULL);
    if (g_file_test (path, G_FILE_TEST_IS_REGULAR))
      found = path;
    else
      g_free (path);
  }
  g_strfreev (dirs);
  g_free (file);
  return found;
}

/* Either error is set, or description is NULL or a copy of the file's leading structure. */
typedef struct {
  gchar *name;
  gchar *path;
  TavStructure *description; /* or NULL */
  gchar *error;              /* why it could not be read, or NULL */
} ScenarioInfo;

static void
scenario_info_free (ScenarioInfo *info)
{
  g_free (info->name);
  g_free (info->path);
  if (info->description != NULL)
    tav_structure_free (info->description);
  g_free (info->error);
  g_free (info);
}

/* Always returns an info: a parse failure is stored in error rather than returned. name is the
   basename without the suffix. Only a first structure named "description" or "meta" is kept,
   copied because the parsed array is freed. */
static ScenarioInfo *
scenario_info_read (const gchar *name, const gchar *path)
{
  ScenarioInfo *info = g_new0 (ScenarioInfo, 1);
  gchar *base = g_path_get_basename (name);
  if (g_str_has_suffix (base, TAV_ASSAY_SCENARIO_SUFFIX))
    base[strlen (base) - strlen (TAV_ASSAY_SCENARIO_SUFFIX)] = '\0';
  info->name = base;
  info->path = g_strdup (path);
  GError *error = NULL;
  GPtrArray *structures = _tav_assay_parse_structures_file (path, &error);
  if (structures == NULL) {
    info->error = g_strdup (error->message);
    g_error_free (error);
    return info;
  }
  if (structures->len > 0) {
    TavStructure *first = g_ptr_array_index (structures, 0);
    if (tav_structure_has_name (first, "description") || tav_structure_has_name (first, "meta"))
      info->description = tav_structure_copy (first);
  }
  g_ptr_array_unref (structures);
  return info;
}

static gint
compare_infos (gconstpointer a, gconstpointer b)
{
  /* g_ptr_array_sort passes pointers to the elements, hence the double dereference. */
  return g_strcmp0 ((*(ScenarioInfo **) a)->name, (*(ScenarioInfo **) b)->name);
}

/* With explicit names, scenarios are listed in the order given; a name not found is reported to
   stderr, skipped and sets status 1, as does an unreadable file. With no names, every search
   directory is scanned and the result sorted by name. Prints a listing and optionally writes one
   structure per scenario to output_file. */
gint
tav_assay_list_scenarios (gchar **scenarios, gint num_scenarios, const gchar *output_file)
{
  GPtrArray *infos = g_ptr_array_new_with_free_func ((GDestroyNotify) scenario_info_free);
  gint status = 0;

  if (num_scenarios > 0) {
    for (gint i = 0; i < num_scenarios; i++) {
      gchar *path = _tav_assay_find_scenario (scenarios[i]);
      if (path == NULL) {
        g_printerr ("Scenario not found: %s\n", scenarios[i]);
        status = 1;
        continue;
      }
      ScenarioInfo *info = scenario_info_read (scenarios[i], path);
      if (info->error != NULL)
        status = 1;
      g_ptr_array_add (infos, info);
      g_free (path);
    }
  } else {
    /* Keyed by file name including the suffix; the table owns its keys. */
    GHashTable *seen = g_hash_table_new_full (g_str_hash, g_str_equal, g_free, NULL);
    gchar **dirs = _tav_assay_scenario_dirs ();
    for (gchar **d = dirs; *d != NULL; d++) {
      /* Directories that are missing or cannot be opened are skipped silently. */
      GDir *dir = g_dir_open (*d, 0, NULL);
      if (dir == NULL)
        continue;
      const gchar *entry;
      while ((entry = g_dir_read_name (dir)) != NULL) {
        if (!g_str_has_suffix (entry, TAV_ASSAY_SCENARIO_SUFFIX))
          continue;
        /* Earlier directories hide scenarios of the same name in later ones. */
        if (g_hash_table_contains (seen, entry))
          continue;
        g_hash_table_add (seen, g_strdup (entry));
        gchar *path = g_build_filename (*d, entry, NULL);
        /* In scan mode an unreadable file is listed but leaves status unchanged. */
        g_ptr_array_add (infos, scenario_info_read (entry, path));
        g_free (path);
      }
      g_dir_close (dir);
    }
    g_strfreev (dirs);
    g_hash_table_unref (seen);
    /* Only scan mode sorts; explicit names keep command-line order. */
    g_ptr_array_sort (infos, compare_infos);
  }

  GString *out = g_string_new (NULL);
  GString *defs = g_string_new (NULL);
  g_string_append_printf (out, "Scenarios (%u):\n", infos->len);
  for (guint i = 0; i < infos->len; i++) {
    ScenarioInfo *info = g_ptr_array_index (infos, i);
    /* Unreadable scenarios appear in the listing but get no definition in the output file. */
    if (info->error != NULL) {
      g_string_append_printf (out, "  %s: UNREADABLE: %s\n", info->name, info->error);
      continue;
    }
    const gchar *summary = info->description ? tav_structure_get_string (info->description, "summary") : NULL;
    gboolean handles = _tav_assay_structure_get_bool (info->description, "handles-states");
    gboolean config = _tav_assay_structure_get_bool (info->description, "is-config");
    g_string_append_printf (out, "  %s: %s\n", info->name, summary ? summary : "(no summary)");
    g_string_append_printf (out, "      path: %s\n      handles-states: %s, is-config: %s\n",
                            info->path, handles ? "yes" : "no", config ? "yes" : "no");

    /* Each readable scenario becomes a "scenario" structure, with an empty summary when it has
       none, written one per line ending in ";". */
    TavStructure *def = tav_structure_new ("scenario", "name", G_TYPE_STRING, info->name,
                                           "path", G_TYPE_STRING, info->path,
                                           "summary", G_TYPE_STRING, summary ? summary : "",
                                           "handles-states", G_TYPE_BOOLEAN, handles,
                                           "is-config", G_TYPE_BOOLEAN, config, NULL);
    gchar *text = tav_structure_to_string (def);
    g_string_append_printf (defs, "%s;\n", text);
    g_free (text);
    tav_structure_free (def);
  }
  g_print ("%s", out->str);

  /* Written only when requested, and even if some scenarios failed; g_file_set_contents replaces
     any existing file. */
  if (output_file != NULL) {
    GError *error = NULL;
    if (!g_file_set_contents (output_file, defs->str, -1, &error)) {
      g_printerr ("Could not write %s: %s\n", output_file, error->message);
      g_error_free (error);
      status = 1;
    }
  }
  g_string_free (out, TRUE);
  g_string_free (defs, TRUE);
  g_ptr_array_unref (infos);
  return status;
}

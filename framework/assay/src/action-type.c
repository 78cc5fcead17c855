/* The registry of action types and its printed documentation. */
#include "assay-private.h"

#include <string.h>

/* Maps each name to its type. The key is the type's own name string and the table has no key
   destroy function, so freeing the value also releases the key. The table is NULL before the first
   init and after deinit, and lookups then find nothing. */
static GHashTable *action_types; /* name -> TavAssayActionType* */
/* Guards both the table pointer and the table's contents. A static GMutex needs no init call. */
static GMutex action_types_lock;

/* Releases everything register copied, including each parameter's strings up to the NULL-named
   entry that ends the array. The casts drop const from copies this module owns. */
static void
action_type_free (TavAssayActionType *type)
{
  g_free (type->name);
  g_free (type->implementer_namespace);
  g_free (type->description);
  if (type->parameters != NULL) {
    for (TavAssayActionParameter *p = type->parameters; p->name != NULL; p++) {
      g_free ((gchar *) p->name);
      g_free ((gchar *) p->description);
      g_free ((gchar *) p->types);
      g_free ((gchar *) p->possible_variables);
      g_free ((gchar *) p->def);
    }
    g_free (type->parameters);
  }
  g_free (type);
}

/* Can be called any number of times: only the first call, or the first after deinit, creates the
   table. Register calls it too, so types can be registered before tav_assay_init. */
void
_tav_assay_action_types_init (void)
{
  g_mutex_lock (&action_types_lock);
  if (action_types == NULL)
    action_types = g_hash_table_new_full (g_str_hash, g_str_equal, NULL,
                                          (GDestroyNotify) action_type_free);
  g_mutex_unlock (&action_types_lock);
}

/* Dropping the table frees every registered type with it, so pointers that register or get
   returned earlier must not be used afterwards. */
void
_tav_assay_action_types_deinit (void)
{
  g_mutex_lock (&action_types_lock);
  g_clear_pointer (&action_types, g_hash_table_unref);
  g_mutex_unlock (&action_types_lock);
}

/* Deep-copies the name, namespace, description and every parameter, so the caller keeps its own
   arrays. Registering an existing name frees the old type, and pointers to that old type are then
   invalid. */
TavAssayActionType *
tav_assay_register_action_type (const gchar *type_name, const gchar *implementer_namespace,
                                TavAssayExecuteAction function,
                                TavAssayActionParameter *parameters, const gchar *description,
                                TavAssayActionTypeFlags flags)
{
  g_return_val_if_fail (type_name != NULL && type_name[0] != '\0', NULL);
  g_return_val_if_fail (function != NULL, NULL);

  TavAssayActionType *type = g_new0 (TavAssayActionType, 1);
  type->name = g_strdup (type_name);
  type->implementer_namespace = g_strdup (implementer_namespace);
  type->description = g_strdup (description);
  type->execute = function;
  type->flags = flags;

  /* Counts the entries up to the NULL-named terminator. NULL or empty parameters give n = 0 and a
     single zeroed entry, so the type always has a terminated array for the loops that print and
     free it. */
  guint n = 0;
  if (parameters != NULL)
    while (parameters[n].name != NULL)
      n++;
  type->parameters = g_new0 (TavAssayActionParameter, n + 1);
  for (guint i = 0; i < n; i++) {
    type->parameters[i].name = g_strdup (parameters[i].name);
    type->parameters[i].description = g_strdup (parameters[i].description);
    type->parameters[i].mandatory = parameters[i].mandatory;
    type->parameters[i].types = g_strdup (parameters[i].types);
    type->parameters[i].possible_variables = g_strdup (parameters[i].possible_variables);
    type->parameters[i].def = g_strdup (parameters[i].def);
  }

  _tav_assay_action_types_init ();
  g_mutex_lock (&action_types_lock);
  /* Uses replace, not insert, because the key lives inside the value. Insert would keep the old
     key, and that key is freed along with the old value it replaces. */
  g_hash_table_replace (action_types, type->name, type);
  g_mutex_unlock (&action_types_lock);
  return type;
}

/* Returns a borrowed pointer, or NULL for an unknown name or when the library is not initialised.
   The pointer stays valid only while that name is not registered again and deinit has not run. */
TavAssayActionType *
tav_assay_get_action_type (const gchar *type_name)
{
  g_return_val_if_fail (type_name != NULL, NULL);
  TavAssayActionType *type = NULL;
  g_mutex_lock (&action_types_lock);
  if (action_types != NULL)
    type = g_hash_table_lookup (action_types, type_name);
  g_mutex_unlock (&action_types_lock);
  return type;
}

static gint
compare_type_names (gconstpointer a, gconstpointer b)
{
  return strcmp (((const TavAssayActionType *) a)->name, ((const TavAssayActionType *) b)->name);
}

/* Writes each line of text on its own line after the indent. For "a\nb\n" the split gives "a", "b"
   and "", and the last empty piece is dropped so a trailing newline adds no blank line. */
static void
append_indented (GString *out, const gchar *text, const gchar *indent)
{
  gchar **lines = g_strsplit (text, "\n", -1);
  for (gchar **line = lines; *line != NULL; line++) {
    if (line[1] == NULL && **line == '\0')
      break; /* a trailing newline */
    g_string_append_printf (out, "%s%s\n", indent, *line);
  }
  g_strfreev (lines);
}

static void
append_full_description (GString *out, TavAssayActionType *type)
{
  g_string_append_printf (out, "Action type: %s\n", type->name);
  g_string_append_printf (out, "  Implementer namespace: %s\n",
                          type->implementer_namespace ? type->implementer_namespace : "none");
  if (type->flags & TAV_ASSAY_ACTION_TYPE_CONFIG)
    g_string_append (out, "  Can be used in config scenarios\n");
  g_string_append (out, "\n  Description:\n");
  append_indented (out, type->description ? type->description : "(none)", "    ");
  g_string_append (out, "\n  Parameters:\n");
  /* Listed for every type because _tav_assay_action_new reads playback-time from the structure of
     any action. */
  g_string_append (out, "    playback-time:\n      The playback position (in seconds) at which "
                        "to run the action\n      Possible types: double\n      Mandatory: no\n");
  for (TavAssayActionParameter *p = type->parameters; p->name != NULL; p++) {
    g_string_append_printf (out, "\n    %s:\n", p->name);
    if (p->description != NULL)
      append_indented (out, p->description, "      ");
    if (p->types != NULL)
      g_string_append_printf (out, "      Possible types: %s\n", p->types);
    if (p->possible_variables != NULL)
      g_string_append_printf (out, "      Possible variables: %s\n", p->possible_variables);
    g_string_append_printf (out, "      Mandatory: %s\n", p->mandatory ? "yes" : "no");
    if (p->def != NULL)
      g_string_append_printf (out, "      Default: %s\n", p->def);
  }
  g_string_append_c (out, '\n');
}

/* Works in three modes. With no names it prints one summary line per type. If any name is "all" it
   prints the full text of every type, sorted by name. Otherwise it prints each named type in the
   given order. An unknown name goes to stderr and makes the result FALSE, but the other names
   still print. All output is built first and printed once at the end. */
gboolean
tav_assay_print_action_types (const gchar **wanted, gint num_wanted)
{
  g_return_val_if_fail (num_wanted >= 0 && (wanted != NULL || num_wanted == 0), FALSE);
  GList *types = NULL;
  g_mutex_lock (&action_types_lock);
  if (action_types != NULL)
    types = g_list_sort (g_hash_table_get_values (action_types), compare_type_names);
  g_mutex_unlock (&action_types_lock);

  GString *out = g_string_new (NULL);
  gboolean ok = TRUE;
  gboolean all_full = FALSE;
  for (gint i = 0; i < num_wanted; i++)
    if (g_strcmp0 (wanted[i], "all") == 0)
      all_full = TRUE;

  if (num_wanted <= 0) {
    g_string_append_printf (out, "Available action types (%u):\n", g_list_length (types));
    for (GList *l = types; l != NULL; l = l->next) {
      TavAssayActionType *type = l->data;
      /* Keeps the text up to the first newline, so a multi-line description like set-property's
         shows only its first line. */
      gchar *first_line = g_strndup (type->description ? type->description : "",
                                     strcspn (type->description ? type->description : "", "\n"));
      g_string_append_printf (out, "  %-20s %s [%s]\n", type->name, first_line,
                              type->implementer_namespace ? type->implementer_namespace : "none");
      g_free (first_line);
    }
  } else if (all_full) {
    for (GList *l = types; l != NULL; l = l->next)
      append_full_description (out, l->data);
  } else {
    for (gint i = 0; i < num_wanted; i++) {
      /* The lookup goes through tav_assay_get_action_type, which takes the lock itself. That is
         why this runs after the unlock above: GMutex is not recursive. */
      TavAssayActionType *type = tav_assay_get_action_type (wanted[i]);
      if (type == NULL) {
        g_printerr ("Unknown action type: %s\n", wanted[i]);
        ok = FALSE;
        continue;
      }
      append_full_description (out, type);
    }
  }
  g_print ("%s", out->str);
  g_string_free (out, TRUE);
  /* Frees only the list nodes, because the table owns the types. */
  g_list_free (types);
  return ok;
}

/* The monitors of a monitor's children (an element's pads, a bin's
 * elements), kept in one table with one lock, made and disposed of as the
 * children come and go. */
#include "monitor-private.h"

/* Keys are child pointers compared directly, and the table frees nothing. It therefore holds each
   monitor's only reference from here, and every removal steals the entry and disposes and unrefs
   the monitor by hand. */
void
_tav_assay_child_monitors_init (TavAssayChildMonitors *children)
{
  g_mutex_init (&children->lock);
  children->table = g_hash_table_new (NULL, NULL);
}

void
_tav_assay_child_monitors_add (TavAssayChildMonitors *children, GType type, TavObject *child,
                               TavAssayMonitor *parent)
{
  g_mutex_lock (&children->lock);
  /* A child already in the table keeps its monitor, which makes repeated add calls for one child
     harmless. */
  gboolean known = g_hash_table_contains (children->table, child);
  g_mutex_unlock (&children->lock);
  if (known)
    return;

  /* Made without the lock: setting it up reaches its own children. */
  TavAssayMonitor *monitor =
      _tav_assay_monitor_new (type, child, _tav_assay_monitor_priv (parent)->runner, parent);
  g_mutex_lock (&children->lock);
  g_hash_table_insert (children->table, child, monitor);
  g_mutex_unlock (&children->lock);
}

void
_tav_assay_child_monitors_remove (TavAssayChildMonitors *children, TavObject *child)
{
  g_mutex_lock (&children->lock);
  /* The entry is stolen under the lock, then the monitor is disposed and released outside it; an
     unknown child is ignored. */
  TavAssayMonitor *monitor = g_hash_table_lookup (children->table, child);
  if (monitor != NULL)
    g_hash_table_steal (children->table, child);
  g_mutex_unlock (&children->lock);
  if (monitor != NULL) {
    g_object_run_dispose (G_OBJECT (monitor));
    g_object_unref (monitor);
  }
}

GList *
_tav_assay_child_monitors_list (TavAssayChildMonitors *children)
{
  g_mutex_lock (&children->lock);
  /* References are taken before the lock is dropped, so a concurrent removal cannot release a
     monitor still in the returned list. */
  GList *list = g_hash_table_get_values (children->table);
  g_list_foreach (list, (GFunc) (void (*) (void)) g_object_ref, NULL);
  g_mutex_unlock (&children->lock);
  return list;
}

void
_tav_assay_child_monitors_set_media_descriptor (TavAssayChildMonitors *children,
                                                TavAssayMediaDescriptor *descriptor)
{
  /* Working on a snapshot keeps the lock free while each child recurses into its own children. */
  GList *list = _tav_assay_child_monitors_list (children);
  for (GList *l = list; l != NULL; l = l->next)
    _tav_assay_monitor_set_media_descriptor_recurse (l->data, descriptor);
  g_list_free_full (list, g_object_unref);
}

void
_tav_assay_child_monitors_dispose (TavAssayChildMonitors *children)
{
  g_mutex_lock (&children->lock);
  GList *list = g_hash_table_get_values (children->table);
  g_hash_table_steal_all (children->table);
  g_mutex_unlock (&children->lock);
  for (GList *l = list; l != NULL; l = l->next) {
    g_object_run_dispose (l->data);
    g_object_unref (l->data);
  }
  g_list_free (list);
}

void
_tav_assay_child_monitors_free (TavAssayChildMonitors *children)
{
  /* Frees only the table itself, so every monitor must already have been released by a dispose
     call. */
  g_hash_table_unref (children->table);
  g_mutex_clear (&children->lock);
}

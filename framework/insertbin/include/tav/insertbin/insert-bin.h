/* TavInsertBin ("insertbin"): a bin holding a chain of elements, each with
 * one sink and one source pad, that can be changed while data flows.
 *
 * A change waits until the next buffer or event reaches the point of the
 * change, so that it happens between two data items: a removed element
 * first passes on what it holds, and no buffer is lost or seen twice. When
 * no data flows (the bin is not running) the change is made at once.
 * Changes are made one at a time, in the order asked for; the callback of
 * each tells whether it was made, from the thread that made it.
 *
 * Action signals with the same arguments as the functions (element,
 * callback, user data): "prepend", "append", "insert-before" and
 * "insert-after" (with the sibling after the element), "remove". */
#pragma once

#include <tav/tav.h>

G_BEGIN_DECLS

#define TAV_TYPE_INSERT_BIN (tav_insert_bin_get_type ())
TAV_API G_DECLARE_FINAL_TYPE (TavInsertBin, tav_insert_bin, TAV, INSERT_BIN, TavBin)

typedef void (*TavInsertBinCallback) (TavInsertBin *insertbin, TavElement *element, gboolean success, gpointer user_data);

/* A new insertbin with a floating reference. */
TAV_API TavElement *tav_insert_bin_new (const gchar *name);

/* Each takes @element (a floating reference is sunk). The change fails when
 * @element has a parent already or does not have exactly one sink and one
 * source pad, or when @sibling / the element to remove is not in the chain
 * when the change comes to be made. */
TAV_API void tav_insert_bin_prepend (TavInsertBin *self, TavElement *element, TavInsertBinCallback callback, gpointer user_data);
TAV_API void tav_insert_bin_append (TavInsertBin *self, TavElement *element, TavInsertBinCallback callback, gpointer user_data);
TAV_API void tav_insert_bin_insert_before (TavInsertBin *self, TavElement *element, TavElement *sibling,
    TavInsertBinCallback callback, gpointer user_data);
TAV_API void tav_insert_bin_insert_after (TavInsertBin *self, TavElement *element, TavElement *sibling,
    TavInsertBinCallback callback, gpointer user_data);
/* Removes @element from the chain and the bin; its state goes to NULL. */
TAV_API void tav_insert_bin_remove (TavInsertBin *self, TavElement *element, TavInsertBinCallback callback, gpointer user_data);

G_END_DECLS

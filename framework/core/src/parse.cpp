// The textual pipeline syntax: tokenizer, parser and the linking pass.
#include "priv.h"

#include <memory>
#include <set>

namespace {

enum class Tok { WORD, LINK, LPAREN, RPAREN };

struct Token {
  Tok kind;
  std::string text;
};

bool tokenize (const gchar *s, std::vector<Token> &out, std::string &error)
{
  const gchar *p = s;
  while (*p) {
    if (g_ascii_isspace (*p)) {
      p++;
      continue;
    }
    if (*p == '!') {
      out.push_back ({ Tok::LINK, "!" });
      p++;
      continue;
    }
    if (*p == '(') {
      out.push_back ({ Tok::LPAREN, "(" });
      p++;
      continue;
    }
    if (*p == ')') {
      out.push_back ({ Tok::RPAREN, ")" });
      p++;
      continue;
    }
    std::string word;
    bool quoted = false;
    int depth = 0;
    while (*p) {
      gchar c = *p;
      if (quoted) {
        if (c == '\\' && p[1]) {
          word += c;
          word += p[1];
          p += 2;
          continue;
        }
        if (c == '"')
          quoted = false;
        word += c;
        p++;
        continue;
      }
      if (c == '\\' && p[1]) {
        word += p[1];
        p += 2;
        continue;
      }
      if (c == '"') {
        quoted = true;
        word += c;
        p++;
        continue;
      }
      if (g_ascii_isspace (c) || c == '!')
        break;
      // "(string)" and other parenthesised parts of a value stay in the word.
      if (c == '(') {
        depth++;
      } else if (c == ')') {
        if (depth == 0)
          break;
        depth--;
      }
      word += c;
      p++;
    }
    if (quoted) {
      error = "unterminated quotes";
      return false;
    }
    out.push_back ({ Tok::WORD, word });
  }
  return true;
}

std::string unquote (const std::string &w)
{
  if (w.size () >= 2 && w.front () == '"' && w.back () == '"') {
    std::string r;
    for (size_t i = 1; i + 1 < w.size (); i++) {
      if (w[i] == '\\' && i + 2 < w.size ())
        i++;
      r += w[i];
    }
    return r;
  }
  return w;
}

bool is_caps_word (const std::string &w)
{
  std::string u = unquote (w);
  size_t slash = u.find ('/'), eq = u.find ('=');
  return slash != std::string::npos && (eq == std::string::npos || slash < eq);
}

bool is_property_word (const std::string &w)
{
  size_t eq = w.find ('=');
  return eq != std::string::npos && eq > 0 && !is_caps_word (w);
}

bool is_ref_word (const std::string &w)
{
  return w.find ('.') != std::string::npos && w.find ('=') == std::string::npos && w.find ('/') == std::string::npos &&
      w.front () != '"';
}

struct Target {
  TavElement *element = nullptr; // borrowed: owned by the bins
  std::string ref;                // element name for "name." references
  std::string pad;                // pad name, empty for any
  bool missing = false;           // an element that could not be made
  bool valid () const { return element || !ref.empty () || missing; }
};

struct LinkSpec {
  Target src, sink;
  TavCaps *caps;
};

struct Parser {
  std::vector<Token> tokens;
  size_t pos = 0;
  TavBin *root = nullptr;
  std::vector<LinkSpec> links;
  GError *error = nullptr;     // first recoverable error
  std::string syntax_error;    // fatal
  std::set<TavElement *> refused; // elements a bin did not take, with a reference

  ~Parser ()
  {
    for (TavElement *e : refused)
      g_object_unref (e);
  }

  void record (gint code, const gchar *format, ...) G_GNUC_PRINTF (3, 4)
  {
    va_list args;
    va_start (args, format);
    gchar *msg = g_strdup_vprintf (format, args);
    va_end (args);
    TAV_CAT_INFO (tav_cat_parse, "%s", msg);
    if (!error)
      error = g_error_new_literal (TAV_PARSE_ERROR, code, msg);
    g_free (msg);
  }

  bool fail (const std::string &msg)
  {
    if (syntax_error.empty ())
      syntax_error = msg;
    return false;
  }

  // Sets the queued properties and adds the element to @bin.
  void flush_element (TavBin *bin, TavElement *element, std::vector<std::string> &props)
  {
    for (const std::string &prop : props) {
      size_t eq = prop.find ('=');
      std::string name = prop.substr (0, eq), value = prop.substr (eq + 1);
      GError *e = NULL;
      if (!tav::set_property_from_string (G_OBJECT (element), name.c_str (), value.c_str (), &e)) {
        if (!error)
          error = e;
        else
          g_error_free (e);
      }
    }
    props.clear ();
    // Links made later still name the element: a refused one stays alive
    // with the parser, and its links are not made.
    g_object_ref (element);
    if (!tav_bin_add (bin, element)) {
      gchar *n = tav_object_get_name (TAV_OBJECT (element));
      record (TAV_PARSE_ERROR_COULD_NOT_SET_PROPERTY, "could not add element \"%s\" to the bin", n);
      g_free (n);
      refused.insert (element);
    } else {
      g_object_unref (element);
    }
  }

  // chains := (element | ref | caps | '(' chains ')' | '!')*
  bool parse_bin (TavBin *bin, bool in_parens)
  {
    Target prev;
    bool pending_link = false, caps_waiting = false;
    TavCaps *caps = NULL;
    TavElement *current = NULL;
    bool current_missing = false;
    std::vector<std::string> props;
    auto flush = [&] () {
      if (current) {
        flush_element (bin, current, props);
        current = NULL;
      }
      props.clear ();
      current_missing = false;
    };
    auto connect = [&] (const Target &t) {
      if (pending_link) {
        links.push_back ({ prev, t, caps });
        caps = NULL;
        pending_link = false;
      }
      prev = t;
    };
    auto cleanup = [&] () {
      if (current) {
        g_object_ref_sink (current);
        g_object_unref (current);
      }
      if (caps)
        tav_caps_unref (caps);
    };
    while (pos < tokens.size ()) {
      const Token &t = tokens[pos++];
      if (t.kind == Tok::RPAREN) {
        if (!in_parens) {
          cleanup ();
          return fail ("unexpected \")\"");
        }
        flush ();
        if (pending_link || caps_waiting) {
          cleanup ();
          return fail ("link without a sink element before \")\"");
        }
        return true;
      }
      if (t.kind == Tok::LINK) {
        if (pending_link || !prev.valid ()) {
          cleanup ();
          return fail (pending_link ? "two links in a row" : "link without a source element");
        }
        if (caps_waiting)
          caps_waiting = false;
        flush ();
        pending_link = true;
        continue;
      }
      if (t.kind == Tok::LPAREN) {
        flush ();
        if (caps_waiting) {
          cleanup ();
          return fail ("caps must be followed by a link");
        }
        TavElement *sub = tav_bin_new (NULL);
        g_object_ref_sink (sub);
        if (!parse_bin (TAV_BIN (sub), true)) {
          g_object_unref (sub);
          cleanup ();
          return false;
        }
        if (pos > tokens.size () || tokens[pos - 1].kind != Tok::RPAREN) {
          g_object_unref (sub);
          cleanup ();
          return fail ("unmatched \"(\"");
        }
        tav_bin_add (bin, sub);
        Target target;
        target.element = sub;
        connect (target);
        g_object_unref (sub);
        continue;
      }
      // A word.
      const std::string &w = t.text;
      if (caps_waiting) {
        cleanup ();
        return fail ("caps \"" + w + "\" must be followed by a link");
      }
      if (is_property_word (w) && !(pending_link && is_ref_word (w))) {
        if (!current && !current_missing) {
          cleanup ();
          return fail ("property \"" + w + "\" without an element");
        }
        if (current)
          props.push_back (w);
        continue;
      }
      flush ();
      if (is_caps_word (w)) {
        if (!pending_link) {
          cleanup ();
          return fail ("caps \"" + w + "\" outside a link");
        }
        std::string text = unquote (w);
        TavCaps *next_caps = tav_caps_from_string (text.c_str ());
        if (!next_caps) {
          cleanup ();
          return fail ("could not read caps \"" + text + "\"");
        }
        if (caps) {
          // Caps right after caps: the first become a filter of their own,
          // the source of the link the second make.
          TavElement *cf = tav_element_factory_make ("capsfilter", NULL);
          g_object_set (cf, "caps", caps, NULL);
          tav_caps_unref (caps);
          caps = NULL;
          tav_bin_add (bin, cf);
          Target target;
          target.element = cf;
          connect (target);
          pending_link = true;
        }
        caps = next_caps;
        caps_waiting = true;
        // The caps belong to the link being made: wait for its "!".
        pending_link = false;
        if (pos >= tokens.size () || tokens[pos].kind != Tok::LINK) {
          cleanup ();
          return fail ("caps \"" + text + "\" must be followed by a link");
        }
        pos++;
        caps_waiting = false;
        pending_link = true;
        continue;
      }
      if (is_ref_word (w)) {
        size_t dot = w.find ('.');
        Target target;
        target.ref = w.substr (0, dot);
        target.pad = w.substr (dot + 1);
        if (target.ref.empty ()) {
          cleanup ();
          return fail ("reference \"" + w + "\" without a name");
        }
        connect (target);
        continue;
      }
      TavElement *element = tav_element_factory_make (w.c_str (), NULL);
      Target target;
      if (!element) {
        record (TAV_PARSE_ERROR_NO_SUCH_ELEMENT, "no element \"%s\"", w.c_str ());
        target.missing = true;
        current_missing = true;
      } else {
        target.element = element;
        current = element;
      }
      connect (target);
    }
    flush ();
    if (caps)
      tav_caps_unref (caps);
    if (pending_link || caps_waiting)
      return fail ("link without a sink element");
    if (in_parens)
      return fail ("unmatched \"(\"");
    return true;
  }

  // A bin used as an end of a link shows its inner free pad as a ghost pad.
  TavPad *bin_edge_pad (TavElement *element, TavPadDirection dir)
  {
    if (!TAV_IS_BIN (element))
      return NULL;
    TavPad *inner = tav_bin_find_unlinked_pad (TAV_BIN (element), dir);
    if (!inner)
      return NULL;
    const gchar *base = dir == TAV_PAD_SRC ? "src" : "sink";
    gchar *name = tav::unique_name (base);
    TavPad *ghost = tav_ghost_pad_new (name, inner);
    g_free (name);
    g_object_unref (inner);
    if (!ghost)
      return NULL;
    tav_element_add_pad (element, ghost);
    return (TavPad *) g_object_ref (ghost);
  }

  TavElement *resolve (const Target &t)
  {
    if (t.element)
      return (TavElement *) g_object_ref (t.element);
    if (!t.ref.empty ()) {
      TavElement *e = tav_bin_get_by_name (root, t.ref.c_str ());
      if (!e)
        record (TAV_PARSE_ERROR_LINK, "no element named \"%s\" to link with", t.ref.c_str ());
      return e;
    }
    return NULL;
  }

  // Whether data leaving @from can come round to @to, following links
  // through ghost pads into and out of bins.
  static bool reaches (TavElement *from, TavElement *to)
  {
    std::vector<TavElement *> todo { (TavElement *) g_object_ref (from) };
    std::set<TavElement *> seen;
    bool found = false;
    auto visit_peer = [&] (TavPad *peer) {
      while (peer) {
        TavPad *next = NULL;
        TavObject *parent = tav_object_get_parent (TAV_OBJECT (peer));
        if (parent && TAV_IS_PAD (parent)) {
          // The inner side of a bin's output: carry on beyond the bin.
          next = tav_pad_get_peer (TAV_PAD (parent));
        } else if (parent && TAV_IS_ELEMENT (parent)) {
          todo.push_back ((TavElement *) g_object_ref (parent));
          if (TAV_IS_GHOST_PAD (peer)) // a bin's input: on to what it proxies
            next = tav_ghost_pad_get_target (TAV_GHOST_PAD (peer));
          if (next) {
            TavElement *inner = tav_pad_get_parent_element (next);
            g_object_unref (next);
            next = NULL;
            if (inner)
              todo.push_back (inner);
          }
        }
        if (parent)
          g_object_unref (parent);
        g_object_unref (peer);
        peer = next;
      }
    };
    while (!todo.empty ()) {
      TavElement *e = todo.back ();
      todo.pop_back ();
      if (!found && e == to)
        found = true;
      if (!found && seen.insert (e).second) {
        GList *pads = tav_element_list_src_pads (e);
        for (GList *l = pads; l; l = l->next)
          visit_peer (tav_pad_get_peer ((TavPad *) l->data));
        g_list_free_full (pads, g_object_unref);
      }
      g_object_unref (e);
    }
    return found;
  }

  static void delayed_link (TavElement *, TavPad *pad, gpointer data);

  bool link_one (TavElement *src, const std::string &srcpad, TavElement *sink, const std::string &sinkpad)
  {
    const gchar *sp = srcpad.empty () ? NULL : srcpad.c_str ();
    const gchar *dp = sinkpad.empty () ? NULL : sinkpad.c_str ();
    if (tav_element_link_pads (src, sp, sink, dp))
      return true;
    bool retry = false;
    if (!sp && TAV_IS_BIN (src)) {
      TavPad *g = bin_edge_pad (src, TAV_PAD_SRC);
      if (g) {
        sp = TAV_OBJECT_NAME (g);
        g_object_unref (g);
        retry = true;
      }
    }
    std::string ghost_src = sp ? sp : "";
    std::string ghost_sink = dp ? dp : "";
    if (!dp && TAV_IS_BIN (sink)) {
      TavPad *g = bin_edge_pad (sink, TAV_PAD_SINK);
      if (g) {
        ghost_sink = TAV_OBJECT_NAME (g);
        g_object_unref (g);
        retry = true;
      }
    }
    if (retry && tav_element_link_pads (src, ghost_src.empty () ? NULL : ghost_src.c_str (), sink,
            ghost_sink.empty () ? NULL : ghost_sink.c_str ()))
      return true;
    // Pads that appear later (sometimes pads) are linked when they come.
    TavElementClass *klass = TAV_ELEMENT_GET_CLASS (src);
    for (GList *l = klass->padtemplates; l; l = l->next) {
      auto *templ = (TavPadTemplate *) l->data;
      if (templ->direction == TAV_PAD_SRC && templ->presence == TAV_PAD_SOMETIMES) {
        struct Delayed {
          GWeakRef sink;
          std::string sinkpad;
        };
        auto *d = new Delayed ();
        g_weak_ref_init (&d->sink, sink);
        d->sinkpad = sinkpad;
        g_signal_connect_data (src, "pad-added", G_CALLBACK (+[] (TavElement *, TavPad *pad, gpointer data) {
          auto *dl = (Delayed *) data;
          auto *target = (TavElement *) g_weak_ref_get (&dl->sink);
          if (!target)
            return;
          TavPad *dest = dl->sinkpad.empty () ? tav_element_get_compatible_pad (target, pad, NULL)
                                               : tav_element_get_static_pad (target, dl->sinkpad.c_str ());
          if (dest && !tav_pad_is_linked (dest) && !tav_pad_is_linked (pad))
            tav_pad_link (pad, dest);
          if (dest)
            g_object_unref (dest);
          g_object_unref (target);
        }), d, +[] (gpointer data, GClosure *) {
          auto *dl = (Delayed *) data;
          g_weak_ref_clear (&dl->sink);
          delete dl;
        }, (GConnectFlags) 0);
        return true;
      }
    }
    return false;
  }

  void run_links ()
  {
    for (LinkSpec &l : links) {
      if (l.src.missing || l.sink.missing || refused.count (l.src.element) || refused.count (l.sink.element)) {
        if (l.caps)
          tav_caps_unref (l.caps);
        continue;
      }
      TavElement *src = resolve (l.src), *sink = resolve (l.sink);
      if (src && sink && reaches (sink, src)) {
        record (TAV_PARSE_ERROR_LINK, "linking %s to %s would make a loop", TAV_OBJECT_NAME (src),
            TAV_OBJECT_NAME (sink));
      } else if (src && sink) {
        bool ok;
        if (l.caps) {
          TavElement *cf = tav_element_factory_make ("capsfilter", NULL);
          g_object_set (cf, "caps", l.caps, NULL);
          TavObject *parent = tav_object_get_parent (TAV_OBJECT (src));
          tav_bin_add (parent && TAV_IS_BIN (parent) ? TAV_BIN (parent) : root, cf);
          if (parent)
            g_object_unref (parent);
          ok = link_one (src, l.src.pad, cf, "") && link_one (cf, "", sink, l.sink.pad);
        } else {
          ok = link_one (src, l.src.pad, sink, l.sink.pad);
        }
        if (!ok)
          record (TAV_PARSE_ERROR_LINK, "could not link %s to %s", TAV_OBJECT_NAME (src), TAV_OBJECT_NAME (sink));
      }
      if (src)
        g_object_unref (src);
      if (sink)
        g_object_unref (sink);
      if (l.caps)
        tav_caps_unref (l.caps);
    }
    links.clear ();
  }
};

} // namespace

TavElement *tav_parse_launch_full (const gchar *pipeline_description, TavParseFlags flags, GError **error)
{
  g_return_val_if_fail (pipeline_description != NULL, NULL);
  g_return_val_if_fail (error == NULL || *error == NULL, NULL);
  Parser parser;
  std::string tok_error;
  if (!tokenize (pipeline_description, parser.tokens, tok_error)) {
    g_set_error (error, TAV_PARSE_ERROR, TAV_PARSE_ERROR_SYNTAX, "syntax error: %s", tok_error.c_str ());
    return NULL;
  }
  if (parser.tokens.empty ()) {
    g_set_error (error, TAV_PARSE_ERROR, TAV_PARSE_ERROR_EMPTY, "empty pipeline not allowed");
    return NULL;
  }
  TavElement *root = (flags & TAV_PARSE_FLAG_PLACE_IN_BIN) ? tav_bin_new (NULL) : tav_pipeline_new (NULL);
  g_object_ref_sink (root);
  parser.root = TAV_BIN (root);
  if (!parser.parse_bin (TAV_BIN (root), false)) {
    for (LinkSpec &l : parser.links)
      if (l.caps)
        tav_caps_unref (l.caps);
    g_clear_error (&parser.error);
    g_set_error (error, TAV_PARSE_ERROR, TAV_PARSE_ERROR_SYNTAX, "syntax error: %s", parser.syntax_error.c_str ());
    g_object_unref (root);
    return NULL;
  }
  parser.run_links ();
  if (parser.error && (flags & TAV_PARSE_FLAG_FATAL_ERRORS)) {
    g_propagate_error (error, parser.error);
    g_object_unref (root);
    return NULL;
  }
  if (parser.error)
    g_propagate_error (error, parser.error);
  TavElement *result = root;
  GList *children = tav_bin_list_elements (TAV_BIN (root));
  if (g_list_length (children) == 1 && !(flags & TAV_PARSE_FLAG_NO_SINGLE_ELEMENT_BINS)) {
    // A lone element comes back by itself.
    result = (TavElement *) g_object_ref (children->data);
    tav_bin_remove (TAV_BIN (root), result);
    g_object_unref (root);
  }
  g_list_free_full (children, g_object_unref);
  g_object_force_floating (G_OBJECT (result));
  return result;
}

TavElement *tav_parse_launch (const gchar *pipeline_description, GError **error)
{
  return tav_parse_launch_full (pipeline_description, TAV_PARSE_FLAG_NONE, error);
}

TavElement *tav_parse_launchv_full (const gchar **argv, TavParseFlags flags, GError **error)
{
  g_return_val_if_fail (argv != NULL, NULL);
  GString *desc = g_string_new (NULL);
  for (const gchar **a = argv; *a; a++) {
    if (desc->len)
      g_string_append_c (desc, ' ');
    // Each word stays one token: its blanks are escaped.
    for (const gchar *c = *a; *c; c++) {
      if (g_ascii_isspace (*c) || (*c == '\\'))
        g_string_append_c (desc, '\\');
      g_string_append_c (desc, *c);
    }
  }
  gchar *text = g_string_free (desc, FALSE);
  TavElement *e = tav_parse_launch_full (text, flags, error);
  g_free (text);
  return e;
}

TavElement *tav_parse_launchv (const gchar **argv, GError **error)
{
  return tav_parse_launchv_full (argv, TAV_PARSE_FLAG_NONE, error);
}

TavElement *tav_parse_bin_from_description (const gchar *bin_description, gboolean ghost_unlinked_pads, GError **error)
{
  TavElement *bin = tav_parse_launch_full (bin_description,
      (TavParseFlags) (TAV_PARSE_FLAG_PLACE_IN_BIN | TAV_PARSE_FLAG_NO_SINGLE_ELEMENT_BINS), error);
  if (!bin || !ghost_unlinked_pads)
    return bin;
  for (TavPadDirection dir : { TAV_PAD_SINK, TAV_PAD_SRC }) {
    TavPad *inner = tav_bin_find_unlinked_pad (TAV_BIN (bin), dir);
    if (!inner)
      continue;
    TavPad *ghost = tav_ghost_pad_new (dir == TAV_PAD_SRC ? "src" : "sink", inner);
    if (ghost)
      tav_element_add_pad (bin, ghost);
    g_object_unref (inner);
  }
  return bin;
}

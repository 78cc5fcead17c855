// The pipeline syntax, read by recursive descent, one function per rule:
//
//   description := chains
//   chains      := ( element | reference | bin | link | caps )*
//   element     := FACTORY property*          "fakesrc num-buffers=3"
//   reference   := NAME "." PAD?              "t." "mux.sink_0"
//   bin         := "(" chains ")"
//   link        := "!"                        joins what comes before and after
//   caps        := CAPS "!"                   only inside a link: a ! caps ! b
//
// Elements go into their bin as they are read; links are collected and made
// afterwards (parse_links.cpp), when every element they name exists.
#include "parse_private.h"

#include <cstdarg>

namespace tav::parse {

void Errors::record (gint code, const gchar *format, ...)
{
  va_list args;
  va_start (args, format);
  gchar *msg = g_strdup_vprintf (format, args);
  va_end (args);
  TAV_CAT_INFO (tav_cat_parse, "%s", msg);
  keep (g_error_new_literal (TAV_PARSE_ERROR, code, msg));
  g_free (msg);
}

void Errors::keep (GError *error)
{
  if (!first_)
    first_ = error;
  else
    g_error_free (error);
}

namespace {

enum class Tok { WORD, LINK, LPAREN, RPAREN };

struct Token {
  Tok kind;
  std::string text;
};

// Bins may nest this deep. Deeper nesting is no real pipeline, and each
// level adds to every message's way up and to every state change's descent.
constexpr int kMaxBinDepth = 256;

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

// Each word of a word list is one token, whatever it holds: only the words
// "!", "(" and ")" stand for themselves.
std::vector<Token> word_tokens (const gchar **argv)
{
  std::vector<Token> out;
  for (const gchar **a = argv; *a; a++) {
    std::string word = *a;
    if (word == "!")
      out.push_back ({ Tok::LINK, word });
    else if (word == "(")
      out.push_back ({ Tok::LPAREN, word });
    else if (word == ")")
      out.push_back ({ Tok::RPAREN, word });
    else if (!word.empty ())
      out.push_back ({ Tok::WORD, word });
  }
  return out;
}

// The grammar over the tokens of one description. Each rule reads its
// tokens from `pos` on and returns false at a syntax error, which stops the
// whole reading; what a rule made until then is owned by a bin or by a
// guard and goes with it.
class Grammar {
 public:
  Grammar (std::vector<Token> tokens, TavBin *root) : tokens_ (std::move (tokens)), root_ (root) {}
  ~Grammar ()
  {
    for (TavElement *e : refused)
      g_object_unref (e);
  }

  bool description () { return chains (root_, 0); }

  std::vector<LinkSpec> links;
  std::set<TavElement *> refused; // elements a bin did not take, with a reference
  Errors errors;                  // what still leaves a pipeline
  std::string syntax_error;       // what leaves none

 private:
  // Where one bin's chains stand: the last thing read, and an open link.
  struct Chain {
    TavBin *bin;
    Target prev;
    bool link_open = false;
    CapsPtr caps; // the open link's caps
  };

  bool fail (const std::string &msg)
  {
    syntax_error = msg;
    return false;
  }

  bool at (Tok kind) const { return pos_ < tokens_.size () && tokens_[pos_].kind == kind; }

  // Closes an open link at @target, which then is the last thing read.
  void connect (Chain &chain, const Target &target)
  {
    if (chain.link_open) {
      links.push_back ({ chain.prev, target, std::move (chain.caps) });
      chain.link_open = false;
    }
    chain.prev = target;
  }

  bool chains (TavBin *bin, int depth)
  {
    Chain chain { bin, {}, false, nullptr };
    while (pos_ < tokens_.size ()) {
      bool ok = false;
      switch (tokens_[pos_].kind) {
        case Tok::RPAREN:
          if (depth == 0)
            return fail ("unexpected \")\"");
          pos_++;
          if (chain.link_open)
            return fail ("link without a sink element before \")\"");
          return true;
        case Tok::LINK: ok = link (chain); break;
        case Tok::LPAREN: ok = sub_bin (chain, depth + 1); break;
        case Tok::WORD: ok = word (chain); break;
      }
      if (!ok)
        return false;
    }
    if (chain.link_open)
      return fail ("link without a sink element");
    if (depth > 0)
      return fail ("unmatched \"(\"");
    return true;
  }

  bool link (Chain &chain)
  {
    pos_++;
    if (chain.link_open)
      return fail ("two links in a row");
    if (!chain.prev.valid ())
      return fail ("link without a source element");
    chain.link_open = true;
    return true;
  }

  bool sub_bin (Chain &chain, int depth)
  {
    pos_++;
    if (depth > kMaxBinDepth)
      return fail ("bins nested deeper than " + std::to_string (kMaxBinDepth) + " levels");
    ElementPtr bin (TAV_ELEMENT (g_object_ref_sink (tav_bin_new (NULL))));
    if (!chains (TAV_BIN (bin.get ()), depth))
      return false;
    tav_bin_add (chain.bin, bin.get ());
    Target target;
    target.element = bin.get ();
    connect (chain, target);
    return true;
  }

  bool word (Chain &chain)
  {
    const std::string &w = tokens_[pos_].text;
    // Properties follow their element, which reads them.
    if (is_property_word (w))
      return fail ("property \"" + w + "\" without an element");
    if (is_caps_word (w))
      return caps (chain);
    if (is_ref_word (w))
      return reference (chain);
    element (chain);
    return true;
  }

  void element (Chain &chain)
  {
    const std::string &factory = tokens_[pos_++].text;
    std::vector<std::string> properties;
    while (at (Tok::WORD) && is_property_word (tokens_[pos_].text))
      properties.push_back (tokens_[pos_++].text);
    Target target;
    if (TavElement *made = tav_element_factory_make (factory.c_str (), NULL)) {
      target.element = made;
      add (chain.bin, made, properties);
    } else {
      errors.record (TAV_PARSE_ERROR_NO_SUCH_ELEMENT, "no element \"%s\"", factory.c_str ());
      target.missing = true;
    }
    connect (chain, target);
  }

  // Sets @properties and adds @element to @bin. Links read later still name
  // the element: one the bin refuses stays alive here, and its links are not
  // made.
  void add (TavBin *bin, TavElement *element, const std::vector<std::string> &properties)
  {
    ElementPtr owned (TAV_ELEMENT (g_object_ref_sink (element)));
    for (const std::string &prop : properties) {
      size_t eq = prop.find ('=');
      GError *e = NULL;
      if (!tav::set_property_from_string (G_OBJECT (element), prop.substr (0, eq).c_str (), prop.substr (eq + 1).c_str (), &e))
        errors.keep (e);
    }
    if (!tav_bin_add (bin, element)) {
      errors.record (TAV_PARSE_ERROR_COULD_NOT_SET_PROPERTY, "could not add element \"%s\" to the bin",
          TAV_OBJECT_NAME (element));
      refused.insert (owned.release ());
    }
  }

  bool reference (Chain &chain)
  {
    const std::string &w = tokens_[pos_++].text;
    size_t dot = w.find ('.');
    Target target;
    target.ref = w.substr (0, dot);
    target.pad = w.substr (dot + 1);
    if (target.ref.empty ())
      return fail ("reference \"" + w + "\" without a name");
    connect (chain, target);
    return true;
  }

  bool caps (Chain &chain)
  {
    const std::string &w = tokens_[pos_++].text;
    if (!chain.link_open)
      return fail ("caps \"" + w + "\" outside a link");
    std::string text = unquote (w);
    CapsPtr next (tav_caps_from_string (text.c_str ()));
    if (!next)
      return fail ("could not read caps \"" + text + "\"");
    if (chain.caps) {
      // Caps right after caps: the first become a filter of their own, the
      // source of the link the second make.
      TavElement *filter = tav_element_factory_make ("capsfilter", NULL);
      g_object_set (filter, "caps", chain.caps.get (), NULL);
      chain.caps.reset ();
      tav_bin_add (chain.bin, filter);
      Target target;
      target.element = filter;
      connect (chain, target);
      chain.link_open = true;
    }
    chain.caps = std::move (next);
    // The caps belong to the link being made: its "!" follows.
    if (!at (Tok::LINK))
      return fail ("caps \"" + text + "\" must be followed by a link");
    pos_++;
    return true;
  }

  std::vector<Token> tokens_;
  size_t pos_ = 0;
  TavBin *root_;
};

TavElement *build (std::vector<Token> tokens, TavParseFlags flags, GError **error)
{
  if (tokens.empty ()) {
    g_set_error (error, TAV_PARSE_ERROR, TAV_PARSE_ERROR_EMPTY, "empty pipeline not allowed");
    return NULL;
  }
  ElementPtr root (TAV_ELEMENT (g_object_ref_sink ((flags & TAV_PARSE_FLAG_PLACE_IN_BIN) ? tav_bin_new (NULL)
                                                                                         : tav_pipeline_new (NULL))));
  Grammar grammar (std::move (tokens), TAV_BIN (root.get ()));
  if (!grammar.description ()) {
    g_set_error (error, TAV_PARSE_ERROR, TAV_PARSE_ERROR_SYNTAX, "syntax error: %s", grammar.syntax_error.c_str ());
    return NULL;
  }
  make_links (TAV_BIN (root.get ()), grammar.links, grammar.refused, grammar.errors);
  if (grammar.errors.any () && (flags & TAV_PARSE_FLAG_FATAL_ERRORS)) {
    g_propagate_error (error, grammar.errors.take ());
    return NULL;
  }
  if (grammar.errors.any ())
    g_propagate_error (error, grammar.errors.take ());
  TavElement *result = root.get ();
  GList *children = tav_bin_list_elements (TAV_BIN (result));
  if (g_list_length (children) == 1 && !(flags & TAV_PARSE_FLAG_NO_SINGLE_ELEMENT_BINS)) {
    // A lone element comes back by itself.
    result = (TavElement *) g_object_ref (children->data);
    tav_bin_remove (TAV_BIN (root.get ()), result);
  } else {
    root.release ();
  }
  g_list_free_full (children, g_object_unref);
  g_object_force_floating (G_OBJECT (result));
  return result;
}

} // namespace

} // namespace tav::parse

using namespace tav::parse;

TavElement *tav_parse_launch_full (const gchar *pipeline_description, TavParseFlags flags, GError **error)
{
  g_return_val_if_fail (pipeline_description != NULL, NULL);
  g_return_val_if_fail (error == NULL || *error == NULL, NULL);
  std::vector<Token> tokens;
  std::string tok_error;
  if (!tokenize (pipeline_description, tokens, tok_error)) {
    g_set_error (error, TAV_PARSE_ERROR, TAV_PARSE_ERROR_SYNTAX, "syntax error: %s", tok_error.c_str ());
    return NULL;
  }
  return build (std::move (tokens), flags, error);
}

TavElement *tav_parse_launch (const gchar *pipeline_description, GError **error)
{
  return tav_parse_launch_full (pipeline_description, TAV_PARSE_FLAG_NONE, error);
}

TavElement *tav_parse_launchv_full (const gchar **argv, TavParseFlags flags, GError **error)
{
  g_return_val_if_fail (argv != NULL, NULL);
  g_return_val_if_fail (error == NULL || *error == NULL, NULL);
  return build (word_tokens (argv), flags, error);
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

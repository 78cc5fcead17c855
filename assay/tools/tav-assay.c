/* tav-assay-1.0: runs a pipeline description under the assay monitors,
 * optionally driven by scenarios, a test file or a media-info file, and
 * prints the report of the issues found. */
#include <locale.h>
#include <string.h>

#include <gio/gio.h>
#include <glib/gstdio.h>
#include <tav/tav.h>
#include <tav/assay/assay.h>

#ifdef G_OS_WIN32
#include <windows.h>
#endif

static gchar *opt_testfile;
static gchar *opt_scenario;
static gchar *opt_configs;
static gchar *opt_media_info;
static gchar *opt_verbosity;
static gchar *opt_output_file;
static gboolean opt_list_scenarios;
static gboolean opt_inspect_action_type;
static gboolean opt_print_issue_types;
static gboolean opt_use_fakesinks;

static GOptionEntry options[] = {
  { "set-test-file", '\0', 0, G_OPTION_ARG_FILENAME, &opt_testfile,
    "Let you set a all container testfile", NULL },
  { "set-scenario", '\0', 0, G_OPTION_ARG_FILENAME, &opt_scenario,
    "Let you set a scenario, it can be a full path to a scenario file"
    " or the name of the scenario (name of the file without the"
    " '.scenario' extension).", NULL },
  { "list-scenarios", 'l', 0, G_OPTION_ARG_NONE, &opt_list_scenarios,
    "List the available scenarios that can be run", NULL },
  { "use-fakesinks", 'm', 0, G_OPTION_ARG_NONE, &opt_use_fakesinks,
    "Use fakesinks when possible. This will have effect when using test files.", NULL },
  { "verbosity", 'v', 0, G_OPTION_ARG_STRING, &opt_verbosity,
    "Set overall verbosity as defined by TavAssayVerbosityFlags"
    " as a string", NULL },
  { "scenarios-defs-output-file", '\0', 0, G_OPTION_ARG_FILENAME, &opt_output_file,
    "The output file to store scenarios details. "
    "Implies --list-scenarios", NULL },
  { "inspect-action-type", 't', 0, G_OPTION_ARG_NONE, &opt_inspect_action_type,
    "Inspect the available action types with which to write scenarios."
    " Specify an action type if you want its full description."
    " If no action type is given the full list of available ones gets printed."
    "Note that passing \"all\" as action type name, makes it output the"
    " full documentation for all types.", NULL },
  { "print-issue-types", '\0', 0, G_OPTION_ARG_NONE, &opt_print_issue_types,
    "List all known issue types and their descriptions.", NULL },
  { "set-media-info", '\0', 0, G_OPTION_ARG_FILENAME, &opt_media_info,
    "Set a media_info XML file descriptor to share information about the"
    " media file that will be reproduced.", NULL },
  { "set-configs", '\0', 0, G_OPTION_ARG_STRING, &opt_configs,
    "Select a config scenario (one including 'is-config=true' in its"
    " description). Specify multiple ones using ':' as separator."
    " This option overrides the TAV_ASSAY_SCENARIO environment variable.", NULL },
  G_OPTION_ENTRY_NULL
};

/* The pipeline under test, shared with bus_callback for dot dumps and state changes; only
   real_main sets and clears it. */
static TavElement *pipeline;
/* Set once a test file runs; from then on bus_callback does not quit on EOS or error. */
static gboolean is_testfile;
/* TRUE while the pipeline is held in PAUSED because buffering is below 100%. */
static gboolean buffering;

/* Passed by address to the bus handler; it lives on real_main's stack, which outlasts the main
   loop. */
typedef struct {
  GMainLoop *mainloop;
  TavAssayMonitor *monitor;
} BusCallbackData;

/* Declared ahead because run_test_from_file calls real_main recursively with a test file's args. */
static gint real_main (gint argc, gchar **argv);

static gboolean
bus_callback (TavBus *bus, TavMessage *message, BusCallbackData *data)
{
  GMainLoop *loop = data->mainloop;
  TavAssayMonitor *monitor = data->monitor;

  switch (TAV_MESSAGE_TYPE (message)) {
    case TAV_MESSAGE_ERROR:
      /* An error dumps the graph first and then shares the EOS handling. */
      tav_debug_bin_to_dot_file_with_ts (TAV_BIN (pipeline), TAV_DEBUG_GRAPH_SHOW_ALL,
                                         "tav-assay.error");
      /* fall through */
    case TAV_MESSAGE_EOS:
      /* When a scenario is selected or a test file is running, errors and EOS do not end the loop
         here; a scenario's request for the NULL state, handled below, does. */
      if (!g_getenv ("TAV_ASSAY_SCENARIO") && !is_testfile)
        g_main_loop_quit (loop);
      break;
    case TAV_MESSAGE_WARNING: {
      GError *gerror = NULL;
      gchar *debug = NULL;
      gchar *name = tav_object_get_path_string (TAV_MESSAGE_SRC (message));

      tav_debug_bin_to_dot_file_with_ts (TAV_BIN (pipeline), TAV_DEBUG_GRAPH_SHOW_ALL,
                                         "tav-assay.warning");
      tav_message_parse_warning (message, &gerror, &debug);
      tav_assay_printf (NULL, "WARNING: from element %s: %s\n", name, gerror->message);
      if (debug)
        tav_assay_printf (NULL, "Additional debug info:\n%s\n", debug);
      g_clear_error (&gerror);
      g_free (debug);
      g_free (name);
      break;
    }
    case TAV_MESSAGE_STATE_CHANGED:
      /* Only the top-level pipeline's transitions are dumped, each named after its old and new
         state as tav-assay.<old>_<new>. */
      if (TAV_MESSAGE_SRC (message) == TAV_OBJECT (pipeline)) {
        TavState oldstate, newstate, pending;
        gchar *dump_name, *state_transition_name;

        tav_message_parse_state_changed (message, &oldstate, &newstate, &pending);
        TAV_DEBUG ("State changed (old: %s, new: %s, pending: %s)",
                   tav_state_get_name (oldstate), tav_state_get_name (newstate),
                   tav_state_get_name (pending));
        state_transition_name = g_strdup_printf ("%s_%s", tav_state_get_name (oldstate),
                                                 tav_state_get_name (newstate));
        dump_name = g_strconcat ("tav-assay.", state_transition_name, NULL);
        tav_debug_bin_to_dot_file_with_ts (TAV_BIN (pipeline), TAV_DEBUG_GRAPH_SHOW_ALL,
                                           dump_name);
        g_free (dump_name);
        g_free (state_transition_name);
      }
      break;
    case TAV_MESSAGE_BUFFERING: {
      gint percent;
      TavBufferingMode mode;
      TavState target_state = TAV_STATE_PLAYING;
      gboolean monitor_handles_state;

      /* When a scenario handles the states, resuming after buffering goes to the state the
         scenario targets instead of always PLAYING. */
      g_object_get (monitor, "handles-states", &monitor_handles_state, NULL);
      if (monitor_handles_state && TAV_ASSAY_IS_BIN_MONITOR (monitor)) {
        TavAssayScenario *scenario =
            tav_assay_bin_monitor_get_scenario (TAV_ASSAY_BIN_MONITOR (monitor));
        if (scenario != NULL) {
          target_state = tav_assay_scenario_get_target_state (scenario);
          g_object_unref (scenario);
        }
      }

      if (!buffering)
        tav_assay_printf (NULL, "\n");

      tav_message_parse_buffering (message, &percent);
      tav_message_parse_buffering_stats (message, &mode, NULL, NULL, NULL);

      /* live pipelines are not paused for buffering */
      if (mode == TAV_BUFFERING_LIVE)
        break;

      /* Below 100% the pipeline is paused once and the flag is set; at 100% it resumes only if it
         was paused here and the target is PLAYING. E.g. 40, 70, 100 pauses at 40 and plays at 100. */
      if (percent == 100) {
        if (buffering) {
          buffering = FALSE;
          if (target_state == TAV_STATE_PLAYING)
            tav_element_set_state (pipeline, TAV_STATE_PLAYING);
        }
      } else if (!buffering) {
        tav_element_set_state (pipeline, TAV_STATE_PAUSED);
        buffering = TRUE;
      }
      break;
    }
    case TAV_MESSAGE_LATENCY:
      /* A latency message makes the whole pipeline recalculate its latency. */
      tav_bin_recalculate_latency (TAV_BIN (pipeline));
      break;
    case TAV_MESSAGE_REQUEST_STATE: {
      TavState state;

      tav_message_parse_request_state (message, &state);
      /* Only a scenario's request for NULL quits the loop; any other request is ignored. */
      if (TAV_ASSAY_IS_SCENARIO (TAV_MESSAGE_SRC (message)) && state == TAV_STATE_NULL) {
        tav_assay_printf (TAV_MESSAGE_SRC (message),
                          "State change request NULL, quitting mainloop\n");
        g_main_loop_quit (loop);
      }
      break;
    }
    default:
      break;
  }

  return TRUE;
}

static gint
set_subtitle_action (TavAssayScenario *scenario, TavAssayAction *action)
{
  GFile *tmpfile, *folder;
  gchar *uri, *suburi, *fname, *base;
  const gchar *subtitle_file, *subtitle_dir;
  TavElement *pipeline = tav_assay_scenario_get_pipeline (scenario);

  if (pipeline == NULL) {
    tav_assay_report (TAV_ASSAY_REPORTER (scenario),
                      g_quark_from_string ("scenario::execution-error"),
                      "Can't execute a '%s' action after the pipeline has been destroyed.",
                      action->type);
    return TAV_ASSAY_EXECUTE_ACTION_ERROR_REPORTED;
  }

  subtitle_file = tav_structure_get_string (action->structure, "subtitle-file");
  if (subtitle_file == NULL) {
    tav_assay_report (TAV_ASSAY_REPORTER (scenario),
                      g_quark_from_string ("scenario::execution-error"),
                      "No 'subtitle-file' specified in 'set-subtile'");
    tav_object_unref (pipeline);
    return TAV_ASSAY_EXECUTE_ACTION_ERROR;
  }

  subtitle_dir = tav_structure_get_string (action->structure, "subtitle-dir");

  /* The subtitle is looked up next to the media in use, found through playbin's current-uri. */
  g_object_get (pipeline, "current-uri", &uri, NULL);
  tmpfile = g_file_new_for_uri (uri);
  g_free (uri);

  folder = g_file_get_parent (tmpfile);

  base = g_file_get_basename (tmpfile);
  /* The name is <subtitle-dir>/<base><subtitle-file>, appended straight to the media's base name;
     e.g. base movie.mov, subtitle-file .en.srt and subtitle-dir subs give subs/movie.mov.en.srt in
     the media's folder. */
  fname = g_strdup_printf ("%s%s%s%s", subtitle_dir ? subtitle_dir : "",
                           subtitle_dir ? G_DIR_SEPARATOR_S : "", base, subtitle_file);
  g_free (base);
  g_object_unref (tmpfile);

  tmpfile = g_file_get_child (folder, fname);
  g_free (fname);
  g_object_unref (folder);

  suburi = g_file_get_uri (tmpfile);
  tav_assay_printf (action, "Setting subtitle file to: %s", suburi);
  g_object_set (pipeline, "suburi", suburi, NULL);
  g_free (suburi);
  g_object_unref (tmpfile);
  tav_object_unref (pipeline);

  return TAV_ASSAY_EXECUTE_ACTION_OK;
}

static void
register_set_subtitle (void)
{
  /* The entry whose name is NULL ends the parameter list. */
  static TavAssayActionParameter params[] = {
    { .name = "subtitle-file",
      .description = "Sets a subtitles file on a playbin pipeline",
      .mandatory = TRUE,
      .types = "string (A URI)",
      NULL },
    { .name = NULL }
  };

  tav_assay_register_action_type ("set-subtitle", "assay-launcher", set_subtitle_action, params,
      "Action to set a subtitle file to use on a playbin pipeline.\n"
      "The subtitles file that will be used should be specified\n"
      "relative to the playbin URI in use thanks to the subtitle-file\n"
      "action property. You can also specify a folder with subtitle-dir\n"
      "For example if playbin.uri='file://some/uri.mov'\n"
      "and action looks like 'set-subtitle, subtitle-file=en.srt'\n"
      "the subtitle URI will be set to 'file:///some/uri.mov.en.srt'\n",
      0);
}

/* Forgets the options of a previous parse; a test file's run parses its own. */
static void
options_clear (void)
{
  /* Strings are freed and pointers set to NULL, so the next parse starts from defaults and a
     nested run cannot see the outer run's values. */
  g_clear_pointer (&opt_testfile, g_free);
  g_clear_pointer (&opt_scenario, g_free);
  g_clear_pointer (&opt_configs, g_free);
  g_clear_pointer (&opt_media_info, g_free);
  g_clear_pointer (&opt_verbosity, g_free);
  g_clear_pointer (&opt_output_file, g_free);
  opt_list_scenarios = opt_inspect_action_type = opt_print_issue_types = FALSE;
  opt_use_fakesinks = FALSE;
}

static GOptionContext *
option_context_new (void)
{
  GOptionContext *ctx = g_option_context_new ("PIPELINE-DESCRIPTION");
  g_option_context_add_main_entries (ctx, options, NULL);
  g_option_context_set_summary (ctx, "Runs a tav launch pipeline, adding "
      "monitors to it to identify issues in the used elements. At the end"
      " a report will be printed. To view issues as they are created, set"
      " the env var TAV_DEBUG=assay:2 and it will be printed "
      "as tavaro debugging");
  return ctx;
}

/* A test file's args may name another test file, which runs nested. Each
 * file of the chain is known by its device and inode (its canonical path
 * where there are none), so that a file naming itself, by any path, is
 * refused instead of nesting without end. */
#define MAX_TEST_FILE_DEPTH 4

/* Grows by one for each nested test file and shrinks on return; freed when the outermost file is
   left. */
static GPtrArray *test_files_in_use; /* keys, outermost first */

static gchar *
test_file_key (const gchar *testfile)
{
  GStatBuf st;

  /* A zero inode counts as unavailable and falls back to the canonical path. Keys look like
     "2049:131074", so two paths to one file give the same key. */
  if (g_stat (testfile, &st) == 0 && st.st_ino != 0)
    return g_strdup_printf ("%" G_GUINT64_FORMAT ":%" G_GUINT64_FORMAT, (guint64) st.st_dev,
                            (guint64) st.st_ino);
  return g_canonicalize_filename (testfile, NULL);
}

/* FALSE, after saying why, when the test file may not run now. */
static gboolean
enter_test_file (const gchar *testfile, gint *status)
{
  gchar *key;

  if (test_files_in_use == NULL)
    test_files_in_use = g_ptr_array_new_with_free_func (g_free);
  /* Depth is checked before the key: with 4 files already on the chain, a fifth nested one is
     refused. */
  if (test_files_in_use->len >= MAX_TEST_FILE_DEPTH) {
    *status = tav_assay_abort ("Test file %s: test files nest at most %d levels deep", testfile,
                               MAX_TEST_FILE_DEPTH);
    return FALSE;
  }
  key = test_file_key (testfile);
  /* A key already on the chain means the file names itself, directly or through other files. */
  if (g_ptr_array_find_with_equal_func (test_files_in_use, key, g_str_equal, NULL)) {
    *status = tav_assay_abort ("Test file %s is already being read: its args name it again", testfile);
    g_free (key);
    return FALSE;
  }
  g_ptr_array_add (test_files_in_use, key);
  return TRUE;
}

static void
leave_test_file (void)
{
  /* Drops the innermost key, which the array frees. */
  g_ptr_array_set_size (test_files_in_use, test_files_in_use->len - 1);
  if (test_files_in_use->len == 0)
    g_clear_pointer (&test_files_in_use, g_ptr_array_unref);
}

static gint
run_test_from_file (const gchar *testfile, gboolean use_fakesinks)
{
  gint argc, status;
  gchar **args, **argv;
  GError *err = NULL;
  TavStructure *meta;

  if (!enter_test_file (testfile, &status))
    return status;
  /* Once the file is entered, every return path calls leave_test_file so the chain stays balanced. */
  meta = tav_assay_setup_test_file (testfile, use_fakesinks, &err);
  if (meta == NULL) {
    status = tav_assay_abort ("%s", err->message);
    g_error_free (err);
    leave_test_file ();
    return status;
  }

  /* The meta structure's args become a fresh argument vector for the nested run. */
  args = tav_assay_utils_get_strv (meta, "args");
  if (!args) {
    gchar *text = tav_structure_to_string (meta);

    status = tav_assay_abort ("No 'args' in .assaytest meta structure: %s", text);
    g_free (text);
    leave_test_file ();
    return status;
  }

  /* argc counts a program name plus the args, e.g. 2 args give argc 3, and g_new0 adds the NULL
     terminator. The strings stay owned by args, so parsing may reorder the vector freely. */
  argc = g_strv_length (args) + 1;
  argv = g_new0 (gchar *, argc + 1);
  argv[0] = (gchar *) "tav-assay-1.0";
  memcpy (&argv[1], args, sizeof (gchar *) * (argc - 1));

  /* The options are cleared so the nested parse starts from defaults; the caller has already taken
     the test file path out of opt_testfile. */
  options_clear ();
  status = real_main (argc, argv);
  g_strfreev (args);
  g_free (argv);
  leave_test_file ();

  return status;
}

/* Sets TAV_ASSAY_SCENARIO from --set-scenario and --set-configs. */
static void
select_scenarios (void)
{
  gchar *scenarios;

  if (opt_scenario == NULL && opt_configs == NULL)
    return;
  /* g_strjoin stops at the first NULL, so without --set-configs the scenario is used alone; e.g.
     "seek" with "a:b" gives "seek:a:b". */
  if (opt_scenario)
    scenarios = g_strjoin (":", opt_scenario, opt_configs, NULL);
  else
    scenarios = g_strdup (opt_configs);
  g_setenv ("TAV_ASSAY_SCENARIO", scenarios, TRUE);
  g_free (scenarios);
}

/* The pipeline of the description in argv[1..], in a pipeline of its own if
 * it is not one; NULL (and the status in `status`) when it cannot be made. */
static TavElement *
make_pipeline (gint argc, gchar **argv, gint *status)
{
  GError *err = NULL;
  TavElement *made;

  /* A single argument is parsed as one description string; several arguments are taken as separate
     tokens, as with an unquoted videotestsrc ! fakesink. */
  if (argc - 1 == 1) {
    tav_assay_printf (NULL, "**-> Pipeline: '%s'**\n", argv[1]);
    made = tav_parse_launch (argv[1], &err);
  } else {
    made = tav_parse_launchv ((const gchar **) argv + 1, &err);
  }
  /* Sinking the result means this function holds a full reference on every later path. */
  if (made)
    tav_object_ref_sink (made);
  if (!made) {
    tav_assay_printf (NULL, "Failed to create pipeline: %s\n",
                      err ? err->message : "unknown reason");
    g_clear_error (&err);
    *status = 1;
    return NULL;
  }
  /* A pipeline can come back with an error set. A missing element makes the test a skip unless
     missing plugins must fail; any other error fails with 1. */
  if (err) {
    if (g_error_matches (err, TAV_PARSE_ERROR, TAV_PARSE_ERROR_NO_SUCH_ELEMENT)
        && !tav_assay_fail_on_missing_plugin ()) {
      *status = tav_assay_skip_test ("missing plugin: %s", err->message);
      g_clear_error (&err);
      tav_object_unref (made);
      return NULL;
    }
    g_printerr ("Erroneous pipeline: %s\n", err->message ? err->message : "unknown reason");
    g_clear_error (&err);
    tav_object_unref (made);
    *status = 1;
    return NULL;
  }
  /* A bare element or bin is wrapped in a new pipeline, which takes it; the local reference is
     then dropped. */
  if (!TAV_IS_PIPELINE (made)) {
    TavElement *new_pipeline = tav_object_ref_sink (tav_pipeline_new (""));

    tav_bin_add (TAV_BIN (new_pipeline), made);
    tav_object_unref (made);
    made = new_pipeline;
  }
  /* Automatic bus flushing is turned off so messages stay on the bus when the pipeline goes to
     NULL; cleanup flushes the bus explicitly instead. */
  tav_pipeline_set_auto_flush_bus (TAV_PIPELINE (made), FALSE);
  return made;
}

/* Gives the monitor the media-info file's descriptor. */
static gboolean
use_media_info (TavAssayRunner *runner, TavAssayMonitor *monitor, const gchar *path)
{
  GError *err = NULL;
  TavAssayMediaDescriptor *media_descriptor =
      tav_assay_media_descriptor_parser_new (runner, path, &err);

  if (media_descriptor == NULL) {
    TAV_ERROR ("Could not use %s as a media-info file (error: %s)", path,
               err ? err->message : "Unknown error");
    g_clear_error (&err);
    return FALSE;
  }
  /* The monitor is given the descriptor, and this function drops only its own reference. */
  tav_assay_monitor_set_media_descriptor (monitor, media_descriptor);
  g_object_unref (media_descriptor);
  return TRUE;
}

/* Starts the pipeline unless a scenario handles the states; FALSE when it
 * refused to play. */
static gboolean
start_pipeline (TavAssayMonitor *monitor)
{
  gboolean monitor_handles_state;

  g_object_get (monitor, "handles-states", &monitor_handles_state, NULL);
  /* A scenario that handles states starts the pipeline itself, so no state is set here. */
  if (monitor_handles_state) {
    tav_assay_printf (NULL, "**-> Letting scenario handle set state**\n");
    return TRUE;
  }
  /* FAILURE puts the pipeline back to NULL and returns FALSE; NO_PREROLL (live) and ASYNC
     (prerolling) are only reported, and the \r lets the next line overwrite the prerolling note. */
  switch (tav_element_set_state (pipeline, TAV_STATE_PLAYING)) {
    case TAV_STATE_CHANGE_FAILURE:
      tav_assay_printf (NULL, "Pipeline failed to go to PLAYING state\n");
      tav_element_set_state (pipeline, TAV_STATE_NULL);
      return FALSE;
    case TAV_STATE_CHANGE_NO_PREROLL:
      tav_assay_printf (NULL, "Pipeline is live.\n");
      break;
    case TAV_STATE_CHANGE_ASYNC:
      tav_assay_printf (NULL, "Prerolling...\r");
      break;
    default:
      break;
  }
  tav_assay_printf (NULL, "**-> Pipeline started**\n");
  return TRUE;
}

static gint
real_main (gint argc, gchar **argv)
{
  GError *err = NULL;
  GOptionContext *ctx;
  TavAssayRunner *runner = NULL;
  TavAssayMonitor *monitor = NULL;
  GMainLoop *mainloop = NULL;
  TavBus *bus = NULL;
  BusCallbackData bus_callback_data = { 0, };
  gboolean ran = FALSE;
  gint status = 0;

  setlocale (LC_ALL, "");
  g_set_prgname ("tav-assay-1.0");
  ctx = option_context_new ();

  /* With no arguments at all, help is printed before any parsing or init. */
  if (argc == 1) {
    gchar *msg = g_option_context_get_help (ctx, FALSE, NULL);
    g_print ("%s", msg);
    g_free (msg);
    status = 1;
    goto cleanup;
  }

  if (!g_option_context_parse (ctx, &argc, &argv, &err)) {
    g_printerr ("Error initializing: %s\n", err->message);
    status = 1;
    goto cleanup;
  }

  /* tav_init runs after the tool's own options are taken out; only debug is set up now, and
     tav_assay_init waits for the scenario selection below. */
  tav_init (&argc, &argv);
  tav_assay_init_debug ();

  if (opt_testfile) {
    /* The path is stolen from opt_testfile because run_test_from_file clears the options, which
       would free it; the fakesink choice is copied for the same reason. */
    gchar *testfile = g_steal_pointer (&opt_testfile);
    gboolean use_fakesinks = opt_use_fakesinks;

    /* Marks the run as a test file for bus_callback, the nested run's loop included. */
    is_testfile = TRUE;
    if (opt_scenario)
      status = tav_assay_abort ("Can not specify scenario and testfile at the same time");
    else
      status = run_test_from_file (testfile, use_fakesinks);
    g_free (testfile);
    goto cleanup;
  }

  /* The scenario variable is set before tav_assay_init is called. */
  select_scenarios ();
  tav_assay_init ();

  /* Listing, inspecting and issue printing each end the run without a pipeline and without the
     final result line, since ran stays FALSE. */
  if (opt_list_scenarios || opt_output_file) {
    if (tav_assay_list_scenarios (argv + 1, argc - 1, opt_output_file))
      status = 1;
    goto cleanup;
  }

  if (opt_inspect_action_type) {
    /* set-subtitle is registered here so that it is listed even without a playbin. */
    register_set_subtitle ();
    if (!tav_assay_print_action_types ((const gchar **) argv + 1, argc - 1)) {
      TAV_ERROR ("Could not print all wanted types");
      status = -1;
    }
    goto cleanup;
  }

  if (opt_print_issue_types) {
    tav_assay_print_issues ();
    goto cleanup;
  }

  /* Options alone, with no pipeline description left, print help and give status 1. */
  if (argc == 1) {
    gchar *msg = g_option_context_get_help (ctx, FALSE, NULL);
    tav_assay_printf (NULL, "%s", msg);
    g_free (msg);
    status = 1;
    goto cleanup;
  }

  runner = tav_assay_runner_new ();
  if (!runner) {
    g_printerr ("Failed to setup Assay Runner\n");
    status = 1;
    goto cleanup;
  }

  pipeline = make_pipeline (argc, argv, &status);
  if (!pipeline)
    goto cleanup;

  tav_assay_spin_on_fault_signals ();

  /* set-subtitle is offered only when some argument starts with "playbin", compared without regard
     to case. */
  for (gint i = 1; i < argc; i++) {
    if (!g_ascii_strncasecmp (argv[i], "playbin", 7)) {
      register_set_subtitle ();
      break;
    }
  }

  monitor = tav_assay_monitor_factory_create (TAV_OBJECT (pipeline), runner, NULL);
  /* The verbosity string is converted to the property's type, so flag names can be given. */
  if (opt_verbosity)
    tav_util_set_object_arg (G_OBJECT (monitor), "verbosity", opt_verbosity);
  tav_assay_reporter_set_handle_g_logs (TAV_ASSAY_REPORTER (monitor));

  /* A media-info file that cannot be parsed ends the run with 1 before the main loop starts. */
  if (opt_media_info && !use_media_info (runner, monitor, opt_media_info)) {
    status = 1;
    goto cleanup;
  }

  mainloop = g_main_loop_new (NULL, FALSE);
  bus = tav_element_get_bus (pipeline);
  tav_bus_add_signal_watch (bus);
  bus_callback_data.mainloop = mainloop;
  bus_callback_data.monitor = monitor;
  /* The watch turns bus messages into "message" signals on the main loop, which bus_callback
     handles. */
  g_signal_connect (bus, "message", G_CALLBACK (bus_callback), &bus_callback_data);

  tav_assay_printf (NULL, "**-> Starting pipeline**\n");
  /* From here on the final result line is printed, even if the pipeline refuses to start. */
  ran = TRUE;
  if (!start_pipeline (monitor)) {
    status = -1;
    goto cleanup;
  }

  g_main_loop_run (mainloop);

  /* Waits until the NULL state is reached before asking the runner for its code. */
  tav_element_set_state (pipeline, TAV_STATE_NULL);
  tav_element_get_state (pipeline, NULL, NULL, TAV_CLOCK_TIME_NONE);

  /* The runner's exit code becomes the status of any run that got this far. */
  status = tav_assay_runner_exit (runner, TRUE);
  if (status != 0)
    tav_assay_printf (NULL, "Returning %d as errors were found\n", status);

cleanup:
  if (bus) {
    /* Flushing first drops any pending messages before the watch is removed. */
    tav_bus_set_flushing (bus, TRUE);
    tav_bus_remove_signal_watch (bus);
    tav_object_unref (bus);
  }
  g_clear_pointer (&mainloop, g_main_loop_unref);
  /* Also clears the shared pipeline, so a nested test-file run leaves it NULL for the outer one. */
  g_clear_pointer (&pipeline, tav_object_unref);
  g_clear_object (&runner);
  if (monitor) {
    tav_assay_reporter_purge_reports (TAV_ASSAY_REPORTER (monitor));
    g_object_unref (monitor);
  }
  g_clear_error (&err);
  g_option_context_free (ctx);
  /* The options are cleared on every path, nested runs included. */
  options_clear ();

  if (ran)
    tav_assay_printf (NULL, "\n=======> Test %s (Return value: %i)\n\n",
                      status == 0 ? "PASSED" : "FAILED", status);

  return status;
}

int
main (int argc, gchar **argv)
{
  gint status;

#ifdef G_OS_WIN32
  /* On Windows the vector is rebuilt from the process command line; elsewhere argv's strings are
     copied. */
  gchar **owned = g_win32_get_command_line ();
#else
  gchar **owned = g_strdupv (argv);
#endif
  /* Option parsing drops the options it takes from the vector without
   * freeing them: it works on a copy of the pointers, the strings are freed
   * through the original. */
  argv = g_memdup2 (owned, sizeof (gchar *) * (g_strv_length (owned) + 1));
  status = real_main (argc, argv);
  /* Deinit happens once, here, after every nested run has returned. */
  tav_assay_deinit ();
  tav_deinit ();
  g_free (argv);
  g_strfreev (owned);

  return status;
}

/* tav-assay-transcoding-1.0: transcodes an input URI to an output URI with
 * an encoding profile given on the command line, while the assay monitors
 * watch the transcoding pipeline; ends with the assay report. Scenarios may
 * change the profile's restriction caps while it runs ("set-restriction"). */
#include <locale.h>
#include <stdlib.h>
#include <string.h>

#include <tav/tav.h>
#include <tav/assay/assay.h>
#include <tav/pbutils/pbutils.h>
#include <tav/transcoder/transcoder.h>

#define LOG_DOMAIN "tav-assay-transcoding-1.0"
/* Container, video and audio caps separated by ':', in the same syntax as --output-format; used
   when that option is absent. */
#define DEFAULT_PROFILE "application/ogg:video/x-theora:audio/x-vorbis"

/* Shared by real_main, the set-restriction action and finish_run, which releases them. */
static TavTranscoder *transcoder;
static TavAssayRunner *runner;
static TavAssayMonitor *monitor;
/* Stays 0 unless the transcoder run fails. */
static gint failure_code;

static gchar *output_format;
static gchar *scenario;
static gchar *configs;
static gchar *scenarios_defs_output_file;
static gboolean list_scenarios;
static gboolean inspect_action_type;
static gboolean force_reencoding = TRUE;
static gboolean eos_on_shutdown;

static GOptionEntry options[] = {
  { "output-format", 'o', 0, G_OPTION_ARG_STRING, &output_format,
    "Set the properties to use for the encoding profile (in case of transcoding.) For example:\n"
    "video/mpegts:video/x-raw-yuv,width=1920,height=1080->video/x-h264:audio/x-ac3\n"
    "A preset name can be used by adding +presetname, eg:\n"
    "video/webm:video/x-vp8+mypreset:audio/x-vorbis\n"
    "The presence property of the profile can be specified with |<presence>, eg:\n"
    "video/webm:video/x-vp8|<presence>:audio/x-vorbis\n",
    "properties-values" },
  { "set-scenario", 0, 0, G_OPTION_ARG_FILENAME, &scenario,
    "Let you set a scenario, it can be a full path to a scenario file or the name of the scenario (name of the "
    "file without the '.scenario' extension).",
    NULL },
  { "set-configs", 0, 0, G_OPTION_ARG_STRING, &configs,
    "Select a config scenario (one including 'is-config=true' in its description). Specify multiple ones using ':' "
    "as separator. This option overrides the TAV_ASSAY_SCENARIO environment variable.",
    NULL },
  { "list-scenarios", 'l', 0, G_OPTION_ARG_NONE, &list_scenarios,
    "List the available scenarios that can be run", NULL },
  { "inspect-action-type", 't', 0, G_OPTION_ARG_NONE, &inspect_action_type,
    "Inspect the available action types with which to write scenarios if no parameter passed, it will list all "
    "available action types otherwise will print the full description of the wanted types",
    NULL },
  { "scenarios-defs-output-file", 0, 0, G_OPTION_ARG_FILENAME, &scenarios_defs_output_file,
    "The output file to store scenarios details. Implies --list-scenarios", NULL },
  { "force-reencoding", 'r', 0, G_OPTION_ARG_NONE, &force_reencoding,
    "Whether to try to force reencoding, meaning trying to only remux if possible(default: TRUE)", NULL },
  { "eos-on-shutdown", 'e', 0, G_OPTION_ARG_NONE, &eos_on_shutdown,
    "If an EOS event should be sent to the pipeline if an interrupt is received, instead of forcing the pipeline to "
    "stop. Sending an EOS will allow the transcoding to finish the files properly before exiting.",
    NULL },
  { NULL }
};

/* Prints the result, releases everything and ends the process. */
static void G_GNUC_NORETURN
finish_run (TavElement *pipeline, gint failure)
{
  /* Stays 1 when no runner exists, and in that case nothing is released before the result line. */
  gint code = 1;

  if (runner != NULL) {
    gint runner_code = tav_assay_runner_exit (runner, TRUE);

    /* A tool failure takes precedence over the runner's code, though the runner is asked to exit
       either way; e.g. failure -1 with runner code 18 gives -1. */
    code = failure != 0 ? failure : runner_code;
    /* The transcoder is released before the pipeline reference taken from it in real_main; then
       the monitor's reports are purged and the runner goes last, before deinit. */
    g_clear_object (&transcoder);
    if (pipeline != NULL)
      tav_object_unref (pipeline);
    if (monitor != NULL) {
      tav_assay_reporter_purge_reports (TAV_ASSAY_REPORTER (monitor));
      g_clear_object (&monitor);
    }
    g_clear_object (&runner);
    tav_assay_deinit ();
    tav_deinit ();
  }
  g_print ("\n=======> Test %s (Return value: %i)\n\n", code != 0 ? "FAILED" : "PASSED", code);
  exit (code);
}

/* Whether the last occurrence of @raw in @caps is its very beginning. */
static gboolean
starts_with_only (const gchar *caps, const gchar *raw)
{
  /* True only when raw appears once, at the start: "audio/x-raw,rate=48000" matches, but
     "audio/x-raw;audio/x-raw,channels=2" does not, since its last match comes later. */
  return g_strrstr (caps, raw) == caps;
}

static gint
set_restriction_action (TavAssayScenario *scenario_, TavAssayAction *action)
{
  /* G_TYPE_INVALID is no real type: it marks the choice by name alone. */
  const GType no_type = G_TYPE_INVALID;
  GType profile_type = no_type;
  TavEncodingProfile *profile = NULL;
  TavElement *pipeline = tav_assay_scenario_get_pipeline (scenario_);
  const gchar *restriction_caps, *profile_type_name, *profile_name;
  TavCaps *caps;
  gboolean found = FALSE;

  if (pipeline == NULL) {
    tav_assay_report (TAV_ASSAY_REPORTER (scenario_), g_quark_from_string ("scenario::execution-error"),
                      "Can't execute a '%s' action after the pipeline has been destroyed.", action->type);
    return TAV_ASSAY_EXECUTE_ACTION_ERROR_REPORTED;
  }
  /* The pipeline is needed only to fetch its profile, so its reference is dropped at once; the
     profile reference is held until the end. */
  g_object_get (pipeline, "profile", &profile, NULL);
  tav_object_unref (pipeline);

  restriction_caps = tav_structure_get_string (action->structure, "restriction-caps");
  profile_type_name = tav_structure_get_string (action->structure, "profile-type");
  profile_name = tav_structure_get_string (action->structure, "profile-name");

  /* The target is chosen in this order: an explicit profile-type, then profile-name, then a hint
     from restriction-caps; e.g. with neither given, "video/x-raw,width=640" selects the video
     profile type. */
  if (profile_type_name != NULL) {
    profile_type = g_type_from_name (profile_type_name);
    /* A scenario that names no profile to change cannot go on: the run ends. */
    if (profile_type == 0)
      exit (tav_assay_abort ("Profile name %s not known", profile_type_name));
    if (profile_type == TAV_TYPE_ENCODING_CONTAINER_PROFILE)
      exit (tav_assay_abort ("Can not set restrictions on container profiles"));
  } else if (profile_name != NULL) {
    profile_type = no_type;
  } else if (starts_with_only (restriction_caps, "audio/x-raw")) {
    profile_type = TAV_TYPE_ENCODING_AUDIO_PROFILE;
  } else if (starts_with_only (restriction_caps, "video/x-raw")) {
    profile_type = TAV_TYPE_ENCODING_VIDEO_PROFILE;
  } else {
    gchar *message = g_strdup_printf ("No information on what profiles to apply action, you should set either "
                                      "profile_name or profile_type_name and the caps %s give us no hint",
                                      restriction_caps);

    /* Written as GLib writes errors, without GLib's abort (a crash): the
     * process ends with the status of an assay abort. */
    GLogField fields[] = {
      { "GLIB_DOMAIN", LOG_DOMAIN, -1 },
      { "MESSAGE", message, -1 },
      { "PRIORITY", "3", -1 },
    };

    g_log_writer_standard_streams (G_LOG_LEVEL_ERROR, fields, G_N_ELEMENTS (fields), NULL);
    g_free (message);
    exit (TAV_ASSAY_ABORT_CODE);
  }

  /* The caps are parsed once; each matching sub-profile gets its own copy, and the parsed original
     is released at the end. */
  caps = tav_caps_from_string (restriction_caps);
  if (caps == NULL)
    exit (tav_assay_abort ("Could not parse caps: %s", restriction_caps));

  /* Only a container's direct sub-profiles are searched. A match is by exact GType (not a subtype)
     or by name, and all matches are changed, not just the first. */
  if (TAV_IS_ENCODING_CONTAINER_PROFILE (profile)) {
    const GList *l;

    for (l = tav_encoding_container_profile_get_profiles (TAV_ENCODING_CONTAINER_PROFILE (profile)); l; l = l->next) {
      TavEncodingProfile *sub = l->data;

      if ((profile_type != no_type && G_OBJECT_TYPE (sub) == profile_type) ||
          (profile_name != NULL && g_strcmp0 (profile_name, tav_encoding_profile_get_name (sub)) == 0)) {
        tav_encoding_profile_set_restriction (sub, (TavCaps *) tav_mini_object_copy (TAV_MINI_OBJECT (caps)));
        found = TRUE;
      }
    }
    /* When a container has no match, caps and profile are released and the run aborts, naming
       whichever of type and name was given. */
    if (!found) {
      tav_mini_object_unref (TAV_MINI_OBJECT (caps));
      g_clear_object (&profile);
      exit (tav_assay_abort ("Could not find profile for %s%s", profile_type_name ? profile_type_name : "",
                             profile_name ? profile_name : ""));
    }
  }

  /* The message names the profile when the match was by name, and the GType's name otherwise. */
  if (profile_type == no_type)
    tav_assay_printf (action, "setting caps to %s on profile %s\n", restriction_caps, profile_name);
  else
    tav_assay_printf (action, "setting caps to %s on profiles of type %s\n", restriction_caps,
                      g_type_name (profile_type));

  tav_mini_object_unref (TAV_MINI_OBJECT (caps));
  g_clear_object (&profile);
  return 1;
}

static void
register_set_restriction (void)
{
  TavAssayActionParameter parameters[] = {
    { "restriction-caps",
      "The restriction caps to set on the encodebin encoding profile.\nSee tav_encoding_profile_set_restriction()",
      TRUE, "TavCaps serialized as a string", NULL, NULL },
    { NULL }
  };

  /* Registered as "set-restriction" so scenarios can call it; restriction-caps is the only
     declared parameter, and it is mandatory. */
  tav_assay_register_action_type ("set-restriction", "assay-transcoding", set_restriction_action, parameters,
                                  "Change the restriction caps on the fly", 0);
}

static gint
real_main (gint argc, gchar **argv)
{
  GOptionContext *ctx;
  GError *err = NULL;
  TavElement *pipeline;
  gboolean want_help = FALSE;
  const gchar *profile_text;
  gint i;

  setlocale (LC_ALL, "");

  /* The core's options are shown in the help, which must come before the core starts. */
  for (i = 1; i < argc; i++)
    if (g_strcmp0 (argv[i], "--help") == 0 || g_strcmp0 (argv[i], "-h") == 0)
      want_help = TRUE;
  if (!want_help)
    tav_init (&argc, &argv);

  g_set_prgname ("tav-assay-transcoding-1.0");
  ctx = g_option_context_new ("[input-uri] [output-uri]");
  g_option_context_set_summary (ctx,
      "Transcodes input-uri to output-uri, using the given encoding profile. The pipeline will be monitored for "
      "possible issues detection using the tav-assay lib.\n"
      "Can also perform file conformance tests after transcoding to make sure the result is correct");
  g_option_context_add_main_entries (ctx, options, NULL);
  /* The core group is added only in help mode, so that its options are listed; otherwise tav_init
     has already been given argc and argv. */
  if (want_help)
    g_option_context_add_group (ctx, tav_init_get_option_group ());

  if (!g_option_context_parse (ctx, &argc, &argv, &err)) {
    g_printerr ("Error initializing: %s\n", err->message);
    g_option_context_free (ctx);
    g_clear_error (&err);
    exit (1);
  }
  g_option_context_free (ctx);
  if (want_help)
    exit (0);

  if (scenario != NULL || configs != NULL) {
    gchar *value;

    /* --set-scenario and --set-configs are joined with ':', e.g. "seek" and "a:b" give "seek:a:b";
       the result overwrites any TAV_ASSAY_SCENARIO value before tav_assay_init is called. */
    if (scenario != NULL)
      value = configs != NULL ? g_strjoin (":", scenario, configs, NULL) : g_strdup (scenario);
    else
      value = g_strdup (configs);
    g_setenv ("TAV_ASSAY_SCENARIO", value, TRUE);
    g_free (value);
  }
  tav_assay_init ();

  /* Listing needs no input or output URI; the remaining arguments are passed on, and any non-zero
     result becomes 1. */
  if (list_scenarios || scenarios_defs_output_file != NULL)
    return tav_assay_list_scenarios (argv + 1, argc - 1, scenarios_defs_output_file) != 0 ? 1 : 0;

  /* Registered before the inspect branch so set-restriction is among the printed action types, and
     before any scenario runs. */
  register_set_restriction ();

  if (inspect_action_type)
    return tav_assay_print_action_types ((const gchar **) argv + 1, argc - 1) ? 0 : -1;

  /* Once the options are taken out, exactly the program name, the input URI and the output URI
     must remain. */
  if (argc != 3) {
    g_printerr ("%i arguments received, 2 expected.\n"
                "You should run the test using:\n"
                "    ./tav-assay-transcoding-1.0 <input-uri> <output-uri> [options]\n",
                argc - 1);
    return 1;
  }

  if (output_format == NULL) {
    TAV_INFO ("Creating default encoding profile");
    profile_text = DEFAULT_PROFILE;
  } else {
    profile_text = output_format;
  }

  transcoder = tav_transcoder_new_full (argv[1], argv[2], profile_text, &err);
  if (transcoder == NULL) {
    g_printerr ("Could not create the transcoder: %s\n", err->message);
    g_clear_error (&err);
    tav_assay_deinit ();
    tav_deinit ();
    return 1;
  }
  /* The option's sense is inverted for the transcoder: forcing re-encoding means not avoiding it. */
  tav_transcoder_set_avoid_reencoding (transcoder, !force_reencoding);

  runner = tav_assay_runner_new ();
  pipeline = tav_transcoder_get_pipeline (transcoder);
  tav_assay_spin_on_fault_signals ();
  /* The monitor is attached to the transcoder's pipeline before the run starts and is set to
     handle g_log messages as reports. */
  monitor = tav_assay_monitor_factory_create (pipeline, runner, NULL);
  tav_assay_reporter_set_handle_g_logs (TAV_ASSAY_REPORTER (monitor));

  if (runner == NULL) {
    tav_object_unref (pipeline);
    g_clear_object (&transcoder);
    g_printerr ("Failed to setup Assay Runner\n");
    exit (1);
  }

  /* On error the failure code -1 is kept, so in finish_run it takes precedence over the runner's
     code. */
  if (!tav_transcoder_run (transcoder, &err)) {
    failure_code = -1;
    TAV_ERROR ("\nFAILURE: %s", err->message);
    g_clear_error (&err);
  }

  /* finish_run never returns; it exits the process with the final code. */
  finish_run (pipeline, failure_code);
}

int
main (int argc, char **argv)
{
  /* The arguments as UTF-8 strings; parsing takes entries out of the working
   * vector, so the strings are freed through a copy of it. */
  gchar **owned = g_strdupv (argv);
  /* Copies the pointer array together with its NULL terminator, argc + 1 entries. */
  gchar **work = g_memdup2 (owned, sizeof (gchar *) * (argc + 1));
  gint ret = real_main (argc, work);

  g_free (work);
  g_strfreev (owned);
  return ret;
}

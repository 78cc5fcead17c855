// The loader finds the three modules on TAV_PLUGIN_PATH and loads each once;
// their elements, types and metas then work in pipeline descriptions, in a
// program and under tav-assay-1.0.
#include "plugin-modules.h"

#include <gtest/gtest.h>
#include <tav/app/app.h>
#include <tav/video/video.h>

using namespace plugintest;

namespace {

TEST (PluginLoading, EachModuleIsLoadedOnceFromTheSearchPath)
{
  for (const Module &m : modules) {
    // This needs the test environment to have pointed TAV_PLUGIN_PATH at the module directory; the
    // reference found here is dropped at the end of the loop body.
    TavPlugin *plugin = tav_registry_find_plugin (tav_registry_get (), m.name);
    ASSERT_TRUE (plugin) << m.name << " not loaded from TAV_PLUGIN_PATH=" << (g_getenv ("TAV_PLUGIN_PATH") ?: "");
    // An exact path match fails if the loader picked up a copy of the module from another
    // directory.
    EXPECT_STREQ (tav_plugin_get_filename (plugin), module_path (m).c_str ());
    EXPECT_TRUE (tav_plugin_is_loaded (plugin));
    EXPECT_STREQ (tav_plugin_get_release_date_string (plugin), "2025-09-07");
    // Loading the file again gives the plug-in already there.
    GError *error = NULL;
    // Loading a file that is already registered must hand back the same object with one more
    // reference, which the unref below releases.
    TavPlugin *again = tav_plugin_load_file (module_path (m).c_str (), &error);
    ASSERT_TRUE (again) << (error ? error->message : "");
    EXPECT_EQ (again, plugin);
    g_object_unref (again);
    g_object_unref (plugin);
  }
  GList *plugins = tav_registry_get_plugin_list (tav_registry_get ());
  guint ours = 0;
  // Each module was found at least once above, so a total of three means each name appears exactly
  // once in the plug-in list.
  for (GList *l = plugins; l; l = l->next)
    for (const Module &m : modules)
      ours += g_str_equal (tav_plugin_get_name ((TavPlugin *) l->data), m.name);
  tav_plugin_list_free (plugins);
  EXPECT_EQ (ours, G_N_ELEMENTS (modules));
  // The flag-set type and the video meta are looked up by name, which also checks that the pbtypes
  // features resolve.
  EXPECT_EQ (tav_dynamic_type_factory_load ("TavVideoMultiviewFlagset"), tav_video_multiview_flagset_get_type ());
  EXPECT_EQ (tav_meta_factory_load ("TavVideoMeta"), tav_video_meta_get_info ());
}

TEST (PluginLoading, TheLoadedElementsCarryBuffersAndMetasThroughADescription)
{
  GError *error = NULL;
  // The caps name the flag-set type by its type name, so parsing them needs pbtypes to be
  // registered already.
  TavElement *pipeline = tav_parse_launch ("appsrc name=src caps=\"video/x-raw, format=GRAY8, width=4, height=2, "
      "multiview-flags=(TavVideoMultiviewFlagset)+half-aspect\" ! insertbin ! queue ! appsink name=sink sync=false", &error);
  ASSERT_TRUE (pipeline) << (error ? error->message : "");
  // This sinks the floating reference, so the single unref at the end frees the pipeline.
  g_object_ref_sink (pipeline);
  auto *src = (TavAppSrc *) tav_bin_get_by_name (TAV_BIN (pipeline), "src");
  auto *sink = (TavAppSink *) tav_bin_get_by_name (TAV_BIN (pipeline), "sink");
  ASSERT_NE (tav_element_set_state (pipeline, TAV_STATE_PLAYING), TAV_STATE_CHANGE_FAILURE);
  // Each 8-byte buffer is one 4x2 GRAY8 frame filled with its own index, so the order of arrival
  // can be checked; the push takes ownership of the buffer.
  for (guint i = 0; i < 50; i++) {
    TavBuffer *buffer = tav_buffer_new_allocate (8);
    tav_buffer_memset (buffer, 0, (guint8) i, 8);
    ASSERT_TRUE (tav_buffer_add_video_meta (buffer, TAV_VIDEO_FORMAT_GRAY8, 4, 2));
    ASSERT_EQ (tav_app_src_push_buffer (src, buffer), TAV_FLOW_OK);
  }
  // End of stream follows the last push, so after 50 samples the sink has nothing left to return.
  tav_app_src_end_of_stream (src);
  for (guint i = 0; i < 50; i++) {
    TavSample *sample = tav_app_sink_try_pull_sample (sink, 5 * TAV_SECOND);
    ASSERT_TRUE (sample) << i;
    TavBuffer *buffer = tav_sample_get_buffer (sample);
    // The 0xff start value can never equal an index below 50, so a failed extract cannot pass by
    // accident.
    guint8 first = 0xff;
    tav_buffer_extract (buffer, 0, &first, 1);
    EXPECT_EQ (first, i);
    TavVideoMeta *meta = tav_buffer_get_video_meta (buffer);
    ASSERT_TRUE (meta) << i;
    // A width of 4 at one byte per GRAY8 pixel gives a stride of 4.
    EXPECT_EQ (meta->stride[0], 4);
    const GValue *flags = tav_structure_get_value (tav_caps_get_structure (tav_sample_get_caps (sample), 0), "multiview-flags");
    ASSERT_TRUE (flags && TAV_VALUE_HOLDS_FLAG_SET (flags));
    EXPECT_EQ (tav_value_get_flagset_flags (flags), (guint) TAV_VIDEO_MULTIVIEW_FLAGS_HALF_ASPECT);
    tav_sample_unref (sample);
  }
  // Once drained, the pull gives null within the timeout and the sink reports EOS.
  EXPECT_EQ (tav_app_sink_try_pull_sample (sink, 5 * TAV_SECOND), nullptr);
  EXPECT_TRUE (tav_app_sink_is_eos (sink));
  EXPECT_EQ (tav_element_set_state (pipeline, TAV_STATE_NULL), TAV_STATE_CHANGE_SUCCESS);
  g_object_unref (src);
  g_object_unref (sink);
  g_object_unref (pipeline);
}

TEST (PluginLoading, TheAssayToolRunsAPipelineOfTheModulesElements)
{
  if (!*TAV_TEST_ASSAY)
    GTEST_SKIP () << "tav-assay-1.0 is not built";
  // The first entry is the tool's path and the rest are the pipeline's tokens; the capsfilter
  // makes the flag-set type resolve by name inside the tool's own process.
  const gchar *argv[] = { TAV_TEST_ASSAY, "fakesrc", "num-buffers=20", "!", "insertbin", "!", "capsfilter",
    "caps=video/x-raw,multiview-flags=(TavVideoMultiviewFlagset)+half-aspect", "!", "appsink", "sync=false",
    "wait-on-eos=false", NULL };
  gchar *out = NULL, *err = NULL;
  gint status = -1;
  GError *error = NULL;
  // Without G_SPAWN_SEARCH_PATH the first argument must be a path to the tool; stdout and stderr
  // are kept so they can be shown on failure.
  ASSERT_TRUE (g_spawn_sync (NULL, (gchar **) argv, NULL, G_SPAWN_DEFAULT, NULL, NULL, &out, &err, &status, &error))
      << (error ? error->message : "");
  EXPECT_TRUE (g_spawn_check_wait_status (status, NULL)) << out << err;
  // A clean exit status is not enough: the tool's output must also contain "Test PASSED".
  EXPECT_NE (std::string (out).find ("Test PASSED"), std::string::npos) << out << err;
  g_free (out);
  g_free (err);
}

} // namespace

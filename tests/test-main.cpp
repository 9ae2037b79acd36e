/* Shared main for the test programs: GStreamer is initialised, and its
 * default log writer removed so that only the capture fixture sees log
 * lines. gst_sub_attributes_init() is left to each test.
 *
 * For a race hunt, GST_SUB_ATTRIBUTES_TEST_DEBUG keeps the default writer
 * (to stderr, or GST_DEBUG_FILE) and takes a GST_DEBUG-style list of
 * thresholds, since meson's test environment sets GST_DEBUG=0. They are
 * set again before each test: capture fixtures lower their category when
 * they end. */

#include <gst/gst.h>
#include <gtest/gtest.h>

namespace {

class DebugThresholds : public ::testing::EmptyTestEventListener
{
public:
  explicit DebugThresholds (const char *list) : list_ (list) {}
  void OnTestStart (const ::testing::TestInfo &) override
  {
    gst_debug_set_threshold_from_string (list_, FALSE);
  }

private:
  const char *list_;
};

}  // namespace

int
main (int argc, char **argv)
{
  ::testing::InitGoogleTest (&argc, argv);
  gst_init (&argc, &argv);
  const gchar *debug = g_getenv ("GST_SUB_ATTRIBUTES_TEST_DEBUG");
  if (debug != NULL && *debug != '\0')
    ::testing::UnitTest::GetInstance ()->listeners ().Append (new
        DebugThresholds (debug));
  else
    gst_debug_remove_log_function (gst_debug_log_default);
  gst_debug_set_active (TRUE);
  return RUN_ALL_TESTS ();
}

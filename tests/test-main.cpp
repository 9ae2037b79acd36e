/* Shared main for the test programs: GStreamer is initialised, and its
 * default log writer removed so that only the capture fixture sees log
 * lines. gst_sub_attributes_init() is left to each test. */

#include <gst/gst.h>
#include <gtest/gtest.h>

int
main (int argc, char **argv)
{
  ::testing::InitGoogleTest (&argc, argv);
  gst_init (&argc, &argv);
  gst_debug_remove_log_function (gst_debug_log_default);
  gst_debug_set_active (TRUE);
  return RUN_ALL_TESTS ();
}

/* Feeds files (or every file in the given directories) through the fuzz
 * entry point once each, without libFuzzer, so that the test suite
 * replays the seed corpus and the reproducers of past findings. */

#include <glib.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput (const uint8_t *data, size_t size);

namespace {

void
collect (const std::string &path, std::vector<std::string> &files)
{
  if (!g_file_test (path.c_str (), G_FILE_TEST_IS_DIR)) {
    files.push_back (path);
    return;
  }
  GDir *dir = g_dir_open (path.c_str (), 0, nullptr);
  if (dir == nullptr)
    return;
  std::vector<std::string> entries;
  while (const gchar *name = g_dir_read_name (dir))
    if (name[0] != '.')
      entries.push_back (path + "/" + name);
  g_dir_close (dir);
  std::sort (entries.begin (), entries.end ());
  for (const std::string &entry : entries)
    collect (entry, files);
}

}  // namespace

int
main (int argc, char **argv)
{
  std::vector<std::string> files;
  for (int i = 1; i < argc; ++i)
    collect (argv[i], files);
  if (files.empty ()) {
    std::fprintf (stderr, "no input to replay\n");
    return 1;
  }
  for (const std::string &file : files) {
    gchar *contents = nullptr;
    gsize length = 0;
    if (!g_file_get_contents (file.c_str (), &contents, &length, nullptr)) {
      std::fprintf (stderr, "cannot read %s\n", file.c_str ());
      return 1;
    }
    LLVMFuzzerTestOneInput (reinterpret_cast<const uint8_t *> (contents), length);
    g_free (contents);
  }
  std::printf ("replayed %zu inputs\n", files.size ());
  return 0;
}

/* Names from a test case's `what`, for gtest (letters, digits and '_')
 * and for file names. */
#pragma once

#include <glib.h>

#include <string>

/* @what with every character but ASCII letters and digits made @other. */
inline std::string
case_name (std::string what, char other = '_')
{
  for (char &ch : what)
    if (!g_ascii_isalnum (ch))
      ch = other;
  return what;
}

/* INSTANTIATE_TEST_SUITE_P's name generator for cases with a `what`. */
struct NamedByWhat {
  template <typename Info>
  std::string operator() (const Info &info) const
  {
    return case_name (info.param.what);
  }
};

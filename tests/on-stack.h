/* Runs a test body on a thread of its own with a given stack size, so
 * that a test can show that some work does not recurse with its input. */
#pragma once

#include <gtest/gtest.h>
#include <pthread.h>

#include <cstddef>
#include <functional>

inline void
on_stack (std::size_t stack_size, const std::function<void ()> &body)
{
  pthread_attr_t attr;
  pthread_attr_init (&attr);
  ASSERT_EQ (pthread_attr_setstacksize (&attr, stack_size), 0);
  pthread_t thread;
  auto trampoline = [] (void *data) -> void * {
    (*static_cast<const std::function<void ()> *> (data)) ();
    return nullptr;
  };
  ASSERT_EQ (pthread_create (&thread, &attr, trampoline,
      const_cast<std::function<void ()> *> (&body)), 0);
  pthread_join (thread, nullptr);
  pthread_attr_destroy (&attr);
}
